// tickora.endpoints.bookdepth: the order book (best bid and ask of every
// symbol) and the list of listed symbols, both from the order-book page.
#include "htmldom_py.hpp"
#include "rt.hpp"
#include "symbolcell.hpp"

// Fetches one portal page and turns it into either an order-book frame or a list of symbols. The
// order book passes through the shared parser, an optional filter by symbol, tidying and then the
// output format. The symbol list is read by the C++ document reader while the BeautifulSoup and
// cell-reader objects recorded at set-up are still in place, and through BeautifulSoup otherwise;
// both readings build their records with symbol_record. Failures are logged and end in None for
// the order book and in an empty frame for the symbols.
TICKORA_MODULE_STATE("tickora.endpoints.bookdepth")

namespace {

// Helpers are looked up through G on each call, so a replaced module global takes effect at once.
// The symbol is not sent to the portal: the whole board is fetched and then filtered.
nb::object get_orderbook(nb::object symbol, nb::object format) {
    try {
        log("info", "Fetching trading board data");
        nb::object html = G("fetch_html")(G("BOOKDEPTH_URL"), "timeout"_a = 30.0, "ttl"_a = 30);
        nb::object df = G("parse_bookdepth_html")(html);
        if (rt::none_or_empty(df)) {
            log("warning", "No trading board data parsed");
            return nb::none();
        }
        // None and an empty string both skip the filter and keep the whole board.
        if (rt::truthy(symbol)) {
            try {
                // Only the case is adjusted, so surrounding blanks prevent a match. A symbol
                // without an upper method raises AttributeError, which the outer handler turns
                // into None.
                nb::object wanted = symbol.attr("upper")();
                // Called by name to get pandas' row-by-row mask. Selecting with a mask keeps every
                // matching row and yields a frame even for a single match, where loc with a label
                // could give a Series or raise KeyError.
                nb::object mask = df.attr("index").attr("__eq__")(wanted);
                nb::object selected = df.attr("loc")[mask];
                if (rt::truthy(selected.attr("empty"))) {
                    log("warning", rt::cat("No order book data found for symbol ", symbol));
                    return nb::none();
                }
                df = selected;
            } catch (nb::python_error &e) {
                // Rethrown errors leave the inner try and are caught by the outer handler, which
                // logs them under its general message.
                if (!e.matches(PyExc_ValueError)) throw;
                log("error", rt::cat("Invalid symbol ", symbol, ": ", e.value()));
                return nb::none();
            }
        }
        // Tidying follows the filter, so the mask above compares against the index just as the
        // parser built it.
        df = G("beautify_dataframe")(df);
        log("info", rt::cat("Successfully fetched trading board data: ", (long) rt::len(df), " entries"));
        if (rt::is_json(format)) return G("to_json")(df);
        return df;
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error fetching trading board data: ", e.value()));
        return nb::none();
    }
}

// Goes through the module global, so a replaced get_orderbook serves this function too. A falsy
// symbol gives the whole board here as well.
nb::object get_symbol_orderbook(nb::object symbol, nb::object format) {
    return G("get_orderbook")(symbol, format);
}

// The columns must match the keys of symbol_record, so that callers find the same ones whether or
// not symbols were read.
nb::object empty_symbol_list() {
    nb::list cols;
    for (const char *c : {"Symbol", "Name", "Tag"}) cols.append(nb::str(c));
    return G("pd").attr("DataFrame")("columns"_a = cols);
}

// What the module's set-up bound as BeautifulSoup, and the cell reader of
// tickora.core.tickerscan: while both are in place, the page is read by the
// document reader, with the same answers.
PyObject *own_soup = nullptr, *own_cell_reader = nullptr;

// The order of insertion sets the column order of the frame. Tags "A" and "B" become "A,B", and no
// tags give an empty string rather than a missing value.
nb::dict symbol_record(nb::handle symbol, nb::handle tags, nb::handle name) {
    nb::str comma(",");
    nb::dict rec;
    rec["Symbol"] = symbol;
    rec["Name"] = name;
    rec["Tag"] = rt::len(tags) > 0 ? nb::object(comma.attr("join")(tags)) : nb::object(nb::str(""));
    return rec;
}

// The rows of the page's first table (the header row skipped) read by the
// document reader; false when the page has no table.
bool symbol_rows(const rt::dom::Document &doc, nb::list &records) {
    // Index 0 is the node the search starts from, so a result of 0 can stand for no match.
    uint32_t table = doc.find(0, "table");
    if (!table) return false;
    rt::dom::SymbolCellReader cells(doc);
    rt::dom::FirstBelow td(doc, [&](uint32_t k) { return doc.is(k, "td"); }, table);
    bool header = true;
    // Nodes lie in document order and end is one past the subtree, so this scan meets rows at any
    // depth, as find_all("tr") does in the other reading.
    for (uint32_t row = table + 1; row < doc.nodes[table].end; ++row) {
        if (!doc.is(row, "tr")) continue;
        // The first row is dropped whatever it holds, matching the start at 1 in the BeautifulSoup
        // loop.
        if (header) {
            header = false;
            continue;
        }
        uint32_t first = td(row);
        // A row without a td, such as one made of th cells, gives no record.
        if (!first) continue;
        rt::dom::SymbolCell cell = cells.read(first);
        nb::object name = nb::str("");
        if (uint32_t link = cells.first_below(first, [&](uint32_t k) { return doc.is(k, "a"); })) {
            // A link without the attribute gives an empty name, which sends the row on to the
            // second cell.
            const std::string_view *title = doc.attr(doc.nodes[link], "data-title");
            name = rt::pystr(title ? *title : std::string_view{}).attr("strip")();
        }
        if (!rt::truthy(name)) {
            uint32_t second = td.after(first);
            // The bound keeps the search inside this row; without it a row with one cell could
            // take its name from the first cell of the next row.
            if (second && second < doc.nodes[row].end) name = rt::pystr(doc.stripped_text(second));
        }
        records.append(symbol_record(cell.symbol, cell.tags, name));
    }
    // True even when no record was added: the result tells only whether there was a table.
    return true;
}

nb::object get_symbols() {
    try {
        nb::object html = G("fetch_html")(G("BOOKDEPTH_URL"), "timeout"_a = 30.0, "ttl"_a = 300);
        nb::object parse_symbol_from_td = rt::import_from("tickora.core.tickerscan", "parse_symbol_from_td");
        nb::list records;
        // Compares object identity. The cell reader is fetched from its own module on each call,
        // so a replacement made there is noticed too.
        bool own = G("BeautifulSoup").ptr() == own_soup && parse_symbol_from_td.ptr() == own_cell_reader;
        // An empty Reading has no doc, so replaced helpers and a page that read_page gives no
        // document for take the same branch below.
        rt::dom::Reading page = own ? rt::dom::read_page(html) : rt::dom::Reading{};
        if (page.doc) {
            if (!symbol_rows(*page.doc, records)) {
                log("warning", "No table found in trading board HTML");
                return empty_symbol_list();
            }
        } else {
            // The documented reading: BeautifulSoup of the page as the document
            // reader reads it (rows without end tags are rows). A page too large
            // or nested too deep for it to stay bounded is read as one without a
            // table.
            nb::object table = nb::none();
            rt::dom::ClosedPage closed = rt::dom::closed_page(html);
            // When this is false the table stays None and the call ends just as for a page without
            // one.
            if (closed.documented_ok)
                table = G("BeautifulSoup")(closed.text, "html.parser").attr("find")("table");
            if (table.is_none()) {
                log("warning", "No table found in trading board HTML");
                return empty_symbol_list();
            }
            nb::list rows = nb::list(table.attr("find_all")("tr"));
            for (Py_ssize_t r = 1; r < rt::len(rows); ++r) {
                nb::list cells = nb::list(rows[r].attr("find_all")("td"));
                if (rt::len(cells) == 0) continue;
                nb::object first = cells[0];
                nb::object info = parse_symbol_from_td(first);
                nb::object link = first.attr("find")("a");
                nb::object name = nb::str("");
                // The default "" keeps strip from being called on None when the link has no
                // data-title.
                if (!link.is_none()) name = link.attr("get")("data-title", "").attr("strip")();
                if (!rt::truthy(name) && rt::len(cells) > 1) name = cells[1].attr("get_text")("strip"_a = true);
                records.append(symbol_record(info["symbol"], info["tags"], name));
            }
        }
        nb::object df = G("pd").attr("DataFrame")(records);
        // Drops rows whose symbol is blank. Stripping serves the comparison only, and the index is
        // not renumbered, so its labels can have gaps.
        nb::object keep = df["Symbol"].attr("str").attr("strip")().attr("__ne__")("");
        df = df.attr("__getitem__")(keep);
        log("info", rt::cat("Successfully extracted ", (long) rt::len(df), " symbols from trading board"));
        return df;
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error fetching symbols from trading board: ", e.value()));
        // Callers get a frame here too, unlike get_orderbook, which answers a failure with None.
        return empty_symbol_list();
    }
}

const char *ORDERBOOK_DOC =
    "Get the order book (best bid and ask of every symbol on the regular board).\n"
    "\n"
    "Args:\n"
    "    symbol: Optional stock symbol, in any case; None gives the whole board.\n"
    "    format: 'dataframe' (default) or 'json'.\n"
    "\n"
    "Returns:\n"
    "    DataFrame indexed by SYMBOL, its JSON dict (list of records), or None on failure.\n"
    "\n"
    "Columns:\n"
    "    SYMBOL (index), BID_PRICE, BID_VOLUME, ASK_PRICE, ASK_VOLUME, SPREAD\n"
    "\n"
    "Example:\n"
    "    >>> df = get_orderbook(\"OGDC\")\n"
    "    >>> print(df)\n";

}  // namespace

// The imports must run before the two own pointers are taken, as own_soup is read back from the
// module's globals.
TICKORA_MODULE_INIT(bookdepth, m) {
    m.doc() = "Order book and listed symbols from the portal's order-book page.";
    rt::import_as(m, "pandas", "pd");
    rt::from_import(m, "bs4", {"BeautifulSoup"});
    rt::from_import(m, "typing", {"Optional", "Dict", "Any", "Union"});
    rt::setup_quiet_logger(m);
    rt::from_import(m, "tickora.core.fetchers", {"fetch_html"});
    rt::from_import(m, "tickora.core.parsers", {"parse_bookdepth_html"});
    rt::from_import(m, "tickora.endpoints.constants", {"BOOKDEPTH_URL"});
    rt::from_import(m, "tickora.core.utils", {"beautify_dataframe"});
    rt::from_import(m, "tickora.format.wireshape", {"to_json"});
    own_soup = m.attr("BeautifulSoup").ptr();
    // The reference is held for good. Were the object freed after a caller replaced it, a new one
    // could take its address and pass the identity test.
    Py_INCREF(own_soup);
    // The temporary returned here is gone by the end of the statement; the tickerscan module's own
    // reference keeps the function alive until the increment below.
    own_cell_reader = rt::import_from("tickora.core.tickerscan", "parse_symbol_from_td").ptr();
    Py_INCREF(own_cell_reader);

    m.def("get_orderbook", &get_orderbook, "symbol"_a.none() = nb::none(), "format"_a.none() = "dataframe",
          nb::sig("def get_orderbook(symbol: Optional[str] = None, format: str = 'dataframe') -> "
                  "Optional[Union[pd.DataFrame, Dict[str, Any]]]"),
          ORDERBOOK_DOC);
    m.def("get_symbol_orderbook", &get_symbol_orderbook, "symbol"_a.none(), "format"_a.none() = "dataframe",
          nb::sig("def get_symbol_orderbook(symbol: str, format: str = 'dataframe') -> "
                  "Optional[Union[pd.DataFrame, Dict[str, Any]]]"),
          "Get the order book rows of one symbol.\n\nSame as get_orderbook(symbol, format).");
    m.def("get_symbols", &get_symbols, nb::sig("def get_symbols() -> pd.DataFrame"),
          "Get the list of listed symbols with company names and tags.\n"
          "\n"
          "Returns:\n"
          "    DataFrame with the columns Symbol, Name and Tag (tags joined with \",\"); an empty\n"
          "    frame with those columns on failure.\n"
          "\n"
          "Example:\n"
          "    >>> df = get_symbols()\n"
          "    >>> print(df.head())\n");
}
