// The tables of a page read by the document reader, told to a table sink of
// the scanner (htmlscan_core.hpp) as the scanner tells them: tables, rows and
// cells in the order their start tags stand in the page, a cell's nested
// tables between its opening and its closing, a cell's texts as the scanner
// assembles them (white space collapsed, blocks and line breaks set apart,
// the first link, the "tag" markers). A reader written for the scanner reads
// any page this way, the scanner taking only the pages it reads alike.
// Pure C++, touches no Python object, so it can run with the GIL released.
#pragma once

#include "htmldom.hpp"
#include "htmlscan_core.hpp"

#include <string>

namespace rt::html::scanning {

template <typename Sink> class DomTables {
  public:
    DomTables(const dom::Document &d, Sink &sink) : d_(d), sink_(sink) {}

    // Tells the sink every table of the document; stops where the sink wants
    // nothing more.
    void run() {
        if (!d_.nodes.empty()) walk(0, false, kNoTable);
    }

  private:
    static constexpr size_t kNoTable = (size_t) -1;
    const dom::Document &d_;
    Sink &sink_;
    TagAttrs attrs_;
    OpenCell cell_;
    size_t depth_ = 0;  // tables open
    bool stopped_ = false, wanted_ = false;

    const dom::Node &node(uint32_t k) const { return d_.nodes[k]; }
    bool is(uint32_t k, std::string_view name) const { return !node(k).text && node(k).name == name; }

    void fill(uint32_t k) {
        attrs_.clear();
        const dom::Node &n = node(k);
        for (uint32_t a = n.attr_begin; a < n.attr_begin + n.attr_count && attrs_.list.size() < kMaxAttributes; ++a) {
            const auto &[name, value] = d_.attrs[a];
            attrs_.list.emplace_back(name, value);
            attrs_.spans |= name == "colspan" || name == "rowspan";
        }
    }

    void walk(uint32_t n, bool in_head, size_t table) {
        for (uint32_t c = n + 1; c < node(n).end && !stopped_; c = node(c).end) visit(c, in_head, table);
    }

    void visit(uint32_t c, bool in_head, size_t table) {
        const dom::Node &n = node(c);
        if (n.text) return;
        if (n.name == "table") {
            if (depth_ >= (size_t) kMaxTableNesting) return;
            fill(c);
            size_t t = sink_.table_open(attrs_);
            ++depth_;
            walk(c, false, t);
            --depth_;
            wanted_ |= sink_.table_close(t);
            stopped_ = wanted_ && depth_ == 0;
        } else if (n.name == "thead") {
            walk(c, true, table);
        } else if (n.name == "tr" && table != kNoTable) {
            row(c, in_head, table);
        } else {
            walk(c, in_head, table);
        }
    }

    void row(uint32_t tr, bool in_head, size_t table) {
        fill(tr);
        sink_.row_open(table, in_head, &attrs_);
        for (uint32_t c = tr + 1; c < node(tr).end && !stopped_; c = node(c).end) {
            if (is(c, "td") || is(c, "th"))
                cell(c, table);
            else if (is(c, "table"))
                visit(c, false, table);
        }
        sink_.row_close(table);
    }

    void cell(uint32_t td, size_t table) {
        fill(td);
        int colspan = 1, rowspan = 1;
        if (attrs_.spans) spans_of(attrs_, colspan, rowspan);
        sink_.cell_open(table, is(td, "th"), colspan, rowspan, attrs_);
        walk(td, false, table);  // tables nested in the cell, each a table of its own
        OpenCell &c = cell_;
        c.all.clear();
        c.own.clear();
        c.link.clear();
        c.href.clear();
        c.tags.clear();
        c.have_link = false;
        gather(td, depth_, nullptr, nullptr);
        c.plain = false;
        c.had_tag = true;  // `own` is kept apart throughout
        c.in_tag = c.in_link = false;
        sink_.cell_close(table, c);
    }

    // The texts below n into the cell (`tables` open around n): the text of
    // "tag" markers apart from the cell's own, the first link's text apart.
    void gather(uint32_t n, size_t tables, std::string *tag_text, std::string *link_text) {
        OpenCell &t = cell_;
        for (uint32_t c = n + 1; c < node(n).end; c = node(c).end) {
            const dom::Node &k = node(c);
            if (k.text) {
                if (k.hidden) continue;
                t.all += k.value;
                (tag_text ? *tag_text : t.own) += k.value;
                if (link_text) *link_text += k.value;
                continue;
            }
            if (k.name == "br") {
                t.all += ' ';
                if (!tag_text) t.own += ' ';
                continue;
            }
            // Elements of hidden raw text (script, style, noscript, ...) give nothing.
            if (token::raw_text(k.name) && !token::shown_raw_text(k.name)) continue;
            bool table = k.name == "table";
            if (table && tables >= (size_t) kMaxTableNesting) continue;
            std::string *tt = tag_text;
            std::string local_tag;
            bool is_tag = !tag_text && d_.has_class(k, "tag");
            if (is_tag) tt = &local_tag;
            std::string *lt = link_text;
            std::string local_link;
            bool is_link = !t.have_link && k.name == "a";
            if (is_link) {
                t.have_link = true;
                if (const std::string_view *h = d_.attr(k, "href")) t.href.assign(h->data(), h->size());
                lt = &local_link;
            }
            // Blocks are set apart, as a browser shows them.
            bool block = k.name == "div" || k.name == "p" || k.name == "li";
            if (block) {
                t.all += ' ';
                if (!tag_text && !is_tag) t.own += ' ';
            }
            gather(c, tables + table, tt, lt);
            if (block) {
                t.all += ' ';
                if (!tag_text && !is_tag) t.own += ' ';
            }
            if (is_tag) {
                std::string s = collapse(local_tag);
                if (!s.empty()) t.tags.push_back(std::move(s));
                t.own += ' ';
            }
            if (is_link) t.link = std::move(local_link);
        }
    }
};

template <typename Sink> void walk_tables(const dom::Document &d, Sink &sink) {
    DomTables<Sink> w(d, sink);
    w.run();
}

}  // namespace rt::html::scanning
