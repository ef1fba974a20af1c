#include "htmlscan.hpp"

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
        if (name.empty() || find_attr(attrs, name)) continue;
        if (attrs.empty()) attrs.reserve(4);
        attrs.emplace_back(std::move(name), std::move(value));
    }
    return s.size();
}

}  // namespace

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
