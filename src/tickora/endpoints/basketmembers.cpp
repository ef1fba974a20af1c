// tickora.endpoints.basketmembers: the constituents of one index, with an
// optional refresh past the in-process page cache.
#include "rt.hpp"

TICKORA_MODULE_STATE("tickora.endpoints.basketmembers")

namespace {

// The parser and tidying step the module binds at import, kept for the life of
// the process (as the module itself is). While the module globals are still
// these, the tidy frame is built in one go; globals replaced by the caller
// take the two steps.
PyObject *own_parser = nullptr;
PyObject *own_tidy = nullptr;

nb::object get_basketmembers(nb::handle index_code, nb::handle format, nb::handle force_refresh) {
    try {
        // The code goes into a URL and a cache key: only well-formed codes pass.
        G("validate_symbol")(index_code);
        nb::object url = G("get_index_url")(index_code);
        nb::str cache_key = rt::pystr(rt::cat("GET::text::", url));
        nb::object fetch_ttl = G("BASKETMEMBERS_TTL");
        if (rt::truthy(force_refresh)) {
            G("cache_delete")(cache_key);
            fetch_ttl = nb::none();
        }
        nb::object html = G("fetch_html")(url, "timeout"_a = 30.0, "ttl"_a = fetch_ttl);
        nb::object df;
        if (is_own("parse_basketmembers_html", own_parser) && is_own("beautify_dataframe", own_tidy))
            df = G("_parse_basketmembers_tidy")(html);
        if (!df.is_valid() || df.is_none()) {
            df = G("parse_basketmembers_html")(html);
            if (rt::none_or_empty(df)) {
                log("error", rt::cat("Failed to parse constituents for ", index_code));
                return nb::none();
            }
            df = G("beautify_dataframe")(df);
        }
        if (rt::eq(format, nb::str("dataframe"))) return df;
        return G("to_json")(df);
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error getting constituents for ", index_code, ": ", e.value()));
        return nb::none();
    }
}

const char *DOC =
    "Get constituent data for an index.\n\n"
    "Args:\n"
    "    index_code: Index code, e.g. 'KMI30' or 'KSE100'\n"
    "    format: 'dataframe' or 'json'\n"
    "    force_refresh: When True, bypass in-process cache to fetch live HTML\n\n"
    "Returns:\n"
    "    DataFrame indexed by SYMBOL, or JSON records; None if failed\n\n"
    "Columns:\n"
    "    SYMBOL (index): constituent symbol\n"
    "    NAME: company name\n"
    "    LDCP: last day's closing price\n"
    "    CURRENT: current price\n"
    "    CHANGE: price change\n"
    "    %CHANGE: percentage change\n"
    "    IDX_WTG: index weight (%)\n"
    "    IDX_POINT: index points contributed\n"
    "    VOLUME: trading volume\n"
    "    FREE_FLOAT: free-float shares (millions)\n"
    "    MARKET_CAP: market capitalisation (millions)";

}  // namespace

TICKORA_MODULE_INIT(basketmembers, m) {
    m.doc() = "Constituents of one index.";
    rt::import_as(m, "pandas", "pd");
    rt::from_import(m, "typing", {"Optional", "Dict", "Any", "Union"});
    rt::from_import(m, "io", {"StringIO"});
    rt::bind_logger(m);
    rt::from_import(m, "tickora.core.fetchers", {"fetch_html"});
    rt::from_import(m, "tickora.core.cache", {"cache_delete"});
    rt::from_import(m, "tickora.core.parsers", {"parse_basketmembers_html", "_parse_basketmembers_tidy"});
    rt::from_import(m, "tickora.endpoints.constants", {"get_index_url"});
    rt::from_import(m, "tickora.core.utils", {"beautify_dataframe", "validate_symbol"});
    rt::from_import(m, "tickora.format.wireshape", {"to_json"});
    rt::from_import(m, "bs4", {"BeautifulSoup"});
    rt::set(m, "BASKETMEMBERS_TTL", nb::int_(60));
    own_parser = m.attr("parse_basketmembers_html").ptr();
    Py_INCREF(own_parser);
    own_tidy = m.attr("beautify_dataframe").ptr();
    Py_INCREF(own_tidy);

    m.def("get_basketmembers", &get_basketmembers, "index_code"_a.none(), "format"_a.none() = "dataframe",
          "force_refresh"_a.none() = false,
          nb::sig("def get_basketmembers(index_code: str, format: str = 'dataframe', "
                  "force_refresh: bool = False) -> Optional[Union[pd.DataFrame, Dict[str, Any]]]"),
          DOC);
}
