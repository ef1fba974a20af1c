// tickora.endpoints.flaggedroster: the portal's listings of the companies that
// do not comply with the exchange's regulations, cleaned and kept in the
// package's listings cache, and the views over both listings: the combined
// listing with each company's compliance status, the summary per status and
// the non-compliant companies by reason. Logs through the standard logging
// module.
#include "roster_shared.hpp"

#include <iterator>

// Serves one listing and three views built on it as Python functions, each answering a DataFrame
// or, for the json format, its converted records. Fetching and cleaning are left to the shared
// roster code, steered by the settings S, while the views are assembled here. The combined listing
// joins get_cleanroster's frame with get_flaggedroster's, the summary groups that combined frame,
// and the search by reason reads the flagged frame alone. The functions reach each other, the
// cache and pandas through module globals looked up at call time, so the module init must bind
// those names first. Python errors that count as exceptions end in None in the three views.
TICKORA_MODULE_STATE("tickora.endpoints.flaggedroster")

namespace {

// Portal spelling on the left, name given out on the right. An entry matters most where the
// general title-casing rule would give another name: "PAPER, BOARD & PACKAGING" becomes "Paper
// Board and Packaging" here, while the rule alone would keep the comma.
const roster::Pair SECTORS[] = {
    {"TEXTILE SPINNING", "Textile Spinning"},
    {"SYNTHETIC & RAYON", "Synthetic and Rayon"},
    {"PAPER, BOARD & PACKAGING", "Paper Board and Packaging"},
    {"INV. BANKS / INV. COS. / SECURITIES COS.", "Investment Banks and Securities"},
    {"AUTOMOBILE PARTS & ACCESSORIES", "Automobile Parts and Accessories"},
    {"INSURANCE", "Insurance"},
    {"JUTE", "Jute"},
    {"TEXTILE COMPOSITE", "Textile Composite"},
    {"CEMENT", "Cement"},
    {"MISCELLANEOUS", "Miscellaneous"},
    {"TEXTILE WEAVING", "Textile Weaving"},
    {"ENGINEERING", "Engineering"},
    {"CHEMICAL", "Chemical"},
    {"SUGAR & ALLIED INDUSTRIES", "Sugar and Allied Industries"},
    {"CLOSE - END MUTUAL FUND", "Close-End Mutual Fund"},
    {"GLASS & CERAMICS", "Glass and Ceramics"},
    {"VANASPATI & ALLIED INDUSTRIES", "Vanaspati and Allied Industries"},
    {"LEASING COMPANIES", "Leasing Companies"},
};

// Page header on the left, frame column on the right. The right-hand names are relied on
// elsewhere: get_non_compliant_by_reason reads NON_COMPLIANCE, and the combined listing adds a
// column of that same name to the compliant side so that the two line up.
const roster::Pair HEADERS[] = {
    {"Symbol", "SYMBOL"},
    {"Name", "NAME"},
    {"Sector", "SECTOR"},
    {"Non-Compliance of PSX Regulations", "NON_COMPLIANCE"},
    {"ClearingType", "CLEARING_TYPE"},
    {"Shares", "SHARES"},
    {"Free Float", "FREE_FLOAT"},
    {"Listed In", "LISTED_IN"},
};

// The cleaner and the tidying step the module binds at import, kept for the
// life of the process (as the module itself is). While the module globals are
// still these, a page's table is cleaned in one go, and not tidied again when
// tidying would give the same frame.
PyObject *own_cleaner = nullptr;
// Null until the module init fills it in, like the pointer above. Each holds its own reference, so
// the address cannot be reused by another object and comparing pointers stays meaningful.
PyObject *own_tidying = nullptr;

// The two pointers are passed by address because S is built before the module init assigns them;
// copying their values here would freeze them at null. The function names are plain strings and
// must match the names bound in the module init.
const roster::Settings S{tk_state,
                         "non-compliant listings",
                         SECTORS,
                         std::size(SECTORS),
                         HEADERS,
                         std::size(HEADERS),
                         true,
                         "https://dps.psx.com.pk/listings-table/main/dc",
                         "_clean_flaggedroster_data",
                         "get_cached_flaggedroster",
                         "set_cached_flaggedroster",
                         &own_cleaner,
                         &own_tidying};

// A format that is_json does not accept gets the frame itself: borrow adds a reference and copies
// nothing, so a change made by the receiver shows in each other holder of that frame.
nb::object as_format(nb::handle frame, nb::handle format) {
    return rt::is_json(format) ? G("to_json")(frame) : nb::borrow(frame);
}

std::string count(nb::handle df) { return std::to_string((long long) rt::len(df)); }

// Both listings are needed: when either is missing or empty the answer is None, since half a
// listing would pass for a complete one and could be cached as such.
nb::object get_all_listings_combined(nb::handle format) {
    try {
        log("info", "Fetching combined listings data (Compliant + Non-Compliant)");
        nb::object cached = G("get_cached_combined_listings")();
        // Compared with None rather than tested for truth, because pandas raises ValueError when a
        // DataFrame is used as a condition.
        if (!cached.is_none()) {
            log("info", "Using cached combined listings data");
            return as_format(cached, format);
        }
        // Imported at call time and only after a cache miss, so loading this module does not need
        // cleanroster. A failed import is handled by the catch below like any other Python error.
        nb::object get_cleanroster = rt::import_from("tickora.endpoints.cleanroster", "get_cleanroster");
        nb::object compliant = get_cleanroster("dataframe");
        if (rt::none_or_empty(compliant)) {
            log("error", "Failed to get compliant listings data");
            return nb::none();
        }
        // Asks for a frame whatever format the caller wants, as the join below works on columns.
        // The caller's format is applied only at the end.
        nb::object flagged = G("get_flaggedroster")("dataframe");
        if (rt::none_or_empty(flagged)) {
            log("error", "Failed to get non-compliant listings data");
            return nb::none();
        }

        // Working copies: the frames handed to us stay as they are.
        nb::object c = compliant.attr("copy")();
        nb::object n = flagged.attr("copy")();
        // A single value assigned to a column fills every row. The flagged side is not given its
        // status here, because cleaning adds 'Non-Compliant' to it.
        c["COMPLIANCE_STATUS"] = "Compliant";
        c["NON_COMPLIANCE"] = nb::none();
        // Every column on both sides, None where a side lacks it; the compliant
        // side's order first.
        nb::list labels;
        // With columns A, B on the compliant side and B, C on the other, labels becomes A, B, C:
        // the first loop gives A and B, the second skips B and adds C.
        for (nb::handle side : {nb::handle(c), nb::handle(n)})
            for (nb::handle label : side.attr("columns"))
                if (!rt::contains(labels, label)) labels.append(label);
        // New columns go to the end of each frame. In the same example the compliant side becomes
        // A, B, C, but the other side becomes B, C, A.
        for (nb::handle label : labels) {
            if (!rt::contains(c.attr("columns"), label)) c[label] = nb::none();
            if (!rt::contains(n.attr("columns"), label)) n[label] = nb::none();
        }
        // Selecting by the compliant side's columns puts the other side in the same order, B, C, A
        // becoming A, B, C. It must follow the filling loop, as selecting a column that is not
        // there raises KeyError.
        n = n[c.attr("columns")];

        nb::object pd = G("pd");
        // Keeping the index preserves the symbols as row labels; renumbering would lose them. Rows
        // are stacked without removing duplicates, so a symbol in both listings has two rows.
        nb::object df = pd.attr("concat")(nb::make_tuple(c, n), "ignore_index"_a = false);
        // A stable sort keeps rows of equal symbol in the order they were joined, so a symbol in
        // both listings shows its compliant row first.
        df = df.attr("sort_index")("kind"_a = "stable");
        // Tidied before it is stored, so a cache hit can be answered without tidying again.
        df = G("beautify_dataframe")(df);
        // Built from a listing whose cleaning stopped part-way (its warning
        // already logged), the combined listing is answered but not kept: the
        // next call reads the pages again rather than serving the gaps.
        if (roster::cleaned_in_full(compliant, false) && roster::cleaned_in_full(flagged, true))
            G("set_cached_combined_listings")(df);
        log("info", "Successfully created combined listings: " + count(df) + " companies");
        log("info", "  Compliant: " + count(compliant) + " companies");
        log("info", "  Non-Compliant: " + count(flagged) + " companies");
        // Converted after the cache call, so the cache receives a frame even when the first caller
        // asked for json.
        return as_format(df, format);
    } catch (nb::python_error &e) {
        // Errors outside the ordinary exceptions travel on to the caller. The rest become None, so
        // a caller cannot tell a failure from missing data by the return value.
        if (!rt::is_exception(e)) throw;
        return nb::none();
    }
}

// Nothing is cached for the summary itself: it is computed on each call, and the saving comes from
// the combined listing's own cache.
nb::object get_compliance_summary(nb::handle format) {
    try {
        log("info", "Creating compliance summary");
        nb::object df = G("get_all_listings_combined")("dataframe");
        if (rt::none_or_empty(df)) {
            log("error", "Failed to get combined listings data");
            return nb::none();
        }
        nb::object out = roster::summary(df, "COMPLIANCE_STATUS");
        log("info", "Created compliance summary for " + count(out) + " compliance statuses");
        return as_format(out, format);
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        return nb::none();
    }
}

// Matching is by substring, so '5.11.1' finds '5.11.1.(a)' and would also find '5.11.12'. Only the
// flagged listing is read, so this works even when the compliant one cannot be had.
nb::object get_non_compliant_by_reason(nb::handle reason, nb::handle format) {
    try {
        log("info", rt::cat("Getting non-compliant companies by reason: ", reason));
        nb::object df = G("get_flaggedroster")("dataframe");
        if (rt::none_or_empty(df)) {
            log("error", "Failed to get non-compliant listings data");
            return nb::none();
        }
        // The reason is literal text, matched in any case: the portal's own
        // codes, parentheses and commas included, match themselves.
        nb::object mask = df["NON_COMPLIANCE"].attr("str").attr("contains")(reason, "case"_a = false,
                                                                          "regex"_a = false, "na"_a = false);
        // The mask has to be purely boolean for loc. Counting a missing reason as no match ensures
        // that and leaves such rows out.
        nb::object view = df.attr("loc")[mask];
        // No match is answered with None rather than an empty frame, so callers need a None check
        // before using the result.
        if (rt::len(view) == 0) return nb::none();
        log("info", rt::cat("Found ", count(view), " non-compliant companies for reason: ", reason));
        return as_format(view, format);
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        return nb::none();
    }
}

}  // namespace

// Order matters: the imports and the cleaner's definition come before the two pointers are
// recorded, since reading an attribute not yet bound would fail the import of the module.
TICKORA_MODULE_INIT(flaggedroster, m) {
    m.doc() =
        "Non-compliant listings endpoint.\n\n"
        "The exchange's table of the companies that do not comply with its regulations,\n"
        "cleaned and kept in the package's listings cache; the combined listing of both\n"
        "tables, the summary per compliance status and the companies by reason.";

    rt::import_as(m, "pandas", "pd");
    rt::from_import(m, "typing", {"Optional", "Dict", "Any", "Union", "List"});
    rt::from_import(m, "bs4", {"BeautifulSoup"});
    rt::import_as(m, "re", "re");
    rt::from_import(m, "tickora.core.utils", {"beautify_dataframe"});
    rt::from_import(m, "tickora.format.wireshape", {"to_json"});
    // The first two names are also written as strings in S; renaming one means changing both
    // places.
    rt::from_import(m, "tickora.core.cache",
                    {"get_cached_flaggedroster", "set_cached_flaggedroster", "get_cached_combined_listings",
                     "set_cached_combined_listings"});
    rt::from_import(m, "tickora.core.fetchers", {"fetch_html"});
    rt::import_as(m, "logging", "logging");
    // Named after the module, so levels and handlers set on a parent dotted name apply to it.
    rt::set(m, "logger", rt::import("logging").attr("getLogger")(m.attr("__name__")));

    // Marking the argument with none() lets an explicit None reach the C++ code instead of being
    // refused as a TypeError.
    m.def("get_flaggedroster", [](nb::handle format) { return roster::fetch(S, format); },
          "format"_a.none() = "dataframe",
          nb::sig("def get_flaggedroster(format: str = 'dataframe') -> Optional[Union[pd.DataFrame, Dict[str, Any]]]"),
          "Get non-compliant listings data from PSX.\n\n"
          "The cleaned frame is kept in the package's listings cache; later calls are served\n"
          "from there until it lapses. A frame whose cleaning stopped part-way is returned\n"
          "but not kept.\n\n"
          "Args:\n"
          "    format: 'dataframe' (default) or 'json' for a list of records.\n\n"
          "Returns:\n"
          "    DataFrame with non-compliant listings data or JSON dict, None if failed.\n"
          "    Indexed by SYMBOL, with NAME, SECTOR, NON_COMPLIANCE, CLEARING_TYPE, SHARES,\n"
          "    FREE_FLOAT, LISTED_IN, INDEX_MEMBERSHIPS, FREE_FLOAT_PERCENTAGE,\n"
          "    MARKET_CAP_CATEGORY and COMPLIANCE_STATUS ('Non-Compliant').\n\n"
          "Example:\n"
          "    >>> df = tickora.get_flaggedroster()\n"
          "    >>> df['NON_COMPLIANCE'].head()");
    m.def("_clean_flaggedroster_data", [](nb::handle df) { return roster::clean(S, df); }, "df"_a.none(),
          nb::sig("def _clean_flaggedroster_data(df: pd.DataFrame) -> pd.DataFrame"),
          "Clean and normalize non-compliant listings data.\n\n"
          "As the compliant listings are cleaned, with NON_COMPLIANCE kept as written and\n"
          "COMPLIANCE_STATUS 'Non-Compliant' added. A step that fails is logged as a warning\n"
          "and the frame reached before it is returned. The given frame is not changed.\n\n"
          "Args:\n"
          "    df: Raw listings frame, one column per header of the page.\n\n"
          "Returns:\n"
          "    The cleaned frame.");
    // The pointer is borrowed, and after this statement it relies on the module's own reference,
    // so the count is raised at once, before anything can rebind the name.
    own_cleaner = m.attr("_clean_flaggedroster_data").ptr();
    Py_INCREF(own_cleaner);
    own_tidying = m.attr("beautify_dataframe").ptr();
    Py_INCREF(own_tidying);
    // S is passed because it carries the sector table; a pair added to SECTORS needs no change
    // here.
    m.def("_normalize_sector_name", [](nb::handle sector) { return roster::normalize_sector_name(S, sector); },
          "sector"_a.none(), nb::sig("def _normalize_sector_name(sector: str) -> str"),
          "Normalize sector names to proper case.\n\n"
          "Known portal sector texts map to their names; other text is title-cased with ' & '\n"
          "written ' and ' and white space runs joined; an empty or missing sector is 'Unknown'.");
    // The order is fixed, not that of the text: "KSE30, ALLSHR" gives ALLSHR, then KSE30.
    m.def("_parse_index_memberships", [](nb::handle v) { return roster::parse_index_memberships(S, v); },
          "listed_in"_a.none(), nb::sig("def _parse_index_memberships(listed_in: str) -> List[str]"),
          "Parse index memberships from Listed In field.\n\n"
          "Returns the index codes found in the text, in the order ALLSHR, KSE100, KSE100PR,\n"
          "KMIALLSHR, MII30, KSE30, KMI30 (a new list; empty for an empty or missing text).");
    // Works from the share count alone, with no price involved. The limits are inclusive: exactly
    // 100,000,000 shares is 'Mid Cap', one fewer is 'Small Cap'.
    m.def("_categorize_market_cap", [](nb::handle v) { return roster::categorize_market_cap(S, v); },
          "shares"_a.none(), nb::sig("def _categorize_market_cap(shares: int) -> str"),
          "Categorize market cap based on shares outstanding.\n\n"
          "1B shares or more 'Large Cap', 100M 'Mid Cap', 10M 'Small Cap', fewer 'Micro Cap';\n"
          "a missing count 'Unknown'.");
    m.def("get_all_listings_combined", &get_all_listings_combined, "format"_a.none() = "dataframe",
          nb::sig("def get_all_listings_combined(format: str = 'dataframe') -> "
                  "Optional[Union[pd.DataFrame, Dict[str, Any]]]"),
          "Get combined listings data from both compliant and non-compliant sources.\n"
          "This provides complete coverage of all PSX listed companies.\n\n"
          "The combined frame is kept in the package's listings cache, unless a listing it\n"
          "was built from was cleaned only part-way: that one is returned but not kept.\n\n"
          "Args:\n"
          "    format: 'dataframe' (default) or 'json'.\n\n"
          "Returns:\n"
          "    Every listing indexed by SYMBOL (sorted), with COMPLIANCE_STATUS ('Compliant' or\n"
          "    'Non-Compliant') and NON_COMPLIANCE (None for compliant companies), or None.\n\n"
          "Example:\n"
          "    >>> df = tickora.get_all_listings_combined()\n"
          "    >>> df['COMPLIANCE_STATUS'].value_counts()");
    m.def("get_compliance_summary", &get_compliance_summary, "format"_a.none() = "dataframe",
          nb::sig("def get_compliance_summary(format: str = 'dataframe') -> "
                  "Optional[Union[pd.DataFrame, Dict[str, Any]]]"),
          "Get compliance summary statistics.\n\n"
          "Args:\n"
          "    format: 'dataframe' (default) or 'json'.\n\n"
          "Returns:\n"
          "    One row per compliance status (index COMPLIANCE_STATUS) with COMPANIES_COUNT,\n"
          "    TOTAL_SHARES, AVG_SHARES, TOTAL_FREE_FLOAT, AVG_FREE_FLOAT, AVG_FREE_FLOAT_PCT\n"
          "    and MARKET_CAP_DISTRIBUTION, or None.");
    // The reason has no default, so a call without it raises TypeError before any listing is
    // fetched.
    m.def("get_non_compliant_by_reason", &get_non_compliant_by_reason, "reason"_a.none(),
          "format"_a.none() = "dataframe",
          nb::sig("def get_non_compliant_by_reason(reason: str, format: str = 'dataframe') -> "
                  "Optional[Union[pd.DataFrame, Dict[str, Any]]]"),
          "Get non-compliant companies by specific compliance reason.\n\n"
          "Args:\n"
          "    reason: Text looked for in NON_COMPLIANCE, literally and in any case\n"
          "        (such as '5.11.1.(a)').\n"
          "    format: 'dataframe' (default) or 'json'.\n\n"
          "Returns:\n"
          "    The non-compliant listings whose reason holds the text, or None.\n\n"
          "Example:\n"
          "    >>> tickora.get_non_compliant_by_reason('5.11.1')");
}
