// tickora.format.tables: tidying frames into the library's column vocabulary,
// and display strings for prices, percentages and volumes.
#include "arrays.hpp"
#include "rt.hpp"
#include "tidynames.hpp"

#include <nanobind/ndarray.h>

#include <cmath>
#include <cstdlib>
#include <optional>

// Tidies pandas frames into named numeric columns and, separately, turns such columns into display
// text. beautify_dataframe works on a copy in a fixed order: labels, index, figures, percentage
// rounding, then volume; the later steps find columns by exact label, so they depend on the
// relabelling. format_dataframe_display looks its columns up the same way and hands each cell to
// one of three scalar formatters. Those share finite_float and fall back to str(value) when it
// finds no finite number.
TICKORA_MODULE_STATE("tickora.format.tables")

namespace {

// Used for display only. The numeric conversion in beautify_dataframe goes by rt::kFigureColumns,
// so a name added here alone gets separators and two decimals but no parsing of its text.
const char *const kCurrencyColumns[] = {"CURRENT", "OPEN", "HIGH", "LOW",
                                        "CLOSE",   "PRICE", "BID", "ASK"};

using rt::kPercentageColumns;

// Compares text exactly, case included, so it suits labels that are already tidied. The answer
// decides whether strip_number_text may drop a percent sign.
bool is_percentage_column(std::string_view name) {
    for (const char *p : kPercentageColumns)
        if (name == p) return true;
    return false;
}

// Portal figures arrive as text such as "1,234.50" or "2.5%": drop the
// thousands separators (and the percent sign where asked) so the numeric
// conversion reads them. Values that are not text pass through.
nb::object strip_number_text(nb::handle v, bool percent) {
    if (!PyUnicode_Check(v.ptr())) return nb::borrow(v);
    std::string s = rt::to_string(v);
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (c != ',' && !(percent && c == '%')) out.push_back(c);
    // Characters are only ever dropped, so an equal length means nothing changed and the original
    // object can go back. "1,234.50" shrinks from 8 to 7 characters; "2.5%" with percent false
    // stays at 4 and is returned as it came.
    if (out.size() == s.size()) return nb::borrow(v);
    return rt::pystr(out);
}

// A float64 volume column as nullable Int64 in one pass: each figure rounded
// half to even as Series.round rounds it; NaN, the infinities and figures
// that no 64-bit integer holds missing. None for any other column.
nb::object whole_volumes(nb::handle column) {
    // The dtype name must match exactly: nullable Float64, float32 and integer columns all give
    // None here, and the caller picks another route for them.
    if (!rt::isinstance(column, G("pd").attr("Series")) || rt::str(column.attr("dtype")) != "float64")
        return nb::none();
    using Floats = nb::ndarray<const double, nb::ndim<1>, nb::c_contig>;
    // The ndarray keeps the converted array alive, so in.data() stays valid after the temporary
    // from to_numpy is gone.
    Floats in;
    if (!nb::try_cast(column.attr("to_numpy")(), in)) return nb::none();
    nb::object pd = G("pd");
    nb::object ints = rt::whole_numbers(pd, in.data(), in.shape(0));
    if (ints.is_none()) return ints;
    // Carrying the index over makes the later column assignment line up row for row, even when row
    // labels repeat.
    return pd.attr("Series")(ints, "index"_a = column.attr("index"), "name"_a = column.attr("name"), "copy"_a = false);
}

// The symbol is tested for truth only; its text is never written into the frame. An empty frame
// comes back as the same object, labels untouched.
nb::object beautify_dataframe(nb::handle df, nb::handle symbol) {
    if (rt::truthy(df.attr("empty"))) return nb::borrow(df);
    nb::object pd = G("pd");
    nb::object beautified = df.attr("copy")();

    nb::list labels;
    bool relabelled = false;
    nb::object old_columns = beautified.attr("columns");
    for (nb::handle label : old_columns) {
        nb::object now = rt::tidy_name(label);
        // Once set, the flag stays set. A label that is not an exact str, such as the integer 5,
        // forces relabelling even if its tidied form looks the same; the type checks come first,
        // so the comparison only sees plain strings.
        relabelled |= !(PyUnicode_CheckExact(label.ptr()) && PyUnicode_CheckExact(now.ptr()) && rt::eq(now, label));
        labels.append(now);
    }
    // Labels that stay as they are need no new column index, unless setting
    // them would change it (a name of its own, or another dtype than text).
    if (relabelled || !old_columns.attr("name").is_none() || rt::str(old_columns.attr("dtype")) != "str")
        beautified.attr("columns") = labels;

    if (rt::truthy(symbol)) {
        nb::str key("SYMBOL");
        // The names list covers every level, so a frame already indexed by SYMBOL, alone or as
        // part of a MultiIndex, is left as it is.
        if (!rt::contains(beautified.attr("index").attr("names"), key)) {
            // set_index gives a new frame in the same row order with the column moved out, and
            // accepts repeated symbols. Without such a column the existing index values stay and
            // only gain the name.
            if (rt::contains(beautified.attr("columns"), key))
                beautified = beautified.attr("set_index")(key);
            else
                beautified.attr("index").attr("name") = key;
        }
    }

    nb::object types = pd.attr("api").attr("types");
    nb::object series_cls = pd.attr("Series");
    for (const char *name : rt::kFigureColumns) {
        nb::str key(name);
        if (!rt::contains(beautified.attr("columns"), key)) continue;
        nb::object column = beautified[key];
        bool is_series = rt::isinstance(column, series_cls);
        if (is_series) {
            // Already numbers: to_numeric would give the same column back.
            std::string kind = rt::str(column.attr("dtype").attr("kind"));
            // The kind codes are float, signed and unsigned integer, and nullable columns report
            // them too. Other kinds go on to the conversion below.
            if (kind == "f" || kind == "i" || kind == "u") continue;
        }
        // Only object and string columns can hold text, so only they pay for a Python call per
        // value.
        if (is_series &&
            (rt::truthy(types.attr("is_object_dtype")(column)) ||
             rt::truthy(types.attr("is_string_dtype")(column)))) {
            bool percent = is_percentage_column(name);
            // The flag is captured by value. Cells may be None, which the annotation admits;
            // strip_number_text then hands it back unchanged.
            column = column.attr("map")(nb::cpp_function(
                [percent](nb::handle v) { return strip_number_text(v, percent); },
                nb::arg("value").none()));
        }
        // With coerce, text that is still no number after stripping, such as "-", becomes NaN
        // instead of raising. Writing to an existing label keeps the column's position.
        beautified[key] = pd.attr("to_numeric")(column, "errors"_a = "coerce");
    }

    // Rounding has to follow the conversion above, since text cannot be rounded.
    for (const char *name : kPercentageColumns) {
        nb::str key(name);
        if (!rt::contains(beautified.attr("columns"), key)) continue;
        nb::object column = beautified[key];
        nb::object rounded = column.attr("round")(2);
        // equals treats NaN in the same place as equal, so a column already at two decimals is not
        // written back; one holding 1.239 is, as 1.24.
        if (!rt::truthy(rounded.attr("equals")(column))) beautified[key] = rounded;
    }

    nb::str volume("VOLUME");
    if (rt::contains(beautified.attr("columns"), volume)) {
        // Volumes are whole numbers: a fractional one is rounded, an infinite
        // one is as unreadable as text and becomes missing.
        nb::object column = beautified[volume];
        // The direct route for float64. Half to even means 2.5 becomes 2 and 3.5 becomes 4.
        nb::object whole = whole_volumes(column);
        // Signed integers are kept off the float64 detour because it would lose digits above 2^53:
        // 9007199254740993 would turn into 9007199254740992.
        if (whole.is_none() && rt::isinstance(column, pd.attr("Series")) &&
            rt::str(column.attr("dtype").attr("kind")) != "i") {
            // Other figures (unsigned, other float types, numbers held as
            // objects) are read as float64 first, so that a figure beyond
            // 64-bit integers is missing rather than fatal to the frame.
            nb::object figures = pd.attr("to_numeric")(column, "errors"_a = "coerce");
            // An unsigned 9223372036854775808 (2^63) is exact as float64 but one past the largest
            // Int64, so it ends up missing.
            whole = whole_volumes(figures.attr("astype")("float64"));
        }
        // Signed integer columns arrive here, as does anything the routes above declined. The
        // infinities must become NaN before the cast, since Int64 has a missing value but no
        // infinity.
        if (whole.is_none()) {
            nb::object inf = nb::float_(INFINITY), nan = nb::float_(NAN);
            column = column.attr("replace")(nb::make_tuple(inf, nb::float_(-INFINITY)), nan);
            whole = column.attr("round")().attr("astype")("Int64");
        }
        beautified[volume] = whole;
    }
    return beautified;
}

// float(value) for display: None when the value is no finite number.
std::optional<double> finite_float(nb::handle value) {
    // Accepts what Python's float() accepts, numeric text included: "12.5" gives 12.5, while
    // "1,234" raises ValueError.
    PyObject *f = PyNumber_Float(value.ptr());
    if (!f) {
        // ValueError covers unreadable text, TypeError values such as None, and OverflowError
        // integers too large for a double, such as 10**400. Other exceptions travel on to the
        // caller.
        if (PyErr_ExceptionMatches(PyExc_ValueError) || PyErr_ExceptionMatches(PyExc_TypeError) ||
            PyErr_ExceptionMatches(PyExc_OverflowError)) {
            // The error must be cleared, because the callers go on to call str(value), which may
            // not run with an exception pending.
            PyErr_Clear();
            return std::nullopt;
        }
        throw nb::python_error();
    }
    double d = PyFloat_AS_DOUBLE(f);
    Py_DECREF(f);
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

std::string fixed(double v, int decimals) {
    // Unlike printf, this ignores the C locale, so the decimal mark is a point everywhere. The
    // buffer belongs to the caller and is copied before PyMem_Free.
    char *s = PyOS_double_to_string(v, 'f', decimals, 0, nullptr);
    if (!s) throw nb::python_error();
    std::string out(s);
    PyMem_Free(s);
    return out;
}

nb::object format_currency(nb::handle value) {
    std::optional<double> v = finite_float(value);
    // Text such as "-" shows unchanged, None shows as "None" and NaN as "nan".
    if (!v) return nb::str(value);
    // Formatting the parsed float rather than the value lets numeric text take the ",.2f" format,
    // which a str would refuse.
    nb::object f = nb::float_(*v);
    PyObject *s = PyObject_Format(f.ptr(), nb::str(",.2f").ptr());
    if (!s) throw nb::python_error();
    return nb::steal(s);
}

nb::object format_percentage(nb::handle value) {
    std::optional<double> v = finite_float(value);
    if (!v) return nb::str(value);
    // The value is taken as percent already and not multiplied by 100: 0.05 shows as "0.05%".
    return rt::pystr(fixed(*v, 2) + "%");
}

nb::object format_volume(nb::handle value) {
    std::optional<double> v = finite_float(value);
    if (!v) return nb::str(value);
    // Truncation goes toward zero, so -999.9 becomes -999 and is still shown without a unit.
    double whole = std::trunc(*v);
    double magnitude = std::fabs(whole);
    if (magnitude < 1000) return rt::pystr(std::to_string((long long) whole));
    // The unit is chosen on the rounded figure, so 999999 shows as 1.0M
    // rather than 1000.0K.
    static const struct {
        // The units must stay in ascending order: the loop takes the first one that fits and the
        // last one regardless.
        double divisor;
        const char *suffix;
    } units[] = {{1e3, "K"}, {1e6, "M"}, {1e9, "B"}};
    // The sign is set aside so that the size test below works on magnitudes; it is put back in
    // front of the text.
    const char *sign = whole < 0 ? "-" : "";
    for (size_t i = 0; i < std::size(units); ++i) {
        // For 1500000 the K step gives "1500.0", which is too large, and the M step gives "1.5",
        // so the result is "1.5M". Beyond the last unit the figure just grows: 2.5e12 shows as
        // "2500.0B".
        std::string text = fixed(magnitude / units[i].divisor, 1);
        if (i + 1 == std::size(units) || std::strtod(text.c_str(), nullptr) < 1000)
            return rt::pystr(rt::cat(sign, text, units[i].suffix));
    }
    return nb::str(value);  // not reached
}

nb::object format_dataframe_display(nb::handle df) {
    if (rt::truthy(df.attr("empty"))) return nb::borrow(df);
    nb::object display_df = df.attr("copy")();
    auto apply = [&](const char *name, const char *formatter) {
        nb::str key(name);
        if (!rt::contains(display_df.attr("columns"), key)) return;
        // Each cell goes through the formatter and the column then holds text, so any arithmetic
        // or numeric sorting has to happen before this.
        display_df[key] = display_df[key].attr("apply")(G(formatter));
    };
    for (const char *name : kCurrencyColumns) apply(name, "format_currency");
    for (const char *name : kPercentageColumns) apply(name, "format_percentage");
    apply("VOLUME", "format_volume");
    return display_df;
}

}  // namespace

TICKORA_MODULE_INIT(tables, m) {
    m.doc() = "Tidying of frames into upper-case numeric columns, and display formatting.";

    rt::import_as(m, "pandas", "pd");
    rt::from_import(m, "typing", {"Optional", "Union", "Dict", "Any"});
    rt::bind_logger(m);

    m.def("beautify_dataframe", &beautify_dataframe, "df"_a.none(), "symbol"_a.none() = nb::none(),
          nb::sig("def beautify_dataframe(df: pd.DataFrame, symbol: Optional[str] = None) -> pd.DataFrame"),
          "Tidy a DataFrame: upper-case column names and numeric price, percentage and volume columns.\n\n"
          "Column labels are upper-cased ('percent_change' becomes '%CHANGE'); price and change\n"
          "columns become numbers (thousands separators and, in percentage columns, '%' signs\n"
          "are read; other text becomes NaN); percentage columns are rounded to 2 decimals and\n"
          "VOLUME becomes whole numbers (nullable Int64). The given frame is not changed; an\n"
          "empty frame is returned as it is.\n\n"
          "Args:\n"
          "    df: The frame to tidy.\n"
          "    symbol: Optional symbol for index naming: when given, the SYMBOL column becomes\n"
          "        the index, or the index is named SYMBOL.\n\n"
          "Returns:\n"
          "    The tidied frame.");

    // format_dataframe_display finds this function and the next two by these names, so a rename
    // here must be matched there.
    m.def("format_currency", &format_currency, "value"_a.none(),
          nb::sig("def format_currency(value: Union[float, int, str]) -> str"),
          "Format currency value with commas.\n\n"
          "Args:\n"
          "    value: A number or numeric text, such as 1234567.891.\n\n"
          "Returns:\n"
          "    Text such as '1,234,567.89'; str(value) when it is no finite number.");

    m.def("format_percentage", &format_percentage, "value"_a.none(),
          nb::sig("def format_percentage(value: Union[float, int, str]) -> str"),
          "Format percentage value.\n\n"
          "Args:\n"
          "    value: A number already in percent, such as 5.678.\n\n"
          "Returns:\n"
          "    Text such as '5.68%'; str(value) when it is no finite number.");

    m.def("format_volume", &format_volume, "value"_a.none(),
          nb::sig("def format_volume(value: Union[float, int, str]) -> str"),
          "Format volume with appropriate units (K, M, B).\n\n"
          "Args:\n"
          "    value: A number or numeric text; its whole part is shown.\n\n"
          "Returns:\n"
          "    Text such as '1.5M' or '999'; str(value) when it is no finite number.");

    m.def("format_dataframe_display", &format_dataframe_display, "df"_a.none(),
          nb::sig("def format_dataframe_display(df: pd.DataFrame) -> pd.DataFrame"),
          "Format DataFrame for display with proper formatting.\n\n"
          "Price columns get thousands separators, percentage columns a '%' sign and VOLUME\n"
          "a K, M or B unit; the formatted columns hold text. The given frame is not changed.\n\n"
          "Args:\n"
          "    df: A tidied frame with upper-case column names.\n\n"
          "Returns:\n"
          "    The formatted copy; an empty frame is returned as it is.");
}
