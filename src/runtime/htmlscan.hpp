// Fast table scanner for large, machine-written pages.
//
// Gives the same tables -> rows -> cells as rt::html::read_tables, but reads the
// page in a single pass without building its tree. Its tokenizer is HTML's
// (htmltoken.hpp, shared with the document reader: comments, doctype, raw
// text stepped over, attributes, character references, a tag cut short by
// the end of the page); its table model knows omitted </td>, </th> and </tr>
// and nested tables, not the rest of HTML's tree construction. It reads what
// the document reader reads on the pages regular_markup accepts; read any
// other page with read_tables. The tokenizer and table model live in
// htmlscan_core.hpp, over a sink that keeps what its reader needs; scan_views
// below is the sink that keeps every table.
// Pure C++, touches no Python object, so it can run with the GIL released.
#pragma once

#include "htmltable.hpp"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace rt::html {

// ------------------------------------------------------------ views of a page
//
// scan_views reads a page without copying it: attribute values and the text of
// a cell that holds nothing but text are views into the page; only what has to
// be decoded (character references) or assembled (cells with markup inside) is
// kept in the result's own storage. The page text must outlive the result.

using AttrView = std::pair<std::string_view, std::string_view>;

// The text of a cell with markup inside, assembled as Cell holds it.
struct CellText {
    std::string text, own_text, link_text, link_href;
    std::vector<std::string> tags;
};

struct CellView {
    bool header = false;
    int colspan = 1, rowspan = 1;
    uint32_t attr_begin = 0, attr_count = 0;  // in ViewPage::attrs
    // A cell of plain text: its raw text (character references undecoded,
    // white space not collapsed); otherwise `full` indexes ViewPage::texts.
    std::string_view raw;
    int32_t full = -1;
};

struct RowView {
    std::vector<CellView> cells;
    bool in_head = false;
    uint32_t attr_begin = 0, attr_count = 0;
    bool all_header() const;
};

struct TableView {
    int position = 0;
    uint32_t attr_begin = 0, attr_count = 0;
    std::vector<RowView> rows;
    int header_row() const;                  // as Table::header_row
    std::vector<const RowView *> body() const;  // as Table::body
};

struct ViewPage {
    std::vector<TableView> tables;
    std::vector<AttrView> attrs;       // attributes of tables, rows and cells
    std::deque<std::string> decoded;   // attribute texts with character references decoded
    std::deque<CellText> texts;        // cells with markup inside

    const std::string_view *attr(const CellView &c, std::string_view name) const;
    // The cell's text as Cell::text gives it; `scratch` holds it when it is not
    // a view of the page as it stands.
    std::string_view text(const CellView &c, std::string &scratch) const;
    std::string_view own_text(const CellView &c, std::string &scratch) const;
    std::string_view link_text(const CellView &c) const;
    std::string_view link_href(const CellView &c) const;
    const std::vector<std::string> &tags(const CellView &c) const;
    // Texts of the header row (colspans expanded, at most kMaxColumns).
    std::vector<std::string> header(const TableView &t) const;
};

ViewPage scan_views(std::string_view html);

// The same page as plain values (every text and attribute copied).
std::vector<Table> scan_tables(std::string_view html);

// The markup with the colspan and rowspan values of its cells written as
// browsers read them (colspan 1 to 1000, rowspan 0 to 65534, unreadable 1),
// a rowspan never reaching past the rows that follow it in the markup. For
// readers that expand spans as written, such as pandas.read_html. Returns
// false and leaves `out` alone when nothing needs rewriting.
bool clamp_spans(std::string_view html, std::string &out);

// Whether the page is written plainly enough that scan_views and read_tables
// read the same tables from it: well-nested markup, tables of sections, rows
// and cells (their end tags may be left out), no NUL, moderate nesting,
// within the document reader's bounds. Conservative: a page it refuses may
// still read alike, and is then read with read_tables.
bool regular_markup(std::string_view html);

// regular_markup's check made a piece at a time, beside a reader that scans
// the page and reads some of its rows itself: the check steps over such a row
// as a plainly written one.
class MarkupCheck {
  public:
    explicit MarkupCheck(std::string_view html);  // `html` outlives the check
    ~MarkupCheck();
    MarkupCheck(const MarkupCheck &) = delete;
    MarkupCheck &operator=(const MarkupCheck &) = delete;
    // Checks the page from where the check stands up to `at`, where a tag
    // begins; false once the page is found irregular (then ever after).
    bool to(size_t at);
    // The row from where the check stands (its "<tr", a row of a table's body
    // or of the table itself) to `end` (past its "</tr>"), read by the reader
    // as plainly written: every cell closed by its end tag and holding only
    // text and closed a, strong and div elements.
    bool row(size_t end);
    // Checks the rest of the page: whether it is regular.
    bool done();

  private:
    struct State;
    std::unique_ptr<State> state_;
    bool ok_ = true;
};

// class_table's reading of a plainly written page (as regular_markup finds
// it), in one pass over it; false, `out` left alone, for any other page and
// for a table of the class that holds a table, which class_table reads.
bool plain_class_table(std::string_view html, std::string_view cls, ClassTable &out);

}  // namespace rt::html
