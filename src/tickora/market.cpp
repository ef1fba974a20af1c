// tickora.market: one-call views of the market over the market-board and
// index data functions, and two computed breakdowns (indices and sectors).
//
// No logger and no state: every call runs the data functions afresh and turns
// a missing result into a new empty frame.
#include "rt.hpp"

#include <cmath>
#include <vector>

TICKORA_MODULE_STATE("tickora.market")

namespace {

nb::object empty_frame() { return G("pd").attr("DataFrame")(); }

nb::object or_empty(nb::object result) { return result.is_none() ? empty_frame() : result; }

// Python's `sorted(..., key=..., reverse=True)` in place on a list: stable, so
// items with equal keys keep their order.
void sort_desc(nb::list items, nb::object key) {
    items.attr("sort")("key"_a = key, "reverse"_a = true);
}

// ------------------------------------------------------------------ views

nb::object top_performers() {
    nb::object gainers = G("get_performers")("advancers", "format"_a = "dataframe");
    nb::object decliners = G("get_performers")("decliners", "format"_a = "dataframe");
    nb::object actives = G("get_performers")("active", "format"_a = "dataframe");
    nb::dict out;
    out["top_gainers"] = or_empty(gainers);
    out["top_decliners"] = or_empty(decliners);
    out["top_actives"] = or_empty(actives);
    return out;
}

nb::object sector_summary() { return or_empty(G("get_sector_summary")("format"_a = "dataframe")); }

nb::object quotewall() { return or_empty(G("get_quotewall")("format"_a = "dataframe")); }

nb::object get_indices() {
    nb::object df = G("get_gaugeboard")("format"_a = "dataframe");
    if (rt::isinstance(df, G("pd").attr("DataFrame"))) return df;
    return empty_frame();
}

nb::object get_homepage_indices() {
    return or_empty(G("get_homepage_gaugeboard")("format"_a = "dataframe"));
}

// -------------------------------------------------------- indices breakdown

// Positions of the first row of every distinct index code, in frame order.
// Codes are told apart as pandas tells index labels apart (missing labels are
// alike); when a code cannot be hashed, every row counts as a code of its own.
std::vector<Py_ssize_t> first_rows(nb::handle labels) {
    Py_ssize_t n = rt::len(labels);
    std::vector<Py_ssize_t> first;
    nb::object repeated;
    try {
        repeated = G("pd").attr("Index")(labels, "dtype"_a = "object", "tupleize_cols"_a = false)
                       .attr("duplicated")("keep"_a = "first")
                       .attr("tolist")();
    } catch (nb::python_error &e) {
        if (!e.matches(PyExc_TypeError)) throw;
        for (Py_ssize_t i = 0; i < n; ++i) first.push_back(i);
        return first;
    }
    Py_ssize_t i = 0;
    for (nb::handle r : repeated) {
        if (r.ptr() != Py_True) first.push_back(i);
        ++i;
    }
    return first;
}

nb::object get_indices_breakdown() {
    nb::object overview = G("get_gaugeboard")("format"_a = "dataframe");
    if (rt::none_or_empty(overview)) {
        nb::dict empty;
        empty["total_indices"] = 0;
        empty["indices"] = nb::list();
        empty["total_symbols_analyzed"] = 0;
        empty["unique_symbols"] = 0;
        return empty;
    }
    // The index codes in frame order, each once: a code listed on several rows
    // is read from its first row.
    nb::object index = overview.attr("index");
    nb::list labels(index);  // list(overview.index)
    std::vector<Py_ssize_t> first = first_rows(labels);
    bool repeats = first.size() != (size_t) rt::len(labels);
    nb::list codes;
    for (Py_ssize_t pos : first) codes.append(labels[pos]);

    // First pass: each index's overview row as {column lower-cased: cell}.
    nb::dict index_stats;
    for (size_t i = 0; i < first.size(); ++i) {
        nb::handle code = codes[i];
        try {
            // Without repeats a code names one row; with them, the row is taken
            // by position (looking a repeated label up gives all its rows, and
            // takes a walk over the whole index for every code).
            nb::object row = repeats ? nb::object(overview.attr("iloc")[nb::int_(first[i])])
                                     : nb::object(overview.attr("loc")[code]);
            nb::dict stats;
            for (nb::handle pair : row.attr("items")()) {
                nb::object label = pair[0], value = pair[1];
                stats[label.attr("lower")()] = value;
            }
            index_stats[code] = stats;
        } catch (nb::python_error &e) {
            // An unreadable row leaves the index without statistics.
            if (!rt::is_exception(e)) throw;
        }
    }

    // Second pass: constituents of every index, one request each.
    nb::list entries;
    nb::set symbols;
    Py_ssize_t total = 0;
    for (nb::handle code : codes) {
        nb::object entry;
        try {
            nb::object members = G("get_basketmembers")(code);
            if (!rt::none_or_empty(members)) {
                Py_ssize_t count = rt::len(members);
                for (nb::handle s : members.attr("index")) symbols.add(s);
                total += count;
                nb::object stats = index_stats.attr("get")(code);
                if (stats.is_none()) stats = nb::dict();
                entry = nb::make_tuple(code, count, stats);
            } else {
                entry = nb::make_tuple(code, 0, nb::dict());
            }
        } catch (nb::python_error &e) {
            if (!rt::is_exception(e)) throw;
            entry = nb::make_tuple(code, 0, nb::dict());
        }
        entries.append(entry);
    }

    nb::object get_symbol_count = nb::cpp_function(
        [](nb::handle item) { return nb::int_(item[1]); }, nb::arg("item"), nb::name("get_symbol_count"),
        "Extract symbol count for sorting.");
    sort_desc(entries, get_symbol_count);

    nb::dict out;
    out["total_indices"] = rt::len(codes);
    out["indices"] = entries;
    out["total_symbols_analyzed"] = total;
    out["unique_symbols"] = rt::len(symbols);
    return out;
}

// ---------------------------------------------------------- sector breakdown

// Quote-table columns averaged per sector, with their keys in the result.
const char *const kAverageColumns[][2] = {
    {"LDCP", "ldcp"}, {"Open", "open"},       {"High", "high"},         {"Low", "low"},
    {"Current", "current"}, {"Change", "change"}, {"Change %", "change_%"}, {"Volume", "volume"},
};

// A missing cell of the sector summary (None, NaN, pd.NA, NaT): the portal
// prints "-" where it has no figure.
bool missing_cell(nb::handle cell) {
    if (cell.is_none()) return true;
    if (PyFloat_Check(cell.ptr())) return std::isnan(PyFloat_AS_DOUBLE(cell.ptr()));
    if (PyUnicode_Check(cell.ptr()) || PyLong_Check(cell.ptr())) return false;
    nb::object na = G("pd").attr("isna")(cell);
    return PyBool_Check(na.ptr()) && na.ptr() == Py_True;
}

// A cell of the sector summary read through float(), NaN when it is missing;
// the integer 0 when the row has no such label.
nb::object count_cell(nb::handle row, const char *label) {
    nb::str key(label);
    if (!rt::contains(row.attr("index"), key)) return nb::int_(0);
    nb::object cell = row[key];
    if (missing_cell(cell)) return nb::float_(NAN);
    return nb::float_(rt::to_double(cell));
}

nb::object get_sector_breakdown() {
    nb::object summary = G("get_sector_summary")("format"_a = "dataframe");
    nb::object quotes = G("get_quotewall")("format"_a = "dataframe");
    if (rt::none_or_empty(summary)) {
        nb::dict empty;
        empty["total_sectors"] = 0;
        empty["sectors"] = nb::list();
        empty["total_companies"] = 0;
        return empty;
    }
    nb::object pd = G("pd");

    // One pass over the quote table: the row positions of every sector name, and
    // the average columns read as numbers (text that is no number is missing).
    // A sector's mean is then taken over its own rows, in table order, exactly
    // as over the rows that a filter on its name would give.
    nb::dict positions;  // sector name -> positions of its rows
    nb::object numeric;  // the average columns present, as numbers
    nb::list present;    // their labels, in order
    if (!quotes.is_none() && rt::has_column(quotes, "Sector")) {
        nb::object sector = quotes["Sector"];
        positions = nb::dict(sector.attr("groupby")(sector, "sort"_a = false).attr("indices"));
        nb::dict columns;
        for (const auto &col : kAverageColumns) {
            if (!rt::has_column(quotes, col[0])) continue;
            present.append(nb::str(col[0]));
            columns[col[0]] = pd.attr("to_numeric")(quotes[col[0]], "errors"_a = "coerce");
        }
        numeric = pd.attr("DataFrame")(columns, "index"_a = quotes.attr("index"));
    }

    nb::object notna = pd.attr("notna");
    nb::object round_numeric_values = rt::import_from("tickora.core.utils", "round_numeric_values");
    nb::list sectors;
    Py_ssize_t total = 0;
    for (nb::handle pair : summary.attr("iterrows")()) {
        nb::object label = pair[0], row = pair[1];
        nb::object code = nb::str(label);
        nb::str name_key("SECTOR_NAME");
        nb::object name = rt::contains(row.attr("index"), name_key) ? nb::object(row[name_key]) : code;

        nb::object rows = positions.attr("get")(name);
        Py_ssize_t company_count = rows.is_none() ? 0 : rt::len(rows);
        total += company_count;
        nb::dict averages;
        if (company_count > 0) {
            nb::object companies = numeric.attr("take")(rows);
            for (const auto &col : kAverageColumns) {
                if (!rt::contains(present, nb::str(col[0]))) continue;
                nb::object mean = companies[col[0]].attr("mean")();
                if (!rt::truthy(notna(mean))) continue;
                averages[col[1]] = nb::float_(rt::to_double(round_numeric_values(mean, "decimals"_a = 2)));
            }
        }

        nb::str turnover_key("TURNOVER");
        nb::dict entry;
        entry["code"] = code;
        entry["name"] = name;
        entry["advances"] = count_cell(row, "ADVANCES");
        entry["declines"] = count_cell(row, "DECLINES");
        entry["unchanged"] = count_cell(row, "UNCHANGED");
        nb::object turnover = nb::int_(0);
        if (rt::contains(row.attr("index"), turnover_key)) {
            turnover = row[turnover_key];
            if (missing_cell(turnover)) turnover = nb::float_(NAN);
        }
        entry["turnover"] = turnover;
        entry["company_count"] = company_count;
        entry["averages"] = averages;
        sectors.append(entry);
    }

    nb::object get_company_count = nb::cpp_function(
        [](nb::handle item) { return nb::object(item["company_count"]); }, nb::arg("item"),
        nb::name("get_company_count"), "Extract company count for sorting.");
    sort_desc(sectors, get_company_count);

    nb::dict out;
    out["total_sectors"] = rt::len(sectors);
    out["sectors"] = sectors;
    out["total_companies"] = total;
    return out;
}

}  // namespace

TICKORA_MODULE_INIT(market, m) {
    m.doc() = "One-call views of the market: top performers, sector summary, quote table,\n"
              "indices and home-page indices, with breakdowns of the indices and sectors.";
    rt::from_import(m, "typing", {"Dict", "List", "Tuple", "Any", "cast"});
    rt::import_as(m, "pandas", "pd");
    rt::from_import(m, "tickora.endpoints.quotewall", {"get_quotewall"});
    rt::from_import(m, "tickora.endpoints.performers", {"get_performers"});
    rt::from_import(m, "tickora.endpoints.sectors", {"get_sector_summary"});
    rt::from_import(m, "tickora.endpoints.gaugeboard", {"get_gaugeboard", "get_homepage_gaugeboard"});
    rt::from_import(m, "tickora.endpoints.basketmembers", {"get_basketmembers"});

    m.def("top_performers", &top_performers, nb::sig("def top_performers() -> Dict[str, pd.DataFrame]"),
          "Get top performers data.\n\n"
          "Returns:\n"
          "    Dictionary with keys:\n"
          "    - 'top_gainers': DataFrame with top advancers\n"
          "    - 'top_decliners': DataFrame with top decliners\n"
          "    - 'top_actives': DataFrame with most active stocks\n"
          "    A category that could not be read holds an empty DataFrame.\n\n"
          "Example:\n"
          "    >>> from tickora.market import top_performers\n"
          "    >>> print(top_performers()['top_gainers'].head())\n");
    m.def("sector_summary", &sector_summary, nb::sig("def sector_summary() -> pd.DataFrame"),
          "Get sector summary data.\n\n"
          "Returns:\n"
          "    DataFrame with sector-level statistics (advances, declines, turnover, etc.),\n"
          "    indexed by sector code; an empty DataFrame when it could not be read.\n\n"
          "Example:\n"
          "    >>> from tickora.market import sector_summary\n"
          "    >>> print(sector_summary().head())\n");
    m.def("quotewall", &quotewall, nb::sig("def quotewall() -> pd.DataFrame"),
          "Get full market watch data.\n\n"
          "Returns:\n"
          "    DataFrame with market-wide ticker data (OHLCV, sector, indices), one row per\n"
          "    listed symbol; an empty DataFrame when it could not be read.\n\n"
          "Example:\n"
          "    >>> from tickora.market import quotewall\n"
          "    >>> print(quotewall().head())\n");
    m.def("get_indices", &get_indices, nb::sig("def get_indices() -> pd.DataFrame"),
          "Get indices overview.\n\n"
          "Returns:\n"
          "    DataFrame indexed by index code with each index's high, low, current value,\n"
          "    change and percentage change; an empty DataFrame when it could not be read.\n\n"
          "Example:\n"
          "    >>> from tickora.market import get_indices\n"
          "    >>> print(get_indices().head())\n");
    m.def("get_indices_breakdown", &get_indices_breakdown,
          nb::sig("def get_indices_breakdown() -> Dict[str, Any]"),
          "Get complete breakdown of all PSX indices with constituent counts and statistics.\n\n"
          "Returns:\n"
          "    Dictionary with keys:\n"
          "    - total_indices: Total number of indices\n"
          "    - indices: List of tuples (index_code, symbol_count, stats_dict)\n"
          "    - total_symbols_analyzed: Total symbols across all indices (with duplicates)\n"
          "    - unique_symbols: Total unique symbols across all indices\n"
          "    The indices come largest first; an index whose constituents could not be read\n"
          "    counts 0 symbols with empty statistics. An index listed on several rows of the\n"
          "    overview is one index, with the statistics of its first row.\n\n"
          "Example:\n"
          "    >>> from tickora.market import get_indices_breakdown\n"
          "    >>> breakdown = get_indices_breakdown()\n"
          "    >>> print(breakdown['total_indices'])\n"
          "    >>> for code, count, stats in breakdown['indices'][:3]:\n"
          "    ...     print(code, count)\n");
    m.def("get_sector_breakdown", &get_sector_breakdown,
          nb::sig("def get_sector_breakdown() -> Dict[str, Any]"),
          "Get complete breakdown of all PSX sectors with company counts and computed statistics.\n\n"
          "Returns:\n"
          "    Dictionary with keys:\n"
          "    - total_sectors: Total number of sectors\n"
          "    - sectors: List of dictionaries with sector info, company count, and averages\n"
          "      (code, name, advances, declines, unchanged, turnover, company_count, and\n"
          "      averages of the sector's ldcp, open, high, low, current, change, change_%\n"
          "      and volume), largest sector first\n"
          "    - total_companies: Total number of companies across all sectors\n\n"
          "Example:\n"
          "    >>> from tickora.market import get_sector_breakdown\n"
          "    >>> breakdown = get_sector_breakdown()\n"
          "    >>> print(breakdown['total_sectors'])\n"
          "    >>> for sector in breakdown['sectors'][:3]:\n"
          "    ...     print(sector['name'], sector['company_count'])\n");
    m.def("get_homepage_indices", &get_homepage_indices, nb::sig("def get_homepage_indices() -> pd.DataFrame"),
          "Get indices snapshot from PSX homepage.\n\n"
          "Fetches the top indices shown on the exchange's home page (such as KSE100, KSE30,\n"
          "ALLSHR and KMI30) with their current values, changes and percentage changes.\n\n"
          "Returns:\n"
          "    DataFrame indexed by NAME; an empty DataFrame when it could not be read.\n\n"
          "Example:\n"
          "    >>> from tickora.market import get_homepage_indices\n"
          "    >>> print(get_homepage_indices().head())\n");
}
