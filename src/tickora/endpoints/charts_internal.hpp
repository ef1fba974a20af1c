// Shared declarations of the charts module, which is built from several files.
#pragma once
#include "rt.hpp"

#include <functional>
#include <string>
#include <utility>

namespace charts {

// Module globals of tickora.endpoints.charts, looked up at call time.
nb::object global(const char *name);
// logger.<level>(msg) through the module global `logger`.
void log(const char *level, const std::string &msg);

// ------------------------------------------------------------ chart skeleton
// One public chart call. The body obtains its data, makes its figure through
// `subplots` (so the figure is known here), draws, lays out and returns the
// figure; it returns `fail(...)` (or None) when it gives up.
class Chart {
  public:
    // plt.subplots(...) with the caller's arguments; returns its (figure, axes)
    // tuple and remembers the figure.
    template <typename... A> nb::object subplots(A &&...a) {
        nb::object res = global("plt").attr("subplots")(std::forward<A>(a)...);
        figure = res[0];
        return res;
    }
    // Logs msg at error level and returns None (the figure is closed by
    // run_chart).
    nb::object fail(const std::string &msg);

    nb::object figure;    // invalid until subplots ran
    std::string success;  // success message; the body may replace it
};

using ChartBody = std::function<nb::object(Chart &)>;

// The skeleton every public chart shares:
//   log start (info); result = body(chart);
//   a figure -> log chart.success (info), return it;
//   None -> close the figure made so far, return None;
//   an exception of the Exception family -> log failure_prefix + its text
//   (error), close the figure made so far, return None.
// Interrupts and interpreter exit pass through.
nb::object run_chart(const std::string &start, std::string success, const std::string &failure_prefix,
                     const ChartBody &body);

// ------------------------------------------------------------ columns
// A column as float64 numbers, NaN where a value is missing: `data` points
// into the contiguous array `arr`. With `coerce`, values that are not numbers
// become NaN, else they raise.
struct Column {
    nb::object arr;
    const double *data = nullptr;
    size_t size = 0;
};
Column numbers(nb::handle series, bool coerce);
// A column as the numbers to draw: as `numbers`, and an infinite value (a
// feed figure such as 1e999 reads as inf) is missing too, so that nothing
// infinite is ever drawn. `arr` is a new array, never the frame's own values.
Column drawn_numbers(nb::handle series, bool coerce);

// ------------------------------------------------------------ date axes
// The label format of a period code: "%H:%M" for "1d", "%m/%d" for "5d",
// "1mo", "3mo", "%b %Y" for "6mo", "1y", "2y", "%Y" for anything else.
const char *period_date_format(nb::handle period);
// A fresh matplotlib date locator for a period code (HourLocator(interval=4),
// DayLocator, WeekdayLocator, MonthLocator or YearLocator).
nb::object period_locator(nb::handle period);

// Declares that the axes' x values are the row positions 0..n-1 of a frame
// whose index is `index` (the dates of the rows). format_x_axis then labels
// such axes with the rows' dates instead of reading positions as dates.
void mark_row_positions(nb::handle ax, nb::handle index);

// `_format_x_axis(ax, period)`: tick labels turned by 45 degrees and right
// aligned. Axes drawn against dates get the period's DateFormatter and date
// locator. Axes marked with mark_row_positions keep their positions: fixed
// ticks on the rows where the period's locator would tick (every step-th row
// when the dates give fewer than two), labelled with those rows' dates in the
// period's format, or in a finer one where that format would show two ticks
// alike (rows sharing a date keep one tick). Panels of one figure share one
// such axis.
void format_x_axis(nb::handle ax, nb::handle period);

// Registration of the charts defined in further source files. The module
// init calls register_comparison right after create_price_chart (multi-symbol,
// sector performance and index comparison charts) and register_correlation
// after create_technical_analysis_chart (heatmaps, rolling correlation), so the
// module's functions keep their documented order.
void register_comparison(nb::module_ &m);
void register_correlation(nb::module_ &m);

}  // namespace charts
