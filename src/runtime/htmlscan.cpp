#include "htmlscan_core.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace rt::html {

namespace scanning {

namespace {

using token::is_void;

// n equals w, whose length is n's (checked by the caller): byte by byte, as
// the names are a few bytes long.
template <size_t N> inline bool is(std::string_view n, const char (&w)[N]) {
    for (size_t k = 0; k < N - 1; ++k)
        if (n[k] != w[k]) return false;
    return true;
}

// Collapsed white space as collapse() leaves it: no blank at either end,
// single blanks between words, no other white space.
bool is_collapsed(std::string_view s) {
    if (s.empty()) return true;
    if (s.front() == ' ' || s.back() == ' ') return false;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = (unsigned char) s[i];
        if (c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') return false;
        if (c == ' ' && s[i + 1] == ' ') return false;
        if (c == 0xC2 && i + 1 < s.size() && (unsigned char) s[i + 1] == 0xA0) return false;
    }
    return true;
}

}  // namespace

void decode(std::string_view s, std::string &out) { token::decode(s, out, false); }

std::string_view collapsed(std::string_view s, std::string &scratch) {
    if (is_collapsed(s)) return s;
    scratch = collapse(s);
    return scratch;
}

std::string_view plain_text(std::string_view raw, std::string &scratch) {
    if (raw.empty() || !std::memchr(raw.data(), '&', raw.size())) {
        // Most cells: the page's own text, at most with blanks around it.
        std::string_view v = raw;
        while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
        while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
        return collapsed(v, scratch);
    }
    std::string d;
    decode(raw, d);
    scratch = collapse(d);
    return scratch;
}

Tag tag_of(std::string_view n) {
    switch (n.size()) {
    case 1:
        if (n[0] == 'a') return Tag::a;
        if (n[0] == 'p') return Tag::block;
        return Tag::other;
    case 2:
        if (n[0] == 't') {
            if (n[1] == 'd') return Tag::td;
            if (n[1] == 'r') return Tag::tr;
            if (n[1] == 'h') return Tag::th;
        }
        if (is(n, "br")) return Tag::br;
        if (is(n, "li")) return Tag::block;
        break;
    case 3:
        if (is(n, "div")) return Tag::block;
        break;
    case 5:
        if (n[0] == 't') {
            if (is(n, "table")) return Tag::table;
            if (is(n, "thead")) return Tag::thead;
            if (is(n, "tbody")) return Tag::tbody;
            if (is(n, "tfoot")) return Tag::tfoot;
        }
        break;
    case 6:
        if (is(n, "strong")) return Tag::other;
        break;
    default:
        break;
    }
    if (token::raw_text(n)) return Tag::raw;
    return is_void(n) ? Tag::void_ : Tag::other;
}

namespace {

// An attribute's name in lower case, kept in the tag's pool (out of the
// way of the common path, where names are written in lower case).
[[gnu::noinline]] std::string_view lowered(std::string_view name, TagAttrs &out) {
    std::string &low = out.scratch();
    low.assign(name);
    for (char &ch : low) ch = chars::lower(ch);
    return low;
}

// An attribute's value with its character references decoded, kept in the tag's pool.
[[gnu::noinline]] std::string_view decoded(std::string_view value, TagAttrs &out) {
    std::string &d = out.scratch();
    token::decode(value, d, true);
    return d;
}

}  // namespace

size_t read_attrs(std::string_view s, size_t i, TagAttrs &out, bool keep, bool &self_closing) {
    self_closing = false;
    token::TagItem item;
    while (i < s.size()) {
        while (i < s.size() && is_space(s[i])) ++i;
        if (i >= s.size()) break;
        if (s[i] == '>') return i;
        std::string_view name, raw_value;
        bool upper = false;
        bool plain_value = false;  // known to hold no character reference
        QuotedAttribute qa;
        if (i + 32 <= s.size() && s[i] != '/' && quoted_attribute(s.data() + i, qa)) {
            // Most attributes: name="value" within the next 32 bytes, read as
            // tag_step reads them.
            name = std::string_view(s.data() + i, qa.name_size);
            raw_value = std::string_view(s.data() + i + qa.value_begin, qa.value_end - qa.value_begin);
            upper = qa.upper;
            plain_value = !qa.amp;
            i += qa.value_end + 1;
        } else {
            switch (token::tag_step(s, i, item)) {
            case token::Step::end: return s.size();
            case token::Step::close: return i - 1;
            case token::Step::self_close: self_closing = true; return i - 1;
            case token::Step::attribute: break;
            }
            name = item.name;
            raw_value = item.value;
            for (char c : name) upper |= c >= 'A' && c <= 'Z';
        }
        if (!keep || out.list.size() >= kMaxAttributes) continue;
        if (upper) name = lowered(name, out);
        if (out.find(name)) continue;
        if (!plain_value && !raw_value.empty() && std::memchr(raw_value.data(), '&', raw_value.size()))
            raw_value = decoded(raw_value, out);
        out.list.emplace_back(name, raw_value);
        out.spans |= name.size() == 7 && (is(name, "colspan") || is(name, "rowspan"));
    }
    return s.size();
}

void spans_of(const TagAttrs &a, int &colspan, int &rowspan) {
    colspan = rowspan = 1;
    if (!a.spans) return;
    for (auto &[n, v] : a.list) {
        if (n.size() != 7 || n[3] != 's') continue;
        bool col = is(n, "colspan");
        if (!col && !is(n, "rowspan")) continue;
        std::string s(v);
        (col ? colspan : rowspan) = col ? colspan_value(&s) : rowspan_value(&s);
    }
}

}  // namespace scanning

namespace {

using namespace scanning;
using chars::ieq_prefix;
using chars::lower;

// Keeps the whole page as views: tables, rows and cells with all their
// attributes.
struct PageSink {
    ViewPage page;
    std::string_view text;  // the page, to tell its views from texts kept here

    std::string_view keep(std::string_view v) {
        if (v.empty() || (v.data() >= text.data() && v.data() + v.size() <= text.data() + text.size())) return v;
        return page.decoded.emplace_back(v);
    }
    uint32_t keep(const TagAttrs &a) {
        uint32_t first = (uint32_t) page.attrs.size();
        if (a.used == 0) {  // nothing lowered or decoded: all views of the page
            page.attrs.insert(page.attrs.end(), a.list.begin(), a.list.end());
            return first;
        }
        for (auto &[n, v] : a.list) page.attrs.emplace_back(keep(n), keep(v));
        return first;
    }

    size_t table_open(const TagAttrs &a) {
        TableView &t = page.tables.emplace_back();
        t.position = (int) page.tables.size() - 1;
        t.attr_begin = keep(a);
        t.attr_count = (uint32_t) a.list.size();
        return page.tables.size() - 1;
    }
    bool table_close(size_t) { return false; }
    void row_open(size_t table, bool in_head, const TagAttrs *a) {
        TableView &t = page.tables[table];
        size_t width = t.rows.empty() ? 0 : t.rows.back().cells.size();
        RowView &r = t.rows.emplace_back();
        r.cells.reserve(width);  // rows are usually as wide as the last one
        r.in_head = in_head;
        r.attr_begin = a ? keep(*a) : (uint32_t) page.attrs.size();
        r.attr_count = a ? (uint32_t) a->list.size() : 0;
    }
    void row_close(size_t) {}
    void cell_open(size_t table, bool header, int colspan, int rowspan, const TagAttrs &a) {
        CellView &cell = page.tables[table].rows.back().cells.emplace_back();
        cell.header = header;
        cell.colspan = colspan;
        cell.rowspan = rowspan;
        cell.attr_begin = keep(a);
        cell.attr_count = (uint32_t) a.list.size();
    }
    void cell_close(size_t table, OpenCell &c) {
        CellView &out = page.tables[table].rows.back().cells.back();
        if (c.plain) {
            out.raw = c.raw();
            return;
        }
        CellText &t = page.texts.emplace_back();
        t.text = collapse(c.all);
        t.own_text = c.had_tag ? collapse(c.own) : t.text;
        if (c.have_link) t.link_text = collapse(c.link);
        t.link_href = c.href;
        t.tags = std::move(c.tags);
        out.full = (int32_t) (page.texts.size() - 1);
    }
};

// One span attribute of a cell: where its value sits in the markup.
struct Span {
    size_t begin, end;  // the value, quotes included
    bool row;
    int value;          // as browsers read it
    bool canonical;     // already written as that number
};

// Walks the tags of a page as the readers tokenize it (comments, doctype and
// raw text skipped), calling on_tag(name, name_end) for every start tag,
// which reads the tag's attributes and returns the index after it.
template <typename F> void each_start_tag(std::string_view s, F &&on_tag) {
    size_t i = 0;
    std::string name;
    token::TagItem item;
    while (i < s.size()) {
        i = find_byte(s, i, '<');
        if (i >= s.size()) return;
        token::Markup m = token::markup_at(s, i);
        if (m == token::Markup::text) {
            ++i;
            continue;
        }
        if (m == token::Markup::nothing) {
            i += 3;
            continue;
        }
        if (m == token::Markup::comment) {
            i = token::comment_end(s, i);
            continue;
        }
        bool upper = false;
        if (m == token::Markup::end_tag) {  // its attributes are read past
            i = token::name_end<false>(s, i + 2, upper);
            while (token::tag_step(s, i, item) == token::Step::attribute) {}
            continue;
        }
        size_t n0 = i + 1, n1 = token::name_end<false>(s, n0, upper);
        name.assign(s.data() + n0, n1 - n0);
        for (char &ch : name) ch = lower(ch);
        i = on_tag(name, n1);
        if (i < s.size() && token::raw_text(name)) i = token::raw_text_end(s, i, name);
    }
}

// Attributes of the start tag from s[i] to its '>': calls on_attr(name, value
// begin, value end) for each one (the value's quotes included; begin and end
// npos when it has none); returns the index after the tag, s.size() with
// `complete` false when the page ends inside it (then no tag at all).
template <typename F> size_t each_attr(std::string_view s, size_t i, bool &complete, F &&on_attr) {
    std::string name;
    token::TagItem item;
    complete = false;
    while (true) {
        token::Step step = token::tag_step(s, i, item);
        if (step == token::Step::end) return s.size();
        if (step != token::Step::attribute) {
            complete = true;
            return i;
        }
        name.assign(item.name);
        for (char &ch : name) ch = lower(ch);
        if (!item.has_value) {
            on_attr(name, std::string_view::npos, std::string_view::npos);
            continue;
        }
        if (!item.value.data()) {  // "name=" before '>': an empty value, written nowhere
            on_attr(name, i, i);
            continue;
        }
        size_t v0 = (size_t) (item.value.data() - s.data()), v1 = v0 + item.value.size();
        if (v0 > 0 && (s[v0 - 1] == '"' || s[v0 - 1] == '\'')) {
            --v0;
            ++v1;
        }
        on_attr(name, v0, v1);
    }
}

const std::vector<std::string> kNoTags;

}  // namespace

bool clamp_spans(std::string_view s, std::string &out) {
    std::vector<Span> spans;
    std::vector<size_t> rows;  // positions of the <tr> start tags
    each_start_tag(s, [&](const std::string &name, size_t at) {
        bool cell = name == "td" || name == "th";
        std::vector<std::pair<std::string, int>> seen;
        size_t first = spans.size();
        bool complete;
        size_t end = each_attr(s, at, complete, [&](const std::string &attr, size_t v0, size_t v1) {
            if (!cell || v0 == std::string_view::npos || (attr != "colspan" && attr != "rowspan")) return;
            if (seen.size() == 2) return;
            for (auto &kv : seen)
                if (kv.first == attr) return;  // the first of a repeated attribute counts
            seen.emplace_back(attr, 0);
            std::string raw;
            std::string_view v = s.substr(v0, v1 - v0);
            if (!v.empty() && (v.front() == '"' || v.front() == '\'')) v = v.substr(1, v.size() - 2);
            token::decode(v, raw, true);
            bool row = attr == "rowspan";
            int value = row ? rowspan_value(&raw) : colspan_value(&raw);
            spans.push_back({v0, v1, row, value, raw == std::to_string(value)});
        });
        if (!complete) spans.resize(first);  // a tag cut short is no tag
        else if (name == "tr") rows.push_back(at);
        return end;
    });
    bool any = false;
    for (Span &sp : spans) {
        if (sp.row) {
            // Rows after this cell's row: a span past them would only add rows.
            size_t after = rows.end() - std::upper_bound(rows.begin(), rows.end(), sp.begin);
            if ((size_t) sp.value > after + 1) {
                sp.value = (int) (after + 1);
                sp.canonical = false;
            }
        }
        any |= !sp.canonical;
    }
    if (!any) return false;
    out.clear();
    out.reserve(s.size());
    size_t at = 0;
    for (const Span &sp : spans) {
        if (sp.canonical) continue;
        out.append(s.data() + at, sp.begin - at);
        out += '"' + std::to_string(sp.value) + '"';
        at = sp.end;
    }
    out.append(s.data() + at, s.size() - at);
    return true;
}

bool RowView::all_header() const { return row_rules::all_header(*this); }

int TableView::header_row() const { return row_rules::header_row(*this); }

std::vector<const RowView *> TableView::body() const { return row_rules::body(*this); }

const std::string_view *ViewPage::attr(const CellView &c, std::string_view name) const {
    for (uint32_t k = c.attr_begin; k < c.attr_begin + c.attr_count; ++k)
        if (attrs[k].first == name) return &attrs[k].second;
    return nullptr;
}

std::string_view ViewPage::text(const CellView &c, std::string &scratch) const {
    if (c.full >= 0) return texts[(size_t) c.full].text;
    return plain_text(c.raw, scratch);
}

std::string_view ViewPage::own_text(const CellView &c, std::string &scratch) const {
    if (c.full >= 0) return texts[(size_t) c.full].own_text;
    return text(c, scratch);
}

std::string_view ViewPage::link_text(const CellView &c) const {
    return c.full >= 0 ? std::string_view(texts[(size_t) c.full].link_text) : std::string_view();
}

std::string_view ViewPage::link_href(const CellView &c) const {
    return c.full >= 0 ? std::string_view(texts[(size_t) c.full].link_href) : std::string_view();
}

const std::vector<std::string> &ViewPage::tags(const CellView &c) const {
    return c.full >= 0 ? texts[(size_t) c.full].tags : kNoTags;
}

std::vector<std::string> ViewPage::header(const TableView &t) const {
    std::vector<std::string> out;
    int h = t.header_row();
    if (h < 0) return out;
    std::string scratch;
    for (auto &c : t.rows[(size_t) h].cells) {
        std::string_view text = this->text(c, scratch);
        for (int k = 0; k < (c.colspan > 0 ? c.colspan : 1) && out.size() < kMaxColumns; ++k)
            out.emplace_back(text);
    }
    return out;
}

ViewPage scan_views(std::string_view s) {
    PageSink sink;
    sink.text = s;
    scan(s, sink);
    return std::move(sink.page);
}

std::vector<Table> scan_tables(std::string_view s) {
    ViewPage page = scan_views(s);
    std::vector<Table> out;
    out.reserve(page.tables.size());
    auto copy_attrs = [&](uint32_t b, uint32_t n) {
        Attrs a;
        for (uint32_t k = b; k < b + n; ++k) a.emplace_back(page.attrs[k].first, page.attrs[k].second);
        return a;
    };
    std::string scratch;
    for (const TableView &tv : page.tables) {
        Table &t = out.emplace_back();
        t.position = tv.position;
        t.attrs = copy_attrs(tv.attr_begin, tv.attr_count);
        t.rows.reserve(tv.rows.size());
        for (const RowView &rv : tv.rows) {
            Row &r = t.rows.emplace_back();
            r.in_head = rv.in_head;
            r.attrs = copy_attrs(rv.attr_begin, rv.attr_count);
            r.cells.reserve(rv.cells.size());
            for (const CellView &cv : rv.cells) {
                Cell &c = r.cells.emplace_back();
                c.header = cv.header;
                c.colspan = cv.colspan;
                c.rowspan = cv.rowspan;
                c.attrs = copy_attrs(cv.attr_begin, cv.attr_count);
                if (cv.full >= 0) {
                    const CellText &ft = page.texts[(size_t) cv.full];
                    c.text = ft.text;
                    c.own_text = ft.own_text;
                    c.link_text = ft.link_text;
                    c.link_href = ft.link_href;
                    c.tags = ft.tags;
                } else {
                    c.text = page.text(cv, scratch);
                    c.own_text = c.text;
                }
            }
        }
    }
    return out;
}

}  // namespace rt::html
