"""Price chart, chart data with indicators, technical-analysis chart and their panels and date axes.

Figures are drawn with the Agg backend; the tests look at what is drawn (artists, their
geometry and colours, tick labels, titles, legends), never at pixels.
"""

import json
import math
import os
import struct

import matplotlib

matplotlib.use("Agg")

import matplotlib.dates as mdates  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import pytest  # noqa: E402
from matplotlib.collections import LineCollection, PolyCollection  # noqa: E402
from matplotlib.colors import to_rgba  # noqa: E402

import tickora.endpoints.charts as charts  # noqa: E402

GREEN, RED = to_rgba("green"), to_rgba("red")


@pytest.fixture(autouse=True)
def no_figures_left():
    plt.close("all")
    yield
    plt.close("all")


def frame(close, open_=None, high=None, low=None, volume=None, start="2024-01-01", freq="B"):
    """A price frame indexed by trading days; only the columns given."""
    cols = {"OPEN": open_, "HIGH": high, "LOW": low, "CLOSE": close, "VOLUME": volume}
    n = len(close)
    idx = pd.date_range(start, periods=n, freq=freq, name="DATE")
    return pd.DataFrame({k: v for k, v in cols.items() if v is not None}, index=idx)


def walk(n, seed=7, start="2024-01-01"):
    """A seeded random walk with OPEN, CLOSE and VOLUME, as the end-of-day feed gives."""
    rng = np.random.default_rng(seed)
    close = 100 + np.cumsum(rng.normal(0, 1, n))
    open_ = close + rng.normal(0, 0.5, n)
    return frame(close, open_, volume=rng.integers(1_000, 9_000, n).astype(float), start=start)


@pytest.fixture
def history(monkeypatch):
    """Swaps the module's get_history; `history.frame` is what it returns, `history.calls` its calls."""
    class Fake:
        def __init__(self):
            self.frame = walk(60)
            self.calls = []

        def __call__(self, *args, **kw):
            self.calls.append((args, kw))
            if isinstance(self.frame, BaseException):
                raise self.frame
            return self.frame

    fake = Fake()
    monkeypatch.setattr(charts, "get_history", fake)
    return fake


def axes_pair():
    fig, ax = plt.subplots()
    return fig, ax


def segments(ax, width):
    """Segments of the axes' line collections of one line width, as lists of (x, y) pairs."""
    out = []
    for c in ax.collections:
        if isinstance(c, LineCollection) and c.get_linewidths()[0] == width:
            out += [[tuple(p) for p in s] for s in c.get_segments()]
    return out


def bodies(ax):
    """(x0, y0, x1, y1, facecolour) of the candle bodies."""
    out = []
    for c in ax.collections:
        if isinstance(c, PolyCollection):
            for path, face in zip(c.get_paths(), c.get_facecolors()):
                v = path.vertices
                out.append((v[:, 0].min(), v[:, 1].min(), v[:, 0].max(), v[:, 1].max(), tuple(face)))
    return out


def labels(ax):
    return [t.get_text() for t in ax.get_xticklabels()]


def volume_bars(ax):
    """(centre x, height, facecolour) of the volume bars: one collection of rectangles standing on 0."""
    (bars,) = [c for c in ax.collections if isinstance(c, PolyCollection)]
    out = []
    for path, face in zip(bars.get_paths(), bars.get_facecolors()):
        v = path.vertices
        assert v[:, 1].min() == 0 and v[:, 0].max() - v[:, 0].min() == pytest.approx(0.8)
        out.append(((v[:, 0].min() + v[:, 0].max()) / 2, v[:, 1].max(), tuple(face)))
    return out


def drawn(fig):
    """Every coordinate drawn on the figure's axes: the points of its lines and the vertices of its collections."""
    values = [np.asarray(ln.get_xydata(), dtype=float).ravel() for ax in fig.axes for ln in ax.lines]
    values += [p.vertices.ravel() for ax in fig.axes for c in ax.collections for p in c.get_paths()]
    return np.concatenate(values)


def price_rows(ax):
    """Rows with a price mark: the points of the first line, or the rows of the segments and bodies."""
    if ax.lines:
        return np.flatnonzero(~np.isnan(ax.lines[0].get_ydata())).tolist()
    return sorted({int(round(p.vertices[:, 0].mean())) for c in ax.collections for p in c.get_paths()})


def expected_volume_bars(df):
    """The volume bars of a frame whose infinite values are missing ones."""
    df = df.where(np.isfinite(df))
    return [(i, v, (GREEN if c >= o else RED)[:3] + (0.7,))
            for i, (c, o, v) in enumerate(zip(df["CLOSE"], df["OPEN"], df["VOLUME"])) if not np.isnan(v)]


# ------------------------------------------------------------------ module


def test_module_set_up():
    names = [n for n in vars(charts) if not n.startswith("__")]
    assert names[:19] == ["pd", "plt", "mdates", "Rectangle", "MaxNLocator", "np", "datetime", "timedelta",
                          "Optional", "Dict", "Any", "Union", "List", "Tuple", "logger", "sns", "get_history",
                          "get_intraday", "validate_symbol"]
    assert names[19] == "ZOVEviror"
    mine = ["create_price_chart", "_create_candlestick_chart", "_create_line_chart", "_create_ohlc_chart",
            "_create_volume_chart", "_format_chart", "_format_x_axis", "get_chart_data",
            "_add_technical_indicators", "create_technical_analysis_chart"]
    assert [n for n in names if n in mine] == mine
    assert charts.create_price_chart.__doc__.startswith(
        "create_price_chart(symbol: str, period: str = '1y', chart_type: str = 'candlestick', show_volume: "
        "bool = True, figsize: Tuple[int, int] = (12, 8), title: Optional[str] = None, save_path: "
        "Optional[str] = None) -> Optional[plt.Figure]\n\nCreate a comprehensive price chart for a symbol.")
    assert "tickora.create_technical_analysis_chart(\"OGDC\", period=\"1y\")" in \
        charts.create_technical_analysis_chart.__doc__
    assert "DataFrame with chart-ready data" in charts.get_chart_data.__doc__


def test_import_tickora_loads_no_charting_library(python):
    r = python("""
        import sys, tickora
        tickora.get_history
        print('matplotlib' in sys.modules, 'seaborn' in sys.modules)
        f = tickora.create_price_chart
        print('matplotlib' in sys.modules, 'seaborn' in sys.modules, f.__module__ if hasattr(f, '__module__') else '')
        print(tickora.get_chart_data is sys.modules['tickora.endpoints.charts'].get_chart_data,
              tickora.create_technical_analysis_chart.__name__)
    """, env={"MPLBACKEND": "Agg"})
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    assert lines[0] == "False False"
    assert lines[1].startswith("True True")
    assert lines[2] == "True create_technical_analysis_chart"


# ------------------------------------------------------------------ indicators


def reference_indicators(close):
    """The indicators computed the long way, row by row."""
    n = len(close)
    nan = float("nan")

    def sma(w):
        return [sum(close[i - w + 1:i + 1]) / w if i >= w - 1 and not any(map(math.isnan, close[i - w + 1:i + 1]))
                else nan for i in range(n)]

    def ema(span):
        a = 2 / (span + 1)
        out = []
        for t in range(n):
            num = den = 0.0
            for k in range(t + 1):
                if not math.isnan(close[t - k]):
                    num += (1 - a) ** k * close[t - k]
                    den += (1 - a) ** k
            out.append(num / den if den else nan)
        return out

    delta = [nan] + [close[i] - close[i - 1] for i in range(1, n)]
    gains = [d if d > 0 else 0.0 for d in delta]
    falls = [-d if d < 0 else 0.0 for d in delta]
    rsi = []
    for i in range(n):
        if i < 13:
            rsi.append(nan)
            continue
        g, lo = sum(gains[i - 13:i + 1]) / 14, sum(falls[i - 13:i + 1]) / 14
        rsi.append(nan if g == 0 and lo == 0 else 100.0 if lo == 0 else 100 - 100 / (1 + g / lo))
    return {"SMA_20": sma(20), "SMA_50": sma(50), "EMA_12": ema(12), "EMA_26": ema(26), "RSI": rsi}


@pytest.mark.parametrize("n, gap", [(1, False), (19, False), (49, False), (70, False), (100, True)])
def test_indicators_match_the_row_by_row_definitions(n, gap):
    df = walk(n, seed=n)
    close = df["CLOSE"].tolist()
    if gap:
        close[30] = float("nan")  # a missing close inside the series
        df["CLOSE"] = close
    out = charts._add_technical_indicators(df)
    assert out is df
    assert list(df.columns) == ["OPEN", "CLOSE", "VOLUME", "SMA_20", "SMA_50", "EMA_12", "EMA_26", "RSI"]
    for col, expected in reference_indicators(close).items():
        assert df[col].dtype == np.float64
        np.testing.assert_allclose(df[col].to_numpy(), expected, rtol=1e-12, equal_nan=True, err_msg=col)
    first = {c: (df[c].first_valid_index() is not None and df.index.get_loc(df[c].first_valid_index()) + 1)
             for c in ["SMA_20", "SMA_50", "EMA_12", "RSI"]}
    if not gap:
        assert first == {"SMA_20": n >= 20 and 20, "SMA_50": n >= 50 and 50, "EMA_12": 1, "RSI": n >= 14 and 14}
    else:  # every window over the gap has no value, the averages carry on after it
        assert df["SMA_20"].iloc[30:50].isna().all() and not math.isnan(df["SMA_20"].iloc[50])
        assert df["SMA_50"].first_valid_index() == df.index[80]
        assert df["EMA_12"].iloc[30] == df["EMA_12"].iloc[29] and df["RSI"].iloc[13:].notna().all()


@pytest.mark.parametrize("closes, rsi_from_row_14", [
    ([5.0] * 20, None),                          # no gains, no losses: no value
    ([float(i) for i in range(1, 21)], 100.0),   # rises only
    ([float(i) for i in range(20, 0, -1)], 0.0),  # falls only
])
def test_rsi_edge_cases(closes, rsi_from_row_14):
    df = charts._add_technical_indicators(frame(closes))
    assert df["RSI"].iloc[:13].isna().all()
    if rsi_from_row_14 is None:
        assert df["RSI"].isna().all()
        assert (df["SMA_20"].iloc[19:] == 5.0).all()
    else:
        assert (df["RSI"].iloc[13:] == rsi_from_row_14).all()


def test_indicators_overwrite_existing_columns_in_place():
    df = walk(30).assign(RSI=1.0, ZZ=2)
    charts._add_technical_indicators(df)
    assert list(df.columns) == ["OPEN", "CLOSE", "VOLUME", "RSI", "ZZ", "SMA_20", "SMA_50", "EMA_12", "EMA_26"]
    assert df["RSI"].iloc[:13].isna().all() and df["RSI"].iloc[13:].between(0, 100).all()


def test_get_chart_data(history, logs):
    df = charts.get_chart_data("OGDC")
    assert df is history.frame and "RSI" in df
    charts.get_chart_data("OGDC", "5y")
    assert history.calls == [(("OGDC", "1y"), {}), (("OGDC", "5y"), {})]
    assert logs == []


@pytest.mark.parametrize("result, message", [
    (None, None),
    (pd.DataFrame(), None),
    (walk(5).drop(columns="CLOSE"), "Error getting chart data for OGDC: 'CLOSE'"),
    (walk(30).assign(CLOSE="x"), "Error getting chart data for OGDC: "),
    (RuntimeError("boom"), "Error getting chart data for OGDC: boom"),
])
def test_get_chart_data_failures(history, logs, result, message):
    history.frame = result
    assert charts.get_chart_data("OGDC") is None
    if message is None:
        assert logs == []
    else:
        assert len(logs) == 1 and logs[0][0] == "ERROR" and logs[0][1].startswith(message)


# ------------------------------------------------------------------ price panels


def test_candlestick_keeps_the_open_and_draws_wicks_from_open_and_close():
    # the end-of-day feed: OPEN and CLOSE, no HIGH or LOW
    df = frame([10.0, 9.0, 11.0, float("nan"), 12.0], [9.0, 10.0, 11.0, 11.0, "n/a"])
    _, ax = axes_pair()
    assert charts._create_candlestick_chart(ax, df) is None
    assert bodies(ax) == [(-0.35, 9.0, 0.35, 10.0, GREEN[:3] + (0.8,)),
                          (0.65, 9.0, 1.35, 10.0, RED[:3] + (0.8,))]
    poly = [c for c in ax.collections if isinstance(c, PolyCollection)][0]
    assert tuple(poly.get_edgecolors()[0]) == (0, 0, 0, 0.8) and poly.get_linewidths()[0] == 0.5
    # rows 3 (no close) and 4 (an open that is no number) are skipped
    assert segments(ax, 0.8) == [[(0, 9.0), (0, 10.0)], [(1, 9.0), (1, 10.0)], [(2, 11.0), (2, 11.0)]]
    assert segments(ax, 1.0) == [[(1.65, 11.0), (2.35, 11.0)]]  # close equals open: a flat stroke
    assert ax.get_xticks().tolist() == [0, 1, 2, 3, 4]  # skipped rows keep their ticks
    assert labels(ax) == ["2024-01-01", "2024-01-02", "2024-01-03", "2024-01-04", "2024-01-05"]
    assert ax.get_xticklabels()[0].get_rotation() == 45 and ax.get_xticklabels()[0].get_ha() == "right"
    assert ax.get_xlim()[0] < -0.35 and ax.get_ylim()[1] >= 11.0


@pytest.mark.parametrize("columns, wick, stroke_or_body", [
    # high and low given: the wick spans them
    ({"OPEN": [10.0], "HIGH": [14.0], "LOW": [8.0], "CLOSE": [12.0]}, [(0, 8.0), (0, 14.0)], "body"),
    # a missing high or low value: open and close stand in
    ({"OPEN": [10.0], "HIGH": [float("nan")], "LOW": [8.0], "CLOSE": [12.0]}, [(0, 8.0), (0, 12.0)], "body"),
    # no open: a flat candle at the close, the wick still from high and low
    ({"HIGH": [14.0], "LOW": [8.0], "CLOSE": [12.0]}, [(0, 8.0), (0, 14.0)], "stroke"),
    # close only: a flat candle
    ({"CLOSE": [12.0]}, [(0, 12.0), (0, 12.0)], "stroke"),
])
def test_candlestick_columns(columns, wick, stroke_or_body):
    df = pd.DataFrame(columns, index=pd.DatetimeIndex(["2024-05-02"]))
    _, ax = axes_pair()
    charts._create_candlestick_chart(ax, df)
    assert segments(ax, 0.8) == [wick]
    if stroke_or_body == "body":
        assert bodies(ax) == [(-0.35, 10.0, 0.35, 12.0, GREEN[:3] + (0.8,))]
    else:
        assert bodies(ax) == [] and segments(ax, 1.0) == [[(-0.35, 12.0), (0.35, 12.0)]]


def test_candlestick_without_close_draws_nothing():
    _, ax = axes_pair()
    charts._create_candlestick_chart(ax, pd.DataFrame({"Open": [1.0], "Close": [2.0]}))
    assert len(ax.collections) == 0 and ax.get_xticks().tolist() != [0]


@pytest.mark.parametrize("rows, ticks", [
    (9, list(range(9))), (19, list(range(19))), (25, list(range(0, 25, 2))), (250, list(range(0, 250, 25)))])
def test_candlestick_tick_spacing(rows, ticks):
    _, ax = axes_pair()
    df = frame([1.0] * rows, [1.0] * rows, start="2024-03-01", freq="D")
    charts._create_candlestick_chart(ax, df)
    assert ax.get_xticks().tolist() == ticks
    assert labels(ax)[1] == (pd.Timestamp("2024-03-01") + pd.Timedelta(days=ticks[1])).strftime("%Y-%m-%d")


def test_candlestick_labels_a_plain_index_with_its_text():
    _, ax = axes_pair()
    charts._create_candlestick_chart(ax, pd.DataFrame({"CLOSE": [1.0, 2.0]}, index=["a", 7]))
    assert labels(ax) == ["a", "7"]


def test_ohlc_bars():
    df = frame([12.0, 9.0], [10.0, 10.0], high=[13.0, 11.0], low=[9.5, float("nan")])
    _, ax = axes_pair()
    charts._create_ohlc_chart(ax, df)
    assert segments(ax, 1.0) == [[(0, 9.5), (0, 13.0)], [(1, 9.0), (1, 11.0)]]
    assert segments(ax, 2.0) == [[(-0.2, 10.0), (0, 10.0)], [(0.8, 10.0), (1, 10.0)],
                                 [(0, 12.0), (0.2, 12.0)], [(1, 9.0), (1.2, 9.0)]]
    assert all(tuple(c.get_colors()[0]) == (0, 0, 0, 1) for c in ax.collections)


def test_ohlc_on_the_end_of_day_feed_uses_open_and_close_for_the_range():
    _, ax = axes_pair()
    charts._create_ohlc_chart(ax, frame([12.0], [10.0]))
    assert segments(ax, 1.0) == [[(0, 10.0), (0, 12.0)]]


@pytest.mark.parametrize("panel, drop, missing", [
    ("_create_ohlc_chart", "OPEN", "'OPEN'"),
    ("_create_ohlc_chart", "CLOSE", "'CLOSE'"),
    ("_create_line_chart", "CLOSE", "'CLOSE'"),
    ("_create_volume_chart", "VOLUME", "'VOLUME'"),
    ("_create_volume_chart", "OPEN", "'OPEN'"),
])
def test_panels_raise_on_a_missing_column(panel, drop, missing):
    _, ax = axes_pair()
    with pytest.raises(KeyError) as e:
        getattr(charts, panel)(ax, walk(3).drop(columns=drop))
    assert str(e.value) == missing
    assert len(ax.collections) == len(ax.lines) == len(ax.patches) == 0


@pytest.mark.parametrize("volume, drawn", [
    ([5.0, 6.0, 7.0, 8.0], [0, 1, 2, 3]),
    ([5.0, float("nan"), 7.0, float("nan")], [0, 2]),  # no volume: no bar, the row keeps its place
])
def test_volume_bars(volume, drawn):
    df = frame([10.0, 9.0, 10.0, 11.0], [10.0, 10.0, float("nan"), 10.0], volume=volume)
    _, ax = axes_pair()
    charts._create_volume_chart(ax, df)
    colours = [GREEN[:3] + (0.7,), RED[:3] + (0.7,), RED[:3] + (0.7,), GREEN[:3] + (0.7,)]
    assert volume_bars(ax) == [(i, volume[i], colours[i]) for i in drawn]
    assert ax.get_ylabel() == "Volume" and ax.get_ylim()[0] == 0  # the bars stand on the axis
    assert ax.get_xlim()[0] < -0.4 and ax.get_xlim()[1] > 3.4 and len(ax.patches) == 0


def test_line_panel():
    df = walk(5)
    df["CLOSE"] = [*df["CLOSE"][:2], "n/a", *df["CLOSE"][3:]]  # no number: a gap
    _, ax = axes_pair()
    charts._create_line_chart(ax, df)
    (line,) = ax.lines
    close = pd.to_numeric(df["CLOSE"], errors="coerce").to_numpy()
    assert list(line.get_xdata()) == [0, 1, 2, 3, 4]  # row positions, as the other panels
    np.testing.assert_array_equal(line.get_ydata(), close)
    assert (line.get_color(), line.get_linewidth(), line.get_label()) == ("blue", 2, "Close Price")
    (fill,) = ax.collections
    assert fill.get_alpha() == 0.3 and ax.get_legend() is None
    charts._format_x_axis(ax, "5d")
    assert labels(ax) == [d.strftime("%m/%d") for d in df.index]


# ------------------------------------------------------------------ date axes

PERIODS = [
    ("1d", "%H:%M", mdates.HourLocator, 4),
    ("5d", "%m/%d", mdates.DayLocator, 1),
    ("1mo", "%m/%d", mdates.WeekdayLocator, 1),
    ("3mo", "%m/%d", mdates.WeekdayLocator, 2),
    ("6mo", "%b %Y", mdates.MonthLocator, 1),
    ("1y", "%b %Y", mdates.MonthLocator, 2),
    ("2y", "%b %Y", mdates.MonthLocator, 3),
    ("5y", "%Y", mdates.YearLocator, None),
    ("10y", "%Y", mdates.YearLocator, None),
    ("1Y", "%Y", mdates.YearLocator, None),
    (None, "%Y", mdates.YearLocator, None),
]


@pytest.mark.parametrize("period, fmt, locator, interval", PERIODS)
def test_date_axis_formatter_and_locator(period, fmt, locator, interval):
    _, ax = axes_pair()
    ax.plot(pd.date_range("2024-01-01", periods=3), [1, 2, 3])
    charts._format_x_axis(ax, period)
    formatter, loc = ax.xaxis.get_major_formatter(), ax.xaxis.get_major_locator()
    assert isinstance(formatter, mdates.DateFormatter) and formatter.fmt == fmt
    assert type(loc) is locator
    if interval is not None:
        assert loc.rule._rrule._interval == interval
    label = ax.xaxis.get_majorticklabels()[0]
    assert (label.get_rotation(), label.get_ha()) == (45, "right")


@pytest.mark.parametrize("period, start, rows, expected", [
    # a year of trading days: ticks on the first row of every second month
    ("1y", "2024-01-01", 262, ["Jan 2024", "Mar 2024", "May 2024", "Jul 2024", "Sep 2024", "Nov 2024"]),
    # five years: the first row of every year
    ("5y", "2021-03-01", 1300, ["2022", "2023", "2024", "2025", "2026"]),
    # one month: Tuesdays (first trading day on or after)
    ("1mo", "2024-04-01", 22, ["04/02", "04/09", "04/16", "04/23", "04/30"]),
])
def test_row_positions_are_labelled_with_their_dates(period, start, rows, expected):
    df = frame([1.0] * rows, [1.0] * rows, volume=[1.0] * rows, start=start)
    _, ax = axes_pair()
    charts._create_volume_chart(ax, df)
    charts._format_x_axis(ax, period)
    ticks = [int(t) for t in ax.get_xticks()]
    assert labels(ax) == expected
    if period == "1mo":
        assert all(df.index[t].weekday() == 1 for t in ticks)
    else:  # the first trading day of its month
        assert all(t == 0 or df.index[t - 1].month != df.index[t].month for t in ticks)
    assert ax.get_xlim()[1] < 1.1 * rows  # still row positions, not dates
    label = ax.xaxis.get_majorticklabels()[0]
    assert (label.get_rotation(), label.get_ha()) == (45, "right")


# the period formats and the finer ones that stand in when they cannot tell the ticks apart
DATE_FORMATS = ["%Y", "%b %Y", "%m/%d", "%H:%M", "%Y-%m-%d", "%Y-%m-%d %H:%M", "%Y-%m-%d %H:%M:%S"]


@pytest.mark.parametrize("period, index, ticks, expected", [
    # 30 trading days with "1y": the months repeat, the rows' dates tell them apart
    ("1y", pd.bdate_range("2024-01-01", periods=30), range(0, 30, 3),
     ["2024-01-01", "2024-01-04", "2024-01-09", "2024-01-12", "2024-01-17", "2024-01-22", "2024-01-25",
      "2024-01-30", "2024-02-02", "2024-02-07"]),
    # "5y" on under a year: the years repeat ...
    ("5y", pd.bdate_range("2024-03-04", periods=30), range(0, 30, 3),
     ["2024-03-04", "2024-03-07", "2024-03-12", "2024-03-15", "2024-03-20", "2024-03-25", "2024-03-28",
      "2024-04-02", "2024-04-05", "2024-04-10"]),
    # ... the months tell them apart when the ticks are a month or more apart
    ("5y", pd.bdate_range("2024-01-01", periods=250), range(0, 250, 25),
     ["Jan 2024", "Feb 2024", "Mar 2024", "Apr 2024", "May 2024", "Jun 2024", "Jul 2024", "Sep 2024", "Oct 2024",
      "Nov 2024"]),
    # "1d" over daily rows: every tick would read 00:00; far too many hours to tick each fourth
    ("1d", pd.bdate_range("2024-03-04", periods=300), range(0, 300, 30),
     ["2024-03-04", "2024-04-15", "2024-05-27", "2024-07-08", "2024-08-19", "2024-09-30", "2024-11-11",
      "2024-12-23", "2025-02-03", "2025-03-17"]),
    # "1d" over one day of quarter hours: the hours tell the ticks apart
    ("1d", pd.date_range("2024-03-04 09:30", periods=30, freq="15min"), [2, 18], ["10:00", "14:00"]),
    # ... over two days they do not: the date with the time
    ("1d", pd.date_range("2024-03-04 09:30", periods=120, freq="15min"), range(6, 120, 16),
     ["2024-03-04 11:00", "2024-03-04 15:00", "2024-03-04 19:00", "2024-03-04 23:00", "2024-03-05 03:00",
      "2024-03-05 07:00", "2024-03-05 11:00", "2024-03-05 15:00"]),
    # weekly ticks over more than a year: every tenth row, month and day apart
    ("1mo", pd.bdate_range("2024-03-04", periods=300), range(0, 300, 30),
     ["03/04", "04/15", "05/27", "07/08", "08/19", "09/30", "11/11", "12/23", "02/03", "03/17"]),
    # rows that share a date: one tick on the first row of each date
    ("1y", pd.DatetimeIndex(["2024-01-02"] * 3 + ["2024-01-03"] * 3 + ["2024-01-04"] * 4), [0, 3, 6],
     ["2024-01-02", "2024-01-03", "2024-01-04"]),
    # an index of text repeats its values: the first row of each
    ("1y", pd.Index(["a", "a", "b"]), [0, 2], ["a", "b"]),
])
@pytest.mark.parametrize("panel", ["_create_candlestick_chart", "_create_volume_chart"])
def test_row_position_ticks_never_repeat_a_label(caplog, panel, period, index, ticks, expected):
    df = pd.DataFrame({"OPEN": 1.0, "CLOSE": 1.0, "VOLUME": 1.0}, index=index)
    _, ax = axes_pair()
    getattr(charts, panel)(ax, df)
    charts._format_x_axis(ax, period)
    shown = labels(ax)
    assert ax.get_xticks().tolist() == list(ticks) and shown == expected
    assert len(set(shown)) == len(shown)
    for t, text in zip(ticks, shown):  # each label is the date of the row under it
        value = df.index[t]
        assert text in ([value.strftime(f) for f in DATE_FORMATS] if hasattr(value, "strftime") else [value])
    assert caplog.records == []  # matplotlib was not asked for thousands of ticks


@pytest.mark.parametrize("index, expected", [
    (pd.bdate_range("2024-01-01", periods=25), None),  # a date a row: the candle's own "%Y-%m-%d" labels
    (pd.date_range("2024-01-01 09:30", periods=25, freq="h"),  # one day of hours: the time too
     [f"2024-01-01 {h:02d}:30" for h in range(9, 24, 2)] + [f"2024-01-02 {h:02d}:30" for h in range(1, 10, 2)]),
])
def test_candlestick_labels_tell_its_rows_apart(index, expected):
    _, ax = axes_pair()
    charts._create_candlestick_chart(ax, pd.DataFrame({"CLOSE": 1.0}, index=index))
    assert ax.get_xticks().tolist() == list(range(0, 25, 2))
    assert labels(ax) == (expected or [index[t].strftime("%Y-%m-%d") for t in range(0, 25, 2)])


def test_format_chart():
    fig, (ax1, ax2) = plt.subplots(2, 1)
    df = walk(40)
    charts._create_line_chart(ax1, df)
    charts._create_volume_chart(ax2, df)
    charts._format_chart(fig, ax1, ax2, "6mo")
    assert (ax1.get_ylabel(), ax2.get_ylabel()) == ("Price", "Volume")
    assert all(g.get_visible() for ax in (ax1, ax2) for g in ax.get_xgridlines())
    assert labels(ax1) == labels(ax2) == ["Jan 2024", "Feb 2024"]
    fig, ax = plt.subplots()
    charts._format_chart(fig, ax, None, "1y")
    assert ax.get_ylabel() == "Price"


# ------------------------------------------------------------------ price chart


def test_price_chart_default(history, logs):
    history.frame = walk(120)
    fig = charts.create_price_chart("OGDC")
    assert history.calls == [(("OGDC", "1y"), {})]
    assert plt.get_fignums() == [fig.number]  # returned open
    price, volume = fig.axes
    assert fig._suptitle.get_text() == "OGDC Price Chart (1y)"
    assert fig._suptitle.get_fontsize() == 16 and fig._suptitle.get_fontweight() == "bold"
    assert tuple(fig.get_size_inches()) == (12, 8)
    assert price.get_position().height == pytest.approx(3 * volume.get_position().height, rel=0.05)
    assert len(bodies(price)) + len(segments(price, 1.0)) == 120 and len(volume_bars(volume)) == 120
    assert (price.get_ylabel(), volume.get_ylabel()) == ("Price", "Volume")
    assert labels(price)[0] == "Jan 2024" and labels(volume)[0] == "Jan 2024"
    assert logs == [("INFO", "Creating candlestick chart for OGDC (period: 1y)"),
                    ("INFO", "Successfully created candlestick chart for OGDC")]


@pytest.mark.parametrize("kw, n_axes, check", [
    ({"chart_type": "line"}, 2, lambda p: p.lines[0].get_label() == "Close Price"),
    ({"chart_type": "ohlc"}, 2, lambda p: len(segments(p, 2.0)) == 240),
    ({"show_volume": False}, 1, lambda p: p.get_ylabel() == "Price" and len(p.patches) == 0),
    ({"show_volume": 0, "chart_type": "line"}, 1, lambda p: labels(p) == ["Jan 2024", "Mar 2024", "May 2024"]),
    ({"title": ""}, 2, lambda p: p.figure._suptitle.get_text() == ""),
    ({"title": "Mine", "figsize": (6, 4)}, 2, lambda p: p.figure._suptitle.get_text() == "Mine"
        and tuple(p.figure.get_size_inches()) == (6, 4)),
    ({"period": "10y"}, 2, lambda p: p.figure._suptitle.get_text() == "OGDC Price Chart (10y)"
        and labels(p)[:3] == ["2024-01-01", "2024-01-17", "2024-02-02"]),
])
def test_price_chart_variants(history, kw, n_axes, check):
    history.frame = walk(120)
    fig = charts.create_price_chart("OGDC", **kw)
    assert len(fig.axes) == n_axes and check(fig.axes[0])


@pytest.mark.parametrize("chart_type, column, value", [
    # a row with an infinite price is not drawn, an infinite high or low included
    ("candlestick", "OPEN", -np.inf),
    ("candlestick", "HIGH", np.inf),
    ("candlestick", "LOW", -np.inf),
    ("candlestick", "CLOSE", np.inf),
    ("ohlc", "OPEN", np.inf),
    ("ohlc", "HIGH", np.inf),
    ("ohlc", "LOW", -np.inf),
    ("ohlc", "CLOSE", -np.inf),
    # an infinite close leaves a gap in the line
    ("line", "CLOSE", np.inf),
    ("line", "CLOSE", -np.inf),
    # an infinite volume has no bar
    ("candlestick", "VOLUME", np.inf),
    ("line", "VOLUME", -np.inf),
])
def test_price_chart_draws_no_infinite_value(history, logs, chart_type, column, value):
    df = frame([10.0, 11.0, 12.0, 11.0, 13.0], [9.5, 11.5, 11.0, 11.5, 12.0], high=[11.0, 12.0, 13.0, 12.0, 14.0],
               low=[9.0, 10.0, 10.5, 10.0, 11.5], volume=[100.0, 200.0, 300.0, 400.0, 500.0])
    df.loc[df.index[2], column] = value  # a feed figure such as 1e999
    history.frame = df
    fig = charts.create_price_chart("OGDC", chart_type=chart_type)
    price, volume = fig.axes
    assert not np.isinf(drawn(fig)).any()
    assert price_rows(price) == ([0, 1, 2, 3, 4] if column == "VOLUME" else [0, 1, 3, 4])
    # the bar of an infinite close or open is coloured as one of a missing value: red
    assert volume_bars(volume) == expected_volume_bars(df)
    assert -1 < price.get_ylim()[0] and price.get_ylim()[1] < 15 and volume.get_ylim()[1] < 600
    assert labels(price) == labels(volume) and len(labels(price)) > 0
    assert logs[-1] == ("INFO", f"Successfully created {chart_type} chart for OGDC")


@pytest.mark.parametrize("frame_, kw, message", [
    (None, {}, "No historical data available for OGDC"),
    (pd.DataFrame(), {"chart_type": "bogus"}, "No historical data available for OGDC"),
    (walk(5), {"chart_type": "Candlestick"}, "Unsupported chart type: Candlestick"),
    (walk(5).drop(columns="VOLUME"), {}, "Error creating chart for OGDC: 'VOLUME'"),
    (walk(5).drop(columns="OPEN"), {"chart_type": "ohlc"}, "Error creating chart for OGDC: 'OPEN'"),
    (walk(5).drop(columns="CLOSE"), {"chart_type": "line", "show_volume": False},
     "Error creating chart for OGDC: 'CLOSE'"),
    (RuntimeError("portal down"), {}, "Error creating chart for OGDC: portal down"),
    (walk(5), {"figsize": "big"}, "Error creating chart for OGDC: "),
    # nothing to draw: no close that is a number, whatever the panel
    (walk(5).drop(columns="CLOSE"), {"show_volume": False}, "Error creating chart for OGDC: 'CLOSE'"),
    (walk(5).assign(CLOSE=np.nan), {}, "No closing prices available for OGDC"),
    (walk(5).assign(CLOSE=np.nan), {"chart_type": "line"}, "No closing prices available for OGDC"),
    (walk(5).assign(CLOSE=np.nan, HIGH=9.0, LOW=8.0), {"chart_type": "ohlc", "show_volume": False},
     "No closing prices available for OGDC"),
    (walk(5).assign(CLOSE="n/a"), {"chart_type": "line"}, "No closing prices available for OGDC"),
    (walk(5).assign(CLOSE=pd.array([None] * 5, dtype="Float64")), {}, "No closing prices available for OGDC"),
])
def test_price_chart_failures(history, logs, frame_, kw, message):
    history.frame = frame_
    for _ in range(3):
        assert charts.create_price_chart("OGDC", **kw) is None
    assert plt.get_fignums() == []  # no figure left behind, however often it fails
    errors = [m for level, m in logs if level == "ERROR"]
    assert len(errors) == 3 and all(m.startswith(message) for m in errors)
    assert logs[0] == ("INFO", f"Creating {kw.get('chart_type', 'candlestick')} chart for OGDC (period: 1y)")


def test_price_chart_wrong_call_raises_and_logs_nothing(logs):
    with pytest.raises(TypeError):
        charts.create_price_chart()
    with pytest.raises(TypeError):
        charts.create_price_chart("OGDC", colour="red")
    assert logs == []


def png_dpi(path):
    """Dots per inch of a PNG file, from its pHYs chunk."""
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    i = data.index(b"pHYs")
    x, _, unit = struct.unpack(">IIB", data[i + 4:i + 13])
    assert unit == 1
    return round(x * 0.0254)


@pytest.mark.parametrize("save, written", [
    ("a/b/c/chart.png", "a/b/c/chart.png"),  # every missing directory is created
    ("chart.png", "chart.png"),              # no directory part: the current directory
    ("chart", "chart.png"),                  # no extension: matplotlib's default format
    ("out/chart.svg", "out/chart.svg"),      # the format follows the extension
])
def test_price_chart_saves(history, logs, tmp_path, monkeypatch, save, written):
    monkeypatch.chdir(tmp_path)
    fig = charts.create_price_chart("OGDC", save_path=save)
    assert fig is not None
    out = tmp_path / written
    if written.endswith(".png"):
        assert png_dpi(out) == 300
    else:
        assert out.read_text().lstrip().startswith("<?xml")
    all_files = sorted(str(p.relative_to(tmp_path)) for p in tmp_path.rglob("*") if p.is_file())
    assert all_files == [written]
    assert ("INFO", f"Chart saved to {save}") in logs
    assert logs[-1] == ("INFO", "Successfully created candlestick chart for OGDC")


def test_price_chart_replaces_an_existing_file(history, tmp_path):
    target = tmp_path / "chart.png"
    target.write_bytes(b"old")
    assert charts.create_price_chart("OGDC", save_path=str(target)) is not None
    assert png_dpi(target) == 300 and os.listdir(tmp_path) == ["chart.png"]


@pytest.mark.parametrize("save", ["", None])
def test_price_chart_without_a_path_writes_nothing(history, logs, tmp_path, monkeypatch, save):
    monkeypatch.chdir(tmp_path)
    assert charts.create_price_chart("OGDC", save_path=save) is not None
    assert os.listdir(tmp_path) == [] and not any("saved" in m for _, m in logs)


@pytest.mark.parametrize("name, message", [
    ("chart.xyz", "Format 'xyz' is not supported"),     # matplotlib refuses while writing
    ("taken.png", "Is a directory"),                      # the target is a directory
    ("bad\0name.png", "save path contains a NUL character"),
])
def test_price_chart_save_failures_leave_nothing_behind(history, logs, tmp_path, name, message):
    (tmp_path / "taken.png").mkdir()
    (tmp_path / "chart.xyz").write_bytes(b"old")
    before = sorted(os.listdir(tmp_path))
    assert charts.create_price_chart("OGDC", save_path=str(tmp_path / name)) is None
    assert sorted(os.listdir(tmp_path)) == before and (tmp_path / "chart.xyz").read_bytes() == b"old"
    assert os.listdir(tmp_path / "taken.png") == []
    assert plt.get_fignums() == []
    (error,) = [m for level, m in logs if level == "ERROR"]
    assert error.startswith("Error creating chart for OGDC: ") and message in error


def test_price_chart_failing_while_writing_keeps_the_old_file(history, logs, tmp_path, monkeypatch):
    # SVG is written while the figure is drawn; this artist fails in that drawing (the
    # second: the first only measures the tight bounding box), half-way through the file
    class Broken(matplotlib.artist.Artist):
        draws = 0

        def draw(self, renderer):
            Broken.draws += 1
            if Broken.draws == 2:
                raise RuntimeError("cannot draw")

    volume_panel = charts._create_volume_chart

    def volume_then_broken(ax, df):
        volume_panel(ax, df)
        ax.add_artist(Broken())

    monkeypatch.setattr(charts, "_create_volume_chart", volume_then_broken)
    target = tmp_path / "chart.svg"
    target.write_text("old")
    assert charts.create_price_chart("OGDC", save_path=str(target)) is None
    assert os.listdir(tmp_path) == ["chart.svg"] and target.read_text() == "old"
    assert ("ERROR", "Error creating chart for OGDC: cannot draw") in logs
    assert plt.get_fignums() == []


# ------------------------------------------------------------------ technical-analysis chart


def test_technical_analysis_chart(history, logs):
    history.frame = walk(80)
    fig = charts.create_technical_analysis_chart("OGDC")
    assert history.calls == [(("OGDC", "1y"), {})]
    price, volume, rsi = fig.axes
    assert tuple(fig.get_size_inches()) == (14, 10) and fig._suptitle is None
    heights = [ax.get_position().height for ax in fig.axes]
    assert heights[0] == pytest.approx(3 * heights[1], rel=0.05) and heights[1] == pytest.approx(heights[2])

    close, sma20, sma50 = price.lines
    assert [(ln.get_label(), ln.get_color(), ln.get_alpha()) for ln in price.lines] == [
        ("Close Price", "black", None), ("SMA 20", "blue", 0.7), ("SMA 50", "red", 0.7)]
    assert close.get_linewidth() == 1
    assert np.isnan(sma20.get_ydata()[:19]).all() and not np.isnan(sma20.get_ydata()[19])
    assert np.isnan(sma50.get_ydata()[:49]).all() and not np.isnan(sma50.get_ydata()[49])
    assert [t.get_text() for t in price.get_legend().get_texts()] == ["Close Price", "SMA 20", "SMA 50"]
    assert price.get_title() == "OGDC Technical Analysis (1y)" and price.title.get_fontweight() == "bold"
    assert price.get_ylabel() == "Price"

    df = history.frame
    assert volume_bars(volume) == [(i, v, (GREEN if c >= o else RED)[:3] + (0.7,))
                                   for i, (c, o, v) in enumerate(zip(df["CLOSE"], df["OPEN"], df["VOLUME"]))]
    assert volume.get_ylabel() == "Volume"
    assert labels(price) == labels(volume) == labels(rsi) == ["Jan 2024", "Mar 2024"]

    (line, over, under) = rsi.lines
    assert (line.get_color(), line.get_linewidth()) == ("purple", 1)
    assert np.isnan(line.get_ydata()[:13]).all() and not np.isnan(line.get_ydata()[13])
    assert [(ln.get_ydata()[0], ln.get_color(), ln.get_linestyle(), ln.get_alpha()) for ln in (over, under)] == [
        (70, "red", "--", 0.7), (30, "green", "--", 0.7)]
    assert [t.get_text() for t in rsi.get_legend().get_texts()] == ["Overbought", "Oversold"]
    assert rsi.get_ylim() == (0, 100) and rsi.get_ylabel() == "RSI"
    for ax in fig.axes:
        assert all(g.get_visible() for g in ax.get_ygridlines())
        label = ax.xaxis.get_majorticklabels()[0]
        assert (label.get_rotation(), label.get_ha()) == (45, "right")
    assert logs == [("INFO", "Creating technical analysis chart for OGDC (period: 1y)"),
                    ("INFO", "Successfully created technical analysis chart for OGDC")]


def test_technical_analysis_chart_of_a_short_flat_series(history):
    history.frame = frame([5.0] * 10, [5.0] * 9 + [float("nan")], volume=[1.0] * 10)
    fig = charts.create_technical_analysis_chart("OGDC", "5y")
    price, volume, rsi = fig.axes
    assert all(np.isnan(ln.get_ydata()).all() for ln in price.lines[1:])
    assert [t.get_text() for t in price.get_legend().get_texts()] == ["Close Price", "SMA 20", "SMA 50"]
    assert np.isnan(rsi.lines[0].get_ydata()).all()
    assert [face[:3] for _, _, face in volume_bars(volume)] == [GREEN[:3]] * 9 + [RED[:3]]
    # "5y" over ten days: neither the year nor the month tells the ticks apart
    assert labels(price) == [d.strftime("%Y-%m-%d") for d in history.frame.index]
    assert price.get_title() == "OGDC Technical Analysis (5y)"


@pytest.mark.parametrize("column, value", [
    ("CLOSE", np.inf), ("CLOSE", -np.inf), ("VOLUME", np.inf),   # feed figures such as 1e999
    ("SMA_20", np.inf), ("SMA_50", -np.inf), ("RSI", np.inf),     # indicators of chart data given otherwise
])
def test_technical_analysis_chart_draws_no_infinite_value(history, monkeypatch, logs, column, value):
    feed = walk(60)
    if column in feed:  # the chart data keep the feed's values as they are
        feed.loc[feed.index[30], column] = value
        history.frame = feed
        data = charts.get_chart_data("OGDC")
        assert data[column].iloc[30] == value
    else:
        data = charts._add_technical_indicators(feed)
        data.loc[data.index[30], column] = value
        monkeypatch.setattr(charts, "get_chart_data", lambda symbol, period: data)
    fig = charts.create_technical_analysis_chart("OGDC")
    price, volume, rsi = fig.axes
    assert not np.isinf(drawn(fig)).any()
    shown = data.where(np.isfinite(data))  # infinite values are missing ones
    for line, col in zip([*price.lines, rsi.lines[0]], ["CLOSE", "SMA_20", "SMA_50", "RSI"]):
        np.testing.assert_array_equal(line.get_ydata(), shown[col].to_numpy(), err_msg=col)
    assert volume_bars(volume) == expected_volume_bars(data)
    assert 50 < price.get_ylim()[0] and price.get_ylim()[1] < 150 and volume.get_ylim()[1] < 10_000
    assert rsi.get_ylim() == (0, 100)
    assert logs[-1] == ("INFO", "Successfully created technical analysis chart for OGDC")


@pytest.mark.parametrize("frame_, message", [
    (None, "No chart data available for OGDC"),
    (pd.DataFrame(), "No chart data available for OGDC"),
    (walk(30).drop(columns="OPEN"), "Error creating technical analysis chart for OGDC: 'OPEN'"),
    (walk(30).drop(columns="VOLUME"), "Error creating technical analysis chart for OGDC: 'VOLUME'"),
    (walk(30).assign(CLOSE=np.nan), "No closing prices available for OGDC"),  # nothing to draw
])
def test_technical_analysis_chart_failures(history, logs, frame_, message):
    history.frame = frame_
    for _ in range(2):
        assert charts.create_technical_analysis_chart("OGDC") is None
    assert plt.get_fignums() == []
    assert [m for level, m in logs if level == "ERROR"] == [message] * 2


# ------------------------------------------------------------------ panels of one figure


def trading_calendar():
    """A year of trading days with holidays and a closed week, as the portal's feed has them."""
    days = pd.bdate_range("2024-01-01", "2024-12-31", name="DATE")
    closed = pd.DatetimeIndex(["2024-02-05", "2024-03-01", "2024-04-10", "2024-04-11", "2024-04-12", "2024-05-01",
                               "2024-08-14", "2024-12-25"]).append(pd.bdate_range("2024-06-17", "2024-06-21"))
    return days.difference(closed)


def xs_drawn(ax):
    """The x values at which each panel draws its rows: lines, wicks or ranges, volume bars."""
    if any(isinstance(c, PolyCollection) and c.get_alpha() is None for c in ax.collections):
        return [x for x, _, _ in volume_bars(ax)]
    if ax.lines:
        return list(ax.lines[0].get_xdata())
    return [seg[0][0] for seg in segments(ax, 0.8) or segments(ax, 1.0)]


@pytest.mark.parametrize("draw, n_axes", [
    (lambda: charts.create_price_chart("OGDC"), 2),
    (lambda: charts.create_price_chart("OGDC", chart_type="line"), 2),
    (lambda: charts.create_price_chart("OGDC", chart_type="ohlc"), 2),
    (lambda: charts.create_technical_analysis_chart("OGDC"), 3),
])
def test_panels_put_each_date_at_the_same_x(history, draw, n_axes):
    days = trading_calendar()
    history.frame = walk(len(days)).set_axis(days)
    fig = draw()
    axes = fig.axes
    assert len(axes) == n_axes
    first = axes[0]
    for ax in axes:  # one x axis: same range, same ticks, each row at its position
        assert first.get_shared_x_axes().joined(first, ax)
        assert ax.get_xlim() == first.get_xlim()
        assert xs_drawn(ax) == list(range(len(days)))
        assert ax.get_xticks().tolist() == first.get_xticks().tolist()
        assert labels(ax) == [days[int(t)].strftime("%b %Y") for t in first.get_xticks()]
        assert all(t.get_visible() for t in ax.get_xticklabels())  # every panel keeps its labels
    assert labels(first) == ["Jan 2024", "Mar 2024", "May 2024", "Jul 2024", "Sep 2024", "Nov 2024"]
    lo, hi = first.get_xlim()
    assert lo < 0 and len(days) - 1 < hi < len(days) + 0.05 * len(days)  # the rows, not the dates' numbers


# ------------------------------------------------------------------ long feeds

# 300,000 rows (far beyond any real history) drawn in a fresh interpreter with at most
# 1.5 GiB of address space (unless AddressSanitizer, which reserves far more, is loaded);
# prints, per chart, the number of axes, price marks and volume bars drawn.
LONG_FEED = """
import os, resource
if "ASAN_OPTIONS" not in os.environ:
    resource.setrlimit(resource.RLIMIT_AS, (1536 << 20, 1536 << 20))
import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
from matplotlib.collections import LineCollection, PolyCollection
import tickora.endpoints.charts as charts

n = 300_000
rng = np.random.default_rng(3)
close = 100 * np.exp(np.cumsum(rng.normal(0, 0.01, n)))
df = pd.DataFrame({"OPEN": close * (1 + rng.normal(0, 0.005, n)), "CLOSE": close,
                   "VOLUME": rng.integers(1, 10**6, n).astype(float)},
                  index=pd.date_range("1990-01-01", periods=n, freq="h", name="DATE"))
charts.get_history = lambda symbol, period: df.copy()


def count(ax, kind):
    return sum(len(c.get_paths()) for c in ax.collections if type(c) is kind)


for chart in (lambda: charts.create_price_chart("OGDC", "5y"),
              lambda: charts.create_technical_analysis_chart("OGDC", "5y")):
    fig = chart()
    fig.canvas.draw()
    price, volume = fig.axes[:2]
    marks = count(price, LineCollection) if price.collections else len(price.lines[0].get_xdata())
    print(len(fig.axes), marks, count(volume, PolyCollection), len(set(t.get_text() for t in price.get_xticklabels())))
    plt.close(fig)
"""


@pytest.mark.not_under_sanitizers
def test_charts_of_a_long_feed_stay_within_memory(python):
    r = python(LONG_FEED, env={"OPENBLAS_NUM_THREADS": "1", "OMP_NUM_THREADS": "1"}, timeout=240)
    assert r.returncode == 0, r.stderr[-2000:]
    price, technical = [list(map(int, line.split())) for line in r.stdout.splitlines()]
    assert price[:3] == [2, 300_000, 300_000] and technical[:3] == [3, 300_000, 300_000]
    assert 2 <= price[3] <= 30 and technical[3] == price[3]


# ------------------------------------------------------------------ through the fetch layer


def test_charts_of_the_fixture_feed_through_the_portal(portal, page, tmp_path, monkeypatch):
    # The period's window ends at the clock of the module that computes it: read just
    # after the feed's last day, so that "5y" holds the whole feed whenever this runs.
    import tickora.core.utils as utils

    class Clock(utils.datetime):
        @classmethod
        def now(cls, tz=None):
            return cls(2025, 12, 31, 12, 0)

    monkeypatch.setattr(utils, "datetime", Clock)
    feeds = json.loads(page("feed_eod_long.json"))
    portal.expect_request("/timeseries/eod/OGDC").respond_with_json(feeds["OGDC"])
    fig = charts.create_price_chart("ogdc", "5y", save_path=str(tmp_path / "ogdc.png"))
    df = charts.get_history("ogdc", "5y")
    assert len(df) == 650 and list(df.columns)[:3] == ["OPEN", "CLOSE", "VOLUME"]
    price, volume = fig.axes
    drawn = len(bodies(price)) + len(segments(price, 1.0))
    assert drawn == len(df) == len(volume_bars(volume))
    assert png_dpi(tmp_path / "ogdc.png") == 300
    data = charts.get_chart_data("OGDC", "5y")
    assert data["SMA_50"].notna().sum() == len(data) - 49 and data["RSI"].between(0, 100).iloc[13:].all()
    fig = charts.create_technical_analysis_chart("OGDC", "5y")
    assert len(volume_bars(fig.axes[1])) == len(data)
