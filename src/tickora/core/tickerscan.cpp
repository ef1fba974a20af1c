// tickora.core.tickerscan: exchange symbols and their tag codes read from
// table cells and company links.
//
// The clean symbol comes from the cell's data-search attribute or its company
// link; the visible text, which may have tag codes glued to it, is the last
// resort. Pure functions: no portal access, no logging, no state.
#include "htmldom_py.hpp"
#include "rt.hpp"
#include "soupwalk.hpp"
#include "symbolcell.hpp"

#include <utility>
#include <vector>

TICKORA_MODULE_STATE("tickora.core.tickerscan")

namespace {

// The patterns are the document reader's own (symbolcell.hpp): both readings
// of a cell match the same texts.
using namespace rt::dom::symbol_patterns;

nb::object upper(nb::handle s) { return s.attr("upper")(); }
nb::object strip(nb::handle s) { return s.attr("strip")(); }

nb::object ignorecase() { return G("re").attr("IGNORECASE"); }

// Text of a symbol link (or of its `strong`), without the codes that the cell
// marks as tags: `div.tag` markers inside it are left out, and one trailing
// code is cut only when it stands as a separate word. Letters that belong to
// the symbol itself ("ABCDC") are kept.
nb::object symbol_link_text(nb::handle link) {
    nb::object src = link.attr("find")("strong");
    if (src.is_none()) src = nb::borrow(link);
    if (!src.attr("find")("div", "class_"_a = "tag").is_none()) {
        src = rt::import("copy").attr("copy")(src);
        for (nb::handle marker : src.attr("find_all")("div", "class_"_a = "tag"))
            marker.attr("decompose")();
    }
    nb::object re = G("re");
    nb::object text = upper(src.attr("get_text")("strip"_a = true));
    nb::object raw = src.attr("get_text")();
    if (!re.attr("search")(kTrailingCodeWord, raw, ignorecase()).is_none())
        text = re.attr("sub")(kTrailingCode, "", text, "flags"_a = ignorecase());
    return strip(text);
}

nb::dict parse_symbol_from_td(nb::handle td) {
    nb::dict out;
    nb::object symbol = nb::str("");
    nb::list tags;
    if (!rt::isinstance(td, G("Tag"))) {
        out["symbol"] = symbol;
        out["tags"] = tags;
        return out;
    }
    nb::object re = G("re");

    // 1. data-search attribute
    if (rt::truthy(td.attr("get")("data-search"))) {
        nb::object attr = td[nb::str("data-search")];
        symbol = upper(strip(nb::str(nb::handle(attr))));
    }

    // 2. company link
    if (!rt::truthy(symbol)) {
        nb::object a = td.attr("find")("a", "href"_a = true);
        if (!a.is_none()) {
            nb::object href = a.attr("get")("href", "");
            nb::object mt = re.attr("search")(kCompanyPath, href, ignorecase());
            if (!mt.is_none()) symbol = upper(mt.attr("group")(1));
        }
    }

    // 3. symbol link text
    if (!rt::truthy(symbol)) {
        nb::object a = td.attr("find")("a", "class_"_a = "tbl__symbol");
        if (!a.is_none()) symbol = symbol_link_text(a);
    }

    // 4. leading letters and digits of the cell's text
    if (!rt::truthy(symbol)) {
        nb::object text = td.attr("get_text")("strip"_a = true);
        nb::object mt = re.attr("match")(kLeadingSymbol, text, ignorecase());
        if (!mt.is_none()) symbol = upper(mt.attr("group")(1));
    }

    // Tags: the cell's markers, else the codes standing as words in its text.
    for (nb::handle marker : td.attr("find_all")("div", "class_"_a = "tag")) {
        nb::object t = marker.attr("get_text")("strip"_a = true);
        if (rt::truthy(t)) tags.append(upper(t));
    }
    if (rt::len(tags) == 0) {
        nb::object text = td.attr("get_text")();
        for (nb::handle code : re.attr("findall")(kTagWords, text, ignorecase()))
            tags.append(upper(code));
    }

    out["symbol"] = symbol;
    out["tags"] = tags;
    return out;
}

// Where the content of row or cell i ends as browsers read it: at the first
// element of its own table (not of a table inside it) that starts a new row,
// section or caption, or, for a cell, a new cell; a tree built by a parser
// that nests such elements inside the ones left open holds them below i.
uint32_t own_end(const rt::soup::Tree &tree, uint32_t i) {
    using namespace rt::soup;
    bool cell = tree.kind(i) == kTd || tree.kind(i) == kTh;
    uint32_t table = tree.table(i);
    for (uint32_t k = i + 1; k < tree.end(i); ++k) {
        if (tree.table(k) != table) continue;
        switch (tree.kind(k)) {
        case kTd:
        case kTh:
            if (!cell) break;
            [[fallthrough]];
        case kTr:
        case kTbody:
        case kThead:
        case kTfoot:
        case kCaption:
        case kColgroup:
        case kCol:
            return k;
        default:
            break;
        }
    }
    return tree.end(i);
}

// A copy of cell i holding only its own content (nodes i .. stop), each node
// copied as BeautifulSoup copies one.
nb::object own_copy(const rt::soup::Tree &tree, uint32_t i, uint32_t stop) {
    nb::dict memo;
    std::vector<nb::object> copies;
    copies.reserve(stop - i);
    for (uint32_t k = i; k < stop; ++k) {
        copies.push_back(tree.node(k).attr("__deepcopy__")(memo, "recursive"_a = false));
        if (k > i) copies[tree.parent(k) - i].attr("append")(copies.back());
    }
    return copies[0];
}

nb::list parse_symbols_from_table(nb::handle soup, nb::handle table_selector) {
    nb::list out;
    nb::object table = rt::truthy(table_selector) ? soup.attr("select_one")(table_selector)
                                                  : soup.attr("find")("table");
    if (table.is_none()) return out;
    // The table's rows in one pass over its nodes. Each row is read from its
    // own cells: a row or cell left open ends where the next one starts, as
    // browsers read it, so rows written without end tags are each read once.
    rt::soup::Tree tree(table);
    if (tree.over()) return out;
    bool header = true;
    for (uint32_t row = 1; row < tree.size(); ++row) {
        if (tree.kind(row) != rt::soup::kTr) continue;
        if (header) {  // the first row is the header, whatever it holds
            header = false;
            continue;
        }
        uint32_t stop = own_end(tree, row), td = 0;
        for (uint32_t k = row + 1; k < stop && !td; ++k)
            if (tree.kind(k) == rt::soup::kTd) td = k;
        if (!td) continue;
        uint32_t cell_stop = own_end(tree, td);
        nb::object cell = cell_stop == tree.end(td) ? nb::borrow(tree.node(td)) : own_copy(tree, td, cell_stop);
        nb::object res = G("parse_symbol_from_td")(cell);
        if (rt::truthy(res[nb::str("symbol")])) out.append(res);
    }
    return out;
}

nb::object extract_symbol_from_href(nb::handle href) {
    nb::object re = G("re");
    nb::object mt = re.attr("search")(kCompanyPath, href, ignorecase());
    if (mt.is_none()) return nb::none();
    return upper(mt.attr("group")(1));
}

const char *DOC_TD = R"(Read the symbol and its tag codes from one table cell.

The symbol comes from the cell's ``data-search`` attribute, else from the
first company link ("/company/<SYMBOL>"), else from the text of the cell's
``a.tbl__symbol`` link (its ``strong`` when it has one; a trailing tag code is
cut only when the cell marks it as a tag: a ``div.tag`` marker or a separate
word), else from the two to six leading letters or digits of the cell's text.
Tags are the texts of the cell's ``div.tag`` markers or, when it has none,
the codes XD, XR, NC and DC standing as words in its text.

Args:
    td_element: BeautifulSoup Tag of the cell (normally a ``td``).

Returns:
    Dict with exactly two keys:
        symbol: upper-case symbol, "" when none is found, e.g. 'JATM', 'OGDC'
        tags: upper-case tag codes in page order, e.g. ['XD'], ['NC'], ['DC'], []

Example:
    <td data-search="JATM"><a href="/company/JATM"><strong>JATM</strong></a>
    <div class="tag">NC</div></td>
    gives {'symbol': 'JATM', 'tags': ['NC']}
)";

const char *DOC_TABLE = R"(Read the symbol of every data row of a table.

Args:
    soup: BeautifulSoup document or element.
    table_selector: CSS selector of the table; the first table when None.

Returns:
    List of {'symbol', 'tags'} dicts, one per row (header row skipped) whose
    first cell yields a symbol, in row order; [] when there is no table or
    when it passes the reader's bounds (elements nested more than 256 deep,
    tables more than 8, an element with more than 256 attributes). Each row
    is read from its own cells: a row or cell left without its end tag ends
    where the next one starts, as browsers read it.
)";

const char *DOC_HREF = R"(Read the symbol from a company link such as '/company/JATM'.

Args:
    href: Link target, a path or an absolute URL.

Returns:
    The upper-case symbol, or None when the link is no company link.
)";

}  // namespace

TICKORA_MODULE_INIT(tickerscan, m) {
    m.doc() = "Symbols and tag codes read from table cells and company links of the exchange's pages.";
    rt::from_import(m, "typing", {"Dict", "List", "Optional"});
    rt::from_import(m, "bs4", {"BeautifulSoup", "Tag", "NavigableString"});
    rt::import_as(m, "re", "re");

    m.def("parse_symbol_from_td", &parse_symbol_from_td, "td_element"_a.none(),
          nb::sig("def parse_symbol_from_td(td_element: Tag) -> Dict[str, any]"), DOC_TD);
    m.def("parse_symbols_from_table", &parse_symbols_from_table, "soup"_a.none(),
          "table_selector"_a.none() = nb::none(),
          nb::sig("def parse_symbols_from_table(soup: BeautifulSoup, table_selector: Optional[str] = None) "
                  "-> List[Dict[str, any]]"),
          DOC_TABLE);
    m.def("extract_symbol_from_href", &extract_symbol_from_href, "href"_a.none(),
          nb::sig("def extract_symbol_from_href(href: str) -> Optional[str]"), DOC_HREF);
}
