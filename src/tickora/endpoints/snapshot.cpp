// tickora.endpoints.snapshot: the stats items of every market tab of a
// company's portal page, typed, as a dictionary by tab or a long frame.
#include "rt.hpp"

TICKORA_MODULE_STATE("tickora.endpoints.snapshot")

namespace {

// element.find_all("div", class_=cls)
nb::object divs(nb::handle element, const char *cls) {
    return element.attr("find_all")("div", "class_"_a = cls);
}

nb::object get_snapshot(nb::handle symbol, nb::handle format) {
    try {
        nb::object normalized_symbol;
        try {
            normalized_symbol = G("validate_symbol")(symbol);
        } catch (nb::python_error &e) {
            if (!e.matches(PyExc_ValueError)) throw;
            log("error", rt::cat("Invalid symbol: ", symbol));
            return nb::none();
        }
        log("info", rt::cat("Fetching snapshot data for ", normalized_symbol));
        nb::object soup = G("get_html")(G("get_company_url")(normalized_symbol));
        if (!rt::truthy(soup)) {
            log("error", rt::cat("Failed to fetch HTML for ", normalized_symbol));
            return nb::none();
        }
        nb::object snapshot_data = G("_extract_snapshot_data")(soup, normalized_symbol);
        if (!rt::truthy(snapshot_data)) {
            log("warning", rt::cat("No snapshot data found for ", normalized_symbol));
            return nb::none();
        }
        log("info", rt::cat("Successfully fetched snapshot data for ", normalized_symbol, ": ",
                            (long) rt::len(snapshot_data), " tabs"));
        if (rt::eq(format, nb::str("dataframe")))
            return G("_snapshot_dict_to_dataframe")(snapshot_data, normalized_symbol);
        return snapshot_data;
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error fetching snapshot for ", symbol, ": ", e.value()));
        return nb::none();
    }
}

nb::object extract_snapshot_data(nb::handle soup, nb::handle /*symbol*/) {
    try {
        nb::dict snapshot_data;
        nb::object panels = divs(soup, "tabs__panel");
        if (!rt::truthy(panels)) {
            log("warning", "No tabs found on company page");
            return nb::none();
        }
        for (nb::handle panel : panels) {
            nb::object tab_name = panel.attr("get")("data-name");
            if (!rt::truthy(tab_name)) continue;
            nb::dict panel_data;
            for (nb::handle block : divs(panel, "stats")) {
                for (nb::handle item : divs(block, "stats_item")) {
                    nb::object label_el = item.attr("find")("div", "class_"_a = "stats_label");
                    nb::object value_el = item.attr("find")("div", "class_"_a = "stats_value");
                    if (label_el.is_none() || value_el.is_none()) continue;
                    nb::object label = G("clean_text")(label_el.attr("get_text")());
                    nb::object value = G("clean_text")(value_el.attr("get_text")());
                    if (!rt::truthy(label) || !rt::truthy(value)) continue;
                    panel_data[label] = G("_parse_snapshot_value")(label, value);
                }
            }
            if (rt::len(panel_data) > 0) snapshot_data[tab_name] = panel_data;
        }
        if (rt::len(snapshot_data) > 0) return snapshot_data;
        return nb::none();
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error extracting snapshot data: ", e.value()));
        return nb::none();
    }
}

// any(unicodedata.decimal or digit character in text)
bool has_digit(nb::handle text) {
    PyObject *s = text.ptr();
    int kind = PyUnicode_KIND(s);
    const void *data = PyUnicode_DATA(s);
    for (Py_ssize_t i = 0, n = PyUnicode_GET_LENGTH(s); i < n; ++i)
        if (Py_UNICODE_ISDIGIT(PyUnicode_READ(kind, data, i))) return true;
    return false;
}

// (low, high) of "low - high" or "low — high", or None.
nb::object snapshot_range(nb::handle value) {
    try {
        nb::object parts = value.attr("replace")(" \u2014 ", " - ").attr("split")(" - ");
        if (rt::len(parts) != 2) return nb::none();
        nb::object low = G("parse_number")(parts[nb::int_(0)].attr("strip")());
        nb::object high = G("parse_number")(parts[nb::int_(1)].attr("strip")());
        if (low.is_none() || high.is_none()) return nb::none();
        return nb::make_tuple(low, high);
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        return nb::none();
    }
}

// A stats value typed by its text: None for a missing value or a lone dash,
// a percentage, a (low, high) range, a number, or the stripped text. A change
// in points ("1.25", "-3.10") is a number like any other figure.
nb::object parse_snapshot_value(nb::handle label, nb::handle value) {
    (void) label;
    if (!rt::truthy(value)) return nb::none();
    nb::object stripped = value.attr("strip")();
    if (rt::eq(stripped, nb::str("-"))) return nb::none();
    if (rt::contains(value, nb::str("%"))) return G("parse_percentage")(value);
    if (rt::contains(value, nb::str(" \u2014 ")) || rt::contains(value, nb::str(" - "))) {
        nb::object range = snapshot_range(value);
        if (!range.is_none()) return range;
    }
    if (PyUnicode_Check(value.ptr()) && has_digit(value)) {
        nb::object number = G("parse_number")(value);
        if (!number.is_none()) return number;
    }
    return stripped;
}

nb::object snapshot_dict_to_dataframe(nb::handle snapshot_data, nb::handle symbol) {
    nb::list records;
    for (nb::handle tab : snapshot_data.attr("items")()) {
        nb::object tab_name = tab[nb::int_(0)];
        for (nb::handle metric : tab[nb::int_(1)].attr("items")()) {
            nb::dict record;
            record["SYMBOL"] = symbol;
            record["TAB"] = tab_name;
            record["METRIC"] = metric[nb::int_(0)];
            record["VALUE"] = metric[nb::int_(1)];
            records.append(record);
        }
    }
    nb::object pd = G("pd");
    if (rt::len(records) == 0) return pd.attr("DataFrame")();
    nb::list index;
    for (const char *k : {"SYMBOL", "TAB", "METRIC"}) index.append(nb::str(k));
    nb::object df = pd.attr("DataFrame")(records).attr("set_index")(index);
    return G("beautify_dataframe")(df);
}

const char *DOC_GET_SNAPSHOT =
    "Get comprehensive snapshot data from all tabs on company page.\n\n"
    "A more holistic approach than get_quote(): extracts the stats of every tab\n"
    "(REG, Intraday and the like) of the company page.\n\n"
    "Args:\n"
    "    symbol: Stock symbol, e.g. 'OGDC', 'BOP', 'PPL'\n"
    "    format: 'dict' (default) or 'dataframe'\n\n"
    "Returns:\n"
    "    Dictionary with tab names as keys and stats as values, or a DataFrame\n"
    "    indexed by (SYMBOL, TAB, METRIC) with one column VALUE; None if failed.\n\n"
    "Example:\n"
    "    >>> import tickora\n"
    "    >>> snap = tickora.get_snapshot(\"BOP\")\n"
    "    >>> print(snap['REG'])\n"
    "    {'Open': 10.5, 'High': 10.9, 'Low': 10.4, ...}";

const char *DOC_PARSE_VALUE =
    "Parse snapshot value based on label and content.\n\n"
    "Args:\n"
    "    label: Stats label\n"
    "    value: Raw value string\n\n"
    "Returns:\n"
    "    Parsed value (number, percentage, range tuple, or string)";

}  // namespace

TICKORA_MODULE_INIT(snapshot, m) {
    m.doc() = "Company snapshot endpoint for Tickora library.\n\n"
              "Fetches comprehensive snapshot data from all tabs of PSX company pages,\n"
              "more than get_quote() reads.";
    rt::import_as(m, "pandas", "pd");
    rt::from_import(m, "typing", {"Optional", "Dict", "Any", "Union", "List"});
    rt::setup_quiet_logger(m);
    rt::from_import(m, "tickora.core.fetch", {"get_html"});
    rt::from_import(m, "tickora.core.utils", {"validate_symbol", "beautify_dataframe"});
    rt::from_import(m, "tickora.format.wireshape", {"to_json"});
    rt::from_import(m, "tickora.core.parse", {"clean_text", "parse_number", "parse_percentage"});
    rt::from_import(m, "tickora.endpoints.constants", {"get_company_url"});

    m.def("get_snapshot", &get_snapshot, "symbol"_a.none(), "format"_a.none() = "dict",
          nb::sig("def get_snapshot(symbol: str, format: str = 'dict') -> "
                  "Optional[Union[Dict[str, Any], pd.DataFrame]]"),
          DOC_GET_SNAPSHOT);
    m.def("_extract_snapshot_data", &extract_snapshot_data, "soup"_a.none(), "symbol"_a.none(),
          nb::sig("def _extract_snapshot_data(soup, symbol: str) -> Optional[Dict[str, Dict[str, Any]]]"),
          "Stats items of every named tab panel of a company page, typed, by tab name; None when\n"
          "there are none.");
    m.def("_parse_snapshot_value", &parse_snapshot_value, "label"_a.none(), "value"_a.none(),
          nb::sig("def _parse_snapshot_value(label: str, value: str) -> Any"), DOC_PARSE_VALUE);
    m.def("_snapshot_dict_to_dataframe", &snapshot_dict_to_dataframe, "snapshot_data"_a.none(),
          "symbol"_a.none(),
          nb::sig("def _snapshot_dict_to_dataframe(snapshot_data: Dict[str, Dict[str, Any]], symbol: str) -> "
                  "pd.DataFrame"),
          "Long frame of a snapshot dictionary, indexed by (SYMBOL, TAB, METRIC) with one column VALUE;\n"
          "an empty frame when it holds no stats.");
}
