// Comparison charts of tickora.endpoints.charts: several symbols or indices on
// one axes (rebased to 100), sector performance bars from the quote table,
// correlation heatmaps of stocks, sectors and indices, and the rolling
// correlation of two symbols.
//
// Every chart fetches its data before it makes a figure, so a chart without
// data leaves nothing open in pyplot; a failure after the figure was made
// closes it before answering None (charts::run_chart).
#include "arrays.hpp"
#include "charts_internal.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Fetches by name what the charts need from the Python side: the plt, np, pd and sns modules and
// the functions get_history and _format_x_axis. The name is plain text, so a misspelt one shows up
// only when a chart is made.
nb::object G(const char *name) { return charts::global(name); }

using charts::Chart;
using charts::log;

// One figure with one axes; returns the axes (the figure is chart.figure).
nb::object single_axes(Chart &chart, nb::handle figsize) { return chart.subplots(1, 1, "figsize"_a = figsize)[1]; }

// May answer None or an empty frame. Callers test for both with rt::none_or_empty before they read
// the CLOSE column.
nb::object history(nb::handle symbol, nb::handle period) { return G("get_history")(symbol, period); }

// `n` colours of a named colormap at evenly spaced points from 0 to 1.
nb::list spaced_colors(const char *cmap, Py_ssize_t n) {
    // linspace includes both ends: three colours are taken at 0, 0.5 and 1, a single one at 0, and
    // none at all when n is 0.
    nb::object colors = G("plt").attr("cm").attr(cmap)(G("np").attr("linspace")(0, 1, n));
    // The colormap answers an array with one row per colour. tolist turns each row into a plain
    // list of its channels, which pyplot takes as one colour.
    return nb::list(colors.attr("tolist")());
}

// A series label must be text (or None, which simply has no data).
void require_text(nb::handle item, const char *what) {
    if (item.is_none() || PyUnicode_Check(item.ptr())) return;
    // The Python name of the type goes into the message, so a 5 among the symbols reads "symbols
    // must be strings, not int".
    nb::object type_name = nb::handle((PyObject *) Py_TYPE(item.ptr())).attr("__name__");
    rt::raise(PyExc_TypeError, rt::cat(what, " must be strings, not ", type_name));
}

// Daily simple returns of a price series or frame: no gap filling, and every
// row with a missing value dropped.
nb::object daily_returns(nb::handle prices) {
    // The first row has no predecessor, so n closes give at most n - 1 returns. A missing close
    // costs two returns, its own and the next one: 100, missing, 110 gives none. In a frame, one
    // missing column drops the row for all columns.
    return prices.attr("pct_change")("fill_method"_a = nb::none()).attr("dropna")();
}

// The quote table names its columns Sector, Current, Change % and Volume;
// the sector charts read them under the names below.
nb::object sector_columns(nb::handle quotes) {
    // rename answers a new frame and leaves the quote table as it was. A column missing from the
    // table is not reported here; it shows up as an error where the new name is first read.
    nb::dict names;
    names["Sector"] = "SECTOR";
    names["Current"] = "CURRENT";
    names["Change %"] = "%CHANGE";
    names["Volume"] = "VOLUME";
    return quotes.attr("rename")("columns"_a = names);
}

// The rows are labelled by symbol: the sector heatmap passes the index labels on to history. The
// result is tested for None and empty before sector_columns touches it.
nb::object quote_table() {
    return rt::import_from("tickora.endpoints.quotewall", "get_quotewall")();
}

// ----------------------------------------------------------- comparison lines

struct Line {
    // x is the date index of the history and y the closes at the same positions; values not drawn
    // are NaN in y and not removed, so the two stay equally long. label is the code as the caller
    // gave it, and color may be None.
    nb::object x, y, label, color;
};

// A close series as the numbers to draw, NaN where there is nothing to draw:
// a missing or infinite close (charts::drawn_numbers). `rebase` turns each
// close into 100 times its ratio to the base, the first close drawn that is
// not 0; a ratio beyond the range of a float is not drawn either. Invalid when
// nothing is left to draw.
nb::object drawn_closes(nb::handle close, bool rebase) {
    charts::Column c = charts::drawn_numbers(close, false);
    // A copy, because rebasing overwrites the values in place.
    std::vector<double> y(c.data, c.data + c.size);
    if (rebase) {
        // A base of 0 would make every ratio infinite or NaN, so leading zeros are passed over.
        // Closes of NaN, 0, 50, 55 have the base 50 and become NaN, 0, 100, 110.
        auto base = std::find_if(y.begin(), y.end(), [](double v) { return !std::isnan(v) && v != 0; });
        // An empty object is the sign for "nothing to draw", which the caller tests with is_valid.
        // A series of zeros ends here when rebased, but is drawn as it is when not.
        if (base == y.end()) return {};
        // The base is copied out first because `base` points into y, and the loop overwrites that
        // element with 100. Read through the iterator, closes of 50 and 55 would become 100 and 55
        // instead of 100 and 110.
        double b = *base;
        for (double &v : y) {
            v = v / b * 100;
            // A very small base can push a ratio past the largest double. NaN leaves a gap at that
            // point, where an infinity could not be placed on the axis.
            if (std::isinf(v)) v = NAN;
        }
    }
    // True for an empty series as well, since all_of holds for no elements. After rebasing the
    // base itself is always 100, so this test decides only for series drawn as they are.
    if (std::all_of(y.begin(), y.end(), [](double v) { return std::isnan(v); })) return {};
    return rt::numpy_array(std::move(y));
}

// Fetches every code in turn; a code without data is skipped with a warning.
// Each series is drawn as drawn_closes gives it; a series with nothing to
// draw counts as a code without data.
std::vector<Line> comparison_lines(nb::handle codes, nb::handle period, const char *cmap, bool rebase) {
    // Takes the length of `codes` before iterating it, so an argument without a length, such as a
    // generator, raises here.
    nb::list colors = spaced_colors(cmap, rt::len(codes));
    nb::object items = nb::steal(PySequence_List(codes.ptr()));  // one colour per item, whatever it iterates
    // A null result means that Python has already set an error; python_error carries it on as a
    // C++ exception.
    if (!items.is_valid()) throw nb::python_error();
    std::vector<Line> lines;
    size_t i = 0;
    for (nb::handle code : items) {
        // The index moves on for skipped codes too, so a colour belongs to a place in the list: if
        // the second of three codes has no data, the third still gets the third colour. The modulo
        // covers a sequence that yields more items than its length says, and the size test keeps
        // it from dividing by 0.
        nb::object color = colors.size() ? nb::object(colors[i++ % colors.size()]) : nb::none();
        nb::object df = history(code, period);
        // Stays invalid both when there is no history and when the history has nothing to draw, so
        // one test below covers both cases.
        nb::object y;
        if (!rt::none_or_empty(df)) y = drawn_closes(df["CLOSE"], rebase);
        if (!y.is_valid()) {
            log("warning", rt::cat("No data available for ", code));
            continue;
        }
        // The label takes a reference of its own, because the lines are used after the local list
        // that `code` comes from is gone.
        lines.push_back({df.attr("index"), y, nb::borrow(code), color});
    }
    return lines;
}

// Draws the symbols on one axes, as lines or as filled areas. Symbols without data are left out,
// and the chart fails only when none is left. The success text is set inside the body because it
// needs the number of symbols.
nb::object create_multi_symbol_chart(nb::handle symbols, nb::handle period, nb::handle chart_type,
                                     nb::handle figsize, nb::handle title, nb::handle normalize) {
    return charts::run_chart(
        rt::cat("Creating multi-symbol chart for ", symbols, " (period: ", period, ")"), "",
        "Error creating multi-symbol chart: ", [&](Chart &chart) -> nb::object {
            // Counts the symbols asked for, including those later skipped for want of data.
            chart.success =
                rt::cat("Successfully created multi-symbol chart for ", (long) rt::len(symbols), " symbols");
            bool line = rt::eq(chart_type, nb::str("line"));
            bool area = !line && rt::eq(chart_type, nb::str("area"));
            // An unknown chart type ends the call here, before any history is fetched.
            if (!line && !area) return chart.fail(rt::cat("Unsupported chart type: ", chart_type));
            // Only lines are rebased: for an area chart the && makes the flag false whatever
            // `normalize` holds, and the raw closes are filled.
            std::vector<Line> lines = comparison_lines(symbols, period, "Set3", line && rt::truthy(normalize));
            if (lines.empty()) return chart.fail(rt::cat("No data available for any of ", symbols));

            nb::object ax = single_axes(chart, figsize);
            // chart.figure is read only now because single_axes is what creates the figure.
            nb::object fig = chart.figure;
            // Only None selects the default title; an empty string is used as given.
            nb::object text = title.is_none() ? nb::object(rt::pystr(rt::cat("Multi-Symbol Comparison (", period, ")")))
                                              : nb::borrow(title);
            fig.attr("suptitle")(text, "fontsize"_a = 16, "fontweight"_a = "bold");
            for (const Line &l : lines) {
                if (line)
                    ax.attr("plot")(l.x, l.y, "label"_a = l.label, "color"_a = l.color, "linewidth"_a = 2);
                else  // the raw close filled down to 0
                    ax.attr("fill_between")(l.x, l.y, "alpha"_a = 0.3, "color"_a = l.color, "label"_a = l.label);
            }
            ax.attr("set_ylabel")("Price");
            // The legend collects the labelled series present at the time of the call, so it has
            // to come after the drawing loop.
            ax.attr("legend")();
            ax.attr("grid")(true, "alpha"_a = 0.3);
            G("_format_x_axis")(ax, period);
            return fig;
        });
}

// `codes`, or a new list of the default codes when it is None.
nb::object or_default(nb::handle codes, std::initializer_list<const char *> defaults) {
    // Only None brings in the defaults. An empty list stays empty, and the chart then ends with
    // its message about missing data.
    if (!codes.is_none()) return nb::borrow(codes);
    nb::list out;
    for (const char *c : defaults) out.append(nb::str(c));
    return out;
}

nb::object create_index_comparison_chart(nb::handle indices_arg, nb::handle period, nb::handle figsize) {
    // Resolved before run_chart is called, so that its opening message names the codes really used
    // and not None.
    nb::object indices = or_default(indices_arg, {"KSE100", "KSE30", "KMI30"});
    return charts::run_chart(
        rt::cat("Creating index comparison chart for ", indices, " (period: ", period, ")"),
        "Successfully created index comparison chart", "Error creating index comparison chart: ",
        [&](Chart &chart) -> nb::object {
            // Always rebased, because indices stand at very different levels. One that goes from
            // 40000 to 44000 and one from 20000 to 21000 end at 110 and 105 on the same scale.
            std::vector<Line> lines = comparison_lines(indices, period, "Set1", true);
            if (lines.empty()) return chart.fail(rt::cat("No data available for any of ", indices));

            nb::object ax = single_axes(chart, figsize);
            for (const Line &l : lines)
                ax.attr("plot")(l.x, l.y, "label"_a = l.label, "color"_a = l.color, "linewidth"_a = 2);
            ax.attr("set_title")(rt::pystr(rt::cat("Index Performance Comparison (", period, ")")),
                                 "fontweight"_a = "bold");
            ax.attr("set_ylabel")("Performance");
            ax.attr("legend")();
            ax.attr("grid")(true, "alpha"_a = 0.3);
            G("_format_x_axis")(ax, period);
            return chart.figure;
        });
}

// ----------------------------------------------------------- sector bars

// Sector names along an x axis of bar positions.
void sector_ticks(nb::handle ax, nb::handle positions, nb::handle names) {
    // The positions must be set before the names: set_xticklabels hands its texts to the ticks in
    // order, and only fixed ticks guarantee that each name stands under its own bar. Right
    // alignment puts the end of the slanted name at the tick.
    ax.attr("set_xticks")(positions);
    ax.attr("set_xticklabels")(names, "rotation"_a = 45, "ha"_a = "right");
    ax.attr("grid")(true, "alpha"_a = 0.3);
}

// Condenses the quote table to one row per sector and draws two rows of bars from it, the average
// change above the total volume. Both use the same positions and the same order, so bars standing
// above each other belong to one sector.
nb::object create_sector_performance_chart(nb::handle period, nb::handle figsize) {
    return charts::run_chart(
        rt::cat("Creating sector performance chart (period: ", period, ")"),
        "Successfully created sector performance chart", "Error creating sector performance chart: ",
        [&](Chart &chart) -> nb::object {
            nb::object quotes = quote_table();
            // Tested before the renaming, which needs a real frame.
            if (rt::none_or_empty(quotes)) return chart.fail("No market watch data available");
            quotes = sector_columns(quotes);
            nb::dict how;
            // The means are unweighted: changes of 4, -2 and 1 average to 1, however much of each
            // stock was traded. Volumes are added up.
            how["CURRENT"] = "mean";
            how["%CHANGE"] = "mean";
            how["VOLUME"] = "sum";
            // groupby answers the sectors in the order of their names, and the stable sort keeps
            // that order among sectors with the same change. A sector without a change goes to the
            // end.
            nb::object sectors = quotes.attr("groupby")("SECTOR").attr("agg")(how).attr("sort_values")(
                "%CHANGE", "ascending"_a = false, "kind"_a = "stable");
            // The table can have rows and still give no group, because groupby leaves out rows
            // whose sector is missing.
            Py_ssize_t n = rt::len(sectors);
            if (n == 0) return chart.fail("No sector data available");

            nb::object np = G("np");
            nb::object change = sectors["%CHANGE"];
            nb::object values = np.attr("asarray")(change.attr("to_numpy")(), "dtype"_a = "float64");
            // Each change as a fraction of the largest one, mapped onto the colormap
            // with no change at its centre (yellow), gains towards green and losses
            // towards red.
            double scale = rt::to_double(change.attr("abs")().attr("max")());
            // When no sector moved, the scale is 0 and a division would give NaN. Multiplying by 0
            // gives zeros instead, so every bar takes the centre colour. A NaN scale, from changes
            // that are all missing, fails the comparison and comes this way too.
            nb::object quotient = scale > 0 ? values / nb::float_(scale) : values * nb::float_(0.0);
            nb::object colors = G("plt").attr("cm").attr("RdYlGn")((quotient + nb::float_(1.0)) / nb::float_(2.0));

            nb::object pair = chart.subplots(2, 1, "figsize"_a = figsize);
            nb::object fig = pair[0];
            nb::object ax1 = pair[1][0], ax2 = pair[1][1];
            // Positions 0 to n - 1 follow the sorted rows. Values, volumes and names all come from
            // the same frame, which keeps them in step.
            nb::object positions = np.attr("arange")(n);
            nb::object names = sectors.attr("index");

            nb::object bars = ax1.attr("bar")(positions, values, "color"_a = colors, "alpha"_a = 0.7);
            ax1.attr("set_title")(rt::pystr(rt::cat("Sector Performance (", period, ")")), "fontweight"_a = "bold");
            ax1.attr("set_ylabel")("Average % Change");
            sector_ticks(ax1, positions, names);
            // The bound format method serves as the label function. The value is a percentage
            // already, so 1.25 becomes "1.25%" without multiplying by 100.
            nb::object label = nb::str("{:.2f}%").attr("format");
            for (nb::handle bar : bars) {
                nb::object h = bar.attr("get_height")();
                // The middle of the bar: with the default width of 0.8, the bar at position 2
                // starts at 1.6, and 1.6 + 0.4 is 2 again.
                double x = rt::to_double(bar.attr("get_x")()) + rt::to_double(bar.attr("get_width")()) / 2.0;
                // The text stands above the top of a rising bar and below the lower end of a
                // falling one, so it does not cover the bar. A height of 0 counts as not rising.
                bool up = rt::to_double(h) > 0;
                ax1.attr("text")(x, h, label(h), "ha"_a = "center", "va"_a = up ? "bottom" : "top");
            }

            ax2.attr("bar")(positions, sectors["VOLUME"].attr("to_numpy")(), "color"_a = "skyblue", "alpha"_a = 0.7);
            ax2.attr("set_title")("Trading Volume by Sector", "fontweight"_a = "bold");
            ax2.attr("set_ylabel")("Total Volume");
            sector_ticks(ax2, positions, names);

            // Comes last because it measures the titles and slanted names already in place to make
            // room for them.
            fig.attr("tight_layout")();
            return fig;
        });
}

// ----------------------------------------------------------- correlation heatmaps

// Close series of each code with data, keyed by the code as given (a repeated
// code keeps its first position and its last series).
nb::dict close_series(nb::handle codes, nb::handle period, const char *what) {
    nb::dict out;
    for (nb::handle code : codes) {
        // Items are checked one at a time, so the codes ahead of a wrong one have been fetched by
        // then; the error ends the whole chart.
        require_text(code, what);
        nb::object df = history(code, period);
        if (rt::none_or_empty(df)) {
            log("warning", rt::cat("No data available for ", code));
            continue;
        }
        // The keys become the column names of the frame built from this dict. Since a repeated
        // code has one entry, the size counts distinct codes: OGDC given twice is one series and
        // does not meet the callers' minimum of two.
        out[code] = df["CLOSE"];
    }
    return out;
}

// Builds a Python dict from pairs written in place, for settings passed on as keyword arguments or
// nested inside them, as cbar_kws is.
nb::dict kw(std::initializer_list<std::pair<const char *, nb::object>> items) {
    nb::dict d;
    for (auto &[k, v] : items) d[k] = v;
    return d;
}

// Whether a correlation matrix holds a coefficient of two different series;
// without one there is nothing to show.
bool has_pair_value(nb::handle corr) {
    nb::object np = G("np");
    // A real copy is asked for because fill_diagonal writes into the array; without it the
    // diagonal of the matrix to be drawn could be wiped out.
    nb::object a = corr.attr("to_numpy")("dtype"_a = "float64", "copy"_a = true);
    // A series correlates with itself at 1, so without this step the diagonal alone would pass for
    // a value. With two series of which one never varies, only NaN remains and the answer is
    // false.
    np.attr("fill_diagonal")(a, np.attr("nan"));
    return rt::truthy(np.attr("isfinite")(a).attr("any")());
}

// The correlation of the daily returns over the dates on which every series
// has a return; the reason in `why` when it has no coefficient to show.
nb::object common_correlation(nb::dict closes, std::string &why) {
    // The frame holds the union of all dates, with gaps where a series has no close. If A has
    // closes on days 1 to 4 and B lacks day 2, B has no return on days 2 and 3, and only day 4 is
    // left for both.
    nb::object returns = daily_returns(G("pd").attr("DataFrame")(closes));
    nb::object corr = returns.attr("corr")();
    nb::object names = nb::list(closes.attr("keys")());
    // A correlation needs two points. This is tested first because a matrix from fewer rows has no
    // values either, and would otherwise be put down to prices that do not vary.
    if (rt::len(returns) < 2)
        why = rt::cat("Too few common dates for ", names, " to correlate their returns");
    else if (!has_pair_value(corr))
        why = rt::cat("No correlation values for ", names, ": prices that do not vary");
    // The matrix is returned even when a reason was set, so callers must look at `why` first.
    // `why` is never cleared here and has to be passed in empty.
    return corr;
}

// The seaborn settings shared by the heatmaps.
nb::dict heatmap_style(nb::handle ax) {
    // A new dict for each call, so a caller can replace an entry, as the stock heatmap does with
    // linewidths, without changing the other heatmaps. Centring the colours on 0 makes the sign of
    // a coefficient visible.
    nb::dict d = kw({{"cmap", nb::str("RdYlBu_r")},
                     {"center", nb::int_(0)},
                     {"square", nb::bool_(true)},
                     {"linewidths", nb::float_(0.5)},
                     {"cbar_kws", kw({{"shrink", nb::float_(0.8)}})}});
    d["ax"] = ax;
    return d;
}

// Correlates the daily returns of the symbols over their common dates and draws the matrix. Its
// size n, the number of distinct symbols with data, decides the size of the figure, the font and
// which cells carry text.
nb::object create_correlation_heatmap(nb::handle symbols, nb::handle period, nb::handle figsize) {
    return charts::run_chart(
        rt::cat("Creating correlation heatmap for ", symbols, " (period: ", period, ")"), "",
        "Error creating correlation heatmap: ", [&](Chart &chart) -> nb::object {
            nb::dict prices = close_series(symbols, period, "symbols");
            // Counts distinct symbols that have data, not the symbols asked for.
            if (prices.size() < 2) return chart.fail("Need at least 2 symbols with data for correlation analysis");
            std::string why;
            nb::object corr = common_correlation(prices, why);
            if (!why.empty()) return chart.fail(why);
            Py_ssize_t n = rt::len(corr);

            // Larger matrices get a larger figure, thinner borders, smaller text and
            // text only on the strong cells.
            nb::object w = figsize[0], h = figsize[1];
            // Python's own max is used because width and height are Python objects and may be
            // whole or fractional numbers.
            nb::object builtins = nb::module_::import_("builtins");
            nb::object size = nb::make_tuple(w, h);
            // The sizes are minimums for each side on its own: with 35 symbols, (30, 10) becomes
            // (30, 20). With 25 symbols the default (12, 10) becomes (18, 16), and with exactly 20
            // the given size is kept.
            if (n > 30)
                size = nb::make_tuple(builtins.attr("max")(w, 24), builtins.attr("max")(h, 20));
            else if (n > 20)
                size = nb::make_tuple(builtins.attr("max")(w, 18), builtins.attr("max")(h, 16));
            nb::object ax = single_axes(chart, size);
            nb::object fig = chart.figure;

            nb::object annot = nb::bool_(true);
            const char *fmt = ".2f";
            int font = 9;
            // Up to 15 symbols seaborn writes every coefficient itself with the format .2f. Beyond
            // that it is given a frame of finished texts, and the format must then be empty,
            // because .2f cannot be applied to a string.
            if (n > 15) {
                double threshold = n > 30 ? 0.7 : 0.6;
                font = n > 30 ? 7 : 8;
                fmt = "";
                nb::object copy = corr.attr("copy")();
                // The absolute value is compared, so strong negative coefficients keep their text:
                // with 18 symbols, -0.65 is shown and 0.59 is not. Weak cells keep their colour
                // and lose only the number.
                nb::object weak = copy.attr("abs")().attr("lt")(threshold);
                nb::object text = copy.attr("map")(nb::str("{:.2f}").attr("format"));
                annot = text.attr("mask")(weak, "");
            }
            nb::dict style = heatmap_style(ax);
            style["linewidths"] = nb::float_(n > 20 ? 0.3 : 0.5);
            // Setting both tick label options to true asks for the name of every row and column;
            // by default seaborn leaves some out when they would crowd.
            G("sns").attr("heatmap")(corr, "annot"_a = annot, "fmt"_a = fmt,
                                     "annot_kws"_a = kw({{"size", nb::int_(font)}}), "xticklabels"_a = true,
                                     "yticklabels"_a = true, **style);

            ax.attr("set_title")(rt::pystr(rt::cat("Stock Correlation Matrix - ", (long) n, " Symbols (", period, ")")),
                                 "fontweight"_a = "bold", "fontsize"_a = 16, "pad"_a = 20);
            ax.attr("set_xlabel")("Stocks", "fontsize"_a = 12);
            ax.attr("set_ylabel")("Stocks", "fontsize"_a = 12);
            // The tick labels exist only once the heatmap is drawn, so they are styled after it.
            nb::object setp = G("plt").attr("setp");
            setp(ax.attr("get_xticklabels")(), "rotation"_a = 90, "ha"_a = "center", "va"_a = "top", "fontsize"_a = 9);
            setp(ax.attr("get_yticklabels")(), "rotation"_a = 0, "ha"_a = "right", "va"_a = "center", "fontsize"_a = 9);
            // The rectangle keeps a margin of 5 percent of the figure free on each side.
            fig.attr("tight_layout")("rect"_a = nb::make_tuple(0.05, 0.05, 0.95, 0.95));
            // This is the number of symbols asked for, while the title has the number in the
            // matrix: four symbols of which one has no data give 4 here and 3 in the title.
            chart.success =
                rt::cat("Successfully created correlation heatmap for ", (long) rt::len(symbols), " symbols");
            return fig;
        });
}

// A correlation matrix drawn with the shared style, its title and axis labels.
nb::object draw_matrix(Chart &chart, nb::handle corr, nb::handle figsize, const std::string &title,
                       const char *label) {
    // Creates the figure as well, so chart.figure is usable once this function has returned. The
    // axes are returned for callers that go on to turn the tick labels.
    nb::object ax = single_axes(chart, figsize);
    G("sns").attr("heatmap")(corr, "annot"_a = true, "fmt"_a = ".2f", **heatmap_style(ax));
    ax.attr("set_title")(rt::pystr(title), "fontweight"_a = "bold", "fontsize"_a = 14);
    ax.attr("set_xlabel")(label);
    ax.attr("set_ylabel")(label);
    return ax;
}

// Builds one series of mean returns per sector and correlates those series. It asks for up to
// thirty histories, three for each of ten sectors, and does all of that before the figure is made.
nb::object create_sector_correlation_heatmap(nb::handle period, nb::handle figsize) {
    return charts::run_chart(
        rt::cat("Creating sector correlation heatmap (period: ", period, ")"), "",
        "Error creating sector correlation heatmap: ", [&](Chart &chart) -> nb::object {
            nb::object quotes = quote_table();
            if (rt::none_or_empty(quotes)) return chart.fail("No market watch data available");
            quotes = sector_columns(quotes);
            nb::object sector_col = quotes["SECTOR"];
            nb::object pd = G("pd");

            // The ten sectors with the most symbols; each is represented by the mean
            // daily return of its three most traded symbols that have a history.
            nb::dict sector_data;
            // value_counts sorts by the number of rows, largest first, and does not count rows
            // without a sector.
            nb::object largest = sector_col.attr("value_counts")().attr("head")(10).attr("index");
            for (nb::handle sector : largest) {
                // Comparing a column with one name works element by element and answers a column
                // of true and false, which loc then uses to pick the rows.
                nb::object mask = nb::steal(PyObject_RichCompare(sector_col.ptr(), sector.ptr(), Py_EQ));
                if (!mask.is_valid()) throw nb::python_error();
                nb::object rows = quotes.attr("loc")[mask];
                // A sector with fewer than three symbols is passed over and not replaced by the
                // next largest, so fewer than ten can remain.
                if (rt::len(rows) < 3) continue;
                // The stable sort keeps the order of the table among equal volumes. The index
                // labels of the three rows are the symbols to fetch.
                nb::object top = rows.attr("sort_values")("VOLUME", "ascending"_a = false, "kind"_a = "stable")
                                     .attr("head")(3)
                                     .attr("index");
                nb::list returns;
                for (nb::handle stock : top) {
                    nb::object df = history(stock, period);
                    // A symbol without a history is not replaced by the fourth most traded one;
                    // the mean is then taken over two symbols, or one.
                    if (rt::none_or_empty(df)) continue;
                    // Returns are averaged, not prices, so a stock at 500 weighs no more in its
                    // sector than one at 5.
                    returns.append(daily_returns(df["CLOSE"]));
                }
                if (returns.size() == 0) continue;
                // concat lines the returns up by date, and the mean skips what is missing: 0.02,
                // 0.04 and a gap on one date give 0.03.
                sector_data[sector] = pd.attr("concat")(returns, "axis"_a = 1).attr("mean")("axis"_a = 1);
            }
            if (sector_data.size() < 2) return chart.fail("Need at least 2 sectors with data for correlation analysis");
            // Each pair of sectors is correlated over the dates both have.
            nb::object corr = pd.attr("DataFrame")(sector_data).attr("corr")();
            if (!has_pair_value(corr)) {
                nb::object names = nb::list(sector_data.attr("keys")());
                return chart.fail(rt::cat("No correlation values between the sectors ", names,
                                          ": too few common dates, or prices that do not vary"));
            }
            nb::object ax =
                draw_matrix(chart, corr, figsize, rt::cat("Sector Correlation Matrix (", period, ")"), "Sectors");
            nb::object setp = G("plt").attr("setp");
            setp(ax.attr("get_xticklabels")(), "rotation"_a = 45, "ha"_a = "right");
            setp(ax.attr("get_yticklabels")(), "rotation"_a = 0);
            chart.figure.attr("tight_layout")();
            // Counts the sectors in the matrix, not the ten that were looked at.
            chart.success = rt::cat("Successfully created sector correlation heatmap for ", (long) sector_data.size(),
                                    " sectors");
            return chart.figure;
        });
}

nb::object create_index_correlation_heatmap(nb::handle indices_arg, nb::handle period, nb::handle figsize) {
    // From here on the resolved list is used for the messages, the fetching and the final count,
    // so a call with None reports four indices.
    nb::object indices = or_default(indices_arg, {"KSE100", "KSE30", "KMI30", "ALLSHR"});
    return charts::run_chart(
        rt::cat("Creating index correlation heatmap for ", indices, " (period: ", period, ")"), "",
        "Error creating index correlation heatmap: ", [&](Chart &chart) -> nb::object {
            nb::dict closes = close_series(indices, period, "index codes");
            // A repeated index code has one entry only, so two different codes with data are
            // needed.
            if (closes.size() < 2) return chart.fail("Need at least 2 indices with data for correlation analysis");
            // Only the dates on which every index has a return.
            std::string why;
            nb::object corr = common_correlation(closes, why);
            if (!why.empty()) return chart.fail(why);
            draw_matrix(chart, corr, figsize, rt::cat("Index Correlation Matrix (", period, ")"), "Indices");
            chart.figure.attr("tight_layout")();
            chart.success = rt::cat("Successfully created index correlation heatmap for ", (long) rt::len(indices),
                                    " indices");
            return chart.figure;
        });
}

// ----------------------------------------------------------- rolling correlation

nb::object create_rolling_correlation_chart(nb::handle symbol1, nb::handle symbol2, nb::handle period,
                                            nb::handle window, nb::handle figsize) {
    return charts::run_chart(
        rt::cat("Creating rolling correlation chart for ", symbol1, " vs ", symbol2, " (period: ", period, ")"),
        "Successfully created rolling correlation chart", "Error creating rolling correlation chart: ",
        [&](Chart &chart) -> nb::object {
            nb::object df1 = history(symbol1, period);
            nb::object df2 = history(symbol2, period);
            if (rt::none_or_empty(df1) || rt::none_or_empty(df2))
                return chart.fail(rt::cat("No data available for ", symbol1, " or ", symbol2));
            // Returns between consecutive dates on which both symbols have a close.
            nb::dict closes;
            // The symbols themselves are the column names. If both are the same, the frame has one
            // column and the series is correlated with itself.
            closes[symbol1] = df1["CLOSE"];
            closes[symbol2] = df2["CLOSE"];
            // Dates are matched before the returns are taken, the reverse of common_correlation,
            // so a return may span a gap. Closes of 100, 102, 104 and 50, missing, 51 lose the
            // middle date and give one pair of returns, 4 and 2 percent.
            nb::object combined = G("pd").attr("DataFrame")(closes).attr("dropna")();
            if (rt::len(combined) == 0)
                return chart.fail(rt::cat("No common dates for ", symbol1, " and ", symbol2));
            nb::object returns = daily_returns(combined);
            // A window that is not yet full gives NaN. With a window of 30 the first value stands
            // at the 30th common return, which takes 31 common closes.
            nb::object rolling_corr =
                returns[symbol1].attr("rolling")("window"_a = window).attr("corr")(returns[symbol2]);
            if (!rt::truthy(rolling_corr.attr("notna")().attr("any")())) {
                Py_ssize_t have = rt::len(returns);
                // The type is checked first because a window may also be something other than a
                // whole number, which cannot be compared with a count. With 20 returns and a
                // window of 30 the message names the shortage; otherwise it puts the lack of
                // values down to prices that do not vary.
                bool short_of_data = PyLong_Check(window.ptr()) && nb::int_(have) < nb::borrow<nb::int_>(window);
                return chart.fail(
                    short_of_data
                        ? rt::cat("No rolling correlation for ", symbol1, " and ", symbol2, ": ", (long) have,
                                  " common daily returns for a ", window, "-day window")
                        : rt::cat("No rolling correlation for ", symbol1, " and ", symbol2, ": no ", window,
                                  "-day window in which both prices vary"));
            }

            nb::object ax = single_axes(chart, figsize);
            ax.attr("plot")(rolling_corr.attr("index"), rolling_corr.attr("values"), "linewidth"_a = 2,
                            "color"_a = "blue");
            // The zero line has no label, and neither has the correlation curve, so the legend
            // lists only the two lines at 0.5 and -0.5.
            ax.attr("axhline")("y"_a = 0, "color"_a = "red", "linestyle"_a = "--", "alpha"_a = 0.7);
            ax.attr("axhline")("y"_a = 0.5, "color"_a = "green", "linestyle"_a = "--", "alpha"_a = 0.7,
                               "label"_a = "Strong Positive");
            ax.attr("axhline")("y"_a = -0.5, "color"_a = "orange", "linestyle"_a = "--", "alpha"_a = 0.7,
                               "label"_a = "Strong Negative");
            ax.attr("set_title")(
                rt::pystr(rt::cat("Rolling Correlation: ", symbol1, " vs ", symbol2, " (", window, "-day window)")),
                "fontweight"_a = "bold", "fontsize"_a = 14);
            ax.attr("set_ylabel")("Correlation Coefficient");
            // The full range of a correlation is always shown, so charts of different pairs can be
            // compared by eye.
            ax.attr("set_ylim")(-1, 1);
            ax.attr("grid")(true, "alpha"_a = 0.3);
            ax.attr("legend")();
            G("_format_x_axis")(ax, period);
            chart.figure.attr("tight_layout")();
            return chart.figure;
        });
}

}  // namespace

// Binds the comparison charts. `.none()` lets None through to the function, which decides what it
// means. The nb::sig text is only what Python displays: it checks no types, and its defaults
// repeat those of the arguments, so both must be changed together.
void charts::register_comparison(nb::module_ &m) {
    m.def("create_multi_symbol_chart", &create_multi_symbol_chart, "symbols"_a.none(), "period"_a.none() = "1y",
          "chart_type"_a.none() = "line", "figsize"_a.none() = nb::make_tuple(12, 8), "title"_a.none() = nb::none(),
          "normalize"_a.none() = true,
          nb::sig("def create_multi_symbol_chart(symbols: List[str], period: str = '1y', chart_type: str = 'line', "
                  "figsize: Tuple[int, int] = (12, 8), title: Optional[str] = None, normalize: bool = True) "
                  "-> Optional[plt.Figure]"),
          "Create a multi-symbol comparison chart.\n\n"
          "Args:\n"
          "    symbols: List of stock symbols to compare\n"
          "    period: Time period (\"1d\", \"5d\", \"1mo\", \"3mo\", \"6mo\", \"1y\", \"2y\", \"5y\")\n"
          "    chart_type: Chart type (\"line\", \"area\")\n"
          "    figsize: Figure size (width, height)\n"
          "    title: Custom chart title\n"
          "    normalize: Whether to normalize prices to 100 for comparison\n\n"
          "Returns:\n"
          "    matplotlib Figure object, None if failed\n\n"
          "Example:\n"
          "    >>> import tickora\n"
          "    >>> fig = tickora.create_multi_symbol_chart([\"OGDC\", \"PPL\", \"KEL\"], period=\"1y\")\n"
          "    >>> plt.show()\n");
    m.def("create_sector_performance_chart", &create_sector_performance_chart, "period"_a.none() = "1y",
          "figsize"_a.none() = nb::make_tuple(14, 10),
          nb::sig("def create_sector_performance_chart(period: str = '1y', figsize: Tuple[int, int] = (14, 10)) "
                  "-> Optional[plt.Figure]"),
          "Create a sector performance comparison chart.\n\n"
          "Each sector's average percentage change today (bars coloured from red for\n"
          "losses through yellow to green for gains) above its total traded volume,\n"
          "from the quote table of every listed symbol.\n\n"
          "Args:\n"
          "    period: Time period (\"1d\", \"5d\", \"1mo\", \"3mo\", \"6mo\", \"1y\", \"2y\", \"5y\"); shown in\n"
          "        the title only, the quote table being today's\n"
          "    figsize: Figure size (width, height)\n\n"
          "Returns:\n"
          "    matplotlib Figure object, None if failed\n\n"
          "Example:\n"
          "    >>> import tickora\n"
          "    >>> fig = tickora.create_sector_performance_chart(period=\"1y\")\n"
          "    >>> plt.show()\n");
    // None stands for the default codes, which or_default fills in inside the function. The list
    // in the docstring repeats them and has to be kept in step.
    m.def("create_index_comparison_chart", &create_index_comparison_chart, "indices"_a.none() = nb::none(),
          "period"_a.none() = "1y", "figsize"_a.none() = nb::make_tuple(12, 8),
          nb::sig("def create_index_comparison_chart(indices: List[str] = None, period: str = '1y', "
                  "figsize: Tuple[int, int] = (12, 8)) -> Optional[plt.Figure]"),
          "Create an index comparison chart.\n\n"
          "Args:\n"
          "    indices: List of index symbols (default: [\"KSE100\", \"KSE30\", \"KMI30\"])\n"
          "    period: Time period (\"1d\", \"5d\", \"1mo\", \"3mo\", \"6mo\", \"1y\", \"2y\", \"5y\")\n"
          "    figsize: Figure size (width, height)\n\n"
          "Returns:\n"
          "    matplotlib Figure object, None if failed\n\n"
          "Example:\n"
          "    >>> import tickora\n"
          "    >>> fig = tickora.create_index_comparison_chart([\"KSE100\", \"KSE30\"], period=\"1y\")\n"
          "    >>> plt.show()\n");
}

// Binds the four correlation charts in the same way as register_comparison, with displayed
// signatures and defaults that have to agree.
void charts::register_correlation(nb::module_ &m) {
    m.def("create_correlation_heatmap", &create_correlation_heatmap, "symbols"_a.none(), "period"_a.none() = "1y",
          "figsize"_a.none() = nb::make_tuple(12, 10),
          nb::sig("def create_correlation_heatmap(symbols: List[str], period: str = '1y', "
                  "figsize: Tuple[int, int] = (12, 10)) -> Optional[plt.Figure]"),
          "Create a correlation heatmap for multiple symbols.\n\n"
          "Args:\n"
          "    symbols: List of stock symbols to analyze\n"
          "    period: Time period for correlation analysis\n"
          "    figsize: Figure size (width, height)\n\n"
          "Returns:\n"
          "    matplotlib Figure object, None if failed\n\n"
          "Example:\n"
          "    >>> import tickora\n"
          "    >>> fig = tickora.create_correlation_heatmap([\"OGDC\", \"PPL\", \"KEL\", \"MCB\"], period=\"1y\")\n"
          "    >>> plt.show()\n");
    m.def("create_sector_correlation_heatmap", &create_sector_correlation_heatmap, "period"_a.none() = "1y",
          "figsize"_a.none() = nb::make_tuple(14, 12),
          nb::sig("def create_sector_correlation_heatmap(period: str = '1y', figsize: Tuple[int, int] = (14, 12)) "
                  "-> Optional[plt.Figure]"),
          "Create a sector correlation heatmap showing correlations between different sectors.\n\n"
          "Each of the ten sectors with the most symbols is represented by the average\n"
          "daily return of its three most traded symbols.\n\n"
          "Args:\n"
          "    period: Time period for correlation analysis\n"
          "    figsize: Figure size (width, height)\n\n"
          "Returns:\n"
          "    matplotlib Figure object, None if failed\n\n"
          "Example:\n"
          "    >>> import tickora\n"
          "    >>> fig = tickora.create_sector_correlation_heatmap(period=\"1y\")\n"
          "    >>> plt.show()\n");
    // The four default codes named in the docstring are set in create_index_correlation_heatmap,
    // not here.
    m.def("create_index_correlation_heatmap", &create_index_correlation_heatmap, "indices"_a.none() = nb::none(),
          "period"_a.none() = "1y", "figsize"_a.none() = nb::make_tuple(10, 8),
          nb::sig("def create_index_correlation_heatmap(indices: List[str] = None, period: str = '1y', "
                  "figsize: Tuple[int, int] = (10, 8)) -> Optional[plt.Figure]"),
          "Create a correlation heatmap for PSX indices.\n\n"
          "Args:\n"
          "    indices: List of index symbols (default: [\"KSE100\", \"KSE30\", \"KMI30\", \"ALLSHR\"])\n"
          "    period: Time period for correlation analysis\n"
          "    figsize: Figure size (width, height)\n\n"
          "Returns:\n"
          "    matplotlib Figure object, None if failed\n\n"
          "Example:\n"
          "    >>> import tickora\n"
          "    >>> fig = tickora.create_index_correlation_heatmap([\"KSE100\", \"KSE30\"], period=\"1y\")\n"
          "    >>> plt.show()\n");
    // The default window is a whole number, so the check for too few returns applies unless the
    // caller passes another kind of window.
    m.def("create_rolling_correlation_chart", &create_rolling_correlation_chart, "symbol1"_a.none(),
          "symbol2"_a.none(), "period"_a.none() = "1y", "window"_a.none() = 30,
          "figsize"_a.none() = nb::make_tuple(12, 8),
          nb::sig("def create_rolling_correlation_chart(symbol1: str, symbol2: str, period: str = '1y', "
                  "window: int = 30, figsize: Tuple[int, int] = (12, 8)) -> Optional[plt.Figure]"),
          "Create a rolling correlation chart between two symbols.\n\n"
          "Args:\n"
          "    symbol1: First stock symbol\n"
          "    symbol2: Second stock symbol\n"
          "    period: Time period for analysis\n"
          "    window: Rolling window size (days)\n"
          "    figsize: Figure size (width, height)\n\n"
          "Returns:\n"
          "    matplotlib Figure object, None if failed\n\n"
          "Example:\n"
          "    >>> import tickora\n"
          "    >>> fig = tickora.create_rolling_correlation_chart(\"OGDC\", \"PPL\", period=\"1y\", window=30)\n"
          "    >>> plt.show()\n");
}
