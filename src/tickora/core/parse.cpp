// tickora.core.parse: portal texts turned into clean strings, numbers,
// percentages and ranges; tables, stats panels and JSON read from responses.
#include "rt.hpp"

TICKORA_MODULE_STATE("tickora.core.parse")

namespace {

// A number as the portal writes it: digits, optional comma-separated groups,
// an optional decimal part, and an optional sign.
#define TK_NUM "([-+]?\\d+(?:,\\d+)*(?:\\.\\d+)?)"
const char *const RANGE = TK_NUM "\\s*-\\s*" TK_NUM;
#undef TK_NUM

// float(text); None when the interpreter's conversion raises ValueError.
nb::object to_float_or_none(nb::handle text) {
    PyObject *f = PyNumber_Float(text.ptr());
    if (f) return nb::steal(f);
    if (PyErr_ExceptionMatches(PyExc_ValueError)) {
        PyErr_Clear();
        return nb::none();
    }
    throw nb::python_error();
}

nb::object replace(nb::handle s, const char *old, const char *with) {
    return s.attr("replace")(old, with);
}

nb::object clean_text(nb::handle text) {
    if (!rt::truthy(text)) return nb::none();
    nb::object s = text.attr("strip")();
    if (s.is_none()) return nb::none();
    if (!PyUnicode_Check(s.ptr()))
        rt::raise(PyExc_TypeError, "clean_text() expects text, got " +
                                       rt::str(nb::handle((PyObject *) Py_TYPE(text.ptr())).attr("__name__")));
    if (PyUnicode_GET_LENGTH(s.ptr()) == 0 || PyUnicode_CompareWithASCIIString(s.ptr(), "-") == 0)
        return nb::none();
    return s;
}

nb::object parse_number(nb::handle value) {
    if (!rt::truthy(value)) return nb::none();
    nb::object text = G("clean_text")(value);
    if (text.is_none()) return nb::none();
    return to_float_or_none(replace(text, ",", ""));
}

nb::object parse_percentage(nb::handle value) {
    if (!rt::truthy(value)) return nb::none();
    nb::object text = G("clean_text")(value);
    if (text.is_none()) return nb::none();
    if (!rt::contains(text, nb::str("%"))) return nb::none();
    return to_float_or_none(replace(replace(text, "%", ""), ",", ""));
}

nb::object parse_range(nb::handle value) {
    if (!rt::truthy(value)) return nb::none();
    nb::object text = G("clean_text")(value);
    if (text.is_none()) return nb::none();
    nb::object mt = G("re").attr("search")(RANGE, text);
    if (mt.is_none()) return nb::none();
    nb::object lo = to_float_or_none(replace(mt.attr("group")(1), ",", ""));
    if (lo.is_none()) return nb::none();
    nb::object hi = to_float_or_none(replace(mt.attr("group")(2), ",", ""));
    if (hi.is_none()) return nb::none();
    return nb::make_tuple(lo, hi);
}

// Typed value of one stats item. A percentage when the text holds "%"; a
// range when the whole text is two numbers joined by a hyphen ("82 - 114");
// a number when the text reads as one ("-1.25"); otherwise the cleaned text
// ("2024-01-15", "12.5M", "N/A").
nb::object clean_value_by_type(nb::handle label, nb::handle value) {
    (void) label;
    if (rt::contains(value, nb::str("%"))) return G("parse_percentage")(value);
    nb::object text = G("clean_text")(value);
    if (!text.is_none()) {
        if (!G("re").attr("fullmatch")(RANGE, text.attr("strip")()).is_none())
            return G("parse_range")(value);
        nb::object num = G("parse_number")(value);
        if (!num.is_none()) return num;
    }
    return text;
}

nb::object extract_table_data(nb::handle soup, nb::handle table_selector) {
    try {
        nb::object table = rt::truthy(table_selector) ? soup.attr("select_one")(table_selector)
                                                      : soup.attr("find")("table");
        if (table.is_none()) return nb::none();
        nb::object html = nb::str(table);
        nb::object frames = G("pd").attr("read_html")(G("StringIO")(rt::clamp_spans(html)));
        return frames[nb::int_(0)];
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        G("logger").attr("error")(rt::pystr(rt::cat("Error extracting table data: ", e.value())));
        return nb::none();
    }
}

nb::dict extract_stats_items(nb::handle soup, nb::handle panel_selector) {
    nb::dict out;
    try {
        nb::object panel = soup.attr("select_one")(panel_selector);
        if (!panel.is_none()) {
            for (nb::handle item : panel.attr("select")(".stats_item")) {
                nb::object label_el = item.attr("select_one")(".stats_label");
                nb::object value_el = item.attr("select_one")(".stats_value");
                if (label_el.is_none() || value_el.is_none()) continue;
                nb::object label = G("clean_text")(label_el.attr("get_text")());
                nb::object value = G("clean_text")(value_el.attr("get_text")());
                if (!rt::truthy(label) || !rt::truthy(value)) continue;
                nb::object typed = G("_clean_value_by_type")(label, value);
                if (!typed.is_none()) out[label] = typed;
            }
        }
        return out;
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        G("logger").attr("error")(rt::pystr(rt::cat("Error extracting stats items: ", e.value())));
        return nb::dict();
    }
}

nb::object extract_json_data(nb::handle response_text) {
    nb::object json = G("json");
    try {
        return json.attr("loads")(response_text);
    } catch (nb::python_error &e) {
        // Not JSON, or JSON that Python will not hold (an integer past the digit
        // limit, nesting past the recursion limit): no data.
        if (e.matches(PyExc_ValueError) || e.matches(PyExc_RecursionError)) return nb::none();
        throw;
    }
}

const char *DOC_CLEAN_TEXT = R"(Strip surrounding white space; None for empty, blank or dash-only text.

Args:
    text: Text to clean.

Returns:
    The stripped text, or None.
)";

const char *DOC_NUMBER = R"(Parse a number, removing thousands separators.

Args:
    value: Text such as '1,234.50'.

Returns:
    The float, or None when the text is empty, a dash or not a number.
)";

const char *DOC_PERCENT = R"(Parse a percentage as written, e.g. '1.15%' gives 1.15.

Args:
    value: Text holding a '%' sign; thousands separators are removed.

Returns:
    The float (not divided by 100), or None when the text holds no '%' or
    is not a number.
)";

const char *DOC_RANGE = R"(Parse a range of two numbers, e.g. '82 - 114' gives (82.0, 114.0).

Args:
    value: Text holding two numbers joined by a hyphen; each may carry a sign.

Returns:
    Tuple (minimum, maximum) in the order written, or None.
)";

const char *DOC_TABLE = R"(Read an HTML table into a DataFrame.

Args:
    soup: BeautifulSoup document or element.
    table_selector: CSS selector of the table; the first table when None.

Returns:
    DataFrame of the table, or None when there is no table or it cannot be read.
)";

const char *DOC_STATS = R"(Read the labelled figures of a stats panel.

Args:
    soup: BeautifulSoup document of the company page.
    panel_selector: CSS selector of the panel.

Returns:
    Dict from label text to typed value: a float (number or percentage), a
    tuple of two floats (range) or a string; empty when there is no panel
    or reading fails.
)";

const char *DOC_TYPE = R"(Type one stats value: percentage, range, number or text.

Args:
    label: Label of the value (not consulted).
    value: Value text.

Returns:
    A float, a tuple of two floats, a string, or None.
)";

const char *DOC_JSON = R"(Decode JSON response text.

Args:
    response_text: JSON text.

Returns:
    The decoded value, or None when the text is not valid JSON.
)";

}  // namespace

TICKORA_MODULE_INIT(parse, m) {
    m.doc() = "Common parsing utilities for cleaning and converting data from PSX endpoints.";
    rt::import_as(m, "re", "re");
    rt::import_as(m, "json", "json");
    rt::from_import(m, "typing", {"Any", "Optional", "Union", "List", "Dict"});
    rt::from_import(m, "io", {"StringIO"});
    rt::import_as(m, "pandas", "pd");
    rt::from_import(m, "bs4", {"BeautifulSoup", "Tag"});
    rt::bind_logger(m);

    m.def("clean_text", &clean_text, "text"_a.none(),
          nb::sig("def clean_text(text: str) -> Optional[str]"), DOC_CLEAN_TEXT);
    m.def("parse_number", &parse_number, "value"_a.none(),
          nb::sig("def parse_number(value: str) -> Optional[float]"), DOC_NUMBER);
    m.def("parse_percentage", &parse_percentage, "value"_a.none(),
          nb::sig("def parse_percentage(value: str) -> Optional[float]"), DOC_PERCENT);
    m.def("parse_range", &parse_range, "value"_a.none(),
          nb::sig("def parse_range(value: str) -> Optional[tuple]"), DOC_RANGE);
    m.def("extract_table_data", &extract_table_data, "soup"_a.none(),
          "table_selector"_a.none() = nb::none(),
          nb::sig("def extract_table_data(soup: BeautifulSoup, table_selector: Optional[str] = None) "
                  "-> Optional[pd.DataFrame]"),
          DOC_TABLE);
    m.def("extract_stats_items", &extract_stats_items, "soup"_a.none(),
          "panel_selector"_a.none() = ".tabs__panel[data-name=\"REG\"]",
          nb::sig("def extract_stats_items(soup: BeautifulSoup, "
                  "panel_selector: str = '.tabs__panel[data-name=\"REG\"]') -> Dict[str, Any]"),
          DOC_STATS);
    m.def("_clean_value_by_type", &clean_value_by_type, "label"_a.none(), "value"_a.none(),
          nb::sig("def _clean_value_by_type(label: str, value: str) -> Any"), DOC_TYPE);
    m.def("extract_json_data", &extract_json_data, "response_text"_a.none(),
          nb::sig("def extract_json_data(response_text: str) -> Optional[Dict[str, Any]]"), DOC_JSON);
}
