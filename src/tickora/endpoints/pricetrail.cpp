// tickora.endpoints.pricetrail: intraday and end-of-day price series of a
// symbol or index from the portal's JSON feeds.
#include "rt.hpp"

// Fetches intraday and end-of-day price feeds and returns them as pandas frames or JSON, answering
// None when an ordinary Python exception stops the work. Both public calls take the same path:
// check the symbol, build the URL, fetch, parse, stop on an empty frame, beautify, then convert if
// JSON was asked for. The history call also cuts the frame to the requested period before
// beautifying it. The two underscore-named parsers stand apart from that path and turn an already
// decoded document with a "data" entry into a sorted, time-indexed frame. Helpers are looked up by
// name through G, so module set-up must bind them before a call.
TICKORA_MODULE_STATE("tickora.endpoints.pricetrail")

namespace {

// Reads the pandas attribute, so df has to be a frame; callers test for None first.
bool frame_empty(nb::handle df) { return rt::truthy(df.attr("empty")); }

// ------------------------------------------------------------ data functions

nb::object get_intraday(nb::handle symbol, nb::handle format, nb::handle /*show_progress*/) {
    // BaseException subclasses that are not Exception, such as KeyboardInterrupt, are rethrown
    // below so that an interrupt is not turned into a None answer.
    try {
        nb::object normalized_symbol = G("validate_symbol")(symbol);
        nb::object url = G("get_pricetrail_intraday_url")(normalized_symbol);
        nb::object data = G("fetch_json")(url, "timeout"_a = 10.0, "ttl"_a = 60);
        nb::object df = G("parse_pricetrail_intraday_json")(data);
        if (df.is_none() || frame_empty(df)) return nb::none();
        df = G("beautify_dataframe")(df);
        // The conversion comes last so that the JSON carries the beautified columns; any format
        // that is_json does not accept gives the frame.
        if (rt::is_json(format)) return G("to_json")(df);
        return df;
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        return nb::none();
    }
}

// Rows whose index lies from lo to hi, both included.
nb::object between(nb::handle df, nb::handle lo, nb::handle hi) {
    // Comparing an index with a scalar gives an array with one flag per row, so the two results
    // can be combined with & into a row mask. For dates 1, 2, 3 and 4 with lo 2 and hi 3 the mask
    // is false, true, true, false. A missing date compares false on both sides and drops out.
    nb::object idx = df.attr("index");
    nb::object ge = nb::steal(PyObject_RichCompare(idx.ptr(), lo.ptr(), Py_GE));
    // A failed C API call returns null with the Python error already set; python_error picks up
    // that pending error, so it must be thrown before another Python call is made.
    if (!ge.is_valid()) throw nb::python_error();
    nb::object le = nb::steal(PyObject_RichCompare(idx.ptr(), hi.ptr(), Py_LE));
    if (!le.is_valid()) throw nb::python_error();
    nb::object mask = nb::steal(PyNumber_And(ge.ptr(), le.ptr()));
    if (!mask.is_valid()) throw nb::python_error();
    return df.attr("loc")[mask];
}

// Python's a - b; dates give a duration, and a date minus a duration gives a date. The result is a
// new reference, which steal takes over without another increment.
nb::object sub(nb::handle a, nb::handle b) {
    PyObject *r = PyNumber_Subtract(a.ptr(), b.ptr());
    if (!r) throw nb::python_error();
    return nb::steal(r);
}

nb::object get_history(nb::handle symbol, nb::handle period, nb::handle format,
                       nb::handle /*show_progress*/) {
    // The outer try turns a failed fetch or parse into None, while the inner one covers just the
    // period cut, so a bad period does not lose data that was already fetched.
    try {
        nb::object normalized_symbol = G("validate_symbol")(symbol);
        nb::object url = G("get_pricetrail_eod_url")(normalized_symbol);
        nb::object data = G("fetch_json")(url, "timeout"_a = 10.0, "ttl"_a = 3600);
        nb::object df = G("parse_pricetrail_eod_json")(data);
        if (df.is_none() || frame_empty(df)) return nb::none();

        // Cut to the period's window; when it cannot be computed, keep the series.
        try {
            nb::object bounds = G("format_period")(period);
            // Accepts any iterable as the pair of bounds. A list or tuple is used as it is,
            // anything else is copied into a list, and a non-iterable raises TypeError with this
            // message.
            nb::object seq = nb::steal(PySequence_Fast(bounds.ptr(), "cannot unpack non-iterable object"));
            if (!seq.is_valid()) throw nb::python_error();
            Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.ptr());
            // The count is checked before the unchecked item macros below read slots 0 and 1. The
            // messages follow Python's own unpacking errors: one item gives "expected 2, got 1",
            // three give "too many values".
            if (n != 2)
                rt::raise(PyExc_ValueError, n < 2 ? rt::cat("not enough values to unpack (expected 2, got ", (long) n, ")")
                                                  : "too many values to unpack (expected 2)");
            // The macro returns a reference owned by seq, so borrow adds one of its own.
            nb::object start_date = nb::borrow(PySequence_Fast_GET_ITEM(seq.ptr(), 0));
            nb::object end_date = nb::borrow(PySequence_Fast_GET_ITEM(seq.ptr(), 1));

            nb::object pd = G("pd");
            nb::object is_dt = pd.attr("api").attr("types").attr("is_datetime64_any_dtype");
            // The bounds are compared with the index, so the index has to hold dates. A frame that
            // keeps its dates in a DATE column is re-indexed here; one that is already indexed by
            // dates is left as it is.
            if (!rt::truthy(is_dt(df.attr("index"))) && rt::has_column(df, "DATE")) {
                // assign returns a new frame, so the one handed back by the parser keeps its
                // original DATE column.
                df = df.attr("assign")("DATE"_a = pd.attr("to_datetime")(df["DATE"]));
                df = df.attr("set_index")("DATE");
            }
            nb::object sliced = between(df, start_date, end_date);
            // An empty window can mean that the series stops before the period starts. The window
            // is then moved back to end at the last date with its length unchanged: 31 May to 30
            // June is 30 days, so a series ending on 31 March gives 1 March to 31 March.
            if (frame_empty(sliced)) {
                nb::object duration = sub(end_date, start_date);
                nb::object data_end = df.attr("index").attr("max")();
                nb::object adj_start = sub(data_end, duration);
                sliced = between(df, adj_start, data_end);
                if (frame_empty(sliced)) {
                    // With a duration of zero or more the moved window holds the last row, so an
                    // empty result here can come from bounds in reverse order. A duration of -3
                    // days is raised to 1 and tail(1) keeps the last row; tail(0) would be empty
                    // and tail(-3) would skip the first three rows. The number counts rows, not
                    // calendar days.
                    long approx_days = std::max(nb::cast<long>(nb::int_(duration.attr("days"))), 1L);
                    sliced = df.attr("tail")(approx_days);
                }
            }
            // Assigned only once the whole cut has succeeded. After an earlier failure df is still
            // the full series, though perhaps already indexed by DATE.
            df = sliced;
        } catch (nb::python_error &e) {
            if (!rt::is_exception(e)) throw;
        }

        df = G("beautify_dataframe")(df);
        if (rt::is_json(format)) return G("to_json")(df);
        return df;
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        return nb::none();
    }
}

// ------------------------------------------------------------ private feed parsers

// A non-empty list whose first item is a list of more than two items.
enum class Shape { Rows, Columns, Unusable };

// Only the first item is examined. A dict of columns or an empty list is Columns, [[t, p, v]] is
// Rows, and a list starting with a dict or a two-item list is Unusable. The size test comes before
// item 0 is read, since the macro does not check bounds.
Shape shape_of(nb::handle rows) {
    if (!PyList_Check(rows.ptr()) || PyList_GET_SIZE(rows.ptr()) == 0) return Shape::Columns;
    PyObject *first = PyList_GET_ITEM(rows.ptr(), 0);
    if (!PyList_Check(first) || PyList_GET_SIZE(first) <= 2) return Shape::Unusable;
    return Shape::Rows;
}

// pandas takes a list as a choice of several columns, where a tuple would be read as a single key.
nb::list names(std::initializer_list<const char *> cols) {
    nb::list out;
    for (const char *c : cols) out.append(nb::str(c));
    return out;
}

// Changes df itself and hands the same object back, which lets a newly built frame be completed
// within one expression.
nb::object add_missing(nb::object df, std::initializer_list<const char *> required) {
    rt::add_missing_columns(df, required);
    return df;
}

// Epoch seconds (UTC) to naive Karachi wall-clock times.
nb::object karachi_times(nb::handle pd, nb::handle ts) {
    // The result still carries its zone; parse_intraday_data removes it afterwards. For example
    // 1705293000 is 04:30 UTC on 15 January 2024 and becomes 09:30 at +05:00.
    nb::object t = pd.attr("to_datetime")(ts, "unit"_a = "s", "utc"_a = true);
    return t.attr("dt").attr("tz_convert")("Asia/Karachi");
}

nb::object parse_intraday_data(nb::handle data, nb::handle symbol) {
    try {
        if (!rt::contains(data, nb::str("data"))) return nb::none();
        nb::object intraday_data = data["data"];
        nb::object pd = G("pd");
        nb::object df;
        Shape shape = shape_of(intraday_data);
        if (shape == Shape::Unusable) return nb::none();
        if (shape == Shape::Rows) {
            // Naming three columns requires rows of three items; a longer row makes pandas raise,
            // and the call then logs an error and answers None.
            df = pd.attr("DataFrame")(intraday_data, "columns"_a = names({"TIMESTAMP", "PRICE", "VOLUME"}));
        } else {
            // Columns absent from the feed are added first, so the TIMESTAMP lookup below finds
            // one even for an empty list.
            df = add_missing(pd.attr("DataFrame")(intraday_data), {"TIMESTAMP", "PRICE", "VOLUME"});
        }
        df["DATETIME"] = karachi_times(pd, df["TIMESTAMP"]);
        // Drops the zone but keeps the local clock reading, so 09:30+05:00 becomes plain 09:30.
        // Converting first matters: without it the session filter below would compare UTC times.
        df["DATETIME"] = df["DATETIME"].attr("dt").attr("tz_localize")(nb::none());
        df = df.attr("set_index")("DATETIME");
        // Fixes the layout for row input, leaving out TIMESTAMP, which the index now expresses.
        // Column input keeps TIMESTAMP and any extra columns.
        if (shape == Shape::Rows) df = df[names({"PRICE", "VOLUME"})];
        df = df.attr("assign")("SYMBOL"_a = symbol);
        df = df.attr("sort_index")();
        try {
            // Keeps ticks from 09:15 to 16:00 on each day, both ends included. If the filter
            // raises, the unfiltered frame is returned.
            df = df.attr("between_time")("09:15", "16:00");
        } catch (nb::python_error &e) {
            if (!rt::is_exception(e)) throw;
        }
        return df;
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error parsing intraday data: ", e.value()));
        return nb::none();
    }
}

nb::object parse_historical_data(nb::handle data, nb::handle symbol, nb::handle /*period*/) {
    try {
        if (!rt::contains(data, nb::str("data"))) return nb::none();
        nb::object historical_data = data["data"];
        nb::object pd = G("pd");
        nb::object df;
        Shape shape = shape_of(historical_data);
        if (shape == Shape::Unusable) return nb::none();
        if (shape == Shape::Rows) {
            // A row is [timestamp, close, volume, open]; the feed carries no high or low.
            df = pd.attr("DataFrame")(historical_data,
                                      "columns"_a = names({"TIMESTAMP", "CLOSE", "VOLUME", "OPEN"}));
            // The first timestamp settles the unit for the whole column. 1705276800 is below the
            // limit and is read as seconds; 1705276800000 is above it and is read as milliseconds.
            // A sample that cannot be read as a number leaves seconds in force.
            const char *unit = "s";
            try {
                nb::object ts_sample = df["TIMESTAMP"].attr("iloc")[nb::int_(0)];
                if (rt::to_double(ts_sample) > 1000000000000.0) unit = "ms";
            } catch (nb::python_error &e) {
                if (!rt::is_exception(e)) throw;
            }
            // No zone is applied here, unlike in the intraday parser, so the index holds naive UTC
            // times.
            df["DATE"] = pd.attr("to_datetime")(df["TIMESTAMP"], "unit"_a = unit);
            df = df.attr("set_index")("DATE");
            df = df[names({"OPEN", "CLOSE", "VOLUME"})];
        } else {
            // This layout includes HIGH and LOW, added when the feed lacks them, and keeps extra
            // columns; the row layout above has neither.
            df = add_missing(pd.attr("DataFrame")(historical_data),
                             {"DATE", "OPEN", "HIGH", "LOW", "CLOSE", "VOLUME"});
            df["DATE"] = pd.attr("to_datetime")(df["DATE"]);
            df = df.attr("set_index")("DATE");
        }
        df = df.attr("assign")("SYMBOL"_a = symbol);
        // Date order is what lets a caller take the latest rows from the end of the frame.
        return df.attr("sort_index")();
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        return nb::none();
    }
}

}  // namespace

TICKORA_MODULE_INIT(pricetrail, m) {
    m.doc() = "Data endpoint for the exchange's intraday and historical (end-of-day) price series.";

    // The names bound here are the ones the functions ask G for when they run, so a spelling
    // changed here must be changed at its G call too.
    rt::import_as(m, "pandas", "pd");
    rt::from_import(m, "datetime", {"datetime", "timedelta"});
    rt::from_import(m, "typing", {"Optional", "Dict", "Any", "Union"});
    rt::setup_quiet_logger(m);
    rt::from_import(m, "tickora.core.fetchers", {"fetch_json"});
    rt::from_import(m, "tickora.core.parsers",
                    {"parse_pricetrail_intraday_json", "parse_pricetrail_eod_json"});
    rt::from_import(m, "tickora.endpoints.constants",
                    {"get_pricetrail_intraday_url", "get_pricetrail_eod_url"});
    rt::from_import(m, "tickora.core.utils",
                    {"beautify_dataframe", "format_period", "validate_symbol", "progress"});
    rt::from_import(m, "tickora.format.wireshape", {"to_json"});

    // none() lets None through argument conversion, so a None symbol reaches the function body and
    // is handled there.
    m.def("get_intraday", &get_intraday, "symbol"_a.none(), "format"_a.none() = "dataframe",
          "show_progress"_a.none() = false,
          nb::sig("def get_intraday(symbol: str, format: str = 'dataframe', show_progress: bool = False) "
                  "-> Optional[Union[pd.DataFrame, Dict[str, Any]]]"),
          "Get intraday tick data for a symbol.\n\n"
          "Returns the timestamp, price and volume of the ticks of the last 2 days, with the\n"
          "timestamps converted to datetimes in the exchange's time zone.\n\n"
          "Args:\n"
          "    symbol: Stock symbol (e.g. 'OGDC', 'KSE100')\n"
          "    format: Output format - 'dataframe' or 'json'\n\n"
          "Returns:\n"
          "    DataFrame with intraday data or JSON dict, None if failed\n\n"
          "Example:\n"
          "    >>> df = tickora.get_intraday('OGDC')\n"
          "    >>> print(df.head())\n"
          "                TIMESTAMP   PRICE  VOLUME\n"
          "    0 2024-01-15 09:30:00  112.50    5000\n"
          "    1 2024-01-15 09:31:00  112.60    3000");
    m.def("get_history", &get_history, "symbol"_a.none(), "period"_a.none() = "1y",
          "format"_a.none() = "dataframe", "show_progress"_a.none() = false,
          nb::sig("def get_history(symbol: str, period: str = '1y', format: str = 'dataframe', "
                  "show_progress: bool = False) -> Optional[Union[pd.DataFrame, Dict[str, Any]]]"),
          "Get the end-of-day price series of a symbol or index, for charting.\n\n"
          "Returns up to 5 years of data: [timestamp, close, volume, open]\n"
          "WARNING: This returns [timestamp, close, volume, open] - NOT full OHLCV!\n"
          "This is for charting purposes only. For actual OHLCV data, use get_historical_data().\n\n"
          "Args:\n"
          "    symbol: Stock symbol (e.g. 'OGDC', 'KSE100')\n"
          "    period: Time period ('1d', '5d', '1mo', '3mo', '6mo', '1y', '2y', '5y')\n"
          "    format: Output format - 'dataframe' or 'json'\n\n"
          "Returns:\n"
          "    DataFrame with timestamp, close, volume, open (NOT full OHLCV) or JSON dict, None if failed\n\n"
          "Example:\n"
          "    >>> df = tickora.get_history('OGDC', period='1y')\n"
          "    >>> print(df.head())\n"
          "                 OPEN   CLOSE   VOLUME\n"
          "    DATE\n"
          "    2024-01-15  111.00  112.50  1500000");
    // Bound under a leading underscore and callable from Python with a decoded document; no fetch
    // is involved.
    m.def("_parse_intraday_data", &parse_intraday_data, "data"_a.none(), "symbol"_a.none(),
          nb::sig("def _parse_intraday_data(data: Dict[str, Any], symbol: str) -> Optional[pd.DataFrame]"),
          "Parse intraday JSON data into DataFrame.\n\n"
          "Args:\n    data: Raw JSON response data\n    symbol: Stock symbol\n\n"
          "Returns:\n    Parsed DataFrame or None if failed");
    m.def("_parse_historical_data", &parse_historical_data, "data"_a.none(), "symbol"_a.none(),
          "period"_a.none(),
          nb::sig("def _parse_historical_data(data: Dict[str, Any], symbol: str, period: str) "
                  "-> Optional[pd.DataFrame]"),
          "Parse historical JSON data into DataFrame.\n\n"
          "Args:\n    data: Raw JSON response data\n    symbol: Stock symbol\n    period: Data period\n\n"
          "Returns:\n    Parsed DataFrame or None if failed");
}
