// tickora.format.wireshape: frames turned into JSON-ready records, JSON text
// and an API envelope, and a cleaner for nested Python data.
#include "rt.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

// Turns frames into plain Python values by letting pandas write JSON and parsing it back, and
// cleans nested Python data by recursion. to_json_string and format_json_for_api both build on
// to_json, which logs ordinary failures and answers with an empty result, so these reach them as
// empty data rather than as an exception. clean_json_data stands apart: it calls itself through
// the module, guards against cycles with a per-thread list of open containers, and lets its errors
// reach the caller.
TICKORA_MODULE_STATE("tickora.format.wireshape")

namespace {

// Resolution stops at whole seconds and no zone is written: 09:30:00.75 becomes 09:30:00, and an
// aware time loses its offset.
constexpr const char *kDateFormat = "%Y-%m-%d %H:%M:%S";

bool is_records(nb::handle orient) { return rt::eq(orient, nb::str("records")); }

// Matches the shape a filled result would have for records, so format_json_for_api can take the
// length of either.
nb::object empty_result(nb::handle orient) {
    if (is_records(orient)) return nb::list();
    return nb::dict();
}

void log_error(const char *prefix, const nb::python_error &e) {
    log("error", rt::cat(prefix, e.value()));
}

// Records carry no index, so the row key would be lost: move the named index
// levels into leading columns. Unnamed levels add nothing; a level whose name
// is already a column keeps the column's value.
nb::object with_named_index_levels(nb::object frame) {
    nb::object columns = frame.attr("columns");
    nb::list named;
    for (nb::handle name : frame.attr("index").attr("names")) {
        // For index levels named Symbol and None, only Symbol is collected.
        if (name.is_none() || rt::contains(columns, name)) continue;
        named.append(name);
    }
    if (rt::len(named) == 0) return frame;
    // reset_index puts the levels in front of the existing columns. Levels not listed stay in the
    // index, which records leave out.
    return frame.attr("reset_index")("level"_a = named);
}

nb::object to_json(nb::handle df, nb::handle orient) {
    // pandas calls a frame empty when either axis has length 0, so columns without rows also end
    // here. The test stands outside the try: a value with no such attribute raises to the caller,
    // and the two wrappers catch that themselves.
    if (rt::truthy(df.attr("empty"))) return empty_result(orient);
    try {
        nb::object pd = G("pd");
        nb::object copy = df.attr("copy")();
        // This must precede the date loop, so that a datetime index level moved into a column is
        // formatted like the others.
        if (is_records(orient)) copy = with_named_index_levels(copy);

        nb::object is_datetime = pd.attr("api").attr("types").attr("is_datetime64_any_dtype");
        nb::str fmt(kDateFormat);
        for (nb::handle col : copy.attr("columns")) {
            nb::object series = copy[col];
            // Holds for zone-aware columns too. A missing time comes out of strftime as NaN and so
            // ends as None.
            if (rt::truthy(is_datetime(series)))
                copy[col] = series.attr("dt").attr("strftime")(fmt);
        }
        nb::object index = copy.attr("index");
        // Still needed for orientations that keep the index, where these labels become keys or
        // values of the output.
        if (rt::isinstance(index, pd.attr("DatetimeIndex")))
            copy.attr("index") = index.attr("strftime")(fmt);

        // The iso setting serves dates the steps above did not reach, such as those in object
        // columns. pandas writes NaN and the infinities as null.
        nb::object text = copy.attr("to_json")("orient"_a = orient, "date_format"_a = "iso");
        // Parsing the text back leaves only plain dicts, lists, strings, numbers, booleans and
        // None, with no numpy types.
        return G("json").attr("loads")(text);
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log_error("Error converting DataFrame to JSON: ", e);
        return empty_result(orient);
    }
}

nb::object to_json_string(nb::handle df, nb::handle orient, nb::handle indent) {
    try {
        nb::object result = G("to_json")(df, orient);
        // A conversion that failed inside to_json is dumped as its empty result, "[]" for records;
        // the "{}" below is for errors raised here.
        return G("json").attr("dumps")(result, "indent"_a = indent, "ensure_ascii"_a = false);
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log_error("Error converting DataFrame to JSON string: ", e);
        return nb::str("{}");
    }
}

// Local time without an offset, as datetime.now() gives it when no zone is passed.
nb::object now_iso() { return G("datetime").attr("now")().attr("isoformat")(); }

nb::object format_json_for_api(nb::handle df) {
    try {
        nb::object data = G("to_json")(df, "orient"_a = "records");
        nb::dict out;
        out["status"] = "success";
        out["data"] = data;
        out["count"] = rt::len(data);
        out["timestamp"] = now_iso();
        // The attrs mapping goes in as it is, without passing through clean_json_data, so its
        // values need not be JSON-ready. An object lacking attrs gets no metadata key.
        if (rt::hasattr(df, "attrs")) out["metadata"] = df.attr("attrs");
        return out;
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log_error("Error formatting DataFrame for API: ", e);
        // A new dictionary, so nothing from a partly filled success envelope carries over.
        nb::dict out;
        out["status"] = "error";
        out["message"] = nb::str(e.value());
        out["data"] = nb::list();
        out["count"] = 0;
        out["timestamp"] = now_iso();
        return out;
    }
}

// Infinite numbers other than ints (floats, numpy floats, decimals).
bool is_infinite_number(nb::handle v) {
    PyObject *p = v.ptr();
    if (PyFloat_Check(p)) return std::isinf(PyFloat_AS_DOUBLE(p));
    // Integers are never infinite, and a huge one would overflow the conversion. Text is no number
    // in this sense, so the string "inf" stays a string.
    if (PyLong_Check(p) || !PyNumber_Check(p)) return false;
    PyObject *f = PyNumber_Float(p);
    if (!f) {
        // Some numbers refuse float(), complex ones for example; the error is dropped and they
        // count as not infinite.
        PyErr_Clear();
        return false;
    }
    bool inf = std::isinf(PyFloat_AS_DOUBLE(f));
    Py_DECREF(f);
    return inf;
}

// The containers being cleaned on this thread, outermost first: a container
// met again inside itself is a cycle.
thread_local std::vector<PyObject *> tl_open;

// Enters one container level, as a Python function's call would: past the
// interpreter's recursion limit RecursionError, on a cycle ValueError.
struct Level {
    explicit Level(PyObject *p) {
        if (tl_open.size() >= (size_t) Py_GetRecursionLimit())
            rt::raise(PyExc_RecursionError, "maximum recursion depth exceeded while cleaning JSON data");
        // Compares identity, and only against containers still open. In [a, a] the first a is
        // closed before the second is entered, so sharing is allowed; a list holding itself is
        // refused.
        if (std::find(tl_open.begin(), tl_open.end(), p) != tl_open.end())
            rt::raise(PyExc_ValueError, "Circular reference detected");
        if (Py_EnterRecursiveCall(" while cleaning JSON data")) throw nb::python_error();
        // The entry is added only after all checks have passed, because a constructor that throws
        // runs no destructor to remove it.
        tl_open.push_back(p);
    }
    ~Level() {
        // Levels nest strictly, even while an exception unwinds, so the last entry is the one this
        // object pushed.
        tl_open.pop_back();
        Py_LeaveRecursiveCall();
    }
    // A copy would pop the list and leave the recursive call a second time.
    Level(const Level &) = delete;
    Level &operator=(const Level &) = delete;
};

nb::object clean_json_data(nb::handle data) {
    PyObject *p = data.ptr();
    if (PyDict_Check(p)) {
        Level level(p);
        nb::object clean = G("clean_json_data");
        nb::dict out;
        for (nb::handle item : data.attr("items")()) {
            nb::object key = item[0], value = item[1];
            // Only values are cleaned; keys are kept as they are, so a date used as a key remains
            // a date.
            out[key] = clean(value);
        }
        return out;
    }
    // Strings are not in this test, so they are never split into characters. A set's list follows
    // the set's own iteration order.
    if (PyList_Check(p) || PyTuple_Check(p) || PyAnySet_Check(p)) {
        Level level(p);
        nb::object clean = G("clean_json_data");
        nb::list out;
        for (nb::handle item : data) out.append(clean(item));
        return out;
    }
    nb::object na = G("pd").attr("isna")(data);
    // A scalar gives a plain truth value, while an array of several elements raises ValueError and
    // yields -1.
    int missing = PyObject_IsTrue(na.ptr());
    if (missing < 0) {
        // An array's answer is one per element: the array is cleaned as a list.
        nb::python_error e;
        // Constructing e above took the pending error over, so hasattr may run here. Errors that
        // do not stem from an array-like value are thrown on.
        if (!e.matches(PyExc_ValueError) || !rt::hasattr(data, "tolist")) throw e;
        // An array of 1.0 and NaN becomes a list first and then [1.0, None].
        return G("clean_json_data")(data.attr("tolist")());
    }
    // This has to come before the date test: pandas' NaT passes as a datetime and would otherwise
    // be written as text.
    if (missing || is_infinite_number(data)) return nb::none();
    if (rt::isinstance(data, G("datetime")) || rt::isinstance(data, G("date")))
        return data.attr("isoformat")();
    return nb::borrow(data);
}

}  // namespace

TICKORA_MODULE_INIT(wireshape, m) {
    m.doc() = "Frames turned into JSON-ready records, JSON text and an API envelope.";

    rt::import_as(m, "pandas", "pd");
    rt::import_as(m, "json", "json");
    // These names are the classes, not the module: now_iso calls now() on datetime, and
    // clean_json_data tests instances against both.
    rt::from_import(m, "datetime", {"datetime", "date"});
    rt::from_import(m, "typing", {"Union", "Dict", "Any", "Optional"});
    rt::bind_logger(m);

    m.def("to_json", &to_json, "df"_a.none(), "orient"_a.none() = "records",
          nb::sig("def to_json(df: pd.DataFrame, orient: str = 'records') -> Union[Dict[str, Any], list]"),
          "Convert a DataFrame to JSON-ready Python values.\n\n"
          "Datetime columns and a DatetimeIndex become text such as '2024-01-15 09:30:00';\n"
          "NaN and infinite numbers become None. With the records orientation each row is\n"
          "one dictionary keyed by column label, led by the frame's named index levels\n"
          "(such as Symbol); an unnamed index adds nothing.\n\n"
          "Args:\n"
          "    df: The frame to convert.\n"
          "    orient: A pandas orientation: 'records', 'index', 'values', 'table', ...\n\n"
          "Returns:\n"
          "    A list of dictionaries for 'records', otherwise what the orientation gives;\n"
          "    [] (records) or {} (others) for an empty frame or a failed conversion.");

    m.def("to_json_string", &to_json_string, "df"_a.none(), "orient"_a.none() = "records",
          "indent"_a.none() = 2,
          nb::sig("def to_json_string(df: pd.DataFrame, orient: str = 'records', indent: int = 2) -> str"),
          "Convert a DataFrame to JSON text.\n\n"
          "Args:\n"
          "    df: The frame to convert.\n"
          "    orient: A pandas orientation, as for to_json.\n"
          "    indent: Spaces per level; None writes one line.\n\n"
          "Returns:\n"
          "    The JSON text (characters outside ASCII written as they are), or '{}' on failure.");

    m.def("format_json_for_api", &format_json_for_api, "df"_a.none(),
          nb::sig("def format_json_for_api(df: pd.DataFrame) -> Dict[str, Any]"),
          "Wrap a DataFrame's records in an API response envelope.\n\n"
          "Args:\n"
          "    df: The frame to convert.\n\n"
          "Returns:\n"
          "    {'status': 'success', 'data', 'count', 'timestamp', 'metadata'} or, on failure,\n"
          "    {'status': 'error', 'message', 'data': [], 'count': 0, 'timestamp'}.");

    // The recursion looks this name up in the module, so it has to stay in step with the calls in
    // clean_json_data.
    m.def("clean_json_data", &clean_json_data, "data"_a.none(),
          nb::sig("def clean_json_data(data: Any) -> Any"),
          "Make nested Python data JSON-ready.\n\n"
          "Dictionaries and lists are rebuilt, tuples and sets become lists; missing values\n"
          "and infinite numbers become None; dates and datetimes become ISO text.\n\n"
          "Args:\n"
          "    data: The value to clean.\n\n"
          "Returns:\n"
          "    The cleaned value.");
}
