// tickora.endpoints.cleanroster: the portal's listings of the companies that
// comply with the exchange's regulations, cleaned and classified, kept in the
// package's listings cache, and the views over them: by sector, by index
// (falling back on the index's live constituents), large caps and a summary
// per sector.
#include "roster_shared.hpp"

#include <iterator>

// Binds Python functions that fetch one listings page through the shared roster helpers and then
// filter or summarise the resulting frame. The settings object S tells those helpers which page,
// header names, sector names and cache functions to use. Each view first obtains the whole frame
// from get_cleanroster as a dataframe, picks rows by a mask or groups them, and converts to JSON
// last. Nothing to show, or an ordinary Python error on the way, comes back as None. The module
// init has to bind the imports and functions under the names that S and the views use, and records
// the cleaner and tidying objects once they exist.
TICKORA_MODULE_STATE("tickora.endpoints.cleanroster")

namespace {

// Left is the portal's text, right the name stored in SECTOR. The keys are all upper case, which
// is why get_symbols_by_sector upper-cases its argument before normalising it: 'cement' becomes
// 'CEMENT' and maps to 'Cement'. The table's length is taken with std::size, so a row can be added
// without changing a count.
const roster::Pair SECTORS[] = {
    {"INV. BANKS / INV. COS. / SECURITIES COS.", "Investment Banks and Securities"},
    {"SUGAR & ALLIED INDUSTRIES", "Sugar and Allied Industries"},
    {"TEXTILE SPINNING", "Textile Spinning"},
    {"COMMERCIAL BANKS", "Commercial Banks"},
    {"PHARMACEUTICALS", "Pharmaceuticals"},
    {"CEMENT", "Cement"},
    {"OIL & GAS EXPLORATION", "Oil and Gas Exploration"},
    {"OIL & GAS MARKETING", "Oil and Gas Marketing"},
    {"OIL & GAS REFINERIES", "Oil and Gas Refineries"},
    {"TEXTILE COMPOSITE", "Textile Composite"},
    {"TEXTILE WEAVING", "Textile Weaving"},
    {"TEXTILE FINISHING", "Textile Finishing"},
    {"ENGINEERING", "Engineering"},
    {"CHEMICAL", "Chemical"},
    {"FERTILIZER", "Fertilizer"},
    {"POWER GENERATION & DISTRIBUTION", "Power Generation and Distribution"},
    {"TELECOMMUNICATIONS", "Telecommunications"},
    {"AUTOMOBILE ASSEMBLER", "Automobile Assembler"},
    {"AUTOMOBILE PARTS & ACCESSORIES", "Automobile Parts and Accessories"},
    {"FOOD & PERSONAL CARE PRODUCTS", "Food and Personal Care Products"},
    {"INSURANCE", "Insurance"},
    {"REAL ESTATE INVESTMENT TRUST", "Real Estate Investment Trust"},
    {"REAL ESTATE DEVELOPMENT", "Real Estate Development"},
    {"LEATHER & TANNERIES", "Leather and Tanneries"},
    {"PAPER & BOARD", "Paper and Board"},
    {"GLASS & CERAMICS", "Glass and Ceramics"},
    {"SYNTHETIC & RAYON", "Synthetic and Rayon"},
    {"VANASPATI & ALLIED INDUSTRIES", "Vanaspati and Allied Industries"},
    {"JUTE", "Jute"},
    {"WOOLLEN", "Woollen"},
    {"MODARABA", "Modaraba"},
    {"CLOSE-END MUTUAL FUND", "Close-End Mutual Fund"},
    {"OPEN-END MUTUAL FUND", "Open-End Mutual Fund"},
    {"EXCHANGE TRADED FUNDS", "Exchange Traded Funds"},
    {"ISLAMIC BONDS", "Islamic Bonds"},
    {"TERM FINANCE CERTIFICATES", "Term Finance Certificates"},
    {"SUKUK", "Sukuk"},
    {"PREFERENCE SHARES", "Preference Shares"},
    {"WARRANTS", "Warrants"},
    {"RIGHTS", "Rights"},
};

// Left is the page's header, right the column name in the cleaned frame. The views read SECTOR by
// its new name, so a change on the right must be carried through to them.
const roster::Pair HEADERS[] = {
    {"Symbol", "SYMBOL"}, {"Name", "NAME"},     {"Sector", "SECTOR"},          {"ClearingType", "CLEARING_TYPE"},
    {"Shares", "SHARES"}, {"Free Float", "FREE_FLOAT"}, {"Listed In", "LISTED_IN"},
};

// The cleaner and the tidying step the module binds at import, kept for the
// life of the process (as the module itself is). While the module globals are
// still these, a page's table is cleaned in one go, and not tidied again when
// tidying would give the same frame.
PyObject *own_cleaner = nullptr;
PyObject *own_tidying = nullptr;

// The values are positional and must stay in the order roster::Settings expects. The function
// names given as text must equal the names bound in the module init, since a rename on one side
// alone would break the link. The last two entries are the addresses of own_cleaner and
// own_tidying, not their values: both pointers are still null when S is built and are filled in
// during module init.
const roster::Settings S{tk_state,
                         "compliant listings",
                         SECTORS,
                         std::size(SECTORS),
                         HEADERS,
                         std::size(HEADERS),
                         false,
                         "https://dps.psx.com.pk/listings-table/main/nc",
                         "_clean_cleanroster_data",
                         "get_cached_cleanroster",
                         "set_cached_cleanroster",
                         &own_cleaner,
                         &own_tidying};

// Conversion is the last step of a view, so masks and sorts work on a frame. A format that is_json
// does not accept raises no error here: the view itself is returned, with a new reference.
nb::object as_format(nb::handle view, nb::handle format) {
    return rt::is_json(format) ? G("to_json")(view) : nb::borrow(view);
}

// A row view is None when it has no rows.
nb::object rows_or_none(nb::handle view, nb::handle format) {
    // Tested before conversion, so an empty selection is None in both formats rather than an empty
    // JSON result.
    if (rt::len(view) == 0) return nb::none();
    return as_format(view, format);
}

// Asks for a dataframe whatever format the caller of the view wants, because the views need column
// operations. The result may be None or empty, so each view tests it before use.
nb::object listings() { return G("get_cleanroster")("dataframe"); }

// Builds three row masks from the sector text and keeps the rows that pass at least one of them,
// in the frame's own order.
nb::object get_symbols_by_sector(nb::handle sector, nb::handle format) {
    try {
        nb::object df = listings();
        if (rt::none_or_empty(df)) return nb::none();
        nb::object target;
        try {
            // Normalising lets a caller use the portal's spelling as well as the stored one: 'oil
            // & gas' becomes 'Oil and Gas', which is found in 'Oil and Gas Exploration', while the
            // text as typed would not be.
            target = G("_normalize_sector_name")(sector.attr("upper")());
        } catch (nb::python_error &e) {
            // An ordinary error here, such as None having no upper method, is not final: the
            // argument itself becomes the target. For None the strip call on the target then
            // raises in turn, and the outer handler returns None.
            if (!rt::is_exception(e)) throw;
            target = nb::borrow(sector);
        }
        // The conversion to text lets the .str methods work even when the column holds other
        // objects, and strip keeps padding from spoiling the equality test.
        nb::object texts = df["SECTOR"].attr("astype")(nb::handle((PyObject *) &PyUnicode_Type)).attr("str").attr("strip")();
        // Only this test strips the target; the two substring tests search for their text with any
        // outer spaces still in it.
        nb::object exact = texts.attr("str").attr("casefold")().attr("eq")(target.attr("strip")().attr("casefold")());
        // Literal text, any case: the caller's text is never read as a pattern.
        nb::object by_name = texts.attr("str").attr("contains")(target, "case"_a = false, "regex"_a = false, "na"_a = false);
        // Searches for the caller's own wording too, since normalising may have rewritten it into
        // something the column does not hold. A missing sector counts as no match through
        // na=False, which keeps the mask purely boolean.
        nb::object as_given = texts.attr("str").attr("contains")(sector, "case"_a = false, "regex"_a = false, "na"_a = false);
        // An element-wise OR, so a row that passes several tests still appears once.
        nb::object mask = exact.attr("__or__")(by_name).attr("__or__")(as_given);
        return rows_or_none(df.attr("loc")[mask], format);
    } catch (nb::python_error &e) {
        // Errors outside the Exception family, such as an interrupt, must travel on; others become
        // None, which the caller cannot tell from a sector without matches.
        if (!rt::is_exception(e)) throw;
        return nb::none();
    }
}

// Looks first for the code in each listing's INDEX_MEMBERSHIPS, and asks the indices module only
// when no row carries it. The two sources give frames with different columns.
nb::object get_symbols_by_index(nb::handle index_name, nb::handle format) {
    try {
        nb::object df = listings();
        if (rt::none_or_empty(df)) return nb::none();
        // None has no strip method, so a falsy name is replaced by text before the name is trimmed
        // and upper-cased. ' kmi30 ' becomes 'KMI30'.
        nb::object name = rt::truthy(index_name) ? nb::borrow(index_name) : nb::str("");
        nb::object target = name.attr("strip")().attr("upper")();
        // Other types can have strip and upper too: bytes would get this far and then match no
        // code. The TypeError is raised inside the try block, so the caller receives None and not
        // the error.
        if (!PyUnicode_Check(target.ptr())) rt::raise(PyExc_TypeError, "index name must be text");

        nb::list mask;
        // The mask is positional: it needs exactly one boolean per row, in row order, for df.loc
        // to accept it and select the right rows.
        for (nb::handle members : roster::values_of(df, "INDEX_MEMBERSHIPS")) {
            bool hit = false;
            // A cell that is not a list, such as a missing value, counts as no membership. This
            // also keeps a plain string from being walked character by character.
            if (PyList_Check(members.ptr())) {
                for (nb::handle item : members) {
                    // The inner try confines a failure to one item: if its conversion or
                    // comparison raises, the remaining codes of that row are still examined.
                    try {
                        nb::object code = nb::str(item).attr("strip")().attr("upper")();
                        // Whole codes are compared, not parts of them, so 'KSE100' does not select
                        // a row that lists only 'KSE100PR'.
                        if (rt::eq(code, target)) {
                            hit = true;
                            break;
                        }
                    } catch (nb::python_error &e) {
                        if (!rt::is_exception(e)) throw;
                    }
                }
            }
            // Appended outside the list check, so rows without a usable list also get their entry
            // and the mask keeps the frame's length.
            mask.append(nb::bool_(hit));
        }
        nb::object view = df.attr("loc")[mask];
        // rows_or_none is not used here because an empty selection must lead on to the live
        // constituents instead of ending as None.
        if (rt::len(view) > 0) return as_format(view, format);

        // No listed company carries the code: the index's live constituents.
        nb::object get_index = rt::import_from("tickora.endpoints.indices", "get_index");
        // Receives the trimmed, upper-cased name, and is asked for a dataframe so that the
        // emptiness test comes before any JSON conversion.
        nb::object members = get_index(target, "dataframe");
        if (rt::none_or_empty(members)) return nb::none();
        return as_format(members, format);
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        return nb::none();
    }
}

// Relies on the class set during cleaning, which goes by number of shares and not by price:
// 1,000,000,000 shares qualify, 999,999,999 are 'Mid Cap'.
nb::object get_large_cap_stocks(nb::handle format) {
    try {
        nb::object df = listings();
        if (rt::none_or_empty(df)) return nb::none();
        // The label must match the text the classifier writes, letter for letter. If cleaning
        // stopped before this column was added, the lookup raises and the function returns None.
        nb::object mask = df["MARKET_CAP_CATEGORY"].attr("eq")("Large Cap");
        return rows_or_none(df.attr("loc")[mask], format);
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        return nb::none();
    }
}

// Grouping is left to roster::summary; this function adds the order by size and the output format.
// An empty listing has already returned None by then, so the result is not tested for rows.
nb::object get_sector_summary_from_listings(nb::handle format) {
    try {
        nb::object df = listings();
        if (rt::none_or_empty(df)) return nb::none();
        nb::object out = roster::summary(df, "SECTOR");
        // Largest sectors first; sectors of one size stay in name order.
        out = out.attr("sort_values")("COMPANIES_COUNT", "ascending"_a = false, "kind"_a = "stable");
        // The stable sort is what preserves the name order on ties: counts A 3, B 5, C 3 come out
        // as B, A, C. sort_values returns a new frame, hence the reassignment.
        return as_format(out, format);
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        return nb::none();
    }
}

}  // namespace

// Order matters: the imports come first, because beautify_dataframe must be bound before
// own_tidying is read from the module, and likewise _clean_cleanroster_data must be defined before
// own_cleaner is read.
TICKORA_MODULE_INIT(cleanroster, m) {
    m.doc() =
        "Compliant listings endpoint.\n\n"
        "The exchange's table of the companies that comply with its regulations, cleaned\n"
        "and classified (sector names, index memberships, free-float percentage, share-count\n"
        "class), kept in the package's listings cache, with views by sector, by index, of\n"
        "the large caps and a summary per sector.";

    rt::import_as(m, "pandas", "pd");
    rt::from_import(m, "typing", {"Optional", "Dict", "Any", "Union", "List"});
    rt::from_import(m, "bs4", {"BeautifulSoup"});
    rt::import_as(m, "re", "re");
    rt::setup_quiet_logger(m);
    rt::from_import(m, "tickora.core.utils", {"beautify_dataframe"});
    rt::from_import(m, "tickora.format.wireshape", {"to_json"});
    // These two names are repeated as text in S and must stay the same in both places.
    rt::from_import(m, "tickora.core.cache", {"get_cached_cleanroster", "set_cached_cleanroster"});
    rt::from_import(m, "tickora.core.fetchers", {"fetch_html"});
    rt::from_import(m, "tickora.core.errors", {"PSXHTTPError", "PSXTimeoutError"});

    // The lambda needs no capture because S has static storage; the same holds for the helper
    // bindings below.
    m.def("get_cleanroster", [](nb::handle format) { return roster::fetch(S, format); },
          "format"_a.none() = "dataframe",
          nb::sig("def get_cleanroster(format: str = 'dataframe') -> Optional[Union[pd.DataFrame, Dict[str, Any]]]"),
          "Get comprehensive compliant listings data from PSX.\n\n"
          "The cleaned frame is kept in the package's listings cache; later calls are served\n"
          "from there until it lapses. A frame whose cleaning stopped part-way is returned\n"
          "but not kept.\n\n"
          "Args:\n"
          "    format: 'dataframe' (default) or 'json' for a list of records.\n\n"
          "Returns:\n"
          "    DataFrame with compliant listings data or JSON dict, None if failed.\n"
          "    Indexed by SYMBOL, with NAME, SECTOR, CLEARING_TYPE, SHARES, FREE_FLOAT,\n"
          "    LISTED_IN, INDEX_MEMBERSHIPS, FREE_FLOAT_PERCENTAGE and MARKET_CAP_CATEGORY.\n\n"
          "Example:\n"
          "    >>> df = tickora.get_cleanroster()\n"
          "    >>> df.loc['OGDC', 'INDEX_MEMBERSHIPS']");
    m.def("_clean_cleanroster_data", [](nb::handle df) { return roster::clean(S, df); }, "df"_a.none(),
          nb::sig("def _clean_cleanroster_data(df: pd.DataFrame) -> pd.DataFrame"),
          "Clean and normalize compliant listings data.\n\n"
          "Maps the portal's headers to the column names, normalises sector names, reads\n"
          "SHARES and FREE_FLOAT as numbers (thousands separators removed; other text becomes\n"
          "NaN), strips names and adds INDEX_MEMBERSHIPS, FREE_FLOAT_PERCENTAGE (NaN without a\n"
          "share count) and MARKET_CAP_CATEGORY. A step that fails is logged as a warning and\n"
          "the frame reached before it is returned. The given frame is not changed.\n\n"
          "Args:\n"
          "    df: Raw listings frame, one column per header of the page.\n\n"
          "Returns:\n"
          "    The cleaned frame.");
    // ptr() gives no ownership, so the reference is taken explicitly on the next line. With it the
    // object outlives a later rebinding of the module global, and its address cannot be reused by
    // another object that would then compare equal.
    own_cleaner = m.attr("_clean_cleanroster_data").ptr();
    Py_INCREF(own_cleaner);
    own_tidying = m.attr("beautify_dataframe").ptr();
    Py_INCREF(own_tidying);
    // get_symbols_by_sector reaches this function by its Python name, so renaming it here would
    // send that view to its fallback target.
    m.def("_normalize_sector_name", [](nb::handle sector) { return roster::normalize_sector_name(S, sector); },
          "sector"_a.none(), nb::sig("def _normalize_sector_name(sector: str) -> str"),
          "Normalize sector names to proper case.\n\n"
          "Known portal sector texts map to their names; other text is title-cased with ' & '\n"
          "written ' and ' and white space runs joined; an empty or missing sector is 'Unknown'.");
    m.def("_parse_index_memberships", [](nb::handle v) { return roster::parse_index_memberships(S, v); },
          "listed_in"_a.none(), nb::sig("def _parse_index_memberships(listed_in: str) -> List[str]"),
          "Parse index memberships from Listed In field.\n\n"
          "Returns the index codes found in the text, in the order ALLSHR, KSE100, KSE100PR,\n"
          "KMIALLSHR, MII30, KSE30, KMI30 (a new list; empty for an empty or missing text).");
    m.def("_categorize_market_cap", [](nb::handle v) { return roster::categorize_market_cap(S, v); },
          "shares"_a.none(), nb::sig("def _categorize_market_cap(shares: int) -> str"),
          "Categorize market cap based on shares outstanding.\n\n"
          "1B shares or more 'Large Cap', 100M 'Mid Cap', 10M 'Small Cap', fewer 'Micro Cap';\n"
          "a missing count 'Unknown'.");
    // .none() lets None through the binding, so a missing sector ends as a None result from the
    // function rather than as an argument error.
    m.def("get_symbols_by_sector", &get_symbols_by_sector, "sector"_a.none(), "format"_a.none() = "dataframe",
          nb::sig("def get_symbols_by_sector(sector: str, format: str = 'dataframe') -> "
                  "Optional[Union[pd.DataFrame, Dict[str, Any]]]"),
          "Get all symbols in a specific sector.\n\n"
          "A listing matches when its sector equals the normalised name (any case) or holds\n"
          "the normalised name or the given text, read literally and in any case.\n\n"
          "Args:\n"
          "    sector: Sector name (normalized or partial match)\n"
          "    format: 'dataframe' (default) or 'json'.\n\n"
          "Returns:\n"
          "    The matching compliant listings, or None when none match.\n\n"
          "Example:\n"
          "    >>> tickora.get_symbols_by_sector('cement')");
    m.def("get_symbols_by_index", &get_symbols_by_index, "index_name"_a.none(), "format"_a.none() = "dataframe",
          nb::sig("def get_symbols_by_index(index_name: str, format: str = 'dataframe') -> "
                  "Optional[Union[pd.DataFrame, Dict[str, Any]]]"),
          "Get all symbols in a specific index.\n\n"
          "When no listed company carries the index, the index's live constituents are\n"
          "returned instead (constituents columns).\n\n"
          "Args:\n"
          "    index_name: Index name (e.g., 'KSE100', 'KMI30')\n"
          "    format: 'dataframe' (default) or 'json'.\n\n"
          "Returns:\n"
          "    The member listings or constituents, or None.\n\n"
          "Example:\n"
          "    >>> tickora.get_symbols_by_index('KMI30')");
    m.def("get_large_cap_stocks", &get_large_cap_stocks, "format"_a.none() = "dataframe",
          nb::sig("def get_large_cap_stocks(format: str = 'dataframe') -> "
                  "Optional[Union[pd.DataFrame, Dict[str, Any]]]"),
          "Get all large cap stocks (1B+ shares).\n\n"
          "Args:\n"
          "    format: 'dataframe' (default) or 'json'.\n\n"
          "Returns:\n"
          "    The compliant listings classed 'Large Cap', or None when there are none.");
    m.def("get_sector_summary_from_listings", &get_sector_summary_from_listings, "format"_a.none() = "dataframe",
          nb::sig("def get_sector_summary_from_listings(format: str = 'dataframe') -> "
                  "Optional[Union[pd.DataFrame, Dict[str, Any]]]"),
          "Get sector summary from compliant listings data.\n\n"
          "Args:\n"
          "    format: 'dataframe' (default) or 'json'.\n\n"
          "Returns:\n"
          "    One row per sector (index SECTOR), largest first, with COMPANIES_COUNT,\n"
          "    TOTAL_SHARES, AVG_SHARES, TOTAL_FREE_FLOAT, AVG_FREE_FLOAT, AVG_FREE_FLOAT_PCT\n"
          "    and MARKET_CAP_DISTRIBUTION (class -> count), or None.\n\n"
          "Example:\n"
          "    >>> tickora.get_sector_summary_from_listings().head()");
}
