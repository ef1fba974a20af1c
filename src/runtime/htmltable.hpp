// Fast HTML table reader on libxml2's HTML parser.
//
// Reads every <table> of a page into plain C++ values: rows of cells with their
// collapsed text, their own attributes, the first link and the "tag" markers
// that the portal puts beside symbols. Pure C++, touches no Python object, so
// it can run with the GIL released.
#pragma once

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

// Initialise libxml2 once per process (thread-safe). Call it before parsing
// with libxml2 on a thread that does not hold the GIL.
void ensure_libxml2();

// libxml2's reading of a page, held compactly: the nodes libxml2's parser
// reports, in document order, as its tree would hold them (adjacent texts
// joined, texts outside every element dropped), without building that tree,
// which takes some thirty times a page of small elements. Read as every reader
// here reads a page: an element's attributes past kMaxAttributes left out
// first, which libxml2 would compare pairwise.
class Tree {
  public:
    enum Kind : uint8_t { kElement, kText, kCdata, kOther };
    static constexpr uint32_t npos = UINT32_MAX;

    Tree();
    Tree(Tree &&) noexcept;
    Tree &operator=(Tree &&) noexcept;
    ~Tree();

    uint32_t size() const { return count_; }
    Kind kind(uint32_t i) const { return node(i).kind; }
    // One past the node's last descendant; its children start at i + 1.
    uint32_t end(uint32_t i) const { return node(i).end; }
    bool is(uint32_t i, const char *name) const;
    // Text of a text or CDATA node.
    std::string_view text(uint32_t i) const {
        const Node &n = node(i);
        return n.kind == kText || n.kind == kCdata ? std::string_view(n.str, n.a) : std::string_view();
    }
    // The element's attribute into `value` (a boolean attribute written bare
    // holds its name, as in libxml2's tree); false when it has none.
    bool attr(uint32_t i, const char *name, std::string_view &value) const;
    Attrs attrs(uint32_t i) const;
    bool has_class(uint32_t i, std::string_view cls) const;
    // The first element at the top of the document, npos when there is none.
    uint32_t root() const;

  private:
    friend struct TreeBuilder;
    friend Tree read_tree(std::string_view html);
    struct Node {
        const char *str = nullptr;  // element name (libxml2's), or the text
        uint32_t end = 0;
        uint32_t a = 0, b = 0;      // text length; or first attribute and count
        Kind kind = kOther;
    };
    struct Attr {
        const char *name, *value;
        uint32_t len;
    };
    template <typename T> struct Chunks {
        static constexpr uint32_t kSize = 4096;
        std::vector<std::unique_ptr<T[]>> chunks;
        T &operator[](uint32_t i) { return chunks[i / kSize][i % kSize]; }
        const T &operator[](uint32_t i) const { return chunks[i / kSize][i % kSize]; }
        void grow(uint32_t n) {
            if (n % kSize == 0) chunks.emplace_back(new T[kSize]);
        }
    };
    const Node &node(uint32_t i) const { return nodes_[i]; }
    Chunks<Node> nodes_;
    Chunks<Attr> attrs_;
    uint32_t count_ = 0, attr_count_ = 0;
    std::vector<std::unique_ptr<char[]>> text_;  // texts and attribute values
    char *text_at_ = nullptr;
    size_t text_left_ = 0;
    void *dict_ = nullptr;  // libxml2's names, kept for the tree's lifetime
};

Tree read_tree(std::string_view html);

// Every table of the document, in the order their opening tags appear.
std::vector<Table> read_tables(std::string_view html);

// Every <tr> of the document, in document order (rows of nested tables and rows
// outside any <table> included), each as the texts of the <td> elements inside
// it, in document order. A text is read as BeautifulSoup's get_text(strip=True)
// reads it: every text piece stripped of surrounding white space, empty pieces
// dropped, the rest joined without separator; comments, scripts and styles
// give no text.
std::vector<std::vector<std::string>> td_rows(std::string_view html);

// The first <table> whose classes include `cls`, read as BeautifulSoup's find
// and find_all read it (elements nested in others are found too, in document
// order): `header` holds the texts of every <th> inside the table's first
// <thead>; `rows` holds, for every <tr> inside its first <tbody>, the texts of
// every <td> and <th> inside that row, both kinds together. Texts are read as
// td_rows reads them. `table`, `head` and `body` tell which parts were found.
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
