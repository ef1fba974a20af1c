// tickora.endpoints.company: a company's quote from its portal page (the REG
// panel's statistics, bid and ask, further labelled metrics) and batch quotes.
#include "rt.hpp"

TICKORA_MODULE_STATE("tickora.endpoints.company")

namespace {

// `x in text` for a Python str.
bool has(nb::handle text, const char *needle) { return rt::contains(text, nb::str(needle)); }

// any(c.isdigit() for c in text)
bool has_digit(nb::handle text) {
    PyObject *s = text.ptr();
    if (!PyUnicode_Check(s)) {
        for (nb::handle c : text)
            if (rt::truthy(c.attr("isdigit")())) return true;
        return false;
    }
    int kind = PyUnicode_KIND(s);
    const void *data = PyUnicode_DATA(s);
    for (Py_ssize_t i = 0, n = PyUnicode_GET_LENGTH(s); i < n; ++i)
        if (Py_UNICODE_ISDIGIT(PyUnicode_READ(kind, data, i))) return true;
    return false;
}

// clean_text(element.get_text())
nb::object element_text(nb::handle el) { return G("clean_text")(el.attr("get_text")()); }

// ------------------------------------------------------------ page readers

// Sets the bid/ask key that the label names; other labels are ignored.
void classify_bid_ask(nb::dict &out, nb::handle label, nb::handle value) {
    nb::object l = label.attr("lower")();
    const char *key = nullptr;
    if (has(l, "bid") && has(l, "price"))
        key = "BID_PRICE";
    else if (has(l, "ask") && has(l, "price"))
        key = "ASK_PRICE";
    else if (has(l, "bid") && has(l, "volume"))
        key = "BID_VOLUME";
    else if (has(l, "ask") && has(l, "volume"))
        key = "ASK_VOLUME";
    if (key) out[key] = G("parse_number")(value);
}

nb::object extract_bid_ask_data(nb::handle soup) {
    try {
        nb::dict bid_ask_data;
        for (nb::handle item : soup.attr("select")(".stats_item")) {
            nb::object label_el = item.attr("select_one")(".stats_label");
            nb::object value_el = item.attr("select_one")(".stats_value");
            if (label_el.is_none() || value_el.is_none()) continue;
            nb::object label = element_text(label_el), value = element_text(value_el);
            if (rt::truthy(label) && rt::truthy(value)) classify_bid_ask(bid_ask_data, label, value);
        }
        // Table rows come second, so a row overrides a statistic of the same name.
        for (nb::handle table : soup.attr("select")("table")) {
            for (nb::handle row : table.attr("select")("tr")) {
                nb::object cells = row.attr("select")("td, th");
                if (rt::len(cells) < 2) continue;
                nb::object label = element_text(cells[nb::int_(0)]), value = element_text(cells[nb::int_(1)]);
                if (rt::truthy(label) && rt::truthy(value)) classify_bid_ask(bid_ask_data, label, value);
            }
        }
        if (rt::len(bid_ask_data) == 0) {
            for (const char *k : {"BID_PRICE", "ASK_PRICE", "BID_VOLUME", "ASK_VOLUME"}) bid_ask_data[k] = nb::none();
        }
        return bid_ask_data;
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error extracting bid/ask data: ", e.value()));
        return nb::none();
    }
}

nb::object extract_additional_quote_data(nb::handle soup) {
    try {
        nb::dict additional_data;
        for (nb::handle section : soup.attr("select")(".quote-section, .market-data, .trading-info")) {
            for (nb::handle item : section.attr("select")(".metric, .data-item, .stat")) {
                nb::object label_el = item.attr("select_one")(".label, .metric-label, .stat-label");
                nb::object value_el = item.attr("select_one")(".value, .metric-value, .stat-value");
                if (label_el.is_none() || value_el.is_none()) continue;
                nb::object label = element_text(label_el), value = element_text(value_el);
                if (!rt::truthy(label) || !rt::truthy(value)) continue;
                if (has(value, "%"))
                    additional_data[label] = G("parse_percentage")(value);
                else if (has_digit(value))
                    additional_data[label] = G("parse_number")(value);
                else
                    additional_data[label] = value;
            }
        }
        if (rt::len(additional_data) == 0) return nb::none();
        return additional_data;
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error extracting additional quote data: ", e.value()));
        return nb::none();
    }
}

// The quote record: SYMBOL, then the REG statistics, bid/ask and further
// metrics, each later source overriding an earlier one. None unless at least
// one figure was read: a page without any (an error or "not found" page)
// yields only SYMBOL and empty bid/ask keys, which is no quote.
nb::object extract_comprehensive_quote_data(nb::handle soup, nb::handle symbol) {
    try {
        nb::dict quote_data;
        quote_data["SYMBOL"] = symbol;
        nb::object stats = G("extract_stats_items")(soup);
        if (rt::truthy(stats)) quote_data.attr("update")(stats);
        nb::object bid_ask_data = G("_extract_bid_ask_data")(soup);
        if (rt::truthy(bid_ask_data)) quote_data.attr("update")(bid_ask_data);
        nb::object additional_data = G("_extract_additional_quote_data")(soup);
        if (rt::truthy(additional_data)) quote_data.attr("update")(additional_data);

        nb::str symbol_key("SYMBOL");
        for (auto [key, value] : quote_data)
            if (!value.is_none() && !rt::eq(key, symbol_key)) return quote_data;
        return nb::none();
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error extracting comprehensive quote data: ", e.value()));
        return nb::none();
    }
}

// ------------------------------------------------------------ public functions

nb::object get_quote(nb::handle symbol, nb::handle format) {
    try {
        nb::object normalized_symbol;
        try {
            normalized_symbol = G("validate_symbol")(symbol);
        } catch (nb::python_error &e) {
            if (!e.matches(PyExc_ValueError)) throw;
            log("error", rt::cat("Invalid symbol: ", symbol));
            return nb::none();
        }
        log("info", rt::cat("Fetching quote data for ", normalized_symbol));
        nb::object soup = G("get_html")(G("get_company_url")(normalized_symbol));
        if (!rt::truthy(soup)) {
            log("error", rt::cat("Failed to fetch HTML for ", normalized_symbol));
            return nb::none();
        }
        nb::object quote_data = G("_extract_comprehensive_quote_data")(soup, normalized_symbol);
        if (!rt::truthy(quote_data)) {
            log("warning", rt::cat("No quote data found for ", normalized_symbol));
            return nb::none();
        }
        nb::list records;
        records.append(quote_data);
        nb::object df = G("pd").attr("DataFrame")(records).attr("set_index")("SYMBOL");
        df = G("beautify_dataframe")(df, normalized_symbol);
        log("info", rt::cat("Successfully fetched quote data for ", normalized_symbol));
        if (rt::is_json(format)) return G("to_json")(df);
        return df;
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        if (e.matches(PyExc_ValueError))
            log("error", rt::cat("Invalid symbol ", symbol, ": ", e.value()));
        else
            log("error", rt::cat("Error fetching quote for ", symbol, ": ", e.value()));
        return nb::none();
    }
}

// str(item), or repr(item) when str() fails, or a placeholder; never raises
// an Exception.
nb::object item_text(nb::handle item) {
    for (auto conv : {PyObject_Str, PyObject_Repr}) {
        PyObject *s = conv(item.ptr());
        if (s) return nb::steal(s);
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw nb::python_error();
        PyErr_Clear();
    }
    return nb::str("<unprintable item>");
}

// results[item] = value; an item that cannot be a key is keyed by its text.
void store(nb::dict &results, nb::handle item, nb::handle value) {
    if (PyDict_SetItem(results.ptr(), item.ptr(), value.ptr()) == 0) return;
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw nb::python_error();
    PyErr_Clear();
    results[item_text(item)] = value;
}

// One batch entry: get_quote's answer, or None when it cannot be had or kept.
void quote_one(nb::dict &results, nb::handle item, nb::handle format) {
    try {
        if (PyObject_Hash(item.ptr()) == -1) throw nb::python_error();
        nb::object answer = G("get_quote")(item, format);
        if (PyDict_SetItem(results.ptr(), item.ptr(), answer.ptr()) != 0) throw nb::python_error();
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error fetching quote for ", item_text(item), ": ", e.value()));
        store(results, item, nb::none());
    }
}

nb::dict get_quote_batch(nb::handle symbols, nb::handle format) {
    nb::dict results;
    // A string is one symbol, not a sequence of one-letter symbols.
    if (PyUnicode_Check(symbols.ptr())) {
        quote_one(results, symbols, format);
        return results;
    }
    for (nb::handle item : symbols) quote_one(results, item, format);
    return results;
}

const char *DOC_GET_QUOTE =
    "Get detailed quote data for a stock symbol.\n\n"
    "Reads the symbol's company page on the PSX data portal: OHLCV, LDCP, change %,\n"
    "circuit breaker, day range, 52-week range, bid and ask price and volume, PE ratio,\n"
    "VAT, haircut, 1-year change, YTD, VAR and other key statistics.\n\n"
    "Args:\n"
    "    symbol: Stock symbol, e.g. 'OGDC', 'HBL', 'PSO'\n"
    "    format: 'dataframe' or 'json'\n\n"
    "Returns:\n"
    "    A one-row DataFrame indexed by SYMBOL with the quote data, or its JSON\n"
    "    records; None if failed (invalid symbol, page not fetched, no figures on it).\n\n"
    "Example:\n"
    "    >>> import tickora\n"
    "    >>> print(tickora.get_quote(\"OGDC\"))\n"
    "            OPEN    HIGH     LOW  ...  BID_PRICE  ASK_PRICE  BID_VOLUME  ASK_VOLUME\n"
    "    SYMBOL                          ...\n"
    "    OGDC  105.00  106.99  104.01  ...     106.50     107.00   5233000.0      1000.0";

const char *DOC_BATCH =
    "Get quote data for multiple symbols.\n\n"
    "Symbols are fetched one after another; a string is taken as one symbol.\n\n"
    "Args:\n"
    "    symbols: List of stock symbols\n"
    "    format: 'dataframe' or 'json'\n\n"
    "Returns:\n"
    "    Dictionary mapping symbol -> quote data (None for a symbol that failed; an\n"
    "    item that cannot be a dictionary key is keyed by its text)";

}  // namespace

TICKORA_MODULE_INIT(company, m) {
    m.doc() = "Company quote data endpoint for Tickora library.\n\n"
              "Fetches detailed quote data from PSX company pages.";
    rt::import_as(m, "pandas", "pd");
    rt::from_import(m, "typing", {"Optional", "Dict", "Any", "Union"});
    rt::setup_quiet_logger(m);
    rt::from_import(m, "tickora.core.fetch", {"get_html"});
    rt::from_import(m, "tickora.core.parse", {"extract_stats_items", "clean_text", "parse_number", "parse_percentage"});
    rt::from_import(m, "tickora.core.utils", {"validate_symbol", "beautify_dataframe"});
    rt::from_import(m, "tickora.format.wireshape", {"to_json"});
    rt::from_import(m, "tickora.endpoints.constants", {"get_company_url"});

    m.def("get_quote", &get_quote, "symbol"_a.none(), "format"_a.none() = "dataframe",
          nb::sig("def get_quote(symbol: str, format: str = 'dataframe') -> "
                  "Optional[Union[pd.DataFrame, Dict[str, Any]]]"),
          DOC_GET_QUOTE);
    m.def("get_quote_batch", &get_quote_batch, "symbols"_a.none(), "format"_a.none() = "dataframe",
          nb::sig("def get_quote_batch(symbols: list, format: str = 'dataframe') -> "
                  "Dict[str, Optional[Union[pd.DataFrame, Dict[str, Any]]]]"),
          DOC_BATCH);
    m.def("_extract_comprehensive_quote_data", &extract_comprehensive_quote_data, "soup"_a.none(),
          "symbol"_a.none(),
          nb::sig("def _extract_comprehensive_quote_data(soup, symbol: str) -> Optional[Dict[str, Any]]"),
          "Extract comprehensive quote data from company page HTML.");
    m.def("_extract_bid_ask_data", &extract_bid_ask_data, "soup"_a.none(),
          nb::sig("def _extract_bid_ask_data(soup) -> Optional[Dict[str, Any]]"),
          "Extract bid/ask data from various possible locations in the HTML.");
    m.def("_extract_additional_quote_data", &extract_additional_quote_data, "soup"_a.none(),
          nb::sig("def _extract_additional_quote_data(soup) -> Optional[Dict[str, Any]]"),
          "Extract additional quote data from various sections.");
}
