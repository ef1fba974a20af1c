// tickora.endpoints.historical: daily open-high-low-close-volume history from
// the portal's history form, one POST per calendar month, months fetched in a
// pool of threads and combined into one frame indexed by trading date.
#include "cellnum.hpp"
#include "htmltable.hpp"
#include "rt.hpp"

#include <cstring>
#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

// Turns a symbol and a date range into one price frame, and does the same for a list of symbols.
// The range becomes a list of month keys, worker threads take keys from a shared list, and each
// downloaded page becomes a frame sorted by date. The calling thread collects the frames as they
// finish, merges them, drops repeated dates and cuts the result to the exact days. A month that
// fails comes back as an empty frame carrying its error, so the caller can tell an unreachable
// portal from a range without rows. Helpers and Python classes are looked up by name through G().
TICKORA_MODULE_STATE("tickora.endpoints.historical")

namespace {

nb::object empty_frame() { return G("pd").attr("DataFrame")(); }

// pandas calls a frame empty when either axis has length zero, so a frame with rows but no columns
// counts as empty too.
bool frame_empty(nb::handle df) { return rt::truthy(df.attr("empty")); }

// ------------------------------------------------------------ month keys

nb::object generate_date_range(nb::handle start, nb::handle end) {
    nb::object date_cls = G("date");
    // Only year and month are read, so a start day later than the end day within one month still
    // gives that month.
    long y = nb::cast<long>(start.attr("year")), mo = nb::cast<long>(start.attr("month"));
    long ey = nb::cast<long>(end.attr("year")), em = nb::cast<long>(end.attr("month"));
    nb::list dates;
    // From 2024-11-20 to 2025-01-05 this gives 2024-11-01, 2024-12-01 and 2025-01-01. A start in a
    // later month than the end gives an empty list, which get_historical_data answers with an
    // empty frame.
    while (y < ey || (y == ey && mo <= em)) {
        dates.append(date_cls(y, mo, 1));
        if (mo == 12) {
            ++y;
            mo = 1;
        } else {
            ++mo;
        }
    }
    return dates;
}

// ------------------------------------------------------------ month page, read in C++
//
// The answer is read by the document reader with the GIL released, so the
// months of one call parse in parallel. The rules are those of
// _parse_html_table: every <tr> of the page (as a browser builds its tables)
// with at least len(HEADERS) <td> cells, the first of them named by HEADERS; TIME read as dates (unreadable: NaT) and
// made the sorted index; the five price and volume columns read as numbers
// with thousands separators removed (unreadable: NaN).

// Python's numeric reading of one cell, as pandas.to_numeric does it: blanks
// only around the figure, "inf" and "nan" as themselves, whole numbers as
// integers.
rt::num::Number read_number(const std::string &s) {
    return rt::num::read_number(s, {.blanks_inside = false, .non_finite = true});
}

// A numpy array of the column, rows in the given order: int64 when every cell
// is an integer, else float64 (unreadable cells NaN).
nb::object number_column(nb::handle np, const std::vector<std::string> &cells,
                         const std::vector<size_t> &order) {
    // Filled in the sequence of the order argument, so position k here is output row k, not page
    // row k.
    std::vector<rt::num::Number> nums;
    nums.reserve(cells.size());
    bool all_int = true;
    for (size_t k : order) {
        nums.push_back(read_number(cells[k]));
        // One fractional or unreadable cell turns the whole column to float64, because int64 has
        // no NaN. Cells "12" and "13.5" give 12.0 and 13.5, while "12" and "13" stay integers.
        all_int = all_int && nums.back().integral;
    }
    nb::list out;
    for (auto &n : nums) {
        if (all_int) out.append(nb::int_(n.whole));
        else out.append(nb::float_(n.value));  // NaN when unreadable
    }
    return np.attr("array")(out, "dtype"_a = all_int ? "int64" : "float64");
}

// Gives 1 to 12 for a three-letter month name in either case, and 0 for anything else, which
// read_date treats as a failed match.
int month_of(std::string_view name) {
    static const char *names[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                  "jul", "aug", "sep", "oct", "nov", "dec"};
    if (name.size() != 3) return 0;
    char low[3];
    // The cast matters for bytes above 127: std::tolower is undefined for negative values other
    // than EOF, and a plain char may be signed.
    for (int k = 0; k < 3; ++k) low[k] = (char) std::tolower((unsigned char) name[k]);
    for (int m = 0; m < 12; ++m)
        if (std::memcmp(low, names[m], 3) == 0) return m + 1;
    return 0;
}

// Accepts ASCII digits only and rejects empty text, so to_int can rely on it for its input.
bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

struct Ymd {
    int y = 0, m = 0, d = 0;
};

// Expects text already checked by all_digits. The callers pass at most four digits, so the sum
// can't overflow an int.
int to_int(std::string_view s) {
    int v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}

// Decides whether the numbers name a real calendar day, which read_date leaves open. The month is
// checked before it indexes the table of days.
bool valid(const Ymd &t) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t.y < 1 || t.m < 1 || t.m > 12 || t.d < 1) return false;
    // 2024-02-29 and 2000-02-29 pass, while 1900-02-29 fails because 1900 divides by 100 but not
    // by 400.
    bool leap = (t.y % 4 == 0 && t.y % 100 != 0) || t.y % 400 == 0;
    return t.d <= days[t.m - 1] + (t.m == 2 && leap ? 1 : 0);
}

// "Mar 3, 2025" (the portal's form, named = true) or "2025-03-03"; nullopt otherwise.
std::optional<Ymd> read_date(std::string_view s, bool &named) {
    // The length test comes first so that positions 4 and 7 exist when they are read.
    if (s.size() == 10 && s[4] == '-' && s[7] == '-' && all_digits(s.substr(0, 4)) &&
        all_digits(s.substr(5, 2)) && all_digits(s.substr(8, 2))) {
        named = false;
        return Ymd{to_int(s.substr(0, 4)), to_int(s.substr(5, 2)), to_int(s.substr(8, 2))};
    }
    // The first space must sit at index 3, which also guarantees three characters for the month
    // name and rejects shorter text.
    if (s.find(' ') != 3) return std::nullopt;
    int month = month_of(s.substr(0, 3));
    // In "Mar 3, 2025" the comma is at index 5, so the day is the text from 4 up to 5, "3", and
    // the year starts at 7, "2025".
    size_t comma = s.find(", ", 4);
    if (!month || comma == std::string_view::npos) return std::nullopt;
    std::string_view day = s.substr(4, comma - 4), year = s.substr(comma + 2);
    // One or two day digits and exactly four year digits are required. "Feb 31, 2025" still passes
    // here and is turned down later by valid().
    if (day.empty() || day.size() > 2 || !all_digits(day) || year.size() != 4 || !all_digits(year))
        return std::nullopt;
    named = true;
    return Ymd{to_int(year), month, to_int(day)};
}

// Days since 1970-01-01 of a proleptic Gregorian date.
long long days_from_civil(Ymd t) {
    // Years are counted from March, so January and February belong to the year before and the leap
    // day falls at the very end of a year. The day of the year then needs no leap-year case.
    int y = t.y - (t.m <= 2);
    long long era = (y >= 0 ? y : y - 399) / 400;
    unsigned yoe = (unsigned) (y - era * 400);
    unsigned doy = (153 * (t.m + (t.m > 2 ? -3 : 9)) + 2) / 5 + t.d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Check with 1970-01-01: y is 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 +
    // 135080 - 719468 is 0.
    return era * 146097 + (long long) doe - 719468;
}

// Microseconds since the epoch of every cell when all are valid dates of one
// form; empty otherwise (the cells are then left to pandas).
std::vector<long long> read_dates(const std::vector<std::string> &cells) {
    std::vector<long long> out;
    bool first_named = false;
    for (size_t k = 0; k < cells.size(); ++k) {
        bool named = false;
        auto d = read_date(cells[k], named);
        // A single bad cell or a change of form rejects the whole column, so the caller gets
        // either one value for each cell or none at all.
        if (!d || !valid(*d) || (k > 0 && named != first_named)) return {};
        if (k == 0) first_named = named;
        // Midnight of the day in microseconds. Even year 9999 stays near 2.5e17, well inside 64
        // bits.
        out.push_back(days_from_civil(*d) * 86400LL * 1000000LL);
    }
    return out;
}

nb::object read_month_page(nb::handle text) {
    nb::object headers = G("HEADERS");
    Py_ssize_t n = rt::len(headers);
    std::vector<std::string> names;
    // Names and page text are copied into C++ strings while the GIL is held, because the parsing
    // block below must not touch a Python object.
    for (Py_ssize_t i = 0; i < n; ++i) names.push_back(rt::str(headers[i]));
    std::string html = rt::to_string(text);

    std::vector<std::vector<std::string>> columns((size_t) n);
    size_t nrows = 0;
    {
        // Only C++ data may be used until this scope ends. Creating, copying or dropping an
        // nb::object in here would change reference counts without the GIL.
        nb::gil_scoped_release nogil;
        for (auto &tds : rt::html::td_rows(html)) {
            // Heading rows built from <th> cells and short notice rows fall out here. The second
            // test covers an empty HEADERS list, for which the first would let rows without cells
            // through.
            if ((Py_ssize_t) tds.size() < n || tds.empty()) continue;
            // Cells beyond the named ones are dropped. Each accepted row adds one cell to every
            // column, so all columns have nrows entries and one order vector fits them all.
            for (size_t i = 0; i < (size_t) n; ++i) columns[i].push_back(std::move(tds[i]));
            ++nrows;
        }
    }
    if (nrows == 0) return empty_frame();

    nb::object pd = G("pd");
    nb::object np = rt::import("numpy");
    int time_col = -1;
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == "TIME") time_col = (int) i;

    // Rows in ascending date order. The portal lists newest first, so a strictly
    // descending month is simply reversed; anything else is sorted by pandas.
    std::vector<size_t> order(nrows);
    for (size_t k = 0; k < nrows; ++k) order[k] = k;
    nb::object index = nb::none();
    // Without a TIME column there is nothing to sort by, so the rows keep their page order.
    bool sorted = time_col < 0;
    if (time_col >= 0) {
        std::vector<long long> us = read_dates(columns[(size_t) time_col]);
        if (!us.empty()) {
            // The comparisons are strict, so a repeated date clears both flags and the frame goes
            // to sort_index. A single row leaves both set, and reversing it changes nothing.
            bool desc = true, asc = true;
            for (size_t k = 1; k < nrows; ++k) {
                desc = desc && us[k] < us[k - 1];
                asc = asc && us[k] > us[k - 1];
            }
            // A page listing Mar 5, Mar 4, Mar 3 gives the order 2, 1, 0 and an index that starts
            // at Mar 3.
            if (desc) std::reverse(order.begin(), order.end());
            sorted = desc || asc;
            nb::list values;
            for (size_t k : order) values.append(nb::int_(us[k]));
            // The view reinterprets the int64 values without converting them, so the unit named
            // here must match the microseconds that read_dates returns.
            nb::object arr = np.attr("array")(values, "dtype"_a = "int64").attr("view")("datetime64[us]");
            index = pd.attr("DatetimeIndex")(arr, "name"_a = "TIME");
        } else {
            // In this fallback the order stays that of the page and sorted stays false, so index
            // and columns still line up and sort_index does the ordering at the end, with NaT rows
            // last.
            nb::list raw;
            for (auto &c : columns[(size_t) time_col]) raw.append(rt::pystr(c));
            nb::object when = pd.attr("to_datetime")(pd.attr("Series")(raw), "errors"_a = "coerce");
            index = pd.attr("DatetimeIndex")(when, "name"_a = "TIME");
        }
    }
    nb::dict data;
    // This list, not HEADERS, sets the column order of the frame. A name missing from HEADERS is
    // left out, and for a repeated name the first column is used.
    for (const char *name : {"OPEN", "HIGH", "LOW", "CLOSE", "VOLUME"})
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) {
                data[name] = number_column(np, columns[i], order);
                break;
            }
    // The columns are plain arrays without labels, so pandas pairs them with the index by
    // position.
    nb::object df = index.is_none() ? pd.attr("DataFrame")(data)
                                    : pd.attr("DataFrame")(data, "index"_a = index);
    if (!sorted) df = df.attr("sort_index")();
    return df;
}

// ------------------------------------------------------------ one month

nb::object download_data(nb::handle symbol, nb::handle day) {
    nb::object month = day.attr("month");
    nb::object year = day.attr("year");
    nb::dict form;
    form["month"] = month;
    form["year"] = year;
    form["symbol"] = symbol;
    // Download and parsing share one handler: a failing month is logged and becomes an empty
    // frame, so the other months of the range can still be used.
    try {
        nb::object text = G("fetch_post")("https://dps.psx.com.pk/historical", "data"_a = form,
                                          "kind"_a = "text", "timeout"_a = 30.0,
                                          "ttl"_a = nb::none());
        // Text goes to the fast reader. Any other answer is handed to BeautifulSoup and the
        // Python-level parser, which build the same kind of frame.
        if (PyUnicode_Check(text.ptr())) return read_month_page(text);
        nb::object soup = G("BeautifulSoup")(text, "html.parser");
        return G("_parse_html_table")(soup);
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        const char *what = e.matches(G("PSXHTTPError")) ? "HTTP error fetching " : "Error fetching ";
        log("warning", rt::cat(what, symbol, " for ", month, "/", year, ": ", e.value()));
        nb::object df = empty_frame();
        // A month that the portal never answered is told apart from one without rows.
        if (e.matches(G("PSXHTTPError")) || e.matches(G("PSXTimeoutError")))
            df.attr("attrs")["fetch_error"] = e.value();
        return df;
    }
}

// The fetch error that a month's empty frame carries, or None.
nb::object fetch_error_of(nb::handle df) {
    nb::object attrs = df.attr("attrs");
    if (!rt::contains(attrs, nb::str("fetch_error"))) return nb::none();
    return attrs[nb::str("fetch_error")];
}

// The BeautifulSoup counterpart of read_month_page: rows become dicts keyed by HEADERS, and pandas
// does the conversions column by column.
nb::object parse_html_table(nb::handle soup) {
    nb::object rows = soup.attr("select")("tr");
    if (!rt::truthy(rows)) return empty_frame();
    nb::object headers = G("HEADERS");
    Py_ssize_t n = rt::len(headers);
    nb::list data;
    for (nb::handle row : rows) {
        nb::object cols = row.attr("select")("td");
        // A row needs a cell for each header, since cells are matched to names by position only.
        if (rt::len(cols) < n) continue;
        nb::dict row_data;
        for (Py_ssize_t i = 0; i < n; ++i)
            row_data[headers[i]] = cols[i].attr("get_text")("strip"_a = true);
        data.append(row_data);
    }
    if (rt::len(data) == 0) return empty_frame();

    nb::object pd = G("pd");
    nb::object df = pd.attr("DataFrame")(data);
    nb::object columns = df.attr("columns");
    if (rt::contains(columns, nb::str("TIME"))) {
        // Unreadable dates become NaT instead of raising. Setting the index afterwards removes
        // TIME from the columns.
        df["TIME"] = pd.attr("to_datetime")(df["TIME"], "errors"_a = "coerce");
        df = df.attr("set_index")("TIME").attr("sort_index")();
    }
    nb::list keep;
    for (const char *name : {"OPEN", "HIGH", "LOW", "CLOSE", "VOLUME"}) {
        nb::str col(name);
        if (!rt::contains(df.attr("columns"), col)) continue;
        // The cast to str lets the .str accessor work whatever type the column has. "1,234" then
        // loses its comma and is read as 1234, and unreadable text becomes NaN.
        nb::object text = df[col].attr("astype")(nb::borrow(reinterpret_cast<PyObject *>(&PyUnicode_Type)));
        text = text.attr("str").attr("replace")(",", "", "regex"_a = false);
        df[col] = pd.attr("to_numeric")(text, "errors"_a = "coerce");
        keep.append(col);
    }
    // Selecting by the list drops other columns and fixes the order.
    return df[keep];
}

nb::object preprocess_data(nb::handle data) {
    if (!rt::truthy(data)) return empty_frame();
    nb::list non_empty;
    for (nb::handle df : data)
        if (!frame_empty(df)) non_empty.append(df);
    // pd.concat raises ValueError when given nothing to join, so this case has to end here.
    if (rt::len(non_empty) == 0) return empty_frame();
    nb::object combined = G("pd").attr("concat")(non_empty, "axis"_a = 0);
    // Marks all but the last row of each repeated date, and the inverted mask then keeps the
    // unmarked ones. Rows with a NaT date count as repeats of each other, so at most one survives.
    nb::object dup = combined.attr("index").attr("duplicated")("keep"_a = "last");
    combined = combined.attr("loc")[dup.attr("__invert__")()];
    return combined.attr("sort_index")();
}

// ------------------------------------------------------------ public API

nb::object resolve_date(nb::handle value) {
    // Text in another form makes strptime raise ValueError. A value that isn't text is passed on
    // unchanged, so a datetime keeps its time of day until cut_to_range removes it.
    if (PyUnicode_Check(value.ptr()))
        return G("datetime").attr("strptime")(value, "%Y-%m-%d").attr("date")();
    return nb::borrow(value);
}

nb::object days_before(nb::handle day, int days) {
    nb::object delta = G("timedelta")("days"_a = days);
    PyObject *r = PyNumber_Subtract(day.ptr(), delta.ptr());
    if (!r) throw nb::python_error();
    return nb::steal(r);
}

// Rows dated from the start day to the end day, both included.
nb::object cut_to_range(nb::handle df, nb::handle start, nb::handle end) {
    nb::object ts = G("pd").attr("Timestamp");
    // Both limits and the index are moved to midnight, so an end given as a datetime at 15:00
    // still includes that whole day.
    nb::object lo = ts(start).attr("normalize")();
    nb::object hi = ts(end).attr("normalize")();
    nb::object days = df.attr("index").attr("normalize")();
    // The comparison works element by element and gives a boolean array. NaT compares false, so
    // rows without a readable date drop out here.
    nb::object ge = nb::steal(PyObject_RichCompare(days.ptr(), lo.ptr(), Py_GE));
    if (!ge.is_valid()) throw nb::python_error();
    nb::object le = nb::steal(PyObject_RichCompare(days.ptr(), hi.ptr(), Py_LE));
    if (!le.is_valid()) throw nb::python_error();
    // This is the & operator on the two arrays. Python's "and" would ask an array for a single
    // truth value and fail.
    nb::object mask = nb::steal(PyNumber_And(ge.ptr(), le.ptr()));
    if (!mask.is_valid()) throw nb::python_error();
    return df.attr("loc")[mask];
}

// ------------------------------------------------------------ month workers
//
// The months are handed out from one shared list to worker tasks of the pool,
// each of which downloads months until none is left. The pool's threads are
// started one per task submitted; when the system refuses a thread (memory
// pressure: "can't start new thread"), the workers that did start take every
// month between them. A task whose thread never started and that runs late
// finds the list done and ends at once.

struct Months {
    // Guards next. The items are all added before the first worker is submitted and aren't changed
    // afterwards.
    std::mutex mu;
    std::vector<std::pair<nb::object, nb::object>> items;  // (future, month), under the GIL
    size_t next = 0;
};

// One worker: downloads months and completes their futures as the pool's own
// work items would.
void work_months(const std::shared_ptr<Months> &months, nb::handle download, nb::handle symbol) {
    for (;;) {
        nb::object future, month;
        {
            // Only two references are copied under the lock. No Python code runs there, so a
            // worker can't give up the GIL while others wait for the mutex.
            std::lock_guard<std::mutex> lk(months->mu);
            if (months->next >= months->items.size()) return;
            auto &item = months->items[months->next++];
            future = item.first;
            month = item.second;
        }
        // False means the future was cancelled while pending. Setting a result on it would raise,
        // so the worker moves on to the next month.
        if (!rt::truthy(future.attr("set_running_or_notify_cancel")())) continue;
        try {
            nb::object df = nb::borrow(download)(symbol, month);
            future.attr("set_result")(df);
        } catch (nb::python_error &e) {
            // The error is stored in the future and raised again by result() in the collecting
            // thread, and this worker goes on with the remaining months.
            future.attr("set_exception")(e.value());
        } catch (const std::exception &e) {
            // A C++ exception must complete the future too. If it ended the worker instead,
            // as_completed would wait for this month forever.
            future.attr("set_exception")(nb::handle(PyExc_RuntimeError)(rt::pystr(e.what())));
        }
    }
}

nb::object get_historical_data(nb::handle symbol_arg, nb::handle start_date, nb::handle end_date,
                               nb::handle max_workers, nb::handle show_progress) {
    // Only a valid symbol reaches the portal, in its normalised form.
    nb::object symbol = G("validate_symbol")(symbol_arg);
    // The end is settled first because the default start counts back from it: an end of 2025-03-15
    // gives 2025-02-13, so two months are fetched.
    nb::object end = end_date.is_none() ? G("date").attr("today")() : resolve_date(end_date);
    nb::object start = start_date.is_none() ? days_before(end, 30) : resolve_date(start_date);

    nb::object date_range = G("_generate_date_range")(start, end);
    Py_ssize_t months = rt::len(date_range);
    if (months == 0) {
        log("warning", rt::cat("No date range generated for ", symbol));
        return empty_frame();
    }
    log("info", rt::cat("Fetching historical data for ", symbol, " (", (long) months, " months)"));

    nb::list monthly_data;
    bool answered = false;  // some month came back empty without a fetch error
    nb::object last_error = nb::none();
    Py_ssize_t timeouts = 0;
    nb::object pool_cm = G("ThreadPoolExecutor")("max_workers"_a = max_workers);
    nb::object executor = pool_cm.attr("__enter__")();
    try {
        nb::object download = G("_download_data");
        // The futures are made here, not taken from submit(), because one pool task may serve many
        // months and each month needs its own result.
        nb::object future_cls = rt::import("concurrent.futures").attr("Future");
        auto work = std::make_shared<Months>();
        nb::dict future_to_date;
        // The list has to be complete before any worker runs: a worker that found it short would
        // quit early, and growing the vector could move items while they are being read.
        for (nb::handle month : date_range) {
            nb::object future = future_cls();
            work->items.emplace_back(future, nb::borrow(month));
            future_to_date[future] = month;
        }
        // The callable holds a shared pointer to the list, so a task that runs after this function
        // has returned still finds valid memory.
        nb::object worker = nb::cpp_function([work, download, symbol] { work_months(work, download, symbol); });
        Py_ssize_t started = 0;
        // One task is submitted for each month, while the executor caps the threads at
        // max_workers. Tasks left over find no month and return.
        for (Py_ssize_t k = 0; k < months; ++k) {
            try {
                executor.attr("submit")(worker);
                ++started;
            } catch (nb::python_error &e) {
                // A thread that can't be started shows up as RuntimeError. Other errors leave
                // through the outer handler.
                if (!e.matches(PyExc_RuntimeError)) throw;
                if (started == 0) {
                    // No worker at all: nothing would ever take a month.
                    executor.attr("shutdown")("wait"_a = false, "cancel_futures"_a = true);
                    rt::raise(G("PSXHTTPError"), rt::cat("Could not fetch historical data for ", symbol,
                                                         ": no worker thread could be started (", e.value(), ")"));
                }
                log("warning", rt::cat("Fetching historical data for ", symbol, " with ", (long) started,
                                       " worker thread(s): ", e.value()));
                break;
            }
        }
        // Iterating the dict yields its futures. They arrive in order of completion, so the
        // monthly frames are not in date order until _preprocess_data sorts them.
        nb::object iterator = G("as_completed")(future_to_date);
        if (rt::truthy(show_progress))
            iterator = G("tqdm")(iterator, "total"_a = rt::len(future_to_date),
                                 "desc"_a = rt::pystr(rt::cat(symbol, " months")));
        for (nb::handle future : iterator) {
            nb::object df = future.attr("result")();
            if (!frame_empty(df)) {
                monthly_data.append(df);
                continue;
            }
            nb::object error = fetch_error_of(df);
            if (error.is_none()) {
                answered = true;
            } else {
                last_error = error;
                // The bool adds 1 for a timeout and 0 for any other fetch error.
                timeouts += rt::isinstance(error, G("PSXTimeoutError"));
            }
        }
    } catch (nb::python_error &e) {
        // Leave the pool as a `with` block does: wait for every task, then re-raise.
        nb::object tb = e.traceback();
        // The traceback may be missing, and __exit__ then gets None in its place.
        pool_cm.attr("__exit__")(e.type(), e.value(), tb.is_valid() ? tb : nb::none());
        throw;
    }
    pool_cm.attr("__exit__")(nb::none(), nb::none(), nb::none());

    // One frame with rows, or one month answered without rows, is enough to skip this. Months that
    // failed beside a successful one are therefore only logged, and the partial result is
    // returned.
    if (rt::len(monthly_data) == 0 && !answered && !last_error.is_none()) {
        // No month was answered: the portal failed, it did not report "no data".
        bool timed_out = timeouts == months;
        rt::raise(G(timed_out ? "PSXTimeoutError" : "PSXHTTPError"),
                  rt::cat("Could not fetch historical data for ", symbol, ": ",
                          timed_out ? "every month timed out" : "no month was answered", " (last error: ",
                          last_error, ")"));
    }
    nb::object result = G("_preprocess_data")(monthly_data);
    // The guard is needed because the index of an empty frame isn't a date index and has no
    // normalize(). The cut can remove every row, so emptiness is tested again below.
    if (!frame_empty(result)) result = cut_to_range(result, start, end);
    if (frame_empty(result))
        rt::raise(G("PSXNotFoundError"), rt::cat("No historical data found for ", symbol));
    log("info", rt::cat("Successfully fetched ", (long) rt::len(result), " rows for ", symbol));
    return result;
}

nb::object get_multiple_symbols(nb::handle symbols, nb::handle start_date, nb::handle end_date,
                                nb::handle max_workers, nb::handle show_progress) {
    nb::list results;
    nb::list failed_symbols;
    nb::object iterable = nb::borrow(symbols);
    if (rt::truthy(show_progress)) iterable = G("tqdm")(symbols, "desc"_a = "Fetching symbols");
    for (nb::handle symbol : iterable) {
        // The symbol as logged: normalised when valid, its repr otherwise.
        std::string shown;
        // This validation only provides the name for log messages. A bad symbol is raised again by
        // get_historical_data below and counted as failed there.
        try {
            shown = rt::str(G("validate_symbol")(symbol));
        } catch (nb::python_error &e) {
            if (!rt::is_exception(e)) throw;
            shown = rt::repr(symbol);
        }
        try {
            // The month bars are switched off so that they don't break up the bar over the
            // symbols.
            nb::object df = G("get_historical_data")(symbol, start_date, end_date, max_workers,
                                                     "show_progress"_a = false);
            if (!frame_empty(df)) {
                // The label is the symbol as the caller wrote it, not the normalised form.
                df["Symbol"] = symbol;
                // Appending gives the index levels (TIME, Symbol), and swaplevel turns them into
                // (Symbol, TIME), so the final sort groups by symbol first.
                df = df.attr("set_index")("Symbol", "append"_a = true).attr("swaplevel")();
                results.append(df);
            }
        } catch (nb::python_error &e) {
            if (!rt::is_exception(e)) throw;
            failed_symbols.append(symbol);
            log("warning", rt::cat("Error fetching data for ", shown, ": ", e.value()));
        }
    }
    if (rt::len(failed_symbols) > 0)
        log("warning", rt::cat((long) rt::len(failed_symbols), " symbol(s) failed: ",
                               rt::repr(failed_symbols)));
    // When no symbol gives rows the result is an empty frame, unlike get_historical_data, which
    // raises for its single symbol.
    if (rt::len(results) == 0) return empty_frame();
    nb::object combined = G("pd").attr("concat")(results, "axis"_a = 0);
    return combined.attr("sort_index")();
}

// Stands in for tqdm: it returns the iterable itself and ignores options such as total and desc.
nb::object passthrough_tqdm(nb::handle x, nb::kwargs) { return nb::borrow(x); }

}  // namespace

TICKORA_MODULE_INIT(historical, m) {
    m.doc() =
        "Historical OHLCV endpoint.\n\n"
        "Fetches full daily open-high-low-close-volume data from the exchange's history "
        "endpoint with POST requests, month by month, with parallel processing.";

    // These imports bind the names that the functions above fetch through G(), so a name used
    // there must be bound during this initialisation.
    rt::import_as(m, "pandas", "pd");
    rt::from_import(m, "typing", {"Optional", "List", "Dict", "Any", "Union"});
    rt::from_import(m, "datetime", {"date", "datetime", "timedelta"});
    rt::from_import(m, "concurrent.futures", {"ThreadPoolExecutor", "as_completed"});
    // tqdm is optional: without it the functions work the same but show no bar, even with
    // show_progress set.
    try {
        rt::from_import(m, "tqdm", {"tqdm"});
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        m.def("tqdm", &passthrough_tqdm, "x"_a.none(), "kwargs"_a, nb::sig("def tqdm(x, **kwargs)"));
    }
    rt::from_import(m, "bs4", {"BeautifulSoup"});
    rt::from_import(m, "io", {"StringIO"});
    rt::setup_quiet_logger(m);
    rt::from_import(m, "tickora.core.fetchers", {"fetch_post"});
    rt::from_import(m, "tickora.core.errors", {"PSXHTTPError", "PSXNotFoundError", "PSXTimeoutError"});
    rt::from_import(m, "tickora.core.utils", {"validate_symbol"});

    nb::list headers;
    // Both parsers match cells to these names by position, so the order must follow the columns of
    // the portal's table.
    for (const char *h : {"TIME", "OPEN", "HIGH", "LOW", "CLOSE", "VOLUME"}) headers.append(nb::str(h));
    rt::set(m, "HEADERS", headers);

    m.def("_generate_date_range", &generate_date_range, "start"_a.none(), "end"_a.none(),
          nb::sig("def _generate_date_range(start: date, end: date) -> List[date]"),
          "Month keys (day 1 of each month) from start's month to end's month.\n\n"
          "Args:\n    start: First day of the range.\n    end: Last day of the range.\n\n"
          "Returns:\n    List of the first days of the months, ascending.");
    // The second parameter is called "date" for Python callers, while the C++ function names it
    // day.
    m.def("_download_data", &download_data, "symbol"_a.none(), "date"_a.none(),
          nb::sig("def _download_data(symbol: str, date: date) -> pd.DataFrame"),
          "Download and parse one month of daily data.\n\n"
          "Args:\n    symbol: Stock symbol.\n    date: Any day of the wanted month.\n\n"
          "Returns:\n    Monthly DataFrame indexed by TIME, or an empty DataFrame on failure.");
    m.def("_parse_html_table", &parse_html_table, "soup"_a.none(),
          nb::sig("def _parse_html_table(soup: BeautifulSoup) -> pd.DataFrame"),
          "Parse the history table of the form's answer.\n\n"
          "Args:\n    soup: Parsed answer of the history form.\n\n"
          "Returns:\n    DataFrame indexed by TIME with OPEN, HIGH, LOW, CLOSE, VOLUME, or an "
          "empty DataFrame.");
    m.def("_preprocess_data", &preprocess_data, "data"_a.none(),
          nb::sig("def _preprocess_data(data: List[pd.DataFrame]) -> pd.DataFrame"),
          "Combine monthly frames; a date present twice keeps the row combined last.\n\n"
          "Args:\n    data: Monthly DataFrames in the order to combine.\n\n"
          "Returns:\n    Combined DataFrame sorted by date, or an empty DataFrame.");
    m.def("get_historical_data", &get_historical_data, "symbol"_a.none(),
          "start_date"_a.none() = nb::none(), "end_date"_a.none() = nb::none(),
          "max_workers"_a.none() = 5, "show_progress"_a.none() = true,
          nb::sig("def get_historical_data(symbol: str, start_date: Optional[Union[date, str]] = None, "
                  "end_date: Optional[Union[date, str]] = None, max_workers: int = 5, "
                  "show_progress: bool = True) -> pd.DataFrame"),
          "Get daily OHLCV data of one symbol over a date range.\n\n"
          "The range is fetched month by month from the exchange's history form, up to\n"
          "max_workers months at a time, and cut to the start and end dates.\n\n"
          "Args:\n"
          "    symbol: Stock symbol (e.g. 'OGDC').\n"
          "    start_date: First day, a date or 'YYYY-MM-DD'; default 30 days before end_date.\n"
          "    end_date: Last day, a date or 'YYYY-MM-DD'; default today.\n"
          "    max_workers: Number of months fetched at once.\n"
          "    show_progress: Show a progress bar over the months.\n\n"
          "Returns:\n"
          "    DataFrame indexed by TIME with columns OPEN, HIGH, LOW, CLOSE, VOLUME.\n\n"
          "Raises:\n"
          "    ValueError: The symbol is not a valid symbol (checked before any request).\n"
          "    PSXNotFoundError: The portal has no data for the symbol in the range.\n"
          "    PSXHTTPError: No month was answered by the portal (PSXTimeoutError when every\n"
          "        month timed out).\n\n"
          "Example:\n"
          "    >>> df = tickora.get_historical_data('OGDC', '2024-01-01', '2024-03-31')\n"
          "    >>> df.head()");
    m.def("get_multiple_symbols", &get_multiple_symbols, "symbols"_a.none(),
          "start_date"_a.none() = nb::none(), "end_date"_a.none() = nb::none(),
          "max_workers"_a.none() = 5, "show_progress"_a.none() = true,
          nb::sig("def get_multiple_symbols(symbols: List[str], start_date: Optional[Union[date, str]] = None, "
                  "end_date: Optional[Union[date, str]] = None, max_workers: int = 5, "
                  "show_progress: bool = True) -> pd.DataFrame"),
          "Get daily OHLCV data of several symbols, one after another.\n\n"
          "Args:\n"
          "    symbols: List of stock symbols.\n"
          "    start_date: First day, a date or 'YYYY-MM-DD'; default 30 days before end_date.\n"
          "    end_date: Last day, a date or 'YYYY-MM-DD'; default today.\n"
          "    max_workers: Number of months fetched at once for each symbol.\n"
          "    show_progress: Show a progress bar over the symbols.\n\n"
          "Returns:\n"
          "    DataFrame indexed by (Symbol, TIME) with columns OPEN, HIGH, LOW, CLOSE, VOLUME;\n"
          "    a failing symbol is logged and left out.\n\n"
          "Example:\n"
          "    >>> df = tickora.get_multiple_symbols(['OGDC', 'PPL'], '2024-01-01', '2024-03-31')");
}
