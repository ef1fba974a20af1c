#include "htmlscan.hpp"
#include "htmlchars.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace rt::html {

namespace {

// Character classes of the tokenizer, one table look-up per byte.
enum : uint8_t { SPACE = 1, NAME_END = 2, UPPER = 4, TAG_END = 8 };
constexpr struct Classes {
    uint8_t of[256] = {};
    constexpr Classes() {
        for (char c : {' ', '\t', '\n', '\r', '\f'}) of[(unsigned char) c] = SPACE | NAME_END;
        for (char c : {'/', '>', '='}) of[(unsigned char) c] = NAME_END;
        for (char c : {' ', '\t', '\n', '\r', '\f', '/', '>'}) of[(unsigned char) c] |= TAG_END;
        for (int c = 'A'; c <= 'Z'; ++c) of[c] = UPPER;
    }
} kClass;
inline bool is_space(char c) { return kClass.of[(unsigned char) c] & SPACE; }
// Ends an attribute name: white space, '/', '>' or '='.
inline bool ends_name(char c) { return kClass.of[(unsigned char) c] & NAME_END; }
inline bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
using chars::ieq_prefix;
using chars::lower;
using chars::put_utf8;

// Decodes the character reference at s[i] == '&' into out; returns the number
// of bytes used, 0 when it is no reference (the '&' is then literal).
size_t reference(std::string_view s, size_t i, std::string &out) {
    chars::Reference r = chars::read_reference(s, i);
    // Digits need no ';'; a name needs one and has to be known.
    if (!r.read || (!r.numeric && !r.cp)) return 0;
    put_utf8(out, r.cp);
    return r.end - i;
}

void decode(std::string_view s, std::string &out) {
    size_t i = 0;
    while (i < s.size()) {
        const char *amp = (const char *) std::memchr(s.data() + i, '&', s.size() - i);
        size_t k = amp ? (size_t) (amp - s.data()) : s.size();
        out.append(s.data() + i, k - i);
        if (k >= s.size()) break;
        size_t used = reference(s, k, out);
        if (used == 0) {
            out.push_back('&');
            used = 1;
        }
        i = k + used;
    }
}

bool is_void(std::string_view n) {
    static constexpr std::string_view v[] = {"br",  "img",   "input", "hr",    "meta",  "link",  "wbr",
                                             "col", "area",  "base",  "embed", "source", "track", "param"};
    for (auto x : v)
        if (n == x) return true;
    return false;
}

// The elements the scanner tells apart, by lower-case name.
enum class Tag { other, table, thead, tbody, tfoot, tr, td, th, br, a, script, style, block, void_ };

// n equals w, whose length is n's (checked by the caller): byte by byte, as
// the names are a few bytes long.
template <size_t N> inline bool is(std::string_view n, const char (&w)[N]) {
    for (size_t k = 0; k < N - 1; ++k)
        if (n[k] != w[k]) return false;
    return true;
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
        return is_void(n) ? Tag::void_ : Tag::other;
    case 3:
        if (is(n, "div")) return Tag::block;
        return is_void(n) ? Tag::void_ : Tag::other;
    case 5:
        if (n[0] == 't') {
            if (is(n, "table")) return Tag::table;
            if (is(n, "thead")) return Tag::thead;
            if (is(n, "tbody")) return Tag::tbody;
            if (is(n, "tfoot")) return Tag::tfoot;
        }
        if (is(n, "style")) return Tag::style;
        return is_void(n) ? Tag::void_ : Tag::other;
    case 6:
        if (is(n, "script")) return Tag::script;
        if (is(n, "strong")) return Tag::other;
        return is_void(n) ? Tag::void_ : Tag::other;
    default:
        return is_void(n) ? Tag::void_ : Tag::other;
    }
}

// An element open inside a cell.
struct Open {
    std::string name;
    bool tag = false;    // class "tag": its text is a tag marker
    bool link = false;   // the cell's first <a>
    bool block = false;
};

struct OpenCell {
    size_t row = 0, cell = 0;
    // Until markup turns up inside the cell, its text is the one raw piece of
    // the page seen so far (`chunk`), kept as a view.
    bool plain = true, have_chunk = false;
    std::string_view chunk;
    std::string all, own, link, href, tag_text;
    std::vector<std::string> tags;
    std::vector<Open> stack;
    bool have_link = false, in_tag = false, in_link = false;
    bool had_tag = false;  // until a tag marker opens, `own` equals `all`
};

struct Level {
    size_t table = 0;
    bool row_open = false;
    bool in_head = false;
    bool cell_open = false;
    OpenCell cell;
};

// Elements open inside one cell beyond this many are read as if absent, so
// that matching an end tag stays cheap on any page.
constexpr size_t kMaxOpenElements = 256;

// Attributes of one start tag: [begin, end) of ViewPage::attrs.
struct AttrRange {
    uint32_t begin = 0, end = 0;
};

// Attribute names are short: lengths and first bytes rule out most of them
// before any byte-by-byte comparison.
inline bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size() || a.empty() || a[0] != b[0]) return a.size() == b.size() && a.empty();
    for (size_t i = 1; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

const std::string_view *find_in(const std::vector<AttrView> &attrs, uint32_t b, uint32_t e, std::string_view name) {
    for (uint32_t k = b; k < e; ++k)
        if (same_name(attrs[k].first, name)) return &attrs[k].second;
    return nullptr;
}

bool class_in(const std::vector<AttrView> &attrs, uint32_t b, uint32_t e, std::string_view cls) {
    const std::string_view *c = find_in(attrs, b, e, "class");
    return c && chars::class_list_has(*c, cls);
}

// The colspan and rowspan of a cell, in one look at its attributes.
void spans_of(const std::vector<AttrView> &attrs, AttrRange r, int &colspan, int &rowspan) {
    colspan = rowspan = 1;
    for (uint32_t k = r.begin; k < r.end; ++k) {
        std::string_view n = attrs[k].first;
        if (n.size() != 7 || n[3] != 's') continue;
        bool col = is(n, "colspan");
        if (!col && !is(n, "rowspan")) continue;
        std::string s(attrs[k].second);
        (col ? colspan : rowspan) = col ? colspan_value(&s) : rowspan_value(&s);
    }
}

struct Scanner {
    ViewPage page;
    std::vector<Level> levels;  // open tables, at most kMaxTableNesting
    int skipped = 0;            // tables open beyond them, skipped with their content
    std::string buf;            // decoded text

    // The cell gets markup inside: from now on its text is assembled.
    void assemble(OpenCell &c) {
        c.plain = false;
        if (c.have_chunk) decode(c.chunk, c.all);
        c.have_chunk = false;
    }

    void text(std::string_view raw) {
        if (skipped) return;
        bool decoded = false;
        std::string_view text = raw;
        for (auto &l : levels) {
            if (!l.cell_open) continue;
            OpenCell &c = l.cell;
            if (c.plain) {
                if (!c.have_chunk) {
                    c.chunk = raw;
                    c.have_chunk = true;
                    continue;
                }
                assemble(c);
            }
            if (!decoded) {
                decoded = true;
                if (std::memchr(raw.data(), '&', raw.size())) {
                    buf.clear();
                    decode(raw, buf);
                    text = buf;
                }
            }
            c.all += text;
            if (c.had_tag) (c.in_tag ? c.tag_text : c.own) += text;
            if (c.in_link) c.link += text;
        }
    }

    void pop_element(OpenCell &c) {
        Open e = std::move(c.stack.back());
        c.stack.pop_back();
        if (e.block) {
            c.all += ' ';
            if (!c.in_tag && c.had_tag) c.own += ' ';
        }
        if (e.tag) {
            std::string s = collapse(c.tag_text);
            if (!s.empty()) c.tags.push_back(std::move(s));
            c.tag_text.clear();
            c.in_tag = false;
            c.own += ' ';
        }
        if (e.link) c.in_link = false;
    }

    void close_cell(Level &l) {
        if (!l.cell_open) return;
        OpenCell &c = l.cell;
        CellView &out = page.tables[l.table].rows[c.row].cells[c.cell];
        if (c.plain) {
            out.raw = c.have_chunk ? c.chunk : std::string_view();
        } else {
            while (!c.stack.empty()) pop_element(c);
            CellText &t = page.texts.emplace_back();
            t.text = collapse(c.all);
            t.own_text = c.had_tag ? collapse(c.own) : t.text;
            if (c.have_link) t.link_text = collapse(c.link);
            t.link_href = c.href;
            t.tags = std::move(c.tags);
            out.full = (int32_t) (page.texts.size() - 1);
            // Reset, keeping the buffers for the next cell.
            c.all.clear();
            c.own.clear();
            c.link.clear();
            c.href.clear();
            c.tag_text.clear();
            c.tags.clear();
            c.have_link = c.in_tag = c.in_link = c.had_tag = false;
        }
        c.plain = true;
        c.have_chunk = false;
        l.cell_open = false;
    }

    void close_row(Level &l) {
        close_cell(l);
        l.row_open = false;
    }

    void open_row(Level &l, AttrRange attrs) {
        close_row(l);
        TableView &t = page.tables[l.table];
        size_t width = t.rows.empty() ? 0 : t.rows.back().cells.size();
        t.rows.emplace_back();
        t.rows.back().cells.reserve(width);  // rows are usually as wide as the last one
        t.rows.back().in_head = l.in_head;
        t.rows.back().attr_begin = attrs.begin;
        t.rows.back().attr_count = attrs.end - attrs.begin;
        l.row_open = true;
    }

    // Returns whether the tag's attributes are kept (those of tables, rows and cells).
    bool start(std::string_view name, Tag tag, AttrRange attrs, bool self_closing) {
        if (skipped || (tag == Tag::table && levels.size() >= (size_t) kMaxTableNesting)) {
            if (tag == Tag::table) ++skipped;
            return false;
        }
        if (tag == Tag::table) {
            TableView t;
            t.position = (int) page.tables.size();
            t.attr_begin = attrs.begin;
            t.attr_count = attrs.end - attrs.begin;
            page.tables.push_back(std::move(t));
            Level l;
            l.table = page.tables.size() - 1;
            levels.push_back(std::move(l));
            return true;
        }
        if (levels.empty()) return false;
        Level &l = levels.back();
        if (tag == Tag::thead || tag == Tag::tbody || tag == Tag::tfoot) {
            close_row(l);
            l.in_head = tag == Tag::thead;
            return false;
        }
        if (tag == Tag::tr) {
            open_row(l, attrs);
            return true;
        }
        if (tag == Tag::td || tag == Tag::th) {
            close_cell(l);
            if (!l.row_open) open_row(l, {attrs.begin, attrs.begin});
            RowView &r = page.tables[l.table].rows.back();
            CellView &cell = r.cells.emplace_back();
            cell.header = tag == Tag::th;
            cell.attr_begin = attrs.begin;
            cell.attr_count = attrs.end - attrs.begin;
            spans_of(page.attrs, attrs, cell.colspan, cell.rowspan);
            l.cell_open = true;
            l.cell.row = page.tables[l.table].rows.size() - 1;
            l.cell.cell = r.cells.size() - 1;
            return true;
        }
        if (!l.cell_open) return false;
        OpenCell &c = l.cell;
        if (c.plain) assemble(c);
        if (tag == Tag::br) {
            c.all += ' ';
            if (!c.in_tag && c.had_tag) c.own += ' ';
            return false;
        }
        if (tag == Tag::void_ || c.stack.size() >= kMaxOpenElements) return false;
        Open e;
        e.name = std::string(name);
        if (tag == Tag::a && !c.have_link) {
            c.have_link = true;
            e.link = true;
            c.in_link = true;
            if (const std::string_view *h = find_in(page.attrs, attrs.begin, attrs.end, "href")) c.href = *h;
        }
        if (!c.in_tag && class_in(page.attrs, attrs.begin, attrs.end, "tag")) {
            e.tag = true;
            if (!c.had_tag) {
                c.had_tag = true;
                c.own = c.all;  // everything so far was outside tag markers
            }
        }
        e.block = tag == Tag::block;
        if (e.block) {
            c.all += ' ';
            if (!c.in_tag && !e.tag && c.had_tag) c.own += ' ';
        }
        if (e.tag) c.in_tag = true;
        c.stack.push_back(std::move(e));
        if (self_closing) pop_element(c);
        return false;
    }

    void end(std::string_view name, Tag tag) {
        if (skipped) {
            if (tag == Tag::table) --skipped;
            return;
        }
        if (levels.empty()) return;
        Level &l = levels.back();
        if (tag == Tag::table) {
            close_row(l);
            levels.pop_back();
            return;
        }
        if (tag == Tag::thead || tag == Tag::tbody || tag == Tag::tfoot) {
            close_row(l);
            l.in_head = false;
            return;
        }
        if (tag == Tag::tr) {
            close_row(l);
            return;
        }
        if (tag == Tag::td || tag == Tag::th) {
            close_cell(l);
            return;
        }
        if (!l.cell_open) return;
        OpenCell &c = l.cell;
        if (c.plain) assemble(c);
        for (size_t k = c.stack.size(); k-- > 0;) {
            if (c.stack[k].name == name) {
                while (c.stack.size() > k) pop_element(c);
                return;
            }
        }
    }

    void finish() {
        while (!levels.empty()) {
            close_row(levels.back());
            levels.pop_back();
        }
    }
};

// A view of s as it stands when it holds no character reference, else of
// its decoded text kept in `store`.
std::string_view decoded_view(std::string_view s, std::deque<std::string> &store) {
    if (s.empty() || !std::memchr(s.data(), '&', s.size())) return s;
    std::string &out = store.emplace_back();
    decode(s, out);
    return out;
}

// Reads the attributes of a start tag from s[i] onto the end of `attrs`; stops
// at '>' (returns its index, or s.size()). Sets self_closing when the tag ends
// with "/>".
size_t read_attrs(std::string_view s, size_t i, ViewPage &page, bool &self_closing) {
    self_closing = false;
    uint32_t first = (uint32_t) page.attrs.size();
    while (i < s.size()) {
        while (i < s.size() && is_space(s[i])) ++i;
        if (i >= s.size()) break;
        if (s[i] == '>') return i;
        if (s[i] == '/') {
            ++i;
            if (i < s.size() && s[i] == '>') {
                self_closing = true;
                return i;
            }
            continue;
        }
        size_t n0 = i;
        uint8_t seen = 0;
        while (i < s.size() && !ends_name(s[i])) seen |= kClass.of[(unsigned char) s[i++]];
        if (i == n0) ++i;  // a stray '=': skip it
        std::string_view name = s.substr(n0, i - n0);
        while (i < s.size() && is_space(s[i])) ++i;
        std::string_view raw_value;
        bool plain_value = false;  // known to hold no character reference
        if (i < s.size() && s[i] == '=') {
            ++i;
            while (i < s.size() && is_space(s[i])) ++i;
            if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
                // Values are short: one pass finds the closing quote and any '&'.
                char q = s[i++];
                const char *qe = (const char *) std::memchr(s.data() + i, q, s.size() - i);
                size_t v1 = qe ? (size_t) (qe - s.data()) : s.size();
                raw_value = std::string_view(s.data() + i, v1 - i);
                i = v1 < s.size() ? v1 + 1 : v1;
                plain_value = !std::memchr(raw_value.data(), '&', raw_value.size());
            } else {
                size_t v0 = i;
                while (i < s.size() && !is_space(s[i]) && s[i] != '>') ++i;
                raw_value = s.substr(v0, i - v0);
            }
        }
        if (name.empty() || page.attrs.size() - first >= kMaxAttributes) continue;
        if (seen & UPPER) {
            std::string &low = page.decoded.emplace_back(name);
            for (char &ch : low) ch = lower(ch);
            name = low;
        }
        if (find_in(page.attrs, first, (uint32_t) page.attrs.size(), name)) continue;
        page.attrs.emplace_back(name, plain_value ? raw_value : decoded_view(raw_value, page.decoded));
    }
    return s.size();
}

// One span attribute of a cell: where its value sits in the markup.
struct Span {
    size_t begin, end;  // the value, quotes included
    bool row;
    int value;          // as browsers read it
    bool canonical;     // already written as that number
};

// Walks the tags of a page (comments, doctype, script and style skipped),
// calling on_tag(name, name_end) for every start tag; returns at the end.
template <typename F> void each_start_tag(std::string_view s, F &&on_tag) {
    size_t i = 0;
    std::string name;
    while (i < s.size()) {
        const char *lt = (const char *) std::memchr(s.data() + i, '<', s.size() - i);
        if (!lt) return;
        i = (size_t) (lt - s.data());
        if (i + 1 >= s.size()) return;
        char c = s[i + 1];
        if (c == '!' || c == '?' || c == '/') {
            size_t e = s.compare(i, 4, "<!--") == 0 ? s.find("-->", i + 4) : s.find('>', i + 2);
            i = e == std::string_view::npos ? s.size() : e + 1;
            continue;
        }
        if (!is_alpha(c)) {
            ++i;
            continue;
        }
        size_t n0 = i + 1, n1 = n0;
        while (n1 < s.size() && !is_space(s[n1]) && s[n1] != '/' && s[n1] != '>') ++n1;
        name.assign(s.data() + n0, n1 - n0);
        for (char &ch : name) ch = lower(ch);
        i = on_tag(name, n1);
        if (name == "script" || name == "style") {
            std::string close = "</" + name;
            size_t j = i;
            while (true) {
                size_t p = s.find("</", j);
                if (p == std::string_view::npos) return;
                if (ieq_prefix(s, p, close)) {
                    i = p;
                    break;
                }
                j = p + 2;
            }
        }
    }
}

// Attributes of the start tag from s[i] to its '>': calls on_attr(name, name
// begin, value begin, value end) for each one (value begin and end npos when
// it has no value); returns the index after '>'.
template <typename F> size_t each_attr(std::string_view s, size_t i, F &&on_attr) {
    std::string name;
    while (i < s.size()) {
        while (i < s.size() && is_space(s[i])) ++i;
        if (i >= s.size()) break;
        if (s[i] == '>') return i + 1;
        if (s[i] == '/') {
            ++i;
            continue;
        }
        size_t n0 = i;
        while (i < s.size() && !is_space(s[i]) && s[i] != '/' && s[i] != '>' && s[i] != '=') ++i;
        if (i == n0) ++i;
        name.assign(s.data() + n0, i - n0);
        for (char &ch : name) ch = lower(ch);
        while (i < s.size() && is_space(s[i])) ++i;
        if (i < s.size() && s[i] == '=') {
            ++i;
            while (i < s.size() && is_space(s[i])) ++i;
            size_t v0 = i;
            if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
                char q = s[i++];
                const char *e = (const char *) std::memchr(s.data() + i, q, s.size() - i);
                i = e ? (size_t) (e - s.data()) + 1 : s.size();
            } else {
                while (i < s.size() && !is_space(s[i]) && s[i] != '>') ++i;
            }
            on_attr(name, n0, v0, i);
        } else {
            on_attr(name, n0, std::string_view::npos, std::string_view::npos);
        }
    }
    return s.size();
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

const std::vector<std::string> kNoTags;

}  // namespace

bool clamp_spans(std::string_view s, std::string &out) {
    std::vector<Span> spans;
    std::vector<size_t> rows;  // positions of the <tr> start tags
    each_start_tag(s, [&](const std::string &name, size_t at) {
        bool cell = name == "td" || name == "th";
        if (name == "tr") rows.push_back(at);
        std::vector<std::pair<std::string, int>> seen;
        return each_attr(s, at, [&](const std::string &attr, size_t, size_t v0, size_t v1) {
            if (!cell || v0 == std::string_view::npos || (attr != "colspan" && attr != "rowspan")) return;
            if (seen.size() == 2) return;
            for (auto &kv : seen)
                if (kv.first == attr) return;  // the first of a repeated attribute counts
            seen.emplace_back(attr, 0);
            std::string raw;
            std::string_view v = s.substr(v0, v1 - v0);
            if (!v.empty() && (v.front() == '"' || v.front() == '\'')) v = v.substr(1, v.size() >= 2 && v.back() == v.front() ? v.size() - 2 : v.size() - 1);
            decode(v, raw);
            bool row = attr == "rowspan";
            int value = row ? rowspan_value(&raw) : colspan_value(&raw);
            spans.push_back({v0, v1, row, value, raw == std::to_string(value)});
        });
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

bool trim_attributes(std::string_view s, std::string &out) {
    std::vector<std::pair<size_t, size_t>> cuts;  // [begin, end) to drop
    each_start_tag(s, [&](const std::string &, size_t at) {
        size_t count = 0, first_extra = std::string_view::npos;
        size_t end = each_attr(s, at, [&](const std::string &, size_t n0, size_t, size_t) {
            if (++count == kMaxAttributes + 1) first_extra = n0;
        });
        if (first_extra != std::string_view::npos) {
            size_t stop = end <= s.size() && end > 0 && s[end - 1] == '>' ? end - 1 : s.size();
            cuts.emplace_back(first_extra, stop);
        }
        return end;
    });
    if (cuts.empty()) return false;
    out.clear();
    out.reserve(s.size());
    size_t at = 0;
    for (auto &c : cuts) {
        out.append(s.data() + at, c.first - at);
        at = c.second;
    }
    out.append(s.data() + at, s.size() - at);
    return true;
}

bool RowView::all_header() const { return row_rules::all_header(*this); }

int TableView::header_row() const { return row_rules::header_row(*this); }

std::vector<const RowView *> TableView::body() const { return row_rules::body(*this); }

const std::string_view *ViewPage::attr(const CellView &c, std::string_view name) const {
    return find_in(attrs, c.attr_begin, c.attr_begin + c.attr_count, name);
}

std::string_view ViewPage::text(const CellView &c, std::string &scratch) const {
    if (c.full >= 0) return texts[(size_t) c.full].text;
    if (c.raw.empty() || !std::memchr(c.raw.data(), '&', c.raw.size())) {
        // Most cells: the page's own text, at most with blanks around it.
        std::string_view v = c.raw;
        while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
        while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
        if (is_collapsed(v)) return v;
        scratch = collapse(v);
        return scratch;
    }
    std::string d;
    decode(c.raw, d);
    scratch = collapse(d);
    return scratch;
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
    Scanner sc;
    size_t i = 0;
    std::string lowered;
    while (i < s.size()) {
        // Text between tags is mostly short: look at a few bytes before
        // handing the search to memchr.
        size_t k = i;
        size_t near = std::min(s.size(), i + 16);
        while (k < near && s[k] != '<') ++k;
        if (k == near && k < s.size()) {
            const char *lt = (const char *) std::memchr(s.data() + k, '<', s.size() - k);
            k = lt ? (size_t) (lt - s.data()) : s.size();
        }
        if (k > i) sc.text(s.substr(i, k - i));
        if (k >= s.size()) break;
        i = k;
        if (i + 1 >= s.size()) {
            sc.text(s.substr(i));
            break;
        }
        char c = s[i + 1];
        if (c == '!') {
            if (s.compare(i, 4, "<!--") == 0) {
                size_t e = s.find("-->", i + 4);
                i = e == std::string_view::npos ? s.size() : e + 3;
            } else {
                size_t e = s.find('>', i + 2);
                i = e == std::string_view::npos ? s.size() : e + 1;
            }
            continue;
        }
        if (c == '?') {
            size_t e = s.find('>', i + 2);
            i = e == std::string_view::npos ? s.size() : e + 1;
            continue;
        }
        bool closing = c == '/';
        size_t n0 = i + (closing ? 2 : 1);
        if (n0 >= s.size() || !is_alpha(s[n0])) {
            if (closing) {  // "</>" or "</ ...>": ignored
                size_t e = s.find('>', n0);
                i = e == std::string_view::npos ? s.size() : e + 1;
            } else {  // a literal '<'
                sc.text(s.substr(i, 1));
                ++i;
            }
            continue;
        }
        size_t n1 = n0;
        bool upper = false;
        while (n1 < s.size()) {
            uint8_t k = kClass.of[(unsigned char) s[n1]];
            if (k & TAG_END) break;
            upper |= s[n1++] <= 'Z';
        }
        std::string_view name = s.substr(n0, n1 - n0);
        if (upper) {  // names compare in lower case
            lowered.assign(name);
            for (char &ch : lowered) ch = lower(ch);
            name = lowered;
        }
        Tag tag = tag_of(name);
        if (closing) {
            size_t e = n1 < s.size() && s[n1] == '>' ? n1 : s.find('>', n1);
            i = e == std::string_view::npos ? s.size() : e + 1;
            sc.end(name, tag);
            continue;
        }
        uint32_t first = (uint32_t) sc.page.attrs.size();
        bool self_closing = false;
        size_t e = read_attrs(s, n1, sc.page, self_closing);
        i = e < s.size() ? e + 1 : s.size();
        if (tag == Tag::script || tag == Tag::style) {
            // Raw text up to the matching end tag, skipped.
            size_t j = i;
            std::string close = "</" + std::string(name);
            while (true) {
                size_t p = s.find("</", j);
                if (p == std::string_view::npos) {
                    j = s.size();
                    break;
                }
                if (ieq_prefix(s, p, close)) {
                    size_t q = s.find('>', p);
                    j = q == std::string_view::npos ? s.size() : q + 1;
                    break;
                }
                j = p + 2;
            }
            i = j;
            sc.page.attrs.resize(first);
            continue;
        }
        if (!sc.start(name, tag, {first, (uint32_t) sc.page.attrs.size()}, self_closing)) sc.page.attrs.resize(first);
    }
    sc.finish();
    return std::move(sc.page);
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
