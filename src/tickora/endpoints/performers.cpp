// tickora.endpoints.performers: the day's top performers (most active, top
// advancers, top decliners) from the portal's performers page.
#include "rt.hpp"

// Gets the day's leading stocks in one of three categories and gives them to Python as a DataFrame
// or JSON. get_performers checks the category, fetches the page and picks that category's frame
// from the bound parser's result; the three named shortcuts all go through it. The two underscore
// parsers work apart from this path on a soup or a decoded response. The category arrays are
// shared by the checks, the result keys and the table positions. Module init must bind the helpers
// and store own_parser before the first call.
TICKORA_MODULE_STATE("tickora.endpoints.performers")

namespace {

// The page parser the module binds at import, kept for the life of the process
// (as the module itself is). While the module global is still this one, only
// the asked category's frame is built.
PyObject *own_parser = nullptr;

// The order carries meaning twice: the index pairs a category with its entry in RESULT_KEYS, and
// it is also the position of the category's table in _parse_performers_html. With "decliners" at
// 2, its key is "top_decliners" and its table is the third on the page. Reordering one array alone
// would return another category's rows.
const char *const CATEGORIES[3] = {"active", "advancers", "decliners"};
const char *const RESULT_KEYS[3] = {"top_active", "top_advancers", "top_decliners"};

// Builds a new Python list for each call; it serves both for the membership test and for the text
// of the error message.
nb::list valid_categories() {
    nb::list l;
    for (const char *c : CATEGORIES) l.append(nb::str(c));
    return l;
}

// The category is compared as it stands, so "Active" is refused while "active" passes, and a
// refused category causes no fetch. A page without rows for the category gives None, not an empty
// frame.
nb::object get_performers(nb::object category, nb::object format) {
    try {
        nb::list valid = valid_categories();
        if (!rt::contains(valid, category)) {
            // Only a category outside the list is reported as invalid; every
            // other failure below takes the general message.
            log("error", rt::cat("Invalid category ", category, ": Invalid category: ", category,
                                 ". Use one of: ", valid));
            return nb::none();
        }
        log("info", rt::cat("Fetching top performers data for category: ", category));
        nb::object html = G("fetch_html")(G("PERFORMERS_URL"), "timeout"_a = 30.0, "ttl"_a = 30);
        nb::dict category_map;
        for (int i = 0; i < 3; ++i) category_map[CATEGORIES[i]] = nb::str(RESULT_KEYS[i]);
        nb::object key = category_map.attr("get")(category, "top_active");
        // The short way applies only while the module still holds the parser bound at import. If
        // that name has been replaced, the replacement is called with the HTML alone, and its
        // result must offer get() with the "top_..." keys, as a dictionary does.
        nb::object data = is_own("parse_performers_html", own_parser)
                              ? G("_parse_performers_html_only")(html, key)
                              : G("parse_performers_html")(html);
        nb::object empty = G("pd").attr("DataFrame")();
        // The empty frame stands in for an absent key, so a missing category and one without rows
        // both end in the warning below.
        nb::object frame = data.attr("get")(key, empty);
        if (rt::none_or_empty(frame)) {
            log("warning", rt::cat("No performers data parsed for category ", category));
            return nb::none();
        }
        nb::object df = G("beautify_dataframe")(frame);
        log("info", rt::cat("Successfully fetched performers data for ", category, ": ", (long) rt::len(df),
                            " stocks"));
        if (rt::is_json(format)) return G("to_json")(df);
        return df;
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error fetching performers data for ", category, ": ", e.value()));
        return nb::none();
    }
}

// Goes through the module's get_performers name, so the shortcuts share its checks, logging and
// None results.
nb::object shortcut(const char *category, nb::object format) {
    return G("get_performers")(nb::str(category), format);
}

// ---------------------------------------------------------------- private parsers

bool holds_no_change(const std::string &t) {
    // Expects text already stripped by the caller. A lone "-" is not listed here: it goes on to
    // the two patterns, matches neither and so leaves the zeros in place.
    if (t.empty()) return true;
    std::string l;
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // the bytes of non-ASCII text can be where char is signed.
    for (char c : t) l.push_back((char) std::tolower((unsigned char) c));
    return l == "nan" || l == "none" || l == "n/a";
}

// Text of a column with separators, per-cent signs and blanks removed, read
// as numbers ("-" and other text become NaN). Volumes may also be written
// with blanks between digit groups ("5 233 000").
nb::object numeric(nb::object pd, nb::object col, bool drop_percent, bool drop_blanks = false) {
    // The replacements are literal, not regex. "1,234.5%" gives 1234.5 with drop_percent and NaN
    // without it; "5 233 000" gives 5233000 only with drop_blanks, because strip() removes blanks
    // at the ends alone.
    nb::object s = col.attr("astype")(nb::str("str")).attr("str").attr("replace")(",", "", "regex"_a = false);
    if (drop_percent) s = s.attr("str").attr("replace")("%", "", "regex"_a = false);
    if (drop_blanks) s = s.attr("str").attr("replace")(" ", "", "regex"_a = false);
    s = s.attr("str").attr("strip")();
    return pd.attr("to_numeric")(s, "errors"_a = "coerce");
}

// Works in a fixed order: pick the table, split the change cell, index by symbol, drop unusable
// rows, then convert the required columns. Later steps rely on the earlier ones, as noted at each.
nb::object parse_performers_html_private(nb::object soup, nb::object category) {
    try {
        nb::object pd = rt::import("pandas");
        nb::object StringIO = rt::import_from("io", "StringIO");
        nb::object re = rt::import("re");
        nb::list tables = nb::list(soup.attr("find_all")("table"));
        if (rt::len(tables) == 0) {
            log("warning", "No tables found in performers HTML");
            return nb::none();
        }
        nb::dict table_mapping;
        for (int i = 0; i < 3; ++i) table_mapping[CATEGORIES[i]] = nb::int_(i);
        if (!rt::contains(table_mapping, category)) {
            // Another category's table would be read in its place.
            log("warning", rt::cat("Unknown performers category ", category));
            return nb::none();
        }
        nb::object table_index = table_mapping[category];
        // The page may hold fewer tables than there are categories: with two tables "active" (0)
        // and "advancers" (1) can be read, while "decliners" (2) gives None.
        if (nb::cast<long>(table_index) >= (long) rt::len(tables)) {
            log("warning", rt::cat("Table index ", table_index, " not found for category ", category));
            return nb::none();
        }
        nb::object frames = pd.attr("read_html")(StringIO(rt::clamp_spans(rt::pystr(rt::str(tables[nb::cast<Py_ssize_t>(table_index)])))));
        if (rt::len(frames) == 0) {
            log("warning", "No data extracted from performers table");
            return nb::none();
        }
        nb::object df = frames[0];
        if (rt::truthy(df.attr("empty"))) {
            log("warning", "Empty DataFrame extracted from performers table");
            return nb::none();
        }
        nb::list names;
        // Later lookups use upper-case names, so "Price " has to become "PRICE" here. A label that
        // is not a string has no strip, and the error ends in None.
        for (nb::handle c : df.attr("columns")) names.append(c.attr("strip")().attr("upper")());
        df.attr("columns") = names;
        nb::object cols = df.attr("columns");
        if (rt::contains(cols, nb::str("CHANGE"))) {
            bool own_pct = rt::contains(cols, nb::str("%CHANGE"));
            // The cell text is put aside first, because the next line overwrites CHANGE with
            // zeros. A cell that cannot be read therefore ends as 0.0, not as NaN.
            df["CHANGE_ORIG"] = df["CHANGE"].attr("astype")(nb::str("str"));
            df["CHANGE"] = 0.0;
            // A table that brings its own %CHANGE keeps it; the figure in
            // parentheses of the change cell fills it otherwise.
            if (!own_pct) df["%CHANGE"] = 0.0;
            else df["%CHANGE"] = df["%CHANGE"].attr("astype")(nb::str("object"));
            // Thousands separators are allowed inside both figures.
            nb::str change_pattern("^([+-]?\\d[\\d,]*\\.?\\d*)");
            // For "1,234.50 (+2.10%)" the first pattern takes "1,234.50" from the start of the
            // cell and this one takes "+2.10" from the parentheses. The commas are removed before
            // conversion, which gives 1234.5 and 2.1.
            nb::str percent_pattern("\\(([+-]?\\d[\\d,]*\\.?\\d*)%\\)");
            // The writes go by row label, which works cell by cell because the frame still has the
            // unique row numbers from read_html. Setting SYMBOL as index before this loop could
            // make one write hit several rows with the same symbol.
            nb::object loc = df.attr("loc");
            for (nb::handle item : df["CHANGE_ORIG"].attr("items")()) {
                nb::object idx = item[0];
                // Declared outside the try so that the warning in the catch can still show the
                // text.
                std::string text;
                try {
                    text = rt::str(rt::pystr(rt::str(item[1])).attr("strip")());
                    if (holds_no_change(text)) continue;
                    nb::str t = rt::pystr(text);
                    nb::object m = re.attr("search")(change_pattern, t);
                    if (!m.is_none())
                        loc[nb::make_tuple(idx, "CHANGE")] =
                            nb::float_(m.attr("group")(1).attr("replace")(",", ""));
                    m = re.attr("search")(percent_pattern, t);
                    if (!m.is_none())
                        loc[nb::make_tuple(idx, "%CHANGE")] =
                            nb::float_(m.attr("group")(1).attr("replace")(",", ""));
                } catch (nb::python_error &e) {
                    // One unreadable cell costs a warning and not the table: the loop goes on with
                    // the next row.
                    if (!rt::is_exception(e)) throw;
                    log("warning", rt::cat("Error parsing change value '", text, "': ", e.value()));
                }
            }
            df = df.attr("drop")("columns"_a = "CHANGE_ORIG");
        }
        // Read again because %CHANGE may have been added since cols was taken; the older list
        // would not show it.
        cols = df.attr("columns");
        // Strips the percent sign here, so the later pass over %CHANGE can do without
        // drop_percent. Text that is no number becomes NaN now and 0.0 in that later pass.
        if (rt::contains(cols, nb::str("%CHANGE"))) df["%CHANGE"] = numeric(pd, df["%CHANGE"], true);
        if (rt::contains(cols, nb::str("SYMBOL"))) df = df.attr("set_index")("SYMBOL");
        // The filter has its own try: df is replaced only in its last step, so an error on the way
        // leaves all rows in and parsing goes on.
        try {
            nb::object labels = df.attr("index").attr("astype")(nb::str("str")).attr("str").attr("strip")()
                                    .attr("str").attr("upper")();
            nb::list bad;
            for (const char *b : {"XD", "EX", "XR", "XRD", "EXD", "NC"}) bad.append(nb::str(b));
            // Compares whole labels, so a row whose symbol is just "XD" is flagged while "OGDC XD"
            // is not.
            nb::object flagged = labels.attr("isin")(bad);
            // This must run before PRICE is converted. An empty price cell is already NaN and its
            // row is dropped, while "-" is still text, so that row stays and gets a NaN price
            // further down. Without a PRICE column all rows are flagged and the result has none.
            nb::object missing_price = rt::has_column(df, "PRICE")
                                           ? df["PRICE"].attr("isna")().attr("to_numpy")()
                                           : rt::import("numpy").attr("ones")(rt::len(df), "dtype"_a = "bool");
            flagged = flagged.attr("__or__")(missing_price);
            // The mask is inverted because it marks the rows to drop; if nothing is flagged the
            // frame is left as it is.
            if (rt::truthy(flagged.attr("any")())) df = df.attr("loc")[flagged.attr("__invert__")()];
        } catch (nb::python_error &e) {
            if (!rt::is_exception(e)) throw;
        }
        // These columns exist in each frame that is returned, whatever the page had. In CHANGE,
        // %CHANGE and VOLUME a zero can therefore also mean that the figure was absent or
        // unreadable.
        const char *required[4] = {"PRICE", "CHANGE", "%CHANGE", "VOLUME"};
        for (const char *col : required) {
            nb::str name(col);
            bool is_volume = std::string(col) == "VOLUME";
            bool is_price = std::string(col) == "PRICE";
            if (!rt::contains(df.attr("columns"), name)) {
                if (is_volume) df[name] = 0;
                else df[name] = 0.0;
            } else if (is_price) {
                // A price the page does not know ("-") stays missing.
                df[name] = numeric(pd, df[name], false);
            } else {
                // VOLUME is filled with an integer zero, the two change columns with 0.0. Blanks
                // are removed for VOLUME only, so "5 233 000" becomes 5233000 there, while "1 5"
                // in CHANGE becomes NaN and then 0.0.
                nb::object fill = is_volume ? nb::object(nb::int_(0)) : nb::object(nb::float_(0.0));
                df[name] = numeric(pd, df[name], false, is_volume).attr("fillna")(fill);
            }
        }
        log("info", rt::cat("Successfully parsed performers HTML for ", category, ": ", (long) rt::len(df),
                            " stocks"));
        return df;
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error parsing performers HTML: ", e.value()));
        return nb::none();
    }
}

// Accepts two shapes under "data": a dictionary with one entry per category, or rows that already
// belong to the category asked for. Figures are taken over unconverted, and an absent %CHANGE is
// not reported.
nb::object parse_performers_data(nb::object data, nb::object category) {
    try {
        nb::str data_key("data");
        if (!rt::contains(data, data_key)) {
            log("warning", "No 'data' key found in performers response");
            return nb::none();
        }
        if (!rt::contains(valid_categories(), category)) {
            log("warning", rt::cat("Unknown performers category ", category));
            return nb::none();
        }
        nb::object performers_data = data[data_key];
        nb::object part = performers_data;
        nb::object dict_t = nb::borrow(reinterpret_cast<PyObject *>(&PyDict_Type));
        // Only a dict or a subclass of it is split by category. Another value, such as a list of
        // records, goes to DataFrame whole, and all its rows are labelled with the category asked
        // for.
        if (rt::isinstance(performers_data, dict_t)) {
            if (!rt::contains(performers_data, category)) {
                // The whole mapping would mix the other categories' rows in.
                log("warning", rt::cat("No performers data for category ", category, " in performers response"));
                return nb::none();
            }
            part = performers_data[category];
        }
        nb::object df = G("pd").attr("DataFrame")(part);
        nb::list missing = rt::missing_columns(df, {"SYMBOL", "PRICE", "CHANGE", "VOLUME"});
        if (rt::len(missing) > 0) {
            log("warning", rt::cat("Missing columns in performers data: ", missing));
            // Must come before set_index, which needs a SYMBOL column; rows without one get the
            // filler value as their index.
            rt::add_none_columns(df, missing);
        }
        df["CATEGORY"] = category;
        return df.attr("set_index")("SYMBOL");
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error parsing performers data: ", e.value()));
        return nb::none();
    }
}

const char *PERFORMERS_DOC =
    "Get top performers data.\n"
    "\n"
    "Args:\n"
    "    category: One of 'active' (most active), 'advancers' (top gainers) or\n"
    "        'decliners' (top losers).\n"
    "    format: 'dataframe' (default) or 'json'.\n"
    "\n"
    "Returns:\n"
    "    DataFrame indexed by SYMBOL, its JSON dict (list of records), or None on failure.\n"
    "\n"
    "Columns:\n"
    "    SYMBOL (index): listed symbol, such as \"OGDC\"\n"
    "    PRICE: current price\n"
    "    CHANGE: price change\n"
    "    %CHANGE: percentage change\n"
    "    VOLUME: traded volume\n"
    "\n"
    "    Note: CHANGE and %CHANGE may be 0 or missing for some entries.\n"
    "\n"
    "Example:\n"
    "    >>> df = get_performers(\"advancers\")\n"
    "    >>> print(df.head())\n";

}  // namespace

TICKORA_MODULE_INIT(performers, m) {
    m.doc() = "Top performers of the trading day: most active symbols, top advancers and top decliners.";
    rt::import_as(m, "pandas", "pd");
    rt::from_import(m, "typing", {"Optional", "Dict", "Any", "Union"});
    rt::bind_logger(m);
    rt::from_import(m, "tickora.core.fetchers", {"fetch_html", "fetch_json"});
    rt::from_import(m, "tickora.core.parsers",
                    {"parse_performers_html", "parse_performers_json", "_parse_performers_html_only"});
    // Has to follow the import above, which binds the name. ptr() gives only a borrowed pointer,
    // so the next line takes a reference of its own: without it, rebinding the name could free the
    // parser, and a new object at the same address could pass for it.
    own_parser = m.attr("parse_performers_html").ptr();
    Py_INCREF(own_parser);
    rt::from_import(m, "tickora.endpoints.constants", {"PERFORMERS_URL"});
    rt::from_import(m, "tickora.core.utils", {"beautify_dataframe"});
    rt::from_import(m, "tickora.format.wireshape", {"to_json"});

    m.def("get_performers", &get_performers, "category"_a.none() = "active", "format"_a.none() = "dataframe",
          nb::sig("def get_performers(category: str = 'active', format: str = 'dataframe') -> "
                  "Optional[Union[pd.DataFrame, Dict[str, Any]]]"),
          PERFORMERS_DOC);
    // A lambda fixes the category, so Python callers can pass the format only. The words differ on
    // the two sides: gainers are "advancers" here and losers are "decliners".
    m.def("get_top_gainers", [](nb::object format) { return shortcut("advancers", format); },
          "format"_a.none() = "dataframe",
          nb::sig("def get_top_gainers(format: str = 'dataframe') -> Optional[Union[pd.DataFrame, Dict[str, Any]]]"),
          "Get top gainers (advancers) data.\n\nSame as get_performers('advancers', format).");
    m.def("get_top_losers", [](nb::object format) { return shortcut("decliners", format); },
          "format"_a.none() = "dataframe",
          nb::sig("def get_top_losers(format: str = 'dataframe') -> Optional[Union[pd.DataFrame, Dict[str, Any]]]"),
          "Get top losers (decliners) data.\n\nSame as get_performers('decliners', format).");
    m.def("get_most_active", [](nb::object format) { return shortcut("active", format); },
          "format"_a.none() = "dataframe",
          nb::sig("def get_most_active(format: str = 'dataframe') -> Optional[Union[pd.DataFrame, Dict[str, Any]]]"),
          "Get most active stocks data.\n\nSame as get_performers('active', format).");
    m.def("_parse_performers_html", &parse_performers_html_private, "soup"_a.none(), "category"_a.none(),
          nb::sig("def _parse_performers_html(soup, category: str) -> Optional[pd.DataFrame]"),
          "Parse performers HTML data into DataFrame.\n"
          "\n"
          "Args:\n"
          "    soup: BeautifulSoup object of the HTML page\n"
          "    category: Performance category ('active', 'advancers' or 'decliners')\n"
          "\n"
          "Returns:\n"
          "    Parsed DataFrame or None if failed\n"
          "\n"
          "Note: the performers table has CHANGE in the combined format \"-0.46 (-7.57%)\";\n"
          "it is parsed into separate CHANGE and %CHANGE columns.");
    // Both arguments may be None. A None category is not in the valid list and gives a logged None
    // result.
    m.def("_parse_performers_data", &parse_performers_data, "data"_a.none(), "category"_a.none(),
          nb::sig("def _parse_performers_data(data: Dict[str, Any], category: str) -> Optional[pd.DataFrame]"),
          "Parse performers JSON data into DataFrame.\n"
          "\n"
          "Args:\n"
          "    data: Raw JSON response data\n"
          "    category: Performance category\n"
          "\n"
          "Returns:\n"
          "    Parsed DataFrame or None if failed");
}
