// tickora.endpoints.charts: price charts, chart data with technical
// indicators and the technical-analysis chart. The comparison and
// correlation charts live in further files of this module.
#include "arrays.hpp"
#include "charts_internal.hpp"

#include <nanobind/ndarray.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Draws stock price, volume and indicator charts with matplotlib and computes the data behind
// them. The chart entry points hand a body to run_chart, which logs progress and turns ordinary
// failures into a None result. Bodies fetch a price frame, check that it has usable closes, create
// the figure, fill its panels and format the x axes last. Panels draw against row positions 0, 1,
// 2, ... rather than dates, and leave the frame's index on the axes with mark_row_positions;
// format_x_axis later reads that mark to label the rows, so marking must come before formatting.
TICKORA_MODULE_STATE("tickora.endpoints.charts")

nb::object charts::global(const char *name) { return G(name); }

void charts::log(const char *level, const std::string &msg) { rt::log(tk_state, level, msg); }

// ------------------------------------------------------------ chart skeleton

nb::object charts::Chart::fail(const std::string &msg) {
    // Logs the reason and yields None, so a chart body can write `return chart.fail(...)`;
    // run_chart then closes the figure and skips the success message.
    charts::log("error", msg);
    return nb::none();
}

namespace {

// plt.close(fig) for a figure that is not handed out; a failure to close
// must not hide the chart's own failure.
void close_figure(nb::handle fig) {
    // A chart can fail before it has a figure, so an unset handle or None is accepted and ignored.
    if (!fig.is_valid() || fig.is_none()) return;
    try {
        G("plt").attr("close")(fig);
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
    }
}

}  // namespace

// Runs body between a start and a success message and returns its figure. A Python exception
// accepted by rt::is_exception, or a C++ std::exception, is logged behind failure_prefix, the
// figure kept in chart.figure is closed, and None is returned. Other Python exceptions pass
// through to the caller.
nb::object charts::run_chart(const std::string &start, std::string success, const std::string &failure_prefix,
                             const ChartBody &body) {
    Chart chart;
    // The success text is kept in chart and read only after body has run, so a body can replace it
    // while it works.
    chart.success = std::move(success);
    try {
        log("info", start);
        nb::object fig = body(chart);
        // None from the body is a failure that the body reports itself, as Chart::fail does.
        // Nothing more is logged here, but a figure created before the failure still has to be
        // closed, because pyplot keeps its figures open until told otherwise.
        if (fig.is_none()) {
            close_figure(chart.figure);
            return nb::none();
        }
        log("info", chart.success);
        return fig;
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        // Building the message turns the exception value into text, which can itself raise. Such a
        // second error is dropped so that the figure is still closed and None still returned.
        try {
            log("error", rt::cat(failure_prefix, e.value()));
        } catch (nb::python_error &e2) {
            if (!rt::is_exception(e2)) throw;
        }
        close_figure(chart.figure);
        return nb::none();
    } catch (const std::exception &e) {
        try {
            log("error", rt::cat(failure_prefix, std::string(e.what())));
        } catch (nb::python_error &e2) {
            if (!rt::is_exception(e2)) throw;
        }
        close_figure(chart.figure);
        return nb::none();
    }
}

// ------------------------------------------------------------ date axes

namespace {

// The periods that have their own label format and tick distance. Other takes everything else,
// such as "5y", and leads to yearly ticks.
enum class Span { Day, FiveDays, Month, Quarter, HalfYear, Year, TwoYears, Other };

// Maps a period code to its Span by exact, case-sensitive comparison. A value that is not a str,
// None included, gives Other instead of an error, so the functions switching on the result need no
// check of their own.
Span span_of(nb::handle period) {
    static const std::pair<const char *, Span> codes[] = {
        {"1d", Span::Day},       {"5d", Span::FiveDays}, {"1mo", Span::Month}, {"3mo", Span::Quarter},
        {"6mo", Span::HalfYear}, {"1y", Span::Year},     {"2y", Span::TwoYears}};
    if (!PyUnicode_Check(period.ptr())) return Span::Other;
    for (auto &[code, span] : codes)
        if (PyUnicode_CompareWithASCIIString(period.ptr(), code) == 0) return span;
    return Span::Other;
}

// Name of the attribute that carries the row index on an axes object. mark_row_positions writes it
// and format_x_axis reads it; its presence is what says that x values are row positions and not
// dates.
const char *ROW_DATES_ATTR = "_tickora_row_dates";

}  // namespace

// Gives the strftime pattern for a period's tick labels. It is only the first choice on
// row-position axes: label_rows moves to a finer one when two ticks would read the same.
const char *charts::period_date_format(nb::handle period) {
    switch (span_of(period)) {
        case Span::Day: return "%H:%M";
        case Span::FiveDays:
        case Span::Month:
        case Span::Quarter: return "%m/%d";
        case Span::HalfYear:
        case Span::Year:
        case Span::TwoYears: return "%b %Y";
        default: return "%Y";
    }
}

// Builds a new matplotlib locator for the period. Its steps must agree with tick_spacing_days,
// which estimates the tick count from the same Span: a new Span value needs a case in both, and in
// period_date_format.
nb::object charts::period_locator(nb::handle period) {
    nb::object mdates = G("mdates");
    switch (span_of(period)) {
        case Span::Day: return mdates.attr("HourLocator")("interval"_a = 4);
        case Span::FiveDays: return mdates.attr("DayLocator")("interval"_a = 1);
        case Span::Month: return mdates.attr("WeekdayLocator")("interval"_a = 1);
        case Span::Quarter: return mdates.attr("WeekdayLocator")("interval"_a = 2);
        case Span::HalfYear: return mdates.attr("MonthLocator")("interval"_a = 1);
        case Span::Year: return mdates.attr("MonthLocator")("interval"_a = 2);
        case Span::TwoYears: return mdates.attr("MonthLocator")("interval"_a = 3);
        default: return mdates.attr("YearLocator")();
    }
}

// Call this on an axes whose x values are 0 to n - 1, with the index of the frame drawn there.
// Entry i of the index labels x = i, so the two must have the same length and order.
void charts::mark_row_positions(nb::handle ax, nb::handle index) { rt::set(ax, ROW_DATES_ATTR, index); }

namespace {

// Positions 0, step, 2*step, ... below n, step = max(1, n // 10).
std::vector<Py_ssize_t> step_positions(Py_ssize_t n) {
    std::vector<Py_ssize_t> out;
    // With n = 250 the step is 25 and the positions are 0, 25, ..., 225, ten in all. Below 20 rows
    // the step is 1, so the longest result is 19 positions for n = 19, which stays under
    // MAX_ROW_TICKS. For n = 0 the result is empty.
    Py_ssize_t step = std::max<Py_ssize_t>(1, n / 10);
    for (Py_ssize_t p = 0; p < n; p += step) out.push_back(p);
    return out;
}

// Most labelled ticks on an axis of row positions.
constexpr double MAX_ROW_TICKS = 30;

// Roughly the days between two ticks of the period's locator.
double tick_spacing_days(nb::handle period) {
    // 4.0 / 24.0 is the four-hour step of the Day locator as a fraction of a day; the month-based
    // steps are rounded to whole days, as the result only feeds a density estimate.
    switch (span_of(period)) {
        case Span::Day: return 4.0 / 24.0;
        case Span::FiveDays: return 1;
        case Span::Month: return 7;
        case Span::Quarter: return 14;
        case Span::HalfYear: return 30;
        case Span::Year: return 61;
        case Span::TwoYears: return 91;
        default: return 365;
    }
}

// The rows on which the period's locator ticks: for each tick date within the
// rows' span, the first row on or after it. Empty when the index is not a
// rising series of dates.
std::vector<Py_ssize_t> locator_positions(nb::handle index, nb::handle period) {
    // An empty result is not an error: format_x_axis then falls back to evenly spaced rows.
    std::vector<Py_ssize_t> out;
    nb::object pd = G("pd");
    nb::object types = pd.attr("api").attr("types");
    if (!rt::truthy(types.attr("is_datetime64_any_dtype")(index))) return out;
    // The binary search further down needs sorted values without gaps, and the first and last
    // entries are taken as the span's ends. A missing date or a falling index would break both.
    if (rt::truthy(index.attr("hasnans")) || !rt::truthy(index.attr("is_monotonic_increasing"))) return out;
    nb::object np = G("np");
    nb::object mdates = G("mdates");
    nb::object idx = nb::borrow(index);
    // Removing the time zone this way keeps the local clock time, so days and months begin at
    // local midnight rather than at midnight in UTC.
    if (!index.attr("tz").is_none()) idx = index.attr("tz_localize")(nb::none());
    nb::object nums = mdates.attr("date2num")(idx.attr("to_numpy")());
    Py_ssize_t n = rt::len(nums);
    if (n == 0) return out;
    double lo = rt::to_double(nums[nb::int_(0)]);
    double hi = rt::to_double(nums[nb::int_(n - 1)]);
    // A single row, or rows that all carry the same date, have no span to place ticks in. Written
    // as a negation, the test also stops on NaN.
    if (!(hi > lo)) return out;
    // Two years of rows with period "1mo" would give about 730 / 7 = 104 weekly ticks and stop
    // here, while one year with "1y" gives about 365 / 61 = 6 and goes on. Testing first avoids
    // having the locator build a huge tick list.
    if ((hi - lo) / tick_spacing_days(period) > MAX_ROW_TICKS) return out;  // too dense to label
    nb::object ticks = charts::period_locator(period).attr("tick_values")(mdates.attr("num2date")(lo),
                                                                          mdates.attr("num2date")(hi));
    Py_ssize_t k = rt::len(ticks);
    // Without a tick inside the span matplotlib's date locators answer the
    // span's two ends, which are no ticks of the period.
    if (k == 2 && rt::to_double(ticks[nb::int_(0)]) == lo && rt::to_double(ticks[nb::int_(1)]) == hi) return out;
    // Finds for each tick the first row whose date is not earlier. With rows on days 1, 2 and 5, a
    // tick on day 3 gets position 2, the row of day 5.
    nb::object pos = np.attr("searchsorted")(nums, ticks, "side"_a = "left");
    for (Py_ssize_t i = 0; i < k; ++i) {
        double t = rt::to_double(ticks[nb::int_(i)]);
        // Locators may answer ticks beyond the requested span. One before the first row would
        // otherwise be pinned to row 0, which it does not belong to.
        if (t < lo || t > hi) continue;
        Py_ssize_t p = nb::cast<Py_ssize_t>(nb::int_(pos[nb::int_(i)]));
        if (p >= n) continue;
        // Several ticks can fall into one gap between rows: with rows on days 1 and 10, ticks on
        // days 3 and 5 both lead to position 1. The ticks rise, so repeats are neighbours and
        // comparing with the last entry is enough.
        if (out.empty() || out.back() != p) out.push_back(p);
    }
    return out;
}

// The label of a row's index value: its strftime in fmt where it has one,
// else its text.
nb::object row_label(nb::handle value, const char *fmt) {
    if (rt::hasattr(value, "strftime")) {
        try {
            return value.attr("strftime")(fmt);
        } catch (nb::python_error &e) {
            if (!e.matches(PyExc_ValueError)) throw;  // NaT has no strftime
        }
    }
    // Reached for values without strftime, such as plain integers in an index, and for those whose
    // strftime raised ValueError.
    return nb::str(value);
}

// Formats finer than a period's, tried in this order when the period's format
// gives two ticks the same label ("%b %Y" only after "%Y").
const char *const FINER_FORMATS[] = {"%b %Y", "%Y-%m-%d", "%Y-%m-%d %H:%M", "%Y-%m-%d %H:%M:%S",
                                     "%Y-%m-%d %H:%M:%S.%f"};

// Fixed ticks at the given row positions, each labelled with its row's index
// value, no two alike: in fmt when that tells the rows apart, else in the
// first finer format that does; when none does (rows with the same date), the
// format that tells most of them apart, keeping only the first tick of each
// label.
void label_rows(nb::handle ax, nb::handle index, const std::vector<Py_ssize_t> &positions, const char *fmt,
                bool turn) {
    std::vector<const char *> formats{fmt};
    // "%b %Y" says more than "%Y" but less than "%m/%d" for rows within a month, so it is a
    // candidate only after the yearly format. For "%m/%d" the list becomes "%m/%d", "%Y-%m-%d",
    // then the formats with times.
    bool yearly = std::string_view(fmt) == "%Y";
    for (const char *f : FINER_FORMATS) {
        std::string_view name(f);
        if (name == fmt || (name == "%b %Y" && !yearly)) continue;
        formats.push_back(f);
    }
    std::vector<nb::object> values;
    values.reserve(positions.size());
    for (Py_ssize_t p : positions) values.push_back(index[nb::int_(p)]);

    // For each format: the labels, and which ticks repeat an earlier label.
    std::vector<nb::object> best;
    std::vector<bool> best_repeats;
    size_t best_distinct = 0;
    for (const char *f : formats) {
        std::vector<nb::object> labels;
        std::vector<bool> repeats;
        std::set<std::string> seen;
        for (const nb::object &v : values) {
            nb::object label = row_label(v, f);
            // insert reports false in second when the label was already seen, which marks this
            // tick as a repeat. The two vectors stay parallel to positions.
            repeats.push_back(!seen.insert(rt::to_string(label)).second);
            labels.push_back(std::move(label));
        }
        // Only a strictly larger count replaces the best, so on a tie the earlier, coarser format
        // stays. Two rows of January 3 and 20 both read "Jan 2024" in "%b %Y" (one distinct
        // label), while "%Y-%m-%d" gives two and wins.
        if (seen.size() > best_distinct || best.empty()) {
            best = std::move(labels);
            best_repeats = std::move(repeats);
            best_distinct = seen.size();
        }
        // Once every position has its own label, finer formats could only add noise. With no
        // positions at all 0 equals 0, so the loop ends after the first format and the axis gets
        // empty tick lists.
        if (best_distinct == values.size()) break;
    }

    nb::list ticks, texts;
    for (size_t i = 0; i < positions.size(); ++i) {
        if (best_repeats[i]) continue;
        ticks.append(nb::int_(positions[i]));
        texts.append(best[i]);
    }
    // Positions go first: set_xticks installs fixed ticks, and set_xticklabels then needs exactly
    // one text for each of them. That is why a repeated label is dropped from both lists.
    ax.attr("set_xticks")(ticks);
    if (turn)
        ax.attr("set_xticklabels")(texts, "rotation"_a = 45, "ha"_a = "right");
    else
        ax.attr("set_xticklabels")(texts);
}

}  // namespace

// Labels an axes according to period, in one of two ways. An axes marked by mark_row_positions
// gets fixed ticks named after its rows; an unmarked one is taken to hold real dates and gets
// matplotlib's date locator and formatter. Call it after drawing and marking.
void charts::format_x_axis(nb::handle ax, nb::handle period) {
    ax.attr("tick_params")("axis"_a = "x", "rotation"_a = 45);
    const char *fmt = period_date_format(period);
    // The lookup answers null with a Python error set when the attribute is missing. Only
    // AttributeError means "not marked"; anything else is passed on.
    nb::object rows = nb::steal(PyObject_GetAttrString(ax.ptr(), ROW_DATES_ATTR));
    if (!rows.is_valid()) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
        // The error indicator has to be cleared, or the Python calls that follow would run with a
        // stale exception pending.
        PyErr_Clear();
    }
    nb::object xaxis = ax.attr("xaxis");
    if (rows.is_valid()) {
        // x values are row positions: keep them, label with the rows' dates.
        Py_ssize_t n = rt::len(rows);
        std::vector<Py_ssize_t> positions = locator_positions(rows, period);
        // One tick or none says too little about the time scale, so evenly spaced rows are used
        // instead. The upper limit is tested again because locator_positions only estimates the
        // density before it asks for ticks.
        if (positions.size() < 2 || double(positions.size()) > MAX_ROW_TICKS) positions = step_positions(n);
        label_rows(ax, rows, positions, fmt, false);
    } else {
        xaxis.attr("set_major_formatter")(G("mdates").attr("DateFormatter")(fmt));
        xaxis.attr("set_major_locator")(period_locator(period));
    }
    // Runs after the ticks are in place, since it changes the label objects that exist at this
    // moment. Right alignment makes the end of a slanted label point at its tick.
    G("plt").attr("setp")(xaxis.attr("get_majorticklabels")(), "rotation"_a = 45, "ha"_a = "right");
}

// ------------------------------------------------------------ panels

using Doubles = nb::ndarray<const double, nb::ndim<1>, nb::c_contig, nb::device::cpu>;

namespace {

// A Column over a contiguous one-dimensional float64 array.
charts::Column column_of(nb::object a) {
    charts::Column c;
    // The array must already be contiguous float64, as both callers ensure, so that data points
    // into a itself. That pointer is valid only as long as arr keeps the array alive: hold on to
    // the Column, or its arr, while reading data.
    auto view = nb::cast<Doubles>(a);
    c.data = view.data();
    c.size = view.shape(0);
    c.arr = std::move(a);
    return c;
}

}  // namespace

// Turns a pandas column into doubles with NaN for missing values. With coerce, text that is no
// number also becomes NaN; without it, such text raises. The result may share memory with the
// frame, so its values must not be written to.
charts::Column charts::numbers(nb::handle series, bool coerce) {
    nb::object np = G("np");
    nb::object s = nb::borrow(series);
    if (coerce) s = G("pd").attr("to_numeric")(s, "errors"_a = "coerce");
    nb::object a = s.attr("to_numpy")("dtype"_a = "float64", "na_value"_a = np.attr("nan"));
    // A column of a frame can be a strided view into a larger block; this step copies it if needed
    // so that column_of can walk it with a plain pointer.
    return column_of(np.attr("ascontiguousarray")(a));
}

// Same as numbers, but infinite values become NaN as well, so that a drawn line has a gap there
// and axis limits stay finite.
charts::Column charts::drawn_numbers(nb::handle series, bool coerce) {
    Column c = numbers(series, coerce);
    std::vector<double> y(c.data, c.data + c.size);  // a copy: `c` may show the frame's own values
    for (double &v : y)
        if (std::isinf(v)) v = NAN;
    return column_of(rt::numpy_array(std::move(y)));
}

namespace {

using charts::Column;
using charts::numbers;

// Open, high, low and close of every row. A missing HIGH or LOW (column or
// value) is the larger or smaller of open and close. A row with an infinite
// price (a feed figure such as 1e999 reads as inf) has no prices at all, so
// that nothing of it is drawn.
struct Quotes {
    // Four vectors of equal length; index i is the row position and later the x coordinate.
    std::vector<double> open, high, low, close;
};

Quotes quotes(nb::handle df, bool has_open, bool coerce) {
    Column close = numbers(df["CLOSE"], coerce);
    size_t n = close.size;
    // Without an opening price the close stands in for it, which gives each candle a body of
    // height zero.
    Column open = has_open ? numbers(df["OPEN"], coerce) : close;
    bool has_high = rt::has_column(df, "HIGH"), has_low = rt::has_column(df, "LOW");
    Column high, low;
    if (has_high) high = numbers(df["HIGH"], coerce);
    if (has_low) low = numbers(df["LOW"], coerce);
    Quotes q;
    q.open.assign(open.data, open.data + n);
    q.close.assign(close.data, close.data + n);
    q.high.resize(n);
    q.low.resize(n);
    for (size_t i = 0; i < n; ++i) {
        double o = q.open[i], c = q.close[i];
        double h = has_high ? high.data[i] : NAN, l = has_low ? low.data[i] : NAN;
        // fmax and fmin ignore a NaN operand. With open 10, close 12 and no high or low, the row
        // gets high 12 and low 10; with only a close of 12, both become 12; with neither price
        // they stay NaN.
        q.high[i] = std::isnan(h) ? std::fmax(o, c) : h;
        q.low[i] = std::isnan(l) ? std::fmin(o, c) : l;
        // Tested after the gaps are filled, so one infinite value in any of the four blanks the
        // whole row. Otherwise a finite open could still be drawn beside an infinite close.
        if (std::isinf(o) || std::isinf(c) || std::isinf(q.high[i]) || std::isinf(q.low[i]))
            q.open[i] = q.high[i] = q.low[i] = q.close[i] = NAN;
    }
    return q;
}

// RGBA of a colour name, with the given alpha.
std::array<double, 4> rgba(const char *name) {
    // to_rgba answers four floats from 0 to 1, with alpha 1 for a plain colour name; volume_bars
    // overwrites that last entry.
    nb::object t = rt::import("matplotlib.colors").attr("to_rgba")(name);
    return {rt::to_double(t[0]), rt::to_double(t[1]), rt::to_double(t[2]), rt::to_double(t[3])};
}

nb::object collections() { return rt::import("matplotlib.collections"); }

// segs holds four doubles per segment, x0, y0, x1, y1, and is consumed. All segments become one
// LineCollection, which costs far less than one artist each. Callers run autoscale_view afterwards
// to fit the view to what was added.
void add_lines(nb::handle ax, std::vector<double> &&segs, double width) {
    // The count is taken before segs is moved into the array. An empty list adds nothing, so no
    // empty collection reaches the axes.
    size_t m = segs.size() / 4;
    if (m == 0) return;
    nb::object lc = collections().attr("LineCollection")(rt::numpy_array(std::move(segs), {m, 2, 2}),
                                                         "colors"_a = "black", "linewidths"_a = width);
    ax.attr("add_collection")(lc);
}

// Draws a wick for each complete row plus either a body or, when open equals close, a flat stroke.
// Values are coerced, so unreadable text leaves an empty place instead of failing the chart. A
// frame without CLOSE leaves the axes untouched and unmarked.
nb::object create_candlestick_chart(nb::handle ax, nb::handle df) {
    if (!rt::has_column(df, "CLOSE")) return nb::none();
    Quotes q = quotes(df, rt::has_column(df, "OPEN"), true);
    size_t n = q.close.size();

    std::vector<double> wicks, strokes, bodies, faces;
    auto green = rgba("green"), red = rgba("red");
    for (size_t i = 0; i < n; ++i) {
        double o = q.open[i], h = q.high[i], l = q.low[i], c = q.close[i];
        // A skipped row still uses up its position, because x is the row number and not a count of
        // drawn candles.
        if (std::isnan(o) || std::isnan(h) || std::isnan(l) || std::isnan(c)) continue;
        double x = double(i);
        wicks.insert(wicks.end(), {x, l, x, h});
        double height = std::fabs(c - o);
        // A rectangle of height zero would be no more than an outline, so an unchanged price is
        // drawn as a horizontal stroke in the last branch.
        if (height > 0) {
            double lo = std::fmin(o, c), hi = lo + height;
            // Four corners, counter-clockwise from the lower left. Row 3 with open 10 and close 12
            // spans x from 2.65 to 3.35 and y from 10 to 12, and is green because the close is
            // higher.
            bodies.insert(bodies.end(), {x - 0.35, lo, x + 0.35, lo, x + 0.35, hi, x - 0.35, hi});
            auto &col = c >= o ? green : red;
            // Colours are appended together with their body, so row k of faces belongs to polygon
            // k even when rows were skipped.
            faces.insert(faces.end(), col.begin(), col.end());
        } else {
            strokes.insert(strokes.end(), {x - 0.35, c, x + 0.35, c});
        }
    }
    add_lines(ax, std::move(wicks), 0.8);
    size_t m = bodies.size() / 8;
    if (m) {
        nb::object pc = collections().attr("PolyCollection")(
            rt::numpy_array(std::move(bodies), {m, 4, 2}), "facecolors"_a = rt::numpy_array(std::move(faces), {m, 4}),
            "edgecolors"_a = "black", "linewidths"_a = 0.5, "alpha"_a = 0.8);
        ax.attr("add_collection")(pc);
    }
    add_lines(ax, std::move(strokes), 1.0);
    ax.attr("autoscale_view")();

    if (n > 0) {
        nb::object index = df.attr("index");
        // These slanted date labels serve callers that use the panel alone. In create_price_chart,
        // _format_chart runs afterwards and replaces them with labels chosen for the period.
        label_rows(ax, index, step_positions(Py_ssize_t(n)), "%Y-%m-%d", true);
    }
    charts::mark_row_positions(ax, df.attr("index"));
    return nb::none();
}

// The close as a line over the row positions, filled down to 0; values that
// are not numbers, or infinite, leave gaps.
nb::object create_line_chart(nb::handle ax, nb::handle df) {
    Column close = charts::drawn_numbers(df["CLOSE"], true);
    // Row positions as x keep neighbouring rows at equal distance, so days without a row take no
    // room.
    nb::object x = G("np").attr("arange")(close.size);
    ax.attr("plot")(x, close.arr, "color"_a = "blue", "linewidth"_a = 2, "label"_a = "Close Price");
    ax.attr("fill_between")(x, close.arr, "alpha"_a = 0.3, "color"_a = "blue");
    charts::mark_row_positions(ax, df.attr("index"));
    return nb::none();
}

// Draws each row as a vertical low-high range with the open as a tick to the left and the close as
// a tick to the right. Unlike the candlestick panel it needs an OPEN column and does not coerce,
// so text that is no number raises.
nb::object create_ohlc_chart(nb::handle ax, nb::handle df) {
    nb::object open_prices = df["OPEN"];  // a missing open fails before anything is drawn
    Quotes q = quotes(df, true, false);
    size_t n = q.close.size();
    std::vector<double> ranges, opens, closes;
    ranges.reserve(4 * n), opens.reserve(4 * n), closes.reserve(4 * n);
    for (size_t i = 0; i < n; ++i) {
        double x = double(i), o = q.open[i], c = q.close[i];
        // The three parts are tested separately, so an incomplete row shows what it has. A row
        // with only a close of 12 gets a range of no length at 12 and its right-hand tick.
        if (!std::isnan(q.low[i]) && !std::isnan(q.high[i])) ranges.insert(ranges.end(), {x, q.low[i], x, q.high[i]});
        if (!std::isnan(o)) opens.insert(opens.end(), {x - 0.2, o, x, o});
        if (!std::isnan(c)) closes.insert(closes.end(), {x, c, x + 0.2, c});
    }
    add_lines(ax, std::move(ranges), 1.0);
    add_lines(ax, std::move(opens), 2.0);
    add_lines(ax, std::move(closes), 2.0);
    ax.attr("autoscale_view")();
    charts::mark_row_positions(ax, df.attr("index"));
    return nb::none();
}

// Volume bars at the row positions, green where the close is at or above the
// open, red otherwise (a missing value compares false: red): one collection of
// rectangles, 0.8 wide and standing on 0 as `bar` draws them, however many
// rows there are. A row without a volume has no bar but keeps its place.
// Infinite values are missing ones.
void volume_bars(nb::handle ax, nb::handle df) {
    // All three columns must exist and be numeric: a missing one or unreadable text raises before
    // anything is added to the axes.
    Column close = charts::drawn_numbers(df["CLOSE"], false);
    Column open = charts::drawn_numbers(df["OPEN"], false);
    Column volume = charts::drawn_numbers(df["VOLUME"], false);
    size_t n = close.size;
    auto green = rgba("green"), red = rgba("red");
    green[3] = red[3] = 0.7;
    std::vector<double> rects, faces;
    rects.reserve(8 * n), faces.reserve(4 * n);
    for (size_t i = 0; i < n; ++i) {
        double v = volume.data[i];
        if (std::isnan(v)) continue;
        double x0 = double(i) - 0.4, x1 = double(i) + 0.4;
        // Starts at the lower left corner and goes round clockwise. Row 2 with volume 500 covers x
        // from 1.6 to 2.4 and y from 0 to 500.
        rects.insert(rects.end(), {x0, 0.0, x0, v, x1, v, x1, 0.0});
        auto &col = close.data[i] >= open.data[i] ? green : red;
        faces.insert(faces.end(), col.begin(), col.end());
    }
    size_t m = rects.size() / 8;
    if (m) {
        nb::object pc = collections().attr("PolyCollection")(
            rt::numpy_array(std::move(rects), {m, 4, 2}), "facecolors"_a = rt::numpy_array(std::move(faces), {m, 4}),
            "edgecolors"_a = "none");
        // A sticky edge at 0 keeps autoscaling from adding its margin below the bars, so they
        // stand directly on the axis. It has to be set before autoscale_view runs.
        pc.attr("sticky_edges").attr("y").attr("append")(0);
        ax.attr("add_collection")(pc);
    }
    if (n) {  // every row's place, also where the last rows have no volume
        nb::list corners;
        corners.append(nb::make_tuple(-0.4, 0.0));
        // The last row sits at n - 1 and its bar would end at n - 1 + 0.4 = n - 0.6; with five
        // rows the limits reach from -0.4 to 4.4.
        corners.append(nb::make_tuple(double(n) - 0.6, 0.0));
        ax.attr("update_datalim")(corners);
    }
    ax.attr("autoscale_view")();
    charts::mark_row_positions(ax, df.attr("index"));
}

// Whether a column holds at least one finite number (text that is no number
// does not count).
bool has_numbers(nb::handle series) {
    // Coercion is on whatever the later panel does, so this test itself does not raise over text.
    // An empty column, or one holding just NaN and infinities, gives false.
    Column c = numbers(series, true);
    for (size_t i = 0; i < c.size; ++i)
        if (std::isfinite(c.data[i])) return true;
    return false;
}

// Panels stacked in one figure put each row at the same x over the same range.
void share_x(nb::handle first, std::initializer_list<nb::handle> others) {
    // Links the x limits and also the tick setup, so zooming one panel moves the others. It is
    // called before drawing, while the axes are still empty.
    for (nb::handle ax : others) ax.attr("sharex")(first);
}

nb::object create_volume_chart(nb::handle ax, nb::handle df) {
    volume_bars(ax, df);
    ax.attr("set_ylabel")("Volume");
    return nb::none();
}

// Both panels are formatted after they were drawn, because format_x_axis looks for the row marks
// the panel functions leave. ax2 is None for a chart without a volume panel.
nb::object format_chart(nb::handle /*fig*/, nb::handle ax1, nb::handle ax2, nb::handle period) {
    ax1.attr("set_ylabel")("Price");
    ax1.attr("grid")(true, "alpha"_a = 0.3);
    charts::format_x_axis(ax1, period);
    if (!ax2.is_none()) {
        ax2.attr("set_ylabel")("Volume");
        ax2.attr("grid")(true, "alpha"_a = 0.3);
        charts::format_x_axis(ax2, period);
    }
    // Comes last so that the layout is measured with the final labels. It acts on pyplot's current
    // figure, not on the fig argument.
    G("plt").attr("tight_layout")();
    return nb::none();
}

nb::object format_x_axis_py(nb::handle ax, nb::handle period) {
    charts::format_x_axis(ax, period);
    return nb::none();
}

// ------------------------------------------------------------ chart data

nb::object add_technical_indicators(nb::handle df) {
    auto rolling_mean = [](nb::handle s, int window) { return s.attr("rolling")("window"_a = window).attr("mean")(); };
    auto ewm_mean = [](nb::handle s, int span) { return s.attr("ewm")("span"_a = span).attr("mean")(); };
    // A rolling mean is NaN until its window is full, so SMA_20 starts at the 20th row and SMA_50
    // at the 50th. The exponential means below have values from the first row on.
    df["SMA_20"] = rolling_mean(df["CLOSE"], 20);
    df["SMA_50"] = rolling_mean(df["CLOSE"], 50);
    df["EMA_12"] = ewm_mean(df["CLOSE"], 12);
    df["EMA_26"] = ewm_mean(df["CLOSE"], 26);
    // The first difference is NaN, and NaN is neither above nor below 0, so both where calls turn
    // it into 0. The 14-row means therefore start at the 14th row, not the 15th.
    nb::object delta = df["CLOSE"].attr("diff")();
    nb::object zero = nb::int_(0);
    // The C API call is used to get pandas' element-by-element comparison as a Series of booleans;
    // a null result means a Python error is set and must be thrown.
    nb::object up = nb::steal(PyObject_RichCompare(delta.ptr(), zero.ptr(), Py_GT));
    if (!up.is_valid()) throw nb::python_error();
    nb::object down = nb::steal(PyObject_RichCompare(delta.ptr(), zero.ptr(), Py_LT));
    if (!down.is_valid()) throw nb::python_error();
    nb::object gain = rolling_mean(delta.attr("where")(up, 0), 14);
    // The minus applies to the result of where, which holds the falls and zeros, so loss is
    // positive like gain.
    nb::object loss = rolling_mean(-delta.attr("where")(down, 0), 14);
    nb::object rs = gain / loss;
    // A mean gain of 3 and a mean loss of 1 give rs = 3 and RSI = 100 - 100 / 4 = 75. With gains
    // but a loss of 0 the division gives infinity and RSI 100; with both 0 it is NaN, which leaves
    // a gap in the drawn line.
    df["RSI"] = nb::int_(100) - nb::int_(100) / (nb::int_(1) + rs);
    return nb::borrow(df);
}

// Fetches the history and adds the indicators to it. No data gives None without a message, an
// ordinary exception gives None with one; callers therefore test for None rather than catch.
nb::object get_chart_data(nb::handle symbol, nb::handle period) {
    try {
        nb::object df = G("get_history")(symbol, period);
        if (rt::none_or_empty(df)) return nb::none();
        return G("_add_technical_indicators")(df);
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error getting chart data for ", symbol, ": ", e.value()));
        return nb::none();
    }
}

// ------------------------------------------------------------ saving

// Writes the figure to path at 300 dpi with a tight bounding box. The image
// goes to a new file beside the target and is renamed over it only once it
// is complete, so a failed save leaves nothing behind.
void save_figure(nb::handle fig, nb::handle save_path) {
    nb::object os = rt::import("os");
    nb::object ospath = os.attr("path");
    // Accepts str, bytes and path objects alike and gives a str, which the string operations below
    // rely on. Other types raise TypeError.
    nb::object path = os.attr("fsdecode")(os.attr("fspath")(save_path));
    std::string text = rt::to_string(path);
    if (text.find('\0') != std::string::npos) rt::raise(PyExc_ValueError, "save path contains a NUL character");

    nb::object directory = ospath.attr("dirname")(path);
    // A bare file name has no directory part; "." keeps makedirs and join working on the current
    // directory.
    if (!rt::truthy(directory)) directory = nb::str(".");
    os.attr("makedirs")(directory, "exist_ok"_a = true);

    // The format follows from the path as matplotlib reads it: the extension,
    // or its default format, appended to a path that has none.
    nb::object target = path;
    // "out/chart.png" gives "png". Both "chart" and "chart." give an empty format, and the branch
    // below turns them into "chart.png" if png is the canvas default.
    nb::object fmt = ospath.attr("splitext")(path)[1].attr("removeprefix")(".");
    if (!rt::truthy(fmt)) {
        fmt = fig.attr("canvas").attr("get_default_filetype")();
        target = path.attr("rstrip")(".") + nb::str(".") + fmt;
    }
    nb::object name = ospath.attr("basename")(target);
    nb::object token = rt::import("secrets").attr("token_hex")(8);
    // The temporary file shares the target's directory because a rename can replace a file in one
    // step only within one file system. For "chart.png" its name is ".chart.png.", 16 hex digits
    // and ".tmp".
    nb::object tmp = ospath.attr("join")(directory, nb::str(".") + name + nb::str(".") + token + nb::str(".tmp"));
    // O_EXCL makes the open fail if the name already exists, so another file is not overwritten.
    // Mode 0666 is narrowed by the process umask, giving the image the usual permissions of a new
    // file.
    nb::object flags = os.attr("O_WRONLY") | os.attr("O_CREAT") | os.attr("O_EXCL");
    nb::object fd = os.attr("open")(tmp, flags, 0666);
    os.attr("close")(fd);
    try {
        // The format has to be named, since savefig would otherwise read it from the ".tmp" ending
        // and fail.
        fig.attr("savefig")(tmp, "format"_a = fmt, "dpi"_a = 300, "bbox_inches"_a = "tight");
        os.attr("replace")(tmp, target);
    } catch (nb::python_error &) {
        try {
            // If removal fails too, that error is dropped and the throw below passes on the
            // original one, which says why the save failed.
            os.attr("unlink")(tmp);
        } catch (nb::python_error &e2) {
            if (!rt::is_exception(e2)) throw;
        }
        throw;
    }
}

// ------------------------------------------------------------ charts

nb::object create_price_chart(nb::handle symbol, nb::handle period, nb::handle chart_type, nb::handle show_volume,
                              nb::handle figsize, nb::handle title, nb::handle save_path) {
    // Everything that can go wrong inside the lambda ends in run_chart, saving included: if the
    // image cannot be written, the result is None and not an unsaved figure.
    return charts::run_chart(
        rt::cat("Creating ", chart_type, " chart for ", symbol, " (period: ", period, ")"),
        rt::cat("Successfully created ", chart_type, " chart for ", symbol),
        rt::cat("Error creating chart for ", symbol, ": "), [&](charts::Chart &chart) -> nb::object {
            nb::object data = G("get_history")(symbol, period);
            if (rt::none_or_empty(data))
                return chart.fail(rt::cat("No historical data available for ", symbol));
            // The panel function of each chart type.
            static const std::pair<const char *, const char *> panels[] = {
                {"candlestick", "_create_candlestick_chart"},
                {"line", "_create_line_chart"},
                {"ohlc", "_create_ohlc_chart"}};
            // Stays null when chart_type matches no table entry. This and the check on closing
            // prices come before subplots, so a refused request has created no figure.
            const char *panel = nullptr;
            for (auto &[type, fn] : panels)
                if (rt::eq(chart_type, nb::str(type))) panel = fn;
            if (!panel) return chart.fail(rt::cat("Unsupported chart type: ", chart_type));
            if (!has_numbers(data["CLOSE"])) return chart.fail(rt::cat("No closing prices available for ", symbol));

            bool volume = rt::truthy(show_volume);
            nb::object fig, ax1, ax2 = nb::none();
            if (volume) {
                nb::dict grid;
                grid["height_ratios"] = nb::list(nb::make_tuple(3, 1));
                nb::object res = chart.subplots(2, 1, "figsize"_a = figsize, "gridspec_kw"_a = grid);
                fig = res[0];
                // With two rows subplots answers an array of axes, with one row the axes itself,
                // hence the different unpacking in the two branches.
                ax1 = res[1][nb::int_(0)];
                ax2 = res[1][nb::int_(1)];
                // Without shared limits the two panels would scale on their own, and a candle
                // would not stand above its volume bar.
                share_x(ax1, {ax2});
            } else {
                nb::object res = chart.subplots(1, 1, "figsize"_a = figsize);
                fig = res[0];
                ax1 = res[1];
            }
            // Only None selects the default heading; an empty string is used as given.
            nb::object heading = title.is_none() ? nb::object(rt::pystr(rt::cat(symbol, " Price Chart (", period, ")")))
                                                 : nb::borrow(title);
            fig.attr("suptitle")(heading, "fontsize"_a = 16, "fontweight"_a = "bold");

            // The panels must be drawn before _format_chart, which depends on the row marks they
            // set.
            G(panel)(ax1, data);
            if (volume) G("_create_volume_chart")(ax2, data);
            G("_format_chart")(fig, ax1, ax2, period);

            // Saving is the last step, so the image has its final layout. None and an empty string
            // both mean that nothing is written.
            if (rt::truthy(save_path)) {
                save_figure(fig, save_path);
                log("info", rt::cat("Chart saved to ", save_path));
            }
            return fig;
        });
}

nb::object create_technical_analysis_chart(nb::handle symbol, nb::handle period, nb::handle figsize) {
    return charts::run_chart(
        rt::cat("Creating technical analysis chart for ", symbol, " (period: ", period, ")"),
        rt::cat("Successfully created technical analysis chart for ", symbol),
        rt::cat("Error creating technical analysis chart for ", symbol, ": "), [&](charts::Chart &chart) -> nb::object {
            // The frame already carries the SMA and RSI columns plotted below, put there by
            // _add_technical_indicators.
            nb::object df = G("get_chart_data")(symbol, period);
            if (rt::none_or_empty(df)) return chart.fail(rt::cat("No chart data available for ", symbol));
            if (!has_numbers(df["CLOSE"])) return chart.fail(rt::cat("No closing prices available for ", symbol));

            nb::dict grid;
            grid["height_ratios"] = nb::list(nb::make_tuple(3, 1, 1));
            nb::object res = chart.subplots(3, 1, "figsize"_a = figsize, "gridspec_kw"_a = grid);
            nb::object fig = res[0];
            nb::object axes = res[1];
            nb::object ax1 = axes[nb::int_(0)], ax2 = axes[nb::int_(1)], ax3 = axes[nb::int_(2)];
            // Every panel draws the rows at their positions, labelled with their dates.
            share_x(ax1, {ax2, ax3});
            nb::object index = df.attr("index");
            nb::object x = G("np").attr("arange")(rt::len(index));
            // Only the first and third panels are marked here; volume_bars marks the second one
            // itself.
            charts::mark_row_positions(ax1, index);
            charts::mark_row_positions(ax3, index);

            // The lines leave gaps where a value is missing or infinite.
            auto line = [&](const char *column) { return charts::drawn_numbers(df[column], false).arr; };
            // x covers the full index and line returns one value per row with NaN for gaps, so
            // lengths match even where an average has not started yet.
            ax1.attr("plot")(x, line("CLOSE"), "label"_a = "Close Price", "color"_a = "black", "linewidth"_a = 1);
            ax1.attr("plot")(x, line("SMA_20"), "label"_a = "SMA 20", "color"_a = "blue", "alpha"_a = 0.7);
            ax1.attr("plot")(x, line("SMA_50"), "label"_a = "SMA 50", "color"_a = "red", "alpha"_a = 0.7);
            ax1.attr("set_title")(rt::pystr(rt::cat(symbol, " Technical Analysis (", period, ")")),
                                  "fontweight"_a = "bold");
            ax1.attr("set_ylabel")("Price");
            ax1.attr("legend")();
            ax1.attr("grid")(true, "alpha"_a = 0.3);

            volume_bars(ax2, df);
            ax2.attr("set_ylabel")("Volume");
            ax2.attr("grid")(true, "alpha"_a = 0.3);

            ax3.attr("plot")(x, line("RSI"), "color"_a = "purple", "linewidth"_a = 1);
            ax3.attr("axhline")("y"_a = 70, "color"_a = "red", "linestyle"_a = "--", "alpha"_a = 0.7,
                                "label"_a = "Overbought");
            ax3.attr("axhline")("y"_a = 30, "color"_a = "green", "linestyle"_a = "--", "alpha"_a = 0.7,
                                "label"_a = "Oversold");
            ax3.attr("set_ylabel")("RSI");
            // RSI lies between 0 and 100, so the fixed range keeps the 70 and 30 lines in view
            // whatever the data does.
            ax3.attr("set_ylim")(0, 100);
            ax3.attr("legend")();
            ax3.attr("grid")(true, "alpha"_a = 0.3);

            // The shared panels all get ticks from the same index and period, so formatting one
            // does not upset another.
            for (nb::handle ax : {ax1, ax2, ax3}) G("_format_x_axis")(ax, period);
            G("plt").attr("tight_layout")();
            return fig;
        });
}

// ------------------------------------------------------------ documentation

const char *MODULE_DOC =
    "Charting and visualization module for the Tickora library.\n\n"
    "Draws PSX data with matplotlib and seaborn and returns the figures:\n"
    "- OHLC candlestick charts\n"
    "- Line charts for price trends\n"
    "- Volume charts\n"
    "- Time spans: 1d, 5d, 1mo, 3mo, 6mo, 1y, 2y, 5y\n"
    "- Technical indicator overlays\n"
    "- Correlation heatmaps and analysis";

const char *DOC_PRICE_CHART =
    "Create a comprehensive price chart for a symbol.\n\n"
    "Args:\n"
    "    symbol: Stock symbol (e.g., \"OGDC\", \"KSE100\")\n"
    "    period: Time period (\"1d\", \"5d\", \"1mo\", \"3mo\", \"6mo\", \"1y\", \"2y\", \"5y\")\n"
    "    chart_type: Chart type (\"candlestick\", \"line\", \"ohlc\")\n"
    "    show_volume: Whether to show volume subplot\n"
    "    figsize: Figure size (width, height)\n"
    "    title: Custom chart title\n"
    "    save_path: Path to save the chart (optional); written at 300 dpi, its directory\n"
    "        created when missing\n\n"
    "Returns:\n"
    "    matplotlib Figure object, None if failed\n\n"
    "Example:\n"
    "    >>> import tickora\n"
    "    >>> fig = tickora.create_price_chart(\"OGDC\", period=\"1y\", chart_type=\"candlestick\")\n"
    "    >>> import matplotlib.pyplot as plt\n"
    "    >>> plt.show()";

const char *DOC_CHART_DATA =
    "Get formatted chart data for a symbol.\n\n"
    "The end-of-day price series with SMA_20, SMA_50, EMA_12, EMA_26 and RSI (14 rows) added.\n\n"
    "Args:\n"
    "    symbol: Stock symbol (e.g., \"OGDC\", \"KSE100\")\n"
    "    period: Time period (\"1d\", \"5d\", \"1mo\", \"3mo\", \"6mo\", \"1y\", \"2y\", \"5y\")\n\n"
    "Returns:\n"
    "    DataFrame with chart-ready data, None if failed\n\n"
    "Example:\n"
    "    >>> import tickora\n"
    "    >>> df = tickora.get_chart_data(\"OGDC\", period=\"1y\")\n"
    "    >>> print(df[[\"CLOSE\", \"SMA_20\", \"RSI\"]].tail())";

const char *DOC_TECHNICAL =
    "Create a comprehensive technical analysis chart.\n\n"
    "Price with its 20- and 50-row moving averages, volume, and RSI with the 70 and 30 lines.\n\n"
    "Args:\n"
    "    symbol: Stock symbol (e.g., \"OGDC\", \"KSE100\")\n"
    "    period: Time period (\"1d\", \"5d\", \"1mo\", \"3mo\", \"6mo\", \"1y\", \"2y\", \"5y\")\n"
    "    figsize: Figure size (width, height)\n\n"
    "Returns:\n"
    "    matplotlib Figure object, None if failed\n\n"
    "Example:\n"
    "    >>> import tickora\n"
    "    >>> fig = tickora.create_technical_analysis_chart(\"OGDC\", period=\"1y\")\n"
    "    >>> import matplotlib.pyplot as plt\n"
    "    >>> plt.show()";

}  // namespace

// Fills the module with its imports and functions. The names bound here are what G looks up at run
// time: "pd", "plt", "mdates", "np" and "get_history" must keep their spelling, or the charts fail
// when called and not when loaded.
TICKORA_MODULE_INIT(charts, m) {
    m.doc() = MODULE_DOC;
    rt::import_as(m, "pandas", "pd");
    rt::import_as(m, "matplotlib.pyplot", "plt");
    rt::import_as(m, "matplotlib.dates", "mdates");
    rt::from_import(m, "matplotlib.patches", {"Rectangle"});
    rt::from_import(m, "matplotlib.ticker", {"MaxNLocator"});
    rt::import_as(m, "numpy", "np");
    rt::from_import(m, "datetime", {"datetime", "timedelta"});
    rt::from_import(m, "typing", {"Optional", "Dict", "Any", "Union", "List", "Tuple"});
    rt::bind_logger(m);
    rt::import_as(m, "seaborn", "sns");
    rt::from_import(m, "tickora.endpoints.pricetrail", {"get_history", "get_intraday"});
    rt::from_import(m, "tickora.core.utils", {"validate_symbol"});
    rt::from_import(m, "tickora.ticker", {"ZOVEviror"});

    // none() lets Python callers pass None for an argument. For title and save_path None has a
    // meaning of its own; elsewhere the value goes on to the chart code.
    m.def("create_price_chart", &create_price_chart, "symbol"_a.none(), "period"_a.none() = "1y",
          "chart_type"_a.none() = "candlestick", "show_volume"_a.none() = true,
          "figsize"_a.none() = nb::make_tuple(12, 8), "title"_a.none() = nb::none(),
          "save_path"_a.none() = nb::none(),
          nb::sig("def create_price_chart(symbol: str, period: str = '1y', chart_type: str = 'candlestick', "
                  "show_volume: bool = True, figsize: Tuple[int, int] = (12, 8), title: Optional[str] = None, "
                  "save_path: Optional[str] = None) -> Optional[plt.Figure]"),
          DOC_PRICE_CHART);
    charts::register_comparison(m);
    // The underscore functions are registered because the charts reach them by name through G. The
    // names of the three panels must match the table in create_price_chart.
    m.def("_create_candlestick_chart", &create_candlestick_chart, "ax"_a.none(), "df"_a.none(),
          nb::sig("def _create_candlestick_chart(ax, df: pd.DataFrame)"), "Create a candlestick chart.");
    m.def("_create_line_chart", &create_line_chart, "ax"_a.none(), "df"_a.none(),
          nb::sig("def _create_line_chart(ax, df: pd.DataFrame)"), "Create a line chart.");
    m.def("_create_ohlc_chart", &create_ohlc_chart, "ax"_a.none(), "df"_a.none(),
          nb::sig("def _create_ohlc_chart(ax, df: pd.DataFrame)"), "Create an OHLC chart.");
    m.def("_create_volume_chart", &create_volume_chart, "ax"_a.none(), "df"_a.none(),
          nb::sig("def _create_volume_chart(ax, df: pd.DataFrame)"), "Create a volume chart.");
    m.def("_format_chart", &format_chart, "fig"_a.none(), "ax1"_a.none(), "ax2"_a.none(), "period"_a.none(),
          nb::sig("def _format_chart(fig, ax1, ax2, period: str)"), "Format the chart appearance.");
    m.def("_format_x_axis", &format_x_axis_py, "ax"_a.none(), "period"_a.none(),
          nb::sig("def _format_x_axis(ax, period: str)"),
          "Format x-axis based on period with proper spacing and labels.");
    m.def("get_chart_data", &get_chart_data, "symbol"_a.none(), "period"_a.none() = "1y",
          nb::sig("def get_chart_data(symbol: str, period: str = '1y') -> Optional[pd.DataFrame]"),
          DOC_CHART_DATA);
    // get_chart_data calls this function through its registered name, so renaming it here alone
    // would break that call.
    m.def("_add_technical_indicators", &add_technical_indicators, "df"_a.none(),
          nb::sig("def _add_technical_indicators(df: pd.DataFrame) -> pd.DataFrame"),
          "Add basic technical indicators to the dataframe.");
    m.def("create_technical_analysis_chart", &create_technical_analysis_chart, "symbol"_a.none(),
          "period"_a.none() = "1y", "figsize"_a.none() = nb::make_tuple(14, 10),
          nb::sig("def create_technical_analysis_chart(symbol: str, period: str = '1y', "
                  "figsize: Tuple[int, int] = (14, 10)) -> Optional[plt.Figure]"),
          DOC_TECHNICAL);
    charts::register_correlation(m);
}
