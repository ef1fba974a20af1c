// Fast HTML table reader on libxml2's HTML parser.
//
// Reads every <table> of a page into plain C++ values: rows of cells with their
// collapsed text, their own attributes, the first link and the "tag" markers
// that the portal puts beside symbols. Pure C++, touches no Python object, so
// it can run with the GIL released.
#pragma once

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

// Initialise libxml2 once per process (thread-safe). Call it before parsing
// with libxml2 on a thread that does not hold the GIL.
void ensure_libxml2();

// Every table of the document, in the order their opening tags appear.
std::vector<Table> read_tables(std::string_view html);

// Every <tr> of the document, in document order (rows of nested tables and rows
// outside any <table> included), each as the texts of the <td> elements inside
// it, in document order. A text is read as BeautifulSoup's get_text(strip=True)
// reads it: every text piece stripped of surrounding white space, empty pieces
// dropped, the rest joined without separator; comments, scripts and styles
// give no text.
std::vector<std::vector<std::string>> td_rows(std::string_view html);

// Collapse runs of white space (ASCII and no-break space) into one blank and strip.
std::string collapse(std::string_view s);

}  // namespace rt::html
