// tickora.endpoints.quotewall: the market-watch quote table and one symbol's quote.
//
// No logger: every failure of a public function answers None.
#include "rt.hpp"

// Serves the market-watch quote table and single-symbol lookups as pandas frames or JSON. The
// table call fetches the page, parses it and converts the result if asked. The symbol call builds
// on it: it requests the table as a frame and keeps the rows whose index equals the upper-cased
// symbol. A separate parser builds a similar frame from a decoded JSON document. Each of them runs
// its body through one wrapper that turns ordinary Python exceptions into None, so a caller cannot
// tell a failure from an empty result.
TICKORA_MODULE_STATE("tickora.endpoints.quotewall")

namespace {

// `except Exception: return None` around a call.
template <typename F> nb::object none_on_exception(F &&body) {
    // The body runs inside this try, so its return type must convert to nb::object; the lambdas
    // below state it because they return both none and object values. Python exceptions outside
    // Exception, such as KeyboardInterrupt, carry on to the caller.
    try {
        return body();
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        return nb::none();
    }
}

nb::object get_quotewall(nb::handle format) {
    return none_on_exception([&]() -> nb::object {
        nb::object html = G("fetch_html")(G("QUOTEWALL_URL"), "timeout"_a = 30.0, "ttl"_a = 30);
        nb::object df = G("parse_quotewall_html")(html);
        // Tested before the format, so an empty table gives None for JSON as well, not an empty
        // list of records.
        if (rt::none_or_empty(df)) return nb::none();
        if (rt::is_json(format)) return G("to_json")(df);
        return df;
    });
}

nb::object parse_quotewall_data(nb::handle data) {
    return none_on_exception([&]() -> nb::object {
        nb::str key("data");
        if (!rt::contains(data, key)) return nb::none();
        nb::object df = G("pd").attr("DataFrame")(data[key]);
        // Must come before set_index: without a SYMBOL column pandas would raise KeyError and the
        // whole document would be answered with None.
        rt::add_missing_columns(df, {"SYMBOL", "CURRENT", "OPEN", "HIGH", "LOW", "VOLUME"});
        // SYMBOL moves from the columns to the index, and the other columns of the document are
        // kept.
        return df.attr("set_index")("SYMBOL");
    });
}

nb::object get_symbol_quote(nb::handle symbol, nb::handle format) {
    return none_on_exception([&]() -> nb::object {
        // Asks for a frame whatever the caller's format is, since the lookup needs the table's
        // index; the caller's format is applied to the matching rows at the end. Going through G
        // means a replacement bound under this name is used.
        nb::object table = G("get_quotewall")("dataframe");
        if (rt::none_or_empty(table)) return nb::none();
        // The comparison below is exact, so 'ogdc' must become 'OGDC' first. Surrounding spaces
        // are not removed, and a non-string argument is compared by its text.
        nb::object wanted = nb::str(symbol).attr("upper")();
        nb::object index = table.attr("index");
        // Gives one flag per row rather than a single answer, so a symbol listed on several rows
        // returns them all.
        nb::object mask = nb::steal(PyObject_RichCompare(index.ptr(), wanted.ptr(), Py_EQ));
        // A null result means the comparison raised; the pending Python error is thrown here and
        // the wrapper turns it into None.
        if (!mask.is_valid()) nb::raise_python_error();
        nb::object rows = table[mask];
        // An unknown symbol gives a mask of all false and so an empty frame, reported as None.
        if (rt::truthy(rows.attr("empty"))) return nb::none();
        if (rt::is_json(format)) return G("to_json")(rows);
        return rows;
    });
}

}  // namespace

TICKORA_MODULE_INIT(quotewall, m) {
    m.doc() = "The portal's market-watch quote table and one symbol's quote.";
    // G finds pd, the fetcher, the parser and the URL under these names at call time, so they are
    // bound before the functions can be used.
    rt::import_as(m, "pandas", "pd");
    rt::from_import(m, "typing", {"Optional", "Dict", "Any", "Union"});
    rt::from_import(m, "tickora.core.fetchers", {"fetch_html"});
    rt::from_import(m, "tickora.core.parsers", {"parse_quotewall_html"});
    rt::from_import(m, "tickora.endpoints.constants", {"QUOTEWALL_URL"});
    rt::from_import(m, "tickora.format.wireshape", {"to_json"});
    rt::from_import(m, "tickora.core.utils", {"get_sector_code_to_name_map"});

    m.def("get_quotewall", &get_quotewall, "format"_a.none() = "dataframe",
          nb::sig("def get_quotewall(format: str = 'dataframe') -> "
                  "Optional[Union[pd.DataFrame, Dict[str, Any]]]"),
          "Quote table of every listed symbol, from the market-watch page.\n\n"
          "Args:\n"
          "    format: 'json' for JSON-ready records; any other value gives the frame.\n\n"
          "Returns:\n"
          "    A frame indexed by ``Symbol`` with the columns ``Sector``, ``Listed In``,\n"
          "    ``LDCP``, ``Open``, ``High``, ``Low``, ``Current``, ``Change``, ``Change %``\n"
          "    and ``Volume``; its records for 'json'; None when the page could not be\n"
          "    fetched or read, or holds no quotes.\n\n"
          "Example:\n"
          "    >>> get_quotewall().loc['OGDC', 'Current']\n");
    m.def("_parse_quotewall_data", &parse_quotewall_data, "data"_a.none(),
          nb::sig("def _parse_quotewall_data(data: Dict[str, Any]) -> Optional[pd.DataFrame]"),
          "Quote frame from a decoded JSON document holding its rows under 'data'.\n\n"
          "The columns SYMBOL, CURRENT, OPEN, HIGH, LOW and VOLUME are always present\n"
          "(missing ones are added empty); SYMBOL becomes the index. None when the\n"
          "document has no 'data' or cannot be read.");
    m.def("get_symbol_quote", &get_symbol_quote, "symbol"_a.none(), "format"_a.none() = "dataframe",
          nb::sig("def get_symbol_quote(symbol: str, format: str = 'dataframe') -> "
                  "Optional[Union[pd.DataFrame, Dict[str, Any]]]"),
          "One symbol's rows of the quote table (the symbol is upper-cased).\n\n"
          "Args:\n"
          "    symbol: the stock symbol, such as 'OGDC'.\n"
          "    format: 'json' for JSON-ready records; any other value gives the frame.\n\n"
          "Returns:\n"
          "    The matching rows as a frame with the quote table's columns, their records\n"
          "    for 'json', or None when the symbol is not listed or the table is unavailable.\n\n"
          "Example:\n"
          "    >>> get_symbol_quote('ogdc')\n");
}
