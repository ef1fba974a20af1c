// tickora.core.clean: numeric and index-membership series read from portal
// tables, cleaned before any numeric conversion.
#include "rt.hpp"

#include <cmath>
#include <cstdint>

// Casts a pandas Series to text, edits that text and maps the spellings of missing values to one
// fill. The numeric path then parses the text and fills whatever did not parse, while the index
// path stops at text. Both use the pandas module bound as `pd` at module init, and both answer
// None with an empty series of a fitting dtype.
TICKORA_MODULE_STATE("tickora.core.clean")

namespace {

nb::handle py_type(PyTypeObject *t) { return nb::handle((PyObject *) t); }

nb::object clean_numeric_series(nb::handle series, nb::handle is_percent, nb::handle as_int,
                                 nb::handle default_) {
    nb::object pd = G("pd");
    if (series.is_none())
        return pd.attr("Series")("dtype"_a = rt::truthy(as_int) ? py_type(&PyLong_Type) : py_type(&PyFloat_Type));

    nb::object s = series.attr("astype")(py_type(&PyUnicode_Type));
    s = s.attr("str").attr("replace")(",", "", "regex"_a = false);
    s = s.attr("str").attr("strip")();
    if (rt::truthy(is_percent)) s = s.attr("str").attr("replace")("%", "", "regex"_a = false);

    // The fill is text because it is parsed along with the other cells. The lookup matches whole
    // cells and runs after the stripping, so a cell of blanks, or a lone "%" with is_percent, has
    // become "" by now and takes the default too.
    nb::str fill = nb::str(default_);
    nb::dict missing;
    for (const char *t : {"nan", "None", "NaN", ""}) missing[t] = fill;
    s = s.attr("replace")(missing);

    nb::object nums = pd.attr("to_numeric")(s, "errors"_a = "coerce");
    if (rt::truthy(as_int)) {
        // The integer cast wraps a finite figure that no 64-bit integer holds
        // round to another number; such a figure fails the cast, as an
        // infinite one does, rather than come back as a wrong number.
        nb::object lo = nb::int_(INT64_MIN), hi = nb::int_(INT64_MAX) + nb::int_(1);
        // `hi` is 2^63, summed as Python integers because int64 cannot hold it. It is the first
        // value past the range, hence `ge`, and a double holds it exactly, unlike INT64_MAX. The
        // abs test leaves infinities to the cast, and NaN compares false throughout.
        nb::object out_of_range = nums.attr("lt")(lo).attr("__or__")(nums.attr("ge")(hi))
                                      .attr("__and__")(nums.attr("abs")().attr("lt")(nb::float_(HUGE_VAL)));
        if (rt::truthy(out_of_range.attr("any")()))
            rt::raise(PyExc_OverflowError, "Cannot convert values that no 64-bit integer holds to integer");
        // NaN has no int64 form, so it is filled before the cast; "1,234.9" parses to 1234.9 and
        // ends as 1234.
        return nums.attr("fillna")(default_).attr("astype")("int64");
    }
    return nums.attr("fillna")(nb::float_(default_));
}

nb::object clean_indices_series(nb::handle series) {
    nb::object pd = G("pd");
    if (series.is_none()) return pd.attr("Series")("dtype"_a = py_type(&PyBaseObject_Type));
    nb::object s = series.attr("astype")(py_type(&PyUnicode_Type));
    nb::dict missing;
    for (const char *t : {"nan", "None", "NaN", "<NA>"}) missing[t] = "";
    s = s.attr("replace")(missing);
    // Catches missing values that the text cast kept as missing instead of spelling them out.
    return s.attr("fillna")("");
}

const char *DOC_NUMERIC = R"(Clean a pandas Series containing numeric-like strings.

Removes thousands separators and surrounding blanks (and '%' signs when
is_percent is true; the number is not divided by 100), reads the texts
'nan', 'None', 'NaN' and the empty text as `default`, and converts to
numbers; values that cannot be read become `default`.

Args:
    series: Series to clean, or None.
    is_percent: Remove '%' signs before converting.
    as_int: Return an int64 series (fractions cut toward zero).
    default: Value for missing or unreadable entries.

Returns:
    Numeric Series without missing values.
)";

const char *DOC_INDICES = R"(Ensure INDEX/LISTED_IN-like series are strings, never NaN.

Args:
    series: Series to clean, or None.

Returns:
    Series of text in which missing values are the empty text.
)";

}  // namespace

TICKORA_MODULE_INIT(clean, m) {
    m.doc() = "Cleaning of numeric and index-membership series read from PSX portal tables.";
    rt::from_import(m, "typing", {"Any"});
    rt::import_as(m, "pandas", "pd");

    m.def("clean_numeric_series", &clean_numeric_series, "series"_a.none(), "is_percent"_a.none() = false,
          "as_int"_a.none() = false, "default"_a.none() = 0,
          nb::sig("def clean_numeric_series(series: pd.Series, is_percent: bool = False, as_int: bool = False, "
                  "default=0) -> pd.Series"),
          DOC_NUMERIC);
    m.def("clean_indices_series", &clean_indices_series, "series"_a.none(),
          nb::sig("def clean_indices_series(series: pd.Series) -> pd.Series"), DOC_INDICES);
}
