// tickora.endpoints.indices: the constituents of any index that the portal
// lists live, one index or all of them.
#include "rt.hpp"

#include <limits>

// Looks up the members of live indices and gives them to Python as pandas DataFrames or JSON.
// get_index checks the code against the live list, fetches its page, hands the HTML to the bound
// parse_basketmembers_html and tidies the frame; get_all_indices repeats that for each live code.
// The two underscore parsers stand beside this path: they take a ready soup or decoded response,
// and get_index does not call them. Helpers are looked up by name through G, so module init must
// have bound them first. Failures are logged and end as None or a shorter dictionary.
TICKORA_MODULE_STATE("tickora.endpoints.indices")

namespace {

// The Python str type itself, handed to astype() below so that columns are text before the regex
// work. The handle only borrows the static type object, so there is no reference to release.
nb::handle str_type() { return nb::handle((PyObject *) &PyUnicode_Type); }

// Stops at the first step that yields nothing: a code absent from the live list costs no page
// fetch, and an empty parse does not reach beautify_dataframe. A None index_name is let in by the
// argument mark at registration and is looked up among the codes like another value.
nb::object get_index(nb::handle index_name, nb::handle format) {
    try {
        nb::object live_codes = G("get_psx_gaugeboard_codes")().attr("keys")();
        if (!rt::contains(live_codes, index_name)) {
            log("warning", rt::cat("Index ", index_name, " not in PSX indices snapshot."));
            return nb::none();
        }
        log("info", rt::cat("Fetching index constituents data for ", index_name));
        nb::object url = G("get_index_url")(index_name);
        nb::object html = G("fetch_html")(url, "timeout"_a = 30.0, "ttl"_a = 300);
        nb::object df = G("parse_basketmembers_html")(html);
        if (rt::none_or_empty(df)) {
            log("warning", rt::cat("No index data parsed for ", index_name));
            return nb::none();
        }
        df = G("beautify_dataframe")(df);
        log("info", rt::cat("Successfully fetched index constituents data for ", index_name, ": ",
                            (long) rt::len(df), " constituents"));
        // The conversion comes last, once the row count has been logged from the frame. A format
        // that rt::is_json does not accept gives the DataFrame, so an unknown word is not
        // reported.
        if (rt::is_json(format)) return G("to_json")(df);
        return df;
    } catch (nb::python_error &e) {
        // Errors that rt::is_exception turns down are thrown on unchanged; the others are logged
        // and become None.
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error fetching index constituents data for ", index_name, ": ", e.value()));
        return nb::none();
    }
}

// Gives one entry per live code. If the list cannot be read the dictionary is empty, and if the
// walk breaks off part-way the entries gathered so far are still returned.
nb::dict get_all_indices(nb::handle format) {
    nb::dict results;
    try {
        nb::object live_codes = G("get_psx_gaugeboard_codes")().attr("keys")();
        for (nb::handle code : live_codes) {
            try {
                // get_index turns its own failures into None, so the inner catch is for errors
                // that escape it or the lookup of its name. Either way the code gets an entry and
                // the loop goes on to the next one.
                results[code] = G("get_index")(code, format);
            } catch (nb::python_error &e) {
                if (!rt::is_exception(e)) throw;
                log("error", rt::cat("Error fetching data for ", code, ": ", e.value()));
                results[code] = nb::none();
            }
        }
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error fetching list of indices: ", e.value()));
    }
    return results;
}

// ------------------------------------------------------------ private parsers

// Header texts of the constituents table, upper-cased, and their columns.
const std::pair<const char *, const char *> COLUMN_MAPPING[] = {
    {"CHANGE (%)", "%CHANGE"},       {"IDX WTG (%)", "IDX_WTG"},       {"IDX POINT", "IDX_POINT"},
    {"FREEFLOAT (M)", "FREE_FLOAT"}, {"MARKET CAP (M)", "MARKET_CAP"}, {"WEIGHT (%)", "IDX_WTG"},
    {"CONTRIBUTION", "IDX_POINT"},
};

// Numeric columns, in order, and the characters taken out before conversion.
// Thousands separators go everywhere; the percent sign where it is written.
const std::pair<const char *, const char *> NUMERIC_COLUMNS[] = {
    {"LDCP", R"([,\s])"},      {"CURRENT", R"([,\s])"},   {"CHANGE", R"([,\s])"},
    {"%CHANGE", R"([,%\s])"},  {"IDX_WTG", R"([,%\s])"},  {"IDX_POINT", R"([,\s])"},
    {"VOLUME", R"([,\s])"},    {"FREE_FLOAT", R"([,\s])"}, {"MARKET_CAP", R"([,\s])"},
};

// Reads the first table twice: pandas supplies the cells, and the soup rows supply the symbols. A
// returned frame has all the columns of NUMERIC_COLUMNS, and has SYMBOL as its index if the table
// had that header.
nb::object parse_basketmembers_html_private(nb::handle soup, nb::handle index_name) {
    try {
        nb::object pd = rt::import("pandas");
        nb::object StringIO = rt::import_from("io", "StringIO");
        nb::object tables = soup.attr("find_all")("table");
        if (!rt::truthy(tables)) {
            log("warning", "No tables found in index constituents HTML");
            return nb::none();
        }
        nb::object table = tables[nb::int_(0)];
        nb::object frames = pd.attr("read_html")(StringIO(rt::clamp_spans(nb::str(table))));
        if (rt::len(frames) == 0) {
            log("warning", "No data extracted from index constituents table");
            return nb::none();
        }
        nb::object df = frames[nb::int_(0)];
        if (rt::truthy(df.attr("empty"))) {
            log("warning", "Empty DataFrame extracted from index constituents table");
            return nb::none();
        }

        nb::dict mapping;
        // Only the header changes here. The "(M)" of "MARKET CAP (M)" goes with the rename, but
        // the values are not multiplied and stay in the unit of the page.
        for (auto &kv : COLUMN_MAPPING) mapping[kv.first] = nb::str(kv.second);
        nb::list cols;
        for (nb::handle c : df.attr("columns")) {
            // Trimming and upper-casing come first because the mapping keys are upper-case: "
            // Change (%) " becomes "CHANGE (%)" and then "%CHANGE". A header outside the mapping
            // keeps its upper-cased text. Labels must be strings: the integer labels of a table
            // without a header have no strip, and the error ends in None.
            nb::object label = c.attr("strip")().attr("upper")();
            cols.append(mapping.attr("get")(label, label));
        }
        df.attr("columns") = cols;

        nb::str sym("SYMBOL");
        if (rt::contains(df.attr("columns"), sym)) {
            nb::object parse_symbol_from_td = rt::import_from("tickora.core.tickerscan", "parse_symbol_from_td");
            nb::object rows = table.attr("find_all")("tr");
            nb::list clean_symbols;
            Py_ssize_t n = rt::len(rows);
            // Row 0 is taken as the header. A later row without a td still adds an empty string,
            // since leaving it out would move the symbols after it up by one row.
            for (Py_ssize_t i = 1; i < n; ++i) {
                nb::object first_td = rows[nb::int_(i)].attr("find")("td");
                if (first_td.is_none())
                    clean_symbols.append(nb::str(""));
                else
                    clean_symbols.append(parse_symbol_from_td(first_td)["symbol"]);
            }
            // The list is assigned by position, so it is used only when the counts agree: 4
            // symbols for 4 frame rows fit, while 5 for 4 would not line up and the cell texts are
            // used instead.
            if (rt::len(clean_symbols) > 0 && rt::len(clean_symbols) == rt::len(df)) {
                df[sym] = clean_symbols;
            } else {
                // Symbols from the cell texts: an empty cell is no symbol, and
                // only a tag set apart by white space is cut (a symbol's own
                // last letters stay).
                nb::object col = df[sym];
                // Missing cells must go before the conversion to text, which can turn them into
                // the word "nan" and so into a symbol.
                df = df[col.attr("notna")()];
                nb::object text = df[sym].attr("astype")(str_type());
                nb::object s = text.attr("str");
                // "OGDC XD" becomes "OGDC" and "ABC xd XR" becomes "ABC", while "OGDC" keeps its
                // DC because no white space stands before it.
                text = s.attr("replace")(R"((?:\s+(?:XD|XR|NC|DC))+\s*$)", "", "regex"_a = true, "case"_a = false);
                text = text.attr("str").attr("strip")().attr("str").attr("upper")();
                df = df.attr("copy")();
                df[sym] = text;
            }
            // A row without a symbol is not a constituent.
            nb::object ne = nb::steal(PyObject_RichCompare(df[sym].ptr(), nb::str("").ptr(), Py_NE));
            // A failed comparison returns null with the Python error set. Throwing python_error
            // picks that error up, so the catch below can log it.
            if (!ne.is_valid()) throw nb::python_error();
            df = df[ne];
            // Without a SYMBOL header this whole block is skipped and the frame keeps its row
            // numbers as index.
            df = df.attr("set_index")(sym);
        }

        // Numbers: separators out, then a text that does not read as a number
        // stays missing (no figure is made up).
        for (auto &kv : NUMERIC_COLUMNS) {
            nb::str name(kv.first);
            if (rt::contains(df.attr("columns"), name)) {
                nb::object text = df[name].attr("astype")(str_type());
                // "1,234.50" becomes 1234.5 and "1.25%" in IDX_WTG becomes 1.25. A percent sign in
                // a column whose pattern lacks it, such as VOLUME, makes the cell NaN.
                text = text.attr("str").attr("replace")(kv.second, "", "regex"_a = true);
                df[name] = pd.attr("to_numeric")(text, "errors"_a = "coerce");
            } else {
                // An absent column is added as NaN, so code that reads the frame can count on the
                // name being there.
                df[name] = nb::float_(std::numeric_limits<double>::quiet_NaN());
            }
        }

        log("info", rt::cat("Successfully parsed index constituents HTML for ", index_name, ": ",
                            (long) rt::len(df), " stocks"));
        return df;
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error parsing index constituents HTML: ", e.value()));
        return nb::none();
    }
}

// Builds the frame from the "data" entry as it arrived: unlike the HTML parser it converts no
// figures and drops no rows.
nb::object parse_basketmembers_data(nb::handle data, nb::handle index_name) {
    try {
        nb::str key("data");
        if (!rt::contains(data, key)) {
            log("warning", "No 'data' key found in index constituents response");
            return nb::none();
        }
        nb::object df = G("pd").attr("DataFrame")(data[key]);
        // Set before the check for missing columns, so INDEX_NAME is not reported as missing.
        df["INDEX_NAME"] = index_name;
        nb::list missing = rt::missing_columns(df, {"SYMBOL", "INDEX_NAME", "WEIGHT", "CONTRIBUTION"});
        if (rt::len(missing) > 0) {
            log("warning", rt::cat("Missing columns in index data: ", missing));
            // Has to run before set_index, which raises an error if there is no SYMBOL column.
            rt::add_none_columns(df, missing);
        }
        return df.attr("set_index")("SYMBOL");
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error parsing index constituents data: ", e.value()));
        return nb::none();
    }
}

}  // namespace

TICKORA_MODULE_INIT(indices, m) {
    m.doc() = "Constituents of the indices listed live on the portal.";
    rt::import_as(m, "pandas", "pd");
    rt::from_import(m, "typing", {"Optional", "Dict", "Any", "Union"});
    rt::setup_quiet_logger(m);
    rt::from_import(m, "tickora.core.fetchers", {"fetch_html", "fetch_json"});
    rt::from_import(m, "tickora.core.parsers", {"parse_basketmembers_html"});
    rt::from_import(m, "tickora.endpoints.constants", {"get_index_url"});
    rt::from_import(m, "tickora.core.utils", {"beautify_dataframe", "get_psx_gaugeboard_codes"});
    rt::from_import(m, "tickora.format.wireshape", {"to_json"});

    m.def("get_index", &get_index, "index_name"_a.none() = "KSE100", "format"_a.none() = "dataframe",
          nb::sig("def get_index(index_name: str = 'KSE100', format: str = 'dataframe') -> "
                  "Optional[Union[pd.DataFrame, Dict[str, Any]]]"),
          "Get index constituents data.\n\n"
          "Index must exist in current PSX snapshot; do not use hardcoded lists.\n\n"
          "Args:\n"
          "    index_name: Index code listed live, e.g. 'KSE100'\n"
          "    format: 'dataframe' or 'json'\n\n"
          "Returns:\n"
          "    DataFrame indexed by SYMBOL or JSON records; None if failed");
    m.def("get_all_indices", &get_all_indices, "format"_a.none() = "dataframe",
          nb::sig("def get_all_indices(format: str = 'dataframe') -> "
                  "Dict[str, Optional[Union[pd.DataFrame, Dict[str, Any]]]]"),
          "Get data for all PSX indices present in the live snapshot.\n\n"
          "Args:\n"
          "    format: 'dataframe' or 'json', passed to get_index for each code\n\n"
          "Returns:\n"
          "    Dictionary keyed by index code; None for an index that failed");
    // The none() marks let None through to the parser, where a None soup fails on find_all and is
    // logged, instead of being refused with a TypeError at the call.
    m.def("_parse_basketmembers_html", &parse_basketmembers_html_private, "soup"_a.none(), "index_name"_a.none(),
          nb::sig("def _parse_basketmembers_html(soup, index_name: str) -> Optional[pd.DataFrame]"),
          "Parse index constituents HTML data into DataFrame.\n\n"
          "Args:\n"
          "    soup: BeautifulSoup object of the HTML page\n"
          "    index_name: Index name\n\n"
          "Returns:\n"
          "    Parsed DataFrame or None if failed");
    m.def("_parse_basketmembers_data", &parse_basketmembers_data, "data"_a.none(), "index_name"_a.none(),
          nb::sig("def _parse_basketmembers_data(data: Dict[str, Any], index_name: str) -> "
                  "Optional[pd.DataFrame]"),
          "Parse index constituents JSON data into DataFrame.\n\n"
          "Args:\n"
          "    data: Raw JSON response data\n"
          "    index_name: Index name\n\n"
          "Returns:\n"
          "    Parsed DataFrame or None if failed");
}
