#include "htmlscan.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace rt::html {

namespace {

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
inline bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? (char) (c + 32) : c; }

bool ieq_prefix(std::string_view s, size_t i, std::string_view word) {
    if (s.size() - i < word.size()) return false;
    for (size_t k = 0; k < word.size(); ++k)
        if (lower(s[i + k]) != word[k]) return false;
    return true;
}

void put_utf8(std::string &out, uint32_t cp) {
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out.push_back((char) cp);
    } else if (cp < 0x800) {
        out.push_back((char) (0xC0 | (cp >> 6)));
        out.push_back((char) (0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back((char) (0xE0 | (cp >> 12)));
        out.push_back((char) (0x80 | ((cp >> 6) & 0x3F)));
        out.push_back((char) (0x80 | (cp & 0x3F)));
    } else {
        out.push_back((char) (0xF0 | (cp >> 18)));
        out.push_back((char) (0x80 | ((cp >> 12) & 0x3F)));
        out.push_back((char) (0x80 | ((cp >> 6) & 0x3F)));
        out.push_back((char) (0x80 | (cp & 0x3F)));
    }
}

struct Named {
    const char *name;
    uint32_t cp;
};
// The references that turn up in portal pages, and the usual Latin-1 ones.
constexpr Named NAMED[] = {
    {"amp", '&'},      {"lt", '<'},        {"gt", '>'},        {"quot", '"'},      {"apos", '\''},
    {"nbsp", 0xA0},    {"copy", 0xA9},     {"reg", 0xAE},      {"trade", 0x2122},  {"ndash", 0x2013},
    {"mdash", 0x2014}, {"hellip", 0x2026}, {"lsquo", 0x2018},  {"rsquo", 0x2019},  {"ldquo", 0x201C},
    {"rdquo", 0x201D}, {"laquo", 0xAB},    {"raquo", 0xBB},    {"bull", 0x2022},   {"middot", 0xB7},
    {"times", 0xD7},   {"divide", 0xF7},   {"deg", 0xB0},      {"plusmn", 0xB1},   {"frac12", 0xBD},
    {"frac14", 0xBC},  {"frac34", 0xBE},   {"cent", 0xA2},     {"pound", 0xA3},    {"yen", 0xA5},
    {"euro", 0x20AC},  {"sect", 0xA7},     {"para", 0xB6},     {"shy", 0xAD},      {"minus", 0x2212},
    {"larr", 0x2190},  {"rarr", 0x2192},   {"uarr", 0x2191},   {"darr", 0x2193},   {"ensp", 0x2002},
    {"emsp", 0x2003},  {"thinsp", 0x2009},
};

// Decodes the character reference at s[i] == '&' into out; returns the number
// of bytes used, 0 when it is no reference (the '&' is then literal).
size_t reference(std::string_view s, size_t i, std::string &out) {
    size_t j = i + 1;
    if (j < s.size() && s[j] == '#') {
        ++j;
        bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
        if (hex) ++j;
        uint32_t cp = 0;
        size_t start = j;
        while (j < s.size() && j - start < 8) {
            char c = s[j];
            int d = (c >= '0' && c <= '9') ? c - '0'
                    : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                  : -1;
            if (d < 0) break;
            cp = cp * (hex ? 16 : 10) + (uint32_t) d;
            ++j;
        }
        if (j == start) return 0;
        if (j < s.size() && s[j] == ';') ++j;
        put_utf8(out, cp);
        return j - i;
    }
    size_t start = j;
    while (j < s.size() && j - start < 10 && (is_alpha(s[j]) || (s[j] >= '0' && s[j] <= '9'))) ++j;
    if (j == start || j >= s.size() || s[j] != ';') return 0;
    std::string_view name = s.substr(start, j - start);
    for (auto &n : NAMED)
        if (name == n.name) {
            put_utf8(out, n.cp);
            return j + 1 - i;
        }
    return 0;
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

bool is_block(std::string_view n) { return n == "div" || n == "p" || n == "li"; }

// An element open inside a cell.
struct Open {
    std::string name;
    bool tag = false;    // class "tag": its text is a tag marker
    bool link = false;   // the cell's first <a>
    bool block = false;
};

struct OpenCell {
    size_t row = 0, cell = 0;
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

struct Scanner {
    std::vector<Table> tables;
    std::vector<Level> levels;  // open tables, at most kMaxTableNesting
    int skipped = 0;            // tables open beyond them, skipped with their content
    std::string buf;            // decoded text

    void text(std::string_view raw) {
        if (skipped) return;
        bool any_cell = false;
        for (auto &l : levels) any_cell |= l.cell_open;
        if (!any_cell) return;
        std::string_view text = raw;
        if (std::memchr(raw.data(), '&', raw.size())) {
            buf.clear();
            decode(raw, buf);
            text = buf;
        }
        for (auto &l : levels) {
            if (!l.cell_open) continue;
            OpenCell &c = l.cell;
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
        while (!c.stack.empty()) pop_element(c);
        Cell &out = tables[l.table].rows[c.row].cells[c.cell];
        out.text = collapse(c.all);
        out.own_text = c.had_tag ? collapse(c.own) : out.text;
        if (c.have_link) out.link_text = collapse(c.link);
        out.link_href = c.href;
        out.tags = std::move(c.tags);
        // Reset, keeping the buffers for the next cell.
        c.all.clear();
        c.own.clear();
        c.link.clear();
        c.href.clear();
        c.tag_text.clear();
        c.tags.clear();
        c.have_link = c.in_tag = c.in_link = c.had_tag = false;
        l.cell_open = false;
    }

    void close_row(Level &l) {
        close_cell(l);
        l.row_open = false;
    }

    void open_row(Level &l, Attrs attrs) {
        close_row(l);
        Table &t = tables[l.table];
        size_t width = t.rows.empty() ? 0 : t.rows.back().cells.size();
        t.rows.emplace_back();
        t.rows.back().cells.reserve(width);  // rows are usually as wide as the last one
        t.rows.back().in_head = l.in_head;
        t.rows.back().attrs = std::move(attrs);
        l.row_open = true;
    }

    void start(std::string_view name, Attrs &&attrs, bool self_closing) {
        if (skipped || (name == "table" && levels.size() >= (size_t) kMaxTableNesting)) {
            if (name == "table") ++skipped;
            return;
        }
        if (name == "table") {
            Table t;
            t.position = (int) tables.size();
            t.attrs = std::move(attrs);
            tables.push_back(std::move(t));
            Level l;
            l.table = tables.size() - 1;
            levels.push_back(std::move(l));
            return;
        }
        if (levels.empty()) return;
        Level &l = levels.back();
        if (name == "thead" || name == "tbody" || name == "tfoot") {
            close_row(l);
            l.in_head = name == "thead";
            return;
        }
        if (name == "tr") {
            open_row(l, std::move(attrs));
            return;
        }
        if (name == "td" || name == "th") {
            close_cell(l);
            if (!l.row_open) open_row(l, {});
            Row &r = tables[l.table].rows.back();
            Cell &cell = r.cells.emplace_back();
            cell.header = name == "th";
            cell.attrs = std::move(attrs);
            cell.colspan = colspan_value(cell.attr("colspan"));
            cell.rowspan = rowspan_value(cell.attr("rowspan"));
            l.cell_open = true;
            l.cell.row = tables[l.table].rows.size() - 1;
            l.cell.cell = r.cells.size() - 1;
            return;
        }
        if (!l.cell_open) return;
        OpenCell &c = l.cell;
        if (name == "br") {
            c.all += ' ';
            if (!c.in_tag && c.had_tag) c.own += ' ';
            return;
        }
        if (is_void(name) || c.stack.size() >= kMaxOpenElements) return;
        Open e;
        e.name = std::string(name);
        if (name == "a" && !c.have_link) {
            c.have_link = true;
            e.link = true;
            c.in_link = true;
            if (const std::string *h = find_attr(attrs, "href")) c.href = *h;
        }
        if (!c.in_tag && has_class(attrs, "tag")) {
            e.tag = true;
            if (!c.had_tag) {
                c.had_tag = true;
                c.own = c.all;  // everything so far was outside tag markers
            }
        }
        e.block = is_block(name);
        if (e.block) {
            c.all += ' ';
            if (!c.in_tag && !e.tag && c.had_tag) c.own += ' ';
        }
        if (e.tag) c.in_tag = true;
        c.stack.push_back(std::move(e));
        if (self_closing) pop_element(c);
    }

    void end(std::string_view name) {
        if (skipped) {
            if (name == "table") --skipped;
            return;
        }
        if (levels.empty()) return;
        Level &l = levels.back();
        if (name == "table") {
            close_row(l);
            levels.pop_back();
            return;
        }
        if (name == "thead" || name == "tbody" || name == "tfoot") {
            close_row(l);
            l.in_head = false;
            return;
        }
        if (name == "tr") {
            close_row(l);
            return;
        }
        if (name == "td" || name == "th") {
            close_cell(l);
            return;
        }
        if (!l.cell_open) return;
        OpenCell &c = l.cell;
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

// Reads the attributes of a start tag from s[i]; stops at '>' (returns its
// index, or s.size()). Sets self_closing when the tag ends with "/>".
size_t read_attrs(std::string_view s, size_t i, Attrs &attrs, bool &self_closing) {
    self_closing = false;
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
        while (i < s.size() && !is_space(s[i]) && s[i] != '/' && s[i] != '>' && s[i] != '=') ++i;
        if (i == n0) ++i;  // a stray '=': skip it
        std::string name(s.data() + n0, i - n0);
        for (char &ch : name) ch = lower(ch);
        while (i < s.size() && is_space(s[i])) ++i;
        std::string value;
        if (i < s.size() && s[i] == '=') {
            ++i;
            while (i < s.size() && is_space(s[i])) ++i;
            if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
                char q = s[i++];
                const char *e = (const char *) std::memchr(s.data() + i, q, s.size() - i);
                size_t v1 = e ? (size_t) (e - s.data()) : s.size();
                decode(s.substr(i, v1 - i), value);
                i = v1 < s.size() ? v1 + 1 : v1;
            } else {
                size_t v0 = i;
                while (i < s.size() && !is_space(s[i]) && s[i] != '>') ++i;
                decode(s.substr(v0, i - v0), value);
            }
        }
        if (name.empty() || attrs.size() >= kMaxAttributes || find_attr(attrs, name)) continue;
        if (attrs.empty()) attrs.reserve(4);
        attrs.emplace_back(std::move(name), std::move(value));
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

std::vector<Table> scan_tables(std::string_view s) {
    Scanner sc;
    size_t i = 0;
    std::string name;
    while (i < s.size()) {
        const char *lt = (const char *) std::memchr(s.data() + i, '<', s.size() - i);
        size_t k = lt ? (size_t) (lt - s.data()) : s.size();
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
        while (n1 < s.size() && !is_space(s[n1]) && s[n1] != '/' && s[n1] != '>') ++n1;
        name.assign(s.data() + n0, n1 - n0);
        for (char &ch : name) ch = lower(ch);
        if (closing) {
            size_t e = s.find('>', n1);
            i = e == std::string_view::npos ? s.size() : e + 1;
            sc.end(name);
            continue;
        }
        Attrs attrs;
        bool self_closing = false;
        size_t e = read_attrs(s, n1, attrs, self_closing);
        i = e < s.size() ? e + 1 : s.size();
        if (name == "script" || name == "style") {
            // Raw text up to the matching end tag, skipped.
            size_t j = i;
            std::string close = "</" + name;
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
            continue;
        }
        sc.start(name, std::move(attrs), self_closing);
    }
    sc.finish();
    return std::move(sc.tables);
}

}  // namespace rt::html
