// tickora.core.parse: portal texts turned into clean strings, numbers,
// percentages and ranges; tables, stats panels and JSON read from responses.
#include "rt.hpp"
#include "soupwalk.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <exception>
#include <string>
#include <unordered_map>
#include <vector>

TICKORA_MODULE_STATE("tickora.core.parse")

namespace {

// A number as the portal writes it: digits, optional comma-separated groups,
// an optional decimal part, and an optional sign.
#define TK_NUM "([-+]?\\d+(?:,\\d+)*(?:\\.\\d+)?)"
const char *const RANGE = TK_NUM "\\s*-\\s*" TK_NUM;
#undef TK_NUM

// The module's own clean_text, kept for the life of the process (as the
// module itself is): parse_number and its siblings read the module binding
// of that name at each call and do the cleaning in place while the binding
// is still this function.
PyObject *own_clean_text = nullptr;
PyObject *clean_text_key = nullptr;  // interned "clean_text"

// ------------------------------------------------------------ text in place

// A stretch [begin, end) of a str's code points.
struct Span {
    PyObject *s = nullptr;
    int kind = 0;
    const void *data = nullptr;
    Py_ssize_t begin = 0, end = 0;
    Py_UCS4 at(Py_ssize_t i) const { return PyUnicode_READ(kind, data, i); }
    Py_ssize_t size() const { return end - begin; }
};

Span span_of(PyObject *s) {
    return Span{s, PyUnicode_KIND(s), PyUnicode_DATA(s), 0, PyUnicode_GET_LENGTH(s)};
}

// str.strip() of an exact str, in place.
Span stripped(PyObject *s) {
    Span v = span_of(s);
    while (v.begin < v.end && Py_UNICODE_ISSPACE(v.at(v.begin))) ++v.begin;
    while (v.end > v.begin && Py_UNICODE_ISSPACE(v.at(v.end - 1))) --v.end;
    return v;
}

bool blank_or_dash(const Span &v) { return v.size() == 0 || (v.size() == 1 && v.at(v.begin) == '-'); }

nb::object span_str(const Span &v) {
    if (v.begin == 0 && v.end == PyUnicode_GET_LENGTH(v.s)) return nb::borrow(v.s);
    PyObject *r = PyUnicode_Substring(v.s, v.begin, v.end);
    if (!r) throw nb::python_error();
    return nb::steal(r);
}

// float() of ASCII text made of digits, signs, points and exponent marks;
// None where float() raises ValueError. Both readings round correctly, so
// they give the same double; the interpreter's routine settles what the
// fast one leaves out (overflow to infinity, underflow).
nb::object ascii_float(const char *buf, size_t n) {
    const char *b = buf, *e = buf + n;
    if (b < e && *b == '+') ++b;  // float() takes one leading sign of either kind
    if (b < e && (*b == '+' || (*b == '-' && buf[0] == '+'))) return nb::none();
    double d = 0;
    auto [end, ec] = std::from_chars(b, e, d, std::chars_format::general);
    if (ec == std::errc() && end == e) return nb::steal(PyFloat_FromDouble(d));
    if (ec == std::errc::invalid_argument || (ec == std::errc() && end != e)) return nb::none();
    d = PyOS_string_to_double(buf, nullptr, nullptr);
    if (d == -1.0 && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw nb::python_error();
        PyErr_Clear();
        return nb::none();
    }
    return nb::steal(PyFloat_FromDouble(d));
}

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

// float() of the span's text with the listed characters removed; None where
// the interpreter's conversion raises ValueError. Text of ASCII digits,
// signs, points and exponents is converted here with the interpreter's own
// routine; anything else ('nan', underscores, other scripts' digits, inner
// blanks) goes through float() itself.
nb::object span_float(const Span &v, bool drop_percent) {
    char buf[64];
    size_t n = 0;
    bool plain = true, gap = false;
    for (Py_ssize_t i = v.begin; i < v.end; ++i) {
        Py_UCS4 c = v.at(i);
        if (c == ',' || (drop_percent && c == '%')) continue;
        if ((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E') {
            if (gap) return nb::none();  // blanks inside the number
            if (n + 1 < sizeof buf) buf[n++] = (char) c;
            else plain = false;
            continue;
        }
        if (c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f)) {  // float() strips these
            gap = n > 0;
            continue;
        }
        // An ASCII character that float() never accepts ("N/A", "12.5M"):
        // no number, without raising and catching an exception for it.
        if (c < 128 && (c == 0 || !std::strchr("_nNaAiIfFtTyY", (int) c)))
            return nb::none();
        plain = false;
    }
    if (plain) {
        if (n == 0) return nb::none();
        buf[n] = 0;
        return ascii_float(buf, n);
    }
    nb::object text = span_str(v).attr("replace")(",", "");
    if (drop_percent) text = text.attr("replace")("%", "");
    return to_float_or_none(text);
}

nb::object replace(nb::handle s, const char *old, const char *with) {
    return s.attr("replace")(old, with);
}

nb::object clean_text(nb::handle text) {
    PyObject *t = text.ptr();
    if (PyUnicode_CheckExact(t) && PyUnicode_IS_ASCII(t)) {  // the portal's usual text
        const Py_UCS1 *d = PyUnicode_1BYTE_DATA(t);
        Py_ssize_t n = PyUnicode_GET_LENGTH(t), b = 0, e = n;
        while (b < e && Py_UNICODE_ISSPACE(d[b])) ++b;
        while (e > b && Py_UNICODE_ISSPACE(d[e - 1])) --e;
        if (b == e || (e - b == 1 && d[b] == '-')) return nb::none();
        if (b == 0 && e == n) return nb::borrow(text);  // already clean: the very same str
        PyObject *r = PyUnicode_Substring(t, b, e);
        if (!r) throw nb::python_error();
        return nb::steal(r);
    }
    if (PyUnicode_CheckExact(t)) {
        Span v = stripped(text.ptr());
        if (blank_or_dash(v)) return nb::none();
        return span_str(v);
    }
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

// The cleaned text of a true value through the module's binding of
// clean_text: in place for a str while that binding is the module's own
// function. False when the text cleans to None.
bool cleaned(nb::handle value, nb::object &holder, Span &out) {
    PyObject *fn = PyDict_GetItemWithError(PyModule_GetDict(tk_state.module), clean_text_key);
    if (!fn && PyErr_Occurred()) throw nb::python_error();
    if (fn && fn == own_clean_text && PyUnicode_CheckExact(value.ptr())) {
        out = stripped(value.ptr());
        return !blank_or_dash(out);
    }
    holder = fn == own_clean_text ? clean_text(value) : G("clean_text")(value);
    if (holder.is_none()) return false;
    if (!PyUnicode_Check(holder.ptr())) return true;  // the caller reads it as an object
    out = span_of(holder.ptr());
    return true;
}

bool has_char(const Span &v, Py_UCS4 ch) {
    for (Py_ssize_t i = v.begin; i < v.end; ++i)
        if (v.at(i) == ch) return true;
    return false;
}

nb::object parse_number(nb::handle value) {
    if (!rt::truthy(value)) return nb::none();
    nb::object holder;
    Span text;
    if (!cleaned(value, holder, text)) return nb::none();
    if (!text.s) return to_float_or_none(replace(holder, ",", ""));
    return span_float(text, false);
}

nb::object parse_percentage(nb::handle value) {
    if (!rt::truthy(value)) return nb::none();
    nb::object holder;
    Span text;
    if (!cleaned(value, holder, text)) return nb::none();
    if (!text.s) {
        if (!rt::contains(holder, nb::str("%"))) return nb::none();
        return to_float_or_none(replace(replace(holder, "%", ""), ",", ""));
    }
    if (!has_char(text, '%')) return nb::none();
    return span_float(text, true);
}

// One number of a range at v[i]: an optional sign, digits, comma-separated
// groups of digits and an optional decimal part, read greedily as the
// pattern [-+]?\d+(?:,\d+)*(?:\.\d+)? reads it. Returns its end, or -1.
Py_ssize_t range_number(const Span &v, Py_ssize_t i) {
    auto digits = [&](Py_ssize_t k) {
        while (k < v.end && Py_UNICODE_ISDECIMAL(v.at(k))) ++k;
        return k;
    };
    if (i < v.end && (v.at(i) == '-' || v.at(i) == '+')) ++i;
    Py_ssize_t k = digits(i);
    if (k == i) return -1;
    while (k + 1 < v.end && v.at(k) == ',' && Py_UNICODE_ISDECIMAL(v.at(k + 1))) k = digits(k + 1);
    if (k + 1 < v.end && v.at(k) == '.' && Py_UNICODE_ISDECIMAL(v.at(k + 1))) k = digits(k + 1);
    return k;
}

// The float of a range number (sign, digits of any script, point), commas dropped.
nb::object range_float(const Span &v, Py_ssize_t b, Py_ssize_t e) {
    std::string s;
    s.reserve((size_t) (e - b));
    for (Py_ssize_t i = b; i < e; ++i) {
        Py_UCS4 c = v.at(i);
        if (c == ',') continue;
        if (c == '-' || c == '+' || c == '.')
            s.push_back((char) c);
        else
            s.push_back((char) ('0' + Py_UNICODE_TODECIMAL(c)));
    }
    nb::object f = ascii_float(s.c_str(), s.size());
    if (f.is_none()) rt::raise(PyExc_ValueError, "could not convert string to float: '" + s + "'");
    return f;
}

// The first two numbers joined by a hyphen, searched as re.search does with
// the pattern RANGE.
nb::object search_range(const Span &v) {
    for (Py_ssize_t i = v.begin; i < v.end; ++i) {
        Py_ssize_t e1 = range_number(v, i);
        if (e1 < 0) continue;
        Py_ssize_t k = e1;
        while (k < v.end && Py_UNICODE_ISSPACE(v.at(k))) ++k;
        if (k >= v.end || v.at(k) != '-') continue;
        ++k;
        while (k < v.end && Py_UNICODE_ISSPACE(v.at(k))) ++k;
        Py_ssize_t e2 = range_number(v, k);
        if (e2 < 0) continue;
        return nb::make_tuple(range_float(v, i, e1), range_float(v, k, e2));
    }
    return nb::none();
}

nb::object parse_range(nb::handle value) {
    if (!rt::truthy(value)) return nb::none();
    nb::object holder;
    Span text;
    if (!cleaned(value, holder, text)) return nb::none();
    if (!text.s) {  // not text: read as the pattern search reads it
        nb::object mt = G("re").attr("search")(RANGE, holder);
        if (mt.is_none()) return nb::none();
        nb::object lo = to_float_or_none(replace(mt.attr("group")(1), ",", ""));
        if (lo.is_none()) return nb::none();
        nb::object hi = to_float_or_none(replace(mt.attr("group")(2), ",", ""));
        if (hi.is_none()) return nb::none();
        return nb::make_tuple(lo, hi);
    }
    return search_range(text);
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
        // pandas compares every attribute of an element with those before it
        // and every column name with those before it: the table is read only
        // within the readers' bounds and kMaxColumns wide.
        {
            rt::soup::Tree tree(table, true);
            if (tree.over()) rt::raise(PyExc_ValueError, rt::cat("the table is not read: ", tree.over()));
        }
        nb::object html = nb::str(table);
        nb::object frames = G("pd").attr("read_html")(G("StringIO")(rt::clamp_spans(html)));
        return frames[nb::int_(0)];
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error extracting table data: ", e.value()));
        return nb::none();
    }
}

// The first element of `hits` (document order) inside the subtree of node i.
uint32_t first_below(const rt::soup::Tree &tree, const std::vector<uint32_t> &hits, uint32_t i) {
    auto it = std::upper_bound(hits.begin(), hits.end(), i);
    return it != hits.end() && *it < tree.end(i) ? *it : 0;
}

nb::dict extract_stats_items(nb::handle soup, nb::handle panel_selector) {
    nb::dict out;
    try {
        nb::object panel = soup.attr("select_one")(panel_selector);
        if (!panel.is_none()) {
            // The panel's items, labels and values in one pass over its
            // subtree, selected as soupsieve selects them (the contents of a
            // template below the panel are not reached); each item's first
            // label and value then found at once, and each element's text
            // built once, however the items nest.
            rt::soup::Tree tree(panel);
            if (tree.over()) rt::raise(PyExc_ValueError, rt::cat("the document is not read: ", tree.over()));
            const auto kinds = {std::string_view("stats_item"), std::string_view("stats_label"),
                                std::string_view("stats_value")};
            std::vector<uint32_t> items, labels, values;
            for (uint32_t i = 1; i < tree.size(); ++i) {
                if (!tree.element(i) || tree.within_template(i) != rt::soup::Tree::npos) continue;
                unsigned bits = tree.classes(i, kinds);
                if (bits & 1) items.push_back(i);
                if (bits & 2) labels.push_back(i);
                if (bits & 4) values.push_back(i);
            }
            // A template item reaches its own contents (not those of templates inside it).
            auto first_in_template = [&](uint32_t item, unsigned bit) -> uint32_t {
                for (uint32_t j = item + 1; j < tree.end(item); ++j)
                    if (tree.element(j) && tree.within_template(j) == item && (tree.classes(j, kinds) & bit))
                        return j;
                return 0;
            };
            std::unordered_map<uint32_t, nb::object> texts;
            auto text = [&](uint32_t el) -> nb::object {
                auto it = texts.find(el);
                if (it == texts.end()) it = texts.emplace(el, tree.text(el)).first;
                return it->second;
            };
            for (uint32_t item : items) {
                bool templ = tree.is_template(item);
                uint32_t label_el = templ ? first_in_template(item, 2) : first_below(tree, labels, item);
                uint32_t value_el = templ ? first_in_template(item, 4) : first_below(tree, values, item);
                if (!label_el || !value_el) continue;
                nb::object label = G("clean_text")(text(label_el));
                nb::object value = G("clean_text")(text(value_el));
                if (!rt::truthy(label) || !rt::truthy(value)) continue;
                nb::object typed = G("_clean_value_by_type")(label, value);
                if (!typed.is_none()) out[label] = typed;
            }
        }
        return out;
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error extracting stats items: ", e.value()));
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

constexpr char ARG_TEXT[] = "text";
constexpr char ARG_VALUE[] = "value";
constexpr char FN_CLEAN_TEXT[] = "clean_text";
constexpr char FN_NUMBER[] = "parse_number";
constexpr char FN_PERCENT[] = "parse_percentage";
constexpr char FN_RANGE[] = "parse_range";

// A function of exactly one argument, given by position or by its name.
template <nb::object (*F)(nb::handle), const char *Fn, const char *Name>
PyObject *one_arg(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    (void) self;
    Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    PyObject *arg = nullptr;
    if (nargs == 1 && nkw == 0) {
        arg = args[0];
    } else if (nargs == 0 && nkw == 1 && PyUnicode_CompareWithASCIIString(PyTuple_GET_ITEM(kwnames, 0), Name) == 0) {
        arg = args[0];
    } else if (nkw > 0 && nargs + nkw == 1) {
        PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", Fn,
                     PyTuple_GET_ITEM(kwnames, 0));
        return nullptr;
    } else {
        PyErr_Format(PyExc_TypeError, "%s() takes exactly one argument (%zd given)", Fn, nargs + nkw);
        return nullptr;
    }
    try {
        return F(arg).release().ptr();
    } catch (nb::python_error &e) {
        e.restore();
        return nullptr;
    } catch (const std::exception &e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
        return nullptr;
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
    DataFrame of the table, or None when there is no table or it cannot be
    read (also when it nests elements more than 256 deep or tables more than
    8, has an element with more than 256 attributes, or a row wider than 2000
    columns).
)";

const char *DOC_STATS = R"(Read the labelled figures of a stats panel.

Args:
    soup: BeautifulSoup document of the company page.
    panel_selector: CSS selector of the panel.

Returns:
    Dict from label text to typed value: a float (number or percentage), a
    tuple of two floats (range) or a string; empty when there is no panel
    or reading fails (also when the panel nests elements more than 256 deep
    or tables more than 8, or has an element with more than 256 attributes).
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

    // The four text parsers are plain C functions: called once per cell of a
    // page, they skip the general binding layer's argument handling. Each
    // docstring opens with CPython's text signature (`name($module, /, arg)`
    // then `--`), which inspect.signature reads, and then the typed signature,
    // which help() shows and the build's stub generator types the stub with.
    static std::string docs[4] = {
        std::string("clean_text($module, /, text)\n--\n\n"
                    "clean_text(text: str) -> Optional[str]\n\n") + DOC_CLEAN_TEXT,
        std::string("parse_number($module, /, value)\n--\n\n"
                    "parse_number(value: str) -> Optional[float]\n\n") + DOC_NUMBER,
        std::string("parse_percentage($module, /, value)\n--\n\n"
                    "parse_percentage(value: str) -> Optional[float]\n\n") + DOC_PERCENT,
        std::string("parse_range($module, /, value)\n--\n\n"
                    "parse_range(value: str) -> Optional[Tuple[float, float]]\n\n") + DOC_RANGE,
    };
    static PyMethodDef text_parsers[] = {
        {"clean_text", (PyCFunction) (void (*)()) one_arg<clean_text, FN_CLEAN_TEXT, ARG_TEXT>, METH_FASTCALL | METH_KEYWORDS,
         docs[0].c_str()},
        {"parse_number", (PyCFunction) (void (*)()) one_arg<parse_number, FN_NUMBER, ARG_VALUE>,
         METH_FASTCALL | METH_KEYWORDS, docs[1].c_str()},
        {"parse_percentage", (PyCFunction) (void (*)()) one_arg<parse_percentage, FN_PERCENT, ARG_VALUE>,
         METH_FASTCALL | METH_KEYWORDS, docs[2].c_str()},
        {"parse_range", (PyCFunction) (void (*)()) one_arg<parse_range, FN_RANGE, ARG_VALUE>, METH_FASTCALL | METH_KEYWORDS,
         docs[3].c_str()},
        {nullptr, nullptr, 0, nullptr},
    };
    if (PyModule_AddFunctions(m.ptr(), text_parsers) != 0) throw nb::python_error();
    own_clean_text = m.attr("clean_text").ptr();
    Py_INCREF(own_clean_text);
    clean_text_key = PyUnicode_InternFromString("clean_text");
    if (!clean_text_key) throw nb::python_error();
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
