/*
 * Turns a page into plain table values, either every table at once or the narrower readings of
 * cell texts alone. Each reader parses the page into a document tree first and gives an empty
 * result when the tree reports its bounds exceeded. For whole tables, a walk over the tree drives
 * a sink through open and close calls, and the sink copies texts and attributes out, so the result
 * doesn't depend on the page text. The narrower readings instead go straight over ranges of tree
 * nodes. The remaining helpers normalise white space, read span numbers and answer questions about
 * a finished table.
 */
#include "htmltable.hpp"

#include "domtables.hpp"
#include "htmlchars.hpp"
#include "htmldom.hpp"

#include <algorithm>
#include <cstring>

namespace rt::html {

// The pointer leads into `attrs`, so it lasts only as long as that list stays unchanged. With a
// repeated name the first one wins.
const std::string *find_attr(const Attrs &attrs, std::string_view name) {
    for (auto &kv : attrs)
        if (kv.first == name) return &kv.second;
    return nullptr;
}

bool has_class(const Attrs &attrs, std::string_view cls) {
    const std::string *c = find_attr(attrs, "class");
    return c && chars::class_list_has(*c, cls);
}

// A run of white space is only remembered, and written as one space when a further character
// follows. Leading and trailing runs therefore vanish: "  a \n b " gives "a b".
std::string collapse(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool pending = false;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = (unsigned char) s[i];
        bool ws = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
        // A no-break space is the two bytes C2 A0 in UTF-8; both must be consumed, or the second
        // would be copied out as a stray byte.
        if (!ws && c == 0xC2 && i + 1 < s.size() && (unsigned char) s[i + 1] == 0xA0) {
            ws = true;
            ++i;
        }
        if (ws) {
            pending = !out.empty();
            continue;
        }
        if (pending) out.push_back(' ');
        pending = false;
        out.push_back((char) c);
    }
    return out;
}

namespace {

// Reads leading digits and ignores what follows them: "+3px" gives 3, while a missing value, "-2"
// or "x" gives 1. The range applies only to numbers read, so "0" becomes 1 for a colspan but stays
// 0 for a rowspan.
int span_value(const std::string *value, int lo, int hi) {
    if (!value) return 1;
    std::string_view s(*value);
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\f')) ++i;
    if (i < s.size() && s[i] == '+') ++i;
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return 1;
    long v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        if (v <= hi) v = v * 10 + (s[i] - '0');
    return v < lo ? lo : v > hi ? hi : (int) v;
}

}  // namespace

int colspan_value(const std::string *value) { return span_value(value, 1, 1000); }
int rowspan_value(const std::string *value) { return span_value(value, 0, 65534); }

bool Row::all_header() const { return row_rules::all_header(*this); }

int Table::header_row() const { return row_rules::header_row(*this); }

std::vector<std::string> Table::header() const {
    std::vector<std::string> out;
    int h = header_row();
    if (h < 0) return out;
    // A text is repeated for each column its cell spans, and the kMaxColumns test sits in the
    // inner loop so that large colspans can't grow the list beyond it.
    for (auto &c : rows[(size_t) h].cells)
        for (int k = 0; k < (c.colspan > 0 ? c.colspan : 1) && out.size() < kMaxColumns; ++k)
            out.push_back(c.text);
    return out;
}

std::vector<const Row *> Table::body() const { return row_rules::body(*this); }

std::string Table::all_text() const {
    std::string out;
    for (auto &r : rows)
        for (auto &c : r.cells) {
            // An empty cell after the first text still adds its space: "a", "", "b" gives two
            // spaces between the letters.
            if (!out.empty()) out.push_back(' ');
            out += c.text;
        }
    return out;
}

// ------------------------------------------------------------- every table

namespace {

// Keeps every table as plain values.
struct TablesSink {
    std::vector<Table> tables;

    static Attrs copy(const scanning::TagAttrs &a) {
        Attrs out;
        out.reserve(a.list.size());
        for (auto &[n, v] : a.list) out.emplace_back(std::string(n), std::string(v));
        return out;
    }
    // The handle is an index, not a pointer, because opening a nested table may move the vector's
    // elements while the outer table is still being filled.
    size_t table_open(const scanning::TagAttrs &a) {
        Table &t = tables.emplace_back();
        t.position = (int) tables.size() - 1;
        t.attrs = copy(a);
        return tables.size() - 1;
    }
    bool table_close(size_t) { return false; }
    void row_open(size_t table, bool in_head, const scanning::TagAttrs *a) {
        Row &r = tables[table].rows.emplace_back();
        r.in_head = in_head;
        if (a) r.attrs = copy(*a);
    }
    void row_close(size_t) {}
    void cell_open(size_t table, bool header, int colspan, int rowspan, const scanning::TagAttrs &a) {
        Cell &c = tables[table].rows.back().cells.emplace_back();
        c.header = header;
        c.colspan = colspan;
        c.rowspan = rowspan;
        c.attrs = copy(a);
    }
    // Each text is copied before `scratch` is used again, since the returned view may point into
    // it.
    void cell_close(size_t table, scanning::OpenCell &c) {
        Cell &out = tables[table].rows.back().cells.back();
        std::string scratch;
        out.text = std::string(c.text(scratch));
        out.own_text = std::string(c.own_text(scratch));
        out.link_text = std::string(c.link_text(scratch));
        out.link_href = c.href;
        out.tags = std::move(c.tags);
    }
};

}  // namespace

std::vector<Table> read_tables(std::string_view html) {
    dom::Document d = dom::parse(html);
    if (d.shape.over) return {};
    TablesSink sink;
    scanning::walk_tables(d, sink);
    // A member of a local is not moved implicitly on return; without std::move every table would
    // be copied.
    return std::move(sink.tables);
}

// Strips white space from both ends and keeps what lies inside as it stands. Text of nothing but
// white space appends nothing.
void append_stripped(std::string &out, std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e) {
        size_t n = chars::py_space_len(s, b);
        if (!n) break;
        b += n;
    }
    // Trailing white space: scan forward, remembering where the last non-space ends.
    size_t last = b;
    for (size_t i = b; i < e;) {
        unsigned char c = (unsigned char) s[i];
        if (c > 0x20 && c < 0x7F) {  // printable ASCII: never white space
            ++i;
            while (i < e && ((unsigned char) s[i] & 0xC0) == 0x80) ++i;
            last = i;
            continue;
        }
        size_t n = chars::py_space_len(s, i);
        if (n) {
            i += n;
        } else {
            ++i;
            while (i < e && ((unsigned char) s[i] & 0xC0) == 0x80) ++i;  // rest of the character
            last = i;
        }
    }
    out.append(s.substr(b, last - b));
}

namespace {

// Below, the children of node n are the nodes from n + 1 to its end, each
// the first after the one before and its descendants.

// Texts of every element below n named `a` or `b`, in document order.
void texts_below(const dom::Document &d, uint32_t n, std::string_view a, std::string_view b,
                 std::vector<std::string> &out) {
    // The range covers all descendants, not just children, so a match nested inside another match
    // gets an entry of its own.
    for (uint32_t c = n + 1; c < d.nodes[n].end; ++c) {
        if (d.nodes[c].text) continue;
        if (d.nodes[c].name == a || (!b.empty() && d.nodes[c].name == b)) out.push_back(d.stripped_text(c));
    }
}

// Every <tr> below n, each as the texts of the elements inside it named `a` or `b`.
void rows_below(const dom::Document &d, uint32_t n, std::string_view a, std::string_view b,
                std::vector<std::vector<std::string>> &rows) {
    for (uint32_t c = n + 1; c < d.nodes[n].end; ++c)
        if (d.is(c, "tr")) {
            // A row without matching cells stays in the result as an empty list. Cells of a nested
            // table's row appear under that row and under the outer one too.
            rows.emplace_back();
            texts_below(d, c, a, b, rows.back());
        }
}

}  // namespace

std::vector<std::vector<std::string>> td_rows(std::string_view html) {
    std::vector<std::vector<std::string>> rows;
    dom::Document d = dom::parse(html);
    if (d.shape.over) return rows;
    rows_below(d, 0, "td", {}, rows);
    return rows;
}

ClassTable class_table(std::string_view html, std::string_view cls) {
    ClassTable out;
    dom::Document d = dom::parse(html);
    if (d.shape.over) return out;
    // Node 0 is where the search starts, so 0 can stand for "not found".
    uint32_t table = d.find(0, "table", cls);
    if (!table) return out;
    out.table = true;
    if (uint32_t head = d.find(table, "thead")) {
        out.head = true;
        texts_below(d, head, "th", {}, out.header);
    }
    if (uint32_t body = d.find(table, "tbody")) {
        out.body = true;
        rows_below(d, body, "td", "th", out.rows);
    }
    return out;
}

}  // namespace rt::html
