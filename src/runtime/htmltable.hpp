// A page's tables as plain C++ values, read by the document reader
// (htmldom.hpp): rows of cells with their collapsed text, their own
// attributes, the first link and the "tag" markers that the portal puts
// beside symbols. The table scanner (htmlscan.hpp) gives the same tables,
// faster, for the pages it accepts. Pure C++, touches no Python object, so it
// can run with the GIL released.
#pragma once

#include "htmldom.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rt::html {

using Attrs = std::vector<std::pair<std::string, std::string>>;

const std::string *find_attr(const Attrs &attrs, std::string_view name);
bool has_class(const Attrs &attrs, std::string_view cls);

// Span attributes read as browsers read them: a non-negative integer after
// optional white space and '+', trailing text ignored; an unreadable value is 1,
// a readable one is clamped to 1..1000 (colspan) or 0..65534 (rowspan).
int colspan_value(const std::string *value);
int rowspan_value(const std::string *value);

// Tables nested deeper than this inside other tables are skipped with all
// their content by every reader. Text of a nested table also counts as text of
// the cells around it, so this bound keeps the work linear in the page's size.
constexpr int kMaxTableNesting = 8;
// Widest header row read, spans expanded.
constexpr size_t kMaxColumns = 10000;
// Attributes read per element; further ones are ignored.
constexpr size_t kMaxAttributes = 256;

struct Cell {
    bool header = false;       // a <th>
    std::string text;          // whole text, white space collapsed and stripped
    std::string own_text;      // text outside elements of class "tag"
    std::vector<std::string> tags;  // texts of the elements of class "tag", in page order
    std::string link_text;     // text of the first <a>, collapsed
    std::string link_href;     // its href
    Attrs attrs;               // the cell's own attributes
    int colspan = 1;           // 1 to 1000, as browsers read it
    int rowspan = 1;           // 0 to 65534, as browsers read it
    const std::string *attr(std::string_view name) const { return find_attr(attrs, name); }
};

struct Row {
    std::vector<Cell> cells;
    bool in_head = false;      // inside <thead>
    Attrs attrs;
    bool all_header() const;
};

struct Table {
    int position = 0;          // order of the opening tag in the page
    Attrs attrs;
    std::vector<Row> rows;
    const std::string *attr(std::string_view name) const { return find_attr(attrs, name); }
    bool has_class(std::string_view cls) const { return html::has_class(attrs, cls); }
    // Index of the header row: the last row of <thead>, else the first row when
    // it holds only <th> cells; -1 when there is none.
    int header_row() const;
    // Texts of the header row (colspans expanded, at most kMaxColumns); empty
    // when there is none.
    std::vector<std::string> header() const;
    // Rows after the header row that hold at least one <td>.
    std::vector<const Row *> body() const;
    // All texts of the table, space separated (for content searches).
    std::string all_text() const;
};

// Header and body rows, the same rule for the tables of every reader (texts
// owned, or views into the page).
namespace row_rules {
template <typename R> bool all_header(const R &row) {
    if (row.cells.empty()) return false;
    for (auto &c : row.cells)
        if (!c.header) return false;
    return true;
}
template <typename T> int header_row(const T &table) {
    int last_head = -1;
    for (size_t i = 0; i < table.rows.size(); ++i)
        if (table.rows[i].in_head) last_head = (int) i;
    if (last_head >= 0) return last_head;
    for (size_t i = 0; i < table.rows.size(); ++i) {
        if (table.rows[i].cells.empty()) continue;
        return all_header(table.rows[i]) ? (int) i : -1;
    }
    return -1;
}
template <typename T> auto body(const T &table) {
    std::vector<const typename decltype(table.rows)::value_type *> out;
    for (size_t i = (size_t) (table.header_row() + 1); i < table.rows.size(); ++i) {
        auto &r = table.rows[i];
        if (r.in_head) continue;
        bool any_td = false;
        for (auto &c : r.cells) any_td |= !c.header;
        if (any_td) out.push_back(&r);
    }
    return out;
}
}  // namespace row_rules

// Every table of the document, in the order their opening tags appear; none
// for a page past one of the document reader's bounds.
std::vector<Table> read_tables(std::string_view html);

// Every <tr> of the document, in document order (rows of nested tables
// included; none for a page past one of the document reader's bounds), each
// as the texts of the <td> elements inside it, in document order. A text is
// read as BeautifulSoup's get_text(strip=True) reads it: every text piece
// stripped of surrounding white space, empty pieces dropped, the rest joined
// without separator; comments and hidden texts (scripts, styles, ...) give
// no text.
std::vector<std::vector<std::string>> td_rows(std::string_view html);

// The first <table> whose classes include `cls`, read as BeautifulSoup's find
// and find_all read it (elements nested in others are found too, in document
// order): `header` holds the texts of every <th> inside the table's first
// <thead>; `rows` holds, for every <tr> inside its first <tbody>, the texts of
// every <td> and <th> inside that row, both kinds together. Texts are read as
// td_rows reads them. `table`, `head` and `body` tell which parts were found
// (none for a page past one of the document reader's bounds).
struct ClassTable {
    bool table = false, head = false, body = false;
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
};
ClassTable class_table(std::string_view html, std::string_view cls);

// Appends s stripped of white space at both ends as Python's str.strip() strips it.
void append_stripped(std::string &out, std::string_view s);

// Collapse runs of white space (ASCII and no-break space) into one blank and strip.
std::string collapse(std::string_view s);

}  // namespace rt::html
