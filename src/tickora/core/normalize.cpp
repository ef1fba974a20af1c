// tickora.core.normalize: one snake-case field vocabulary and numeric values
// for frames that carry the portal's own header texts.
#include "rt.hpp"

// Turns frames labelled with portal headers into frames with uniform field names and usable
// numbers, in three independent steps that Python callers chain themselves. Renaming looks headers
// up in a module-level dict built at import from the static table. Numeric conversion then tests
// each text column as a whole and either replaces it or leaves it alone. Null filling comes last,
// because it works by field name and sees only real nulls, not blank or dash text. The steps share
// no state beyond that dict and the pandas binding.
TICKORA_MODULE_STATE("tickora.core.normalize")

namespace {

// Lookup is exact, including case and spacing, so each spelling needs its own row: "Vol" and
// "VOLUME" are listed, while "Volume" would pass through unrenamed.
const std::pair<const char *, const char *> MAPPING[] = {
    {"LDCP", "last_close"},
    {"CURRENT", "current_price"},
    {"OPEN", "open"},
    {"HIGH", "high"},
    {"LOW", "low"},
    {"CLOSE", "close"},
    {"CHANGE", "change"},
    {"CHANGE %", "change_pct"},
    {"CHANGE (%)", "change_pct"},
    {"%CHANGE", "change_pct"},
    {"Percent Change", "change_pct"},
    {"VOLUME", "volume"},
    {"Vol", "volume"},
    {"IDX WTG %", "index_weight_pct"},
    {"IDX WTG (%)", "index_weight_pct"},
    {"IDX WTG", "index_weight_pct"},
    {"IDX Point", "index_point"},
    {"IDX POINT", "index_point"},
    {"Market Cap (B)", "market_cap_b"},
    {"Market Cap (M)", "market_cap_m"},
    {"MARKET CAP (B)", "market_cap_b"},
    {"MARKET CAP (M)", "market_cap_m"},
    {"Freefloat (M)", "freefloat_m"},
    {"FREEFLOAT (M)", "freefloat_m"},
    {"Free Float", "free_float"},
    {"Sector Code", "sector_code"},
    {"Sector Name", "sector_name"},
    {"SECTOR", "sector"},
    {"Sector", "sector"},
    {"Bid Volume", "bid_volume"},
    {"Bid Price", "bid_price"},
    {"Offer Volume", "offer_volume"},
    {"Offer Price", "offer_price"},
    {"Clearing Type", "clearing_type"},
    {"CLEARING TYPE", "clearing_type"},
    {"Shares", "shares"},
    {"Listed In", "listed_in"},
    {"LISTED IN", "listed_in"},
    {"Symbol", "symbol"},
    {"SYMBOL", "symbol"},
    {"Name", "name"},
    {"NAME", "name"},
    {"Price", "price"},
    {"PRICE", "price"},
};

nb::object normalize_field_names(nb::handle df_in, nb::handle inplace) {
    nb::object df = nb::borrow(df_in);
    // With inplace true and nothing to rename, the object returned is the caller's own frame, so
    // later writes to it reach the caller.
    if (!rt::truthy(inplace)) df = df.attr("copy")();
    nb::object mapping = G("FIELD_NAME_MAPPING");
    nb::object columns = df.attr("columns");

    // Labels that stay as they are can not be taken by a rename.
    nb::set taken;
    // A frame holding both "volume" and "Vol" shows why this pass comes first: "volume" is not a
    // mapping key, so it is reserved here and "Vol" later keeps its label.
    for (nb::handle label : columns)
        if (!rt::contains(mapping, label)) taken.add(label);

    // Columns in frame order: when two headers map to one field, the first
    // takes the field name and the other keeps its label, so the frame never
    // ends up with two columns under one name.
    nb::dict rename_map;
    for (nb::handle label : columns) {
        if (!rt::contains(mapping, label) || rt::contains(rename_map, label)) continue;
        nb::object field = mapping[label];
        if (rt::contains(taken, field)) continue;
        rename_map[label] = field;
        taken.add(field);
    }
    // rename builds a new frame, which is why the caller's labels survive even when the copy was
    // skipped.
    if (rt::len(rename_map) > 0) df = df.attr("rename")("columns"_a = rename_map);
    return df;
}

// Object columns count as text although they may hold mixed Python values; numeric_column copes by
// turning each cell into a string first.
bool is_text_column(nb::handle pd, nb::handle dtype) {
    if (rt::eq(dtype, nb::str("object"))) return true;
    return rt::isinstance(dtype, pd.attr("StringDtype"));
}

// The column as numbers, or None when one of its values does not read as a
// number. Blank and dash-only cells count as missing; thousands separators
// are removed; a value written with "%" is divided by 100.
nb::object numeric_column(nb::handle pd, nb::handle col) {
    nb::object text = col.attr("astype")(nb::handle((PyObject *) &PyUnicode_Type)).attr("str").attr("replace")(
        ",", "", "regex"_a = false);
    nb::object stripped = text.attr("str").attr("strip")();
    // Nulls are read from the original column, since the conversion to str can turn them into
    // ordinary text such as "nan" or "None".
    nb::object missing = col.attr("isna")();
    missing = missing.attr("__or__")(stripped.attr("eq")(""));
    missing = missing.attr("__or__")(stripped.attr("eq")("-"));
    nb::object present = missing.attr("__invert__")();
    nb::object pct = text.attr("str").attr("contains")("%", "regex"_a = false);
    // The fill and cast give a plain boolean mask even where the text test yields a missing
    // result, and missing cells are never marked as percentages.
    pct = pct.attr("fillna")(false).attr("astype")("bool").attr("__and__")(present);
    nb::object digits = text.attr("str").attr("replace")("%", "", "regex"_a = false).attr("mask")(missing);

    nb::object nums;
    try {
        // This strict pass only decides: a single present cell such as "12.5M" raises and rejects
        // the whole column. A column with nothing but blanks and dashes has no cell to fail, so it
        // counts as numeric.
        nums = pd.attr("to_numeric")(digits.attr("__getitem__")(present));
    } catch (nb::python_error &e) {
        if (e.matches(PyExc_ValueError) || e.matches(PyExc_TypeError)) return nb::none();
        throw;
    }
    // The second pass covers the full column so that the result keeps every row, with NaN where
    // cells were masked.
    nums = pd.attr("to_numeric")(digits, "errors"_a = "coerce");
    // Scaling is per cell: "1.5%" becomes 0.015 while a plain "2" in the same column stays 2.
    // parse_percentage in parse.cpp differs, returning 1.5 for the same text.
    if (rt::truthy(pct.attr("any")())) nums = nums.attr("mask")(pct, nums.attr("__truediv__")(100));
    return nums;
}

nb::object normalize_numeric_values(nb::handle df_in, nb::handle fill_na) {
    nb::object pd = G("pd");
    nb::object df = df_in.attr("copy")();
    nb::object columns = df.attr("columns");
    nb::list labels{nb::handle(columns)};  // a snapshot: columns are reassigned below
    for (nb::handle label : labels) {
        // Labels should be unique here, because selecting a repeated label yields a frame rather
        // than a single column with a dtype.
        nb::object col = df[label];
        // Columns that are already numeric are skipped, so a second run does not divide
        // percentages again, and their existing NaNs are not filled even when fill_na is true.
        if (!is_text_column(pd, col.attr("dtype"))) continue;
        try {
            nb::object nums = numeric_column(pd, col);
            if (nums.is_none()) continue;  // a text column: names, symbols, sectors
            // After filling, a "-" cell can no longer be told apart from a true zero; an all-blank
            // column becomes all zeros.
            if (rt::truthy(fill_na)) nums = nums.attr("fillna")(0);
            df[label] = nums;
        } catch (nb::python_error &e) {
            // The assignment is the last step of the try block, so a column whose conversion fails
            // keeps its text and the loop moves on.
            if (e.matches(PyExc_ValueError) || e.matches(PyExc_TypeError)) continue;
            throw;
        }
    }
    return df;
}

nb::object ensure_no_nulls(nb::handle df_in, nb::handle default_values) {
    nb::object table = nb::borrow(default_values);
    // A caller's table replaces these defaults entirely instead of being merged with them, and an
    // empty dict fills nothing.
    if (table.is_none()) {
        nb::dict d;
        d["volume"] = nb::int_(0);
        for (const char *name : {"change", "change_pct", "current_price", "last_close", "open", "high", "low"})
            d[name] = nb::float_(0.0);
        table = d;
    }
    nb::object df = df_in.attr("copy")();
    nb::object columns = df.attr("columns");
    for (nb::handle pair : table.attr("items")()) {
        nb::object name = pair[nb::int_(0)];
        nb::object value = pair[nb::int_(1)];
        // Fields absent from the frame are skipped, never created.
        if (rt::contains(columns, name)) df[name] = df[name].attr("fillna")(value);
    }
    return df;
}

const char *DOC_NAMES = R"(Normalize field names in a DataFrame according to FIELD_NAME_MAPPING.

Args:
    df: DataFrame with the portal's header texts as column labels.
    inplace: Only skips the defensive copy; the caller's frame always keeps
        its labels, so always use the returned frame. Kept so that existing
        calls keep working.

Returns:
    DataFrame whose mapped headers carry their field names. When two headers
    map to one field, the first column takes the name and the other keeps
    its label.
)";

const char *DOC_NUMERIC = R"(Normalize numeric values: remove commas, convert percentages, fill NaN.

A text column is converted when every value that is not missing (blank and
'-' count as missing) reads as a number once thousands separators are
removed; a value written with '%' is divided by 100. Other columns are left
as they are.

Args:
    df: DataFrame to convert.
    fill_na: Fill the missing values of converted columns with 0.

Returns:
    A new DataFrame.
)";

const char *DOC_NULLS = R"(Ensure no null values where data should exist.

Args:
    df: DataFrame with normalized field names.
    default_values: Column name to the value that fills its missing entries;
        by default volume with 0 and change, change_pct, current_price,
        last_close, open, high and low with 0.0.

Returns:
    A new DataFrame.
)";

}  // namespace

TICKORA_MODULE_INIT(normalize, m) {
    m.doc() = "Field-name and numeric normalisation of frames read from the PSX portal.";
    rt::from_import(m, "typing", {"Dict", "Any"});
    // The functions above fetch pandas under the name "pd" at run time, so this binding must keep
    // that name.
    rt::import_as(m, "pandas", "pd");

    nb::dict mapping;
    for (const auto &[header, field] : MAPPING) mapping[header] = field;
    // normalize_field_names looks the dict up by this name on each call, so rebinding it on the
    // module changes later renames.
    rt::set(m, "FIELD_NAME_MAPPING", mapping);

    m.def("normalize_field_names", &normalize_field_names, "df"_a.none(), "inplace"_a.none() = false,
          nb::sig("def normalize_field_names(df: pd.DataFrame, inplace: bool = False) -> pd.DataFrame"),
          DOC_NAMES);
    m.def("normalize_numeric_values", &normalize_numeric_values, "df"_a.none(), "fill_na"_a.none() = true,
          nb::sig("def normalize_numeric_values(df: pd.DataFrame, fill_na: bool = True) -> pd.DataFrame"),
          DOC_NUMERIC);
    // None must be accepted for default_values, as it is the signal that selects the built-in fill
    // table.
    m.def("ensure_no_nulls", &ensure_no_nulls, "df"_a.none(), "default_values"_a.none() = nb::none(),
          nb::sig("def ensure_no_nulls(df: pd.DataFrame, default_values: Dict[str, Any] = None) -> pd.DataFrame"),
          DOC_NULLS);
}
