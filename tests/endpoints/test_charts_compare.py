"""Comparison and correlation charts: what each one draws from its data, and its failure paths.

Price histories and the quote table are fakes built from seeded random walks; figures are
drawn with the Agg backend and checked through their artists.
"""

from types import SimpleNamespace

import matplotlib

matplotlib.use("Agg")

import matplotlib.axes  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import pytest  # noqa: E402

import tickora  # noqa: E402
import tickora.endpoints.charts as charts  # noqa: E402
import tickora.endpoints.quotewall as quotewall  # noqa: E402


# ---------------------------------------------------------------- fakes

def prices(returns, start="2025-01-01", dates=None):
    """End-of-day frame whose closes have exactly these daily returns (first close 100)."""
    returns = np.asarray(returns, dtype=float)
    close = 100 * np.cumprod(np.r_[1.0, 1 + returns])
    if dates is None:
        dates = pd.bdate_range(start, periods=len(close), name="DATE")
    return pd.DataFrame({"OPEN": close * 0.99, "CLOSE": close, "VOLUME": np.arange(len(close)) + 1000.0},
                        index=pd.DatetimeIndex(dates, name="DATE"))


def walk(seed, n=120, **kw):
    """A seeded random walk of n closes."""
    return prices(np.random.default_rng(seed).normal(0, 0.015, n - 1), **kw)


def factor_walks(n, days=160, seed=7):
    """n symbols whose returns load on one common factor with loadings from -3 to 3, so their
    correlations spread from strongly negative through weak to strongly positive."""
    rng = np.random.default_rng(seed)
    factor = rng.normal(0, 0.01, days)
    return {f"S{i:02d}": prices(b * factor + rng.normal(0, 0.01, days))
            for i, b in enumerate(np.linspace(-3, 3, n))}


@pytest.fixture(autouse=True)
def no_open_figures():
    plt.close("all")
    yield
    plt.close("all")


@pytest.fixture
def history(monkeypatch):
    """Swaps `get_history`: `frames` maps a symbol to its frame (absent: None); `calls` records the calls."""
    h = SimpleNamespace(frames={}, calls=[])

    def fake(*args, **kwargs):
        h.calls.append((args, kwargs))
        return h.frames.get(args[0])

    monkeypatch.setattr(charts, "get_history", fake)
    return h


@pytest.fixture
def quotes(monkeypatch):
    """Swaps the quote table that the sector charts import at call time; set `quotes.table`."""
    q = SimpleNamespace(table=None, calls=0)

    def fake(*args, **kwargs):
        assert not args and not kwargs
        q.calls += 1
        return q.table

    monkeypatch.setattr(quotewall, "get_quotewall", fake)
    return q


def quote_table(rows):
    """Quote table with the landed column names, from (symbol, sector, change %, volume) rows."""
    symbols, sectors, changes, volumes = zip(*rows)
    return pd.DataFrame({"Sector": sectors, "Listed In": "KSE100", "Current": 10.0, "Change %": changes,
                         "Volume": volumes}, index=pd.Index(symbols, name="Symbol"))


def messages(logs, level):
    return [m for lv, m in logs if lv == level]


def legend_texts(ax):
    return [t.get_text() for t in ax.get_legend().get_texts()]


def heatmap(fig):
    """(axes, cell values row by row, annotation texts) of a heatmap figure."""
    ax = fig.axes[0]
    return ax, np.ma.filled(ax.collections[0].get_array(), np.nan).ravel(), ax.texts


# ---------------------------------------------------------------- multi-symbol and index comparison

def test_multi_symbol_chart_rebases_each_series_to_100(history, logs):
    history.frames.update(A=walk(1), B=walk(2), EMPTY=walk(3).iloc[:0])
    fig = charts.create_multi_symbol_chart(["A", "EMPTY", "B", "NONE"], "6mo")

    assert history.calls == [((s, "6mo"), {}) for s in ["A", "EMPTY", "B", "NONE"]]
    ax = fig.axes[0]
    lines = ax.get_lines()
    assert [ln.get_label() for ln in lines] == ["A", "B"] == legend_texts(ax)
    for ln, name in zip(lines, ["A", "B"]):
        close = history.frames[name]["CLOSE"].to_numpy()
        np.testing.assert_allclose(ln.get_ydata(), close / close[0] * 100)
        assert ln.get_ydata()[0] == pytest.approx(100)
        assert ln.get_linewidth() == 2
    # colours by position among the requested symbols: Set3 at 0, 1/3, 2/3, 1
    set3 = plt.get_cmap("Set3")
    assert lines[0].get_color() == pytest.approx(set3(0.0))
    assert lines[1].get_color() == pytest.approx(set3(2 / 3))
    assert fig._suptitle.get_text() == "Multi-Symbol Comparison (6mo)"
    assert fig._suptitle.get_fontsize() == 16
    assert ax.get_ylabel() == "Price"
    assert ax.xaxis.get_major_formatter().fmt == "%b %Y"      # the period's date axis
    assert messages(logs, "WARNING") == ["No data available for EMPTY", "No data available for NONE"]
    assert messages(logs, "INFO") == ["Creating multi-symbol chart for ['A', 'EMPTY', 'B', 'NONE'] (period: 6mo)",
                                      "Successfully created multi-symbol chart for 4 symbols"]


@pytest.mark.parametrize("chart_type, normalize", [("line", False), ("area", True), ("area", False)])
def test_multi_symbol_chart_raw_closes(history, chart_type, normalize):
    history.frames.update(A=walk(1), B=walk(2))
    fig = charts.create_multi_symbol_chart(["A", "B"], chart_type=chart_type, normalize=normalize, title="")
    ax = fig.axes[0]
    assert fig._suptitle.get_text() == ""
    for name in ["A", "B"]:
        close = history.frames[name]["CLOSE"].to_numpy()
        if chart_type == "line":
            (ln,) = [ln for ln in ax.get_lines() if ln.get_label() == name]
            np.testing.assert_allclose(ln.get_ydata(), close)
        else:
            (area,) = [c for c in ax.collections if c.get_label() == name]
            ys = area.get_paths()[0].vertices[:, 1]
            assert ys.min() == 0 and ys.max() == pytest.approx(close.max())
            assert area.get_alpha() == 0.3
    assert legend_texts(ax) == ["A", "B"]


def test_index_comparison_chart_defaults(history, logs):
    history.frames.update(KSE100=walk(1), KSE30=walk(2), KMI30=walk(3))
    fig = charts.create_index_comparison_chart(period="2y")

    assert [c[0] for c in history.calls] == [("KSE100", "2y"), ("KSE30", "2y"), ("KMI30", "2y")]
    ax = fig.axes[0]
    set1 = plt.get_cmap("Set1")
    for ln, (name, at) in zip(ax.get_lines(), [("KSE100", 0.0), ("KSE30", 0.5), ("KMI30", 1.0)]):
        assert ln.get_label() == name
        assert ln.get_color() == pytest.approx(set1(at))
        close = history.frames[name]["CLOSE"].to_numpy()
        np.testing.assert_allclose(ln.get_ydata(), close / close[0] * 100)
    assert ax.get_title() == "Index Performance Comparison (2y)"
    assert ax.get_ylabel() == "Performance"
    assert messages(logs, "INFO") == ["Creating index comparison chart for ['KSE100', 'KSE30', 'KMI30'] (period: 2y)",
                                      "Successfully created index comparison chart"]


@pytest.mark.parametrize("closes, base", [
    ([np.nan, 50.0, 55.0, 60.0], 50.0),                           # a missing first close
    ([0.0, 20.0, 22.0, 25.0], 20.0),                              # a first close of 0
    ([np.inf, np.nan, 0.0, 8.0], 8.0),                            # neither infinite, missing nor 0
    ([np.inf, 50.0, 55.0, -np.inf], 50.0),                        # infinite closes are not drawn
    ([1e-310, 50.0, 55.0, 1e-310], 1e-310),                       # rebased beyond a float: not drawn
    (pd.array([None, 4.0, 5.0, 6.0], dtype="Float64"), 4.0),      # pandas' missing value
    ([np.nan] * 4, None),                                         # no close at all: no data
    ([0.0, np.nan, 0.0, -0.0], None),                             # nothing to rebase on: no data
    ([np.inf, -np.inf, np.nan, np.inf], None),                    # nothing finite: no data
])
@pytest.mark.parametrize("chart", [
    lambda codes: charts.create_multi_symbol_chart(codes),
    lambda codes: charts.create_index_comparison_chart(codes),
], ids=["multi-symbol", "index"])
def test_comparison_rebases_on_the_first_close_that_is_a_number_other_than_0(history, logs, chart, closes, base):
    history.frames.update(A=walk(1, n=4), B=walk(2, n=4).assign(CLOSE=closes))
    fig = chart(["A", "B"])
    ax = fig.axes[0]
    lines = {ln.get_label(): ln.get_ydata() for ln in ax.get_lines()}
    np.testing.assert_allclose(lines["A"], history.frames["A"]["CLOSE"] / 100 * 100)
    if base is None:
        assert list(lines) == ["A"] == legend_texts(ax)
        assert messages(logs, "WARNING") == ["No data available for B"]
    else:
        assert list(lines) == ["A", "B"]
        with np.errstate(over="ignore"):
            rebased = np.array(closes, dtype=float) / base * 100
        np.testing.assert_allclose(lines["B"], np.where(np.isfinite(rebased), rebased, np.nan))
        assert 100 in lines["B"] and messages(logs, "WARNING") == []
    assert not np.isinf(np.concatenate(list(lines.values()))).any()


@pytest.mark.parametrize("kw", [{"normalize": False}, {"chart_type": "area"}])
def test_raw_closes_draw_no_infinite_value(history, kw):
    history.frames.update(A=walk(1, n=3).assign(CLOSE=[np.inf, 50.0, 55.0]))
    ax = charts.create_multi_symbol_chart(["A"], **kw).axes[0]
    if "normalize" in kw:
        np.testing.assert_array_equal(ax.get_lines()[0].get_ydata(), [np.nan, 50.0, 55.0])
    else:
        (area,) = ax.collections
        xy = np.concatenate([p.vertices for p in area.get_paths()])
        assert np.isfinite(xy).all() and xy[:, 1].max() == 55.0
        # the infinite first row is left out of the filled area
        assert xy[:, 0].min() == matplotlib.dates.date2num(history.frames["A"].index[1])


@pytest.mark.parametrize("kw", [{"normalize": False}, {"chart_type": "area"}])
@pytest.mark.parametrize("missing", [np.nan, np.inf, -np.inf])
def test_comparison_of_raw_closes_without_a_number_is_no_data(history, logs, kw, missing):
    history.frames.update(A=walk(1), B=walk(2).assign(CLOSE=missing))
    ax = charts.create_multi_symbol_chart(["A", "B"], **kw).axes[0]
    assert legend_texts(ax) == ["A"]
    assert messages(logs, "WARNING") == ["No data available for B"]
    history.frames.pop("A")
    assert charts.create_multi_symbol_chart(["A", "B"], **kw) is None
    assert messages(logs, "ERROR") == ["No data available for any of ['A', 'B']"]


@pytest.mark.parametrize("chart_type", ["candlestick", "Line", "", None])
def test_multi_symbol_chart_unknown_type_is_rejected_before_fetching(history, logs, chart_type):
    history.frames.update(A=walk(1))
    assert charts.create_multi_symbol_chart(["A"], chart_type=chart_type) is None
    assert history.calls == []
    assert messages(logs, "ERROR") == [f"Unsupported chart type: {chart_type}"]
    assert plt.get_fignums() == []


@pytest.mark.parametrize("call, codes", [
    (lambda: charts.create_multi_symbol_chart(["X", "Y"]), "['X', 'Y']"),
    (lambda: charts.create_multi_symbol_chart([]), "[]"),
    (lambda: charts.create_index_comparison_chart(), "['KSE100', 'KSE30', 'KMI30']"),
    (lambda: charts.create_index_comparison_chart([]), "[]"),
])
def test_comparison_without_any_series_is_a_failure(history, logs, call, codes):
    assert call() is None
    assert messages(logs, "ERROR") == [f"No data available for any of {codes}"]
    assert not [m for m in messages(logs, "INFO") if m.startswith("Successfully")]
    assert plt.get_fignums() == []


# ---------------------------------------------------------------- sector performance

SECTOR_ROWS = [
    # symbol, sector, change %, volume
    ("G1", "GAIN", 3.0, 100.0), ("G2", "GAIN", 1.0, 50.0),           # mean +2
    ("H1", "HALF", 1.0, 10.0), ("H2", "HALF", np.nan, 5.0),          # mean +1 (missing change skipped)
    ("F1", "FLAT", 0.0, np.nan),                                     # mean 0, volume sums to 0
    ("L1", "LOSS", -1.0, 7.0),                                       # mean -1
    ("C1", "CRASH", -2.0, 1.0), ("C2", "CRASH", -2.0, 2.0),          # mean -2
    ("N1", np.nan, 50.0, 1e9),                                       # no sector: in no panel
]


def test_sector_performance_bars_labels_and_colours(quotes, logs):
    quotes.table = quote_table(SECTOR_ROWS)
    fig = charts.create_sector_performance_chart("5y")

    top, bottom = fig.axes
    order = ["GAIN", "HALF", "FLAT", "LOSS", "CRASH"]
    assert [t.get_text() for t in top.get_xticklabels()] == order
    assert [t.get_text() for t in bottom.get_xticklabels()] == order
    assert [b.get_height() for b in top.patches] == [2.0, 1.0, 0.0, -1.0, -2.0]
    assert [b.get_height() for b in bottom.patches] == [150.0, 15.0, 0.0, 7.0, 3.0]

    # The change relative to the largest one, centred on the colormap: no change is
    # yellow, gains run to green, losses to red, and a larger loss is redder.
    rdylgn = plt.get_cmap("RdYlGn")
    for bar, at in zip(top.patches, [1.0, 0.75, 0.5, 0.25, 0.0]):
        assert bar.get_facecolor() == pytest.approx(rdylgn(at)[:3] + (0.7,))
    red, green = top.patches[4].get_facecolor(), top.patches[0].get_facecolor()
    assert red[0] > red[1] and green[1] > green[0]
    assert top.patches[3].get_facecolor() != top.patches[4].get_facecolor()
    assert all(b.get_facecolor()[:3] == pytest.approx(matplotlib.colors.to_rgb("skyblue")) for b in bottom.patches)

    labels = [(t.get_text(), t.get_va(), t.get_position()) for t in top.texts]
    assert [(txt, va) for txt, va, _ in labels] == [("2.00%", "bottom"), ("1.00%", "bottom"), ("0.00%", "top"),
                                                    ("-1.00%", "top"), ("-2.00%", "top")]
    assert [pos for _, _, pos in labels] == [(0.0, 2.0), (1.0, 1.0), (2.0, 0.0), (3.0, -1.0), (4.0, -2.0)]
    assert top.get_title() == "Sector Performance (5y)" and top.get_ylabel() == "Average % Change"
    assert bottom.get_title() == "Trading Volume by Sector" and bottom.get_ylabel() == "Total Volume"
    assert messages(logs, "INFO") == ["Creating sector performance chart (period: 5y)",
                                      "Successfully created sector performance chart"]


@pytest.mark.parametrize("changes, expected", [
    ([0.0, 0.0], [0.5, 0.5]),      # no change anywhere: all yellow, no division by zero
    ([0.5], [1.0]),                # one gaining sector: the green end
    ([-0.5], [0.0]),               # one losing sector: the red end
])
def test_sector_performance_colour_edges(quotes, changes, expected):
    quotes.table = quote_table([(f"S{i}", f"SEC{i}", c, 1.0) for i, c in enumerate(changes)])
    top = charts.create_sector_performance_chart().axes[0]
    rdylgn = plt.get_cmap("RdYlGn")
    assert [b.get_facecolor() for b in top.patches] == [pytest.approx(rdylgn(at)[:3] + (0.7,)) for at in expected]


def test_sector_charts_read_the_landed_quote_table(portal, page, history):
    """The real quote table (columns Sector, Current, Change %, Volume) reaches both sector charts."""
    portal.expect_request("/market-watch").respond_with_data(page("market_watch.html"), content_type="text/html")
    table = quotewall.get_quotewall()
    for i, symbol in enumerate(table.index):
        history.frames[symbol] = walk(i, n=40)

    fig = charts.create_sector_performance_chart()
    assert len(fig.axes[0].patches) == table["Sector"].nunique()
    fig = charts.create_sector_correlation_heatmap()
    ax, values, _ = heatmap(fig)
    assert len(values) == 100
    assert {t.get_text() for t in ax.get_yticklabels()} <= set(table["Sector"])


# ---------------------------------------------------------------- correlation heatmap

def test_correlation_heatmap_two_to_fifteen_symbols(history, logs):
    base = np.random.default_rng(5).normal(0, 0.01, 80)
    history.frames.update(A=prices(base), B=prices(base), C=prices(-base))
    fig = charts.create_correlation_heatmap(["A", "B", "C"], "3mo")

    ax, values, texts = heatmap(fig)
    np.testing.assert_allclose(values, [1, 1, -1, 1, 1, -1, -1, -1, 1], atol=1e-9)
    assert [t.get_text() for t in texts] == ["1.00", "1.00", "-1.00", "1.00", "1.00", "-1.00", "-1.00", "-1.00",
                                             "1.00"]
    assert {t.get_fontsize() for t in texts} == {9}
    assert list(ax.collections[0].get_linewidths()) == [0.5]
    assert tuple(fig.get_size_inches()) == (12, 10)
    assert ax.get_title() == "Stock Correlation Matrix - 3 Symbols (3mo)"
    assert ax.get_xlabel() == ax.get_ylabel() == "Stocks"
    assert [t.get_text() for t in ax.get_xticklabels()] == ["A", "B", "C"]
    assert {t.get_rotation() for t in ax.get_xticklabels()} == {90}
    assert {t.get_rotation() for t in ax.get_yticklabels()} == {0}
    assert messages(logs, "INFO")[-1] == "Successfully created correlation heatmap for 3 symbols"


@pytest.mark.parametrize("n, figsize, size, threshold, font, width", [
    (15, (12, 10), (12, 10), None, 9, 0.5),
    (16, (12, 10), (12, 10), 0.6, 8, 0.5),
    (20, (12, 10), (12, 10), 0.6, 8, 0.5),
    (21, (12, 10), (18, 16), 0.6, 8, 0.3),
    (30, (20, 10), (20, 16), 0.6, 8, 0.3),
    (31, (30, 10), (30, 20), 0.7, 7, 0.3),
])
def test_correlation_heatmap_layout_by_symbol_count(history, n, figsize, size, threshold, font, width):
    history.frames.update(factor_walks(n))
    fig = charts.create_correlation_heatmap(sorted(history.frames), figsize=figsize)

    ax, values, texts = heatmap(fig)
    assert values.shape == (n * n,)
    assert tuple(fig.get_size_inches()) == size
    assert list(ax.collections[0].get_linewidths()) == [width]
    assert {t.get_fontsize() for t in texts} == {font}
    shown = [t.get_text() for t in texts]
    if threshold is None:
        assert shown == [f"{v:.2f}" for v in values]
    else:
        assert shown == [f"{v:.2f}" if abs(v) >= threshold else "" for v in values]
        assert "" in shown and any(s and abs(float(s)) < 0.99 for s in shown)  # both kinds of cells occur
    assert len(ax.get_xticklabels()) == n


def test_correlation_heatmap_repeated_missing_and_none_items(history, logs):
    history.frames.update(A=walk(1), B=walk(2))
    fig = charts.create_correlation_heatmap(["A", "A", None, "B", "GONE"])

    assert [c[0][0] for c in history.calls] == ["A", "A", None, "B", "GONE"]
    ax, values, _ = heatmap(fig)
    assert [t.get_text() for t in ax.get_yticklabels()] == ["A", "B"]
    assert ax.get_title() == "Stock Correlation Matrix - 2 Symbols (1y)"
    assert messages(logs, "WARNING") == ["No data available for None", "No data available for GONE"]
    assert messages(logs, "INFO")[-1] == "Successfully created correlation heatmap for 5 symbols"


def test_correlation_heatmap_uses_only_dates_with_a_return_for_every_symbol(history):
    base = np.random.default_rng(3).normal(0, 0.01, 60)
    noise = np.random.default_rng(4).normal(0, 0.01, 60)
    a = prices(base)
    b = prices(base + noise)
    b.loc[b.index[30:45], "CLOSE"] = np.nan    # a gap in B also drops A's returns there
    history.frames.update(A=a, B=b)
    _, values, _ = heatmap(charts.create_correlation_heatmap(["A", "B"]))
    kept = pd.concat([a["CLOSE"], b["CLOSE"]], axis=1).pct_change(fill_method=None).dropna()
    assert len(kept) == 60 - 16
    assert values[1] == pytest.approx(np.corrcoef(kept.to_numpy().T)[0, 1])


# ---------------------------------------------------------------- sector and index heatmaps

def test_sector_heatmap_takes_the_ten_largest_sectors(quotes, history, logs):
    rows = []
    for s in range(11):     # SEC00 has 14 symbols, ..., SEC10 has 4: the eleventh largest
        rows += [(f"T{s:02d}{k:02d}", f"SEC{s:02d}", 0.0, float(k)) for k in range(14 - s)]
    quotes.table = quote_table(rows)
    for symbol, *_ in rows:
        history.frames[symbol] = walk(hash(symbol) % 1000, n=60)

    fig = charts.create_sector_correlation_heatmap("6mo")
    fetched = [c[0][0] for c in history.calls]
    # the three most traded symbols of each of the ten largest sectors, top volume first
    assert fetched == [f"T{s:02d}{k:02d}" for s in range(10) for k in (13 - s, 12 - s, 11 - s)]
    assert all(c[0][1] == "6mo" for c in history.calls)
    ax, values, texts = heatmap(fig)
    assert [t.get_text() for t in ax.get_yticklabels()] == [f"SEC{s:02d}" for s in range(10)]
    assert len(texts) == 100
    assert ax.get_title() == "Sector Correlation Matrix (6mo)"
    assert ax.get_xlabel() == ax.get_ylabel() == "Sectors"
    assert {t.get_rotation() for t in ax.get_xticklabels()} == {45}
    assert {t.get_ha() for t in ax.get_xticklabels()} == {"right"}
    assert messages(logs, "INFO")[-1] == "Successfully created sector correlation heatmap for 10 sectors"


def test_sector_heatmap_skips_small_sectors_and_stocks_without_history(quotes, history):
    quotes.table = quote_table([
        ("B1", "BIG", 0, 5.0), ("B2", "BIG", 0, np.nan), ("B3", "BIG", 0, 9.0), ("B4", "BIG", 0, 1.0),
        ("B5", "BIG", 0, 7.0),
        ("P1", "PAIR", 0, 1e9), ("P2", "PAIR", 0, 1e9),                          # fewer than three symbols
        ("D1", "DARK", 0, 3.0), ("D2", "DARK", 0, 2.0), ("D3", "DARK", 0, 1.0),  # no history at all
        ("O1", "ONE", 0, 3.0), ("O2", "ONE", 0, 2.0), ("O3", "ONE", 0, 1.0),     # one history
    ])
    base = np.random.default_rng(9).normal(0, 0.01, 50)
    history.frames.update(B3=prices(base), B5=prices(base), B1=prices(base), B2=walk(1), B4=walk(2),
                          O2=prices(-base))
    fig = charts.create_sector_correlation_heatmap()

    assert [c[0][0] for c in history.calls] == ["B3", "B5", "B1", "D1", "D2", "D3", "O1", "O2", "O3"]
    ax, values, _ = heatmap(fig)
    assert [t.get_text() for t in ax.get_yticklabels()] == ["BIG", "ONE"]
    # BIG is the mean return of B3, B5 and B1; ONE is O2's own returns
    np.testing.assert_allclose(values, [1, -1, -1, 1], atol=1e-9)


def test_sector_heatmap_pairs_use_their_common_dates(quotes, history):
    quotes.table = quote_table([(f"{s}{k}", s, 0, 1.0) for s in "XYZ" for k in range(3)])
    rng = np.random.default_rng(11)
    base, other = rng.normal(0, 0.01, 80), rng.normal(0, 0.01, 80)
    history.frames.update({"X0": prices(base), "Y0": prices(base + other), "Z0": prices(other).iloc[-30:]})
    _, values, _ = heatmap(charts.create_sector_correlation_heatmap())
    full = np.corrcoef(base, base + other)[0, 1]
    assert values[1] == pytest.approx(full)                     # X-Y over all 80 returns
    assert values[2] == pytest.approx(np.corrcoef(base[-29:], other[-29:])[0, 1])


def test_index_heatmap_defaults_and_common_dates(history, logs):
    rng = np.random.default_rng(13)
    base, other = rng.normal(0, 0.01, 80), rng.normal(0, 0.01, 80)
    history.frames.update(KSE100=prices(base), KMI30=prices(base + other),
                          ALLSHR=prices(other).iloc[-30:])
    fig = charts.create_index_correlation_heatmap(period="1mo")

    assert [c[0] for c in history.calls] == [(c, "1mo") for c in ["KSE100", "KSE30", "KMI30", "ALLSHR"]]
    ax, values, texts = heatmap(fig)
    assert [t.get_text() for t in ax.get_yticklabels()] == ["KSE100", "KMI30", "ALLSHR"]
    # the short ALLSHR limits every coefficient to its dates
    assert values[1] == pytest.approx(np.corrcoef(base[-29:], base[-29:] + other[-29:])[0, 1])
    assert values[1] != pytest.approx(np.corrcoef(base, base + other)[0, 1])
    assert [t.get_text() for t in texts][:3] == ["1.00", f"{values[1]:.2f}", f"{values[2]:.2f}"]
    assert ax.get_title() == "Index Correlation Matrix (1mo)"
    assert ax.get_xlabel() == ax.get_ylabel() == "Indices"
    assert messages(logs, "WARNING") == ["No data available for KSE30"]
    assert messages(logs, "INFO") == [
        "Creating index correlation heatmap for ['KSE100', 'KSE30', 'KMI30', 'ALLSHR'] (period: 1mo)",
        "Successfully created index correlation heatmap for 4 indices"]


# ---------------------------------------------------------------- rolling correlation

def test_rolling_correlation_over_common_dates(history, logs):
    base = np.random.default_rng(17).normal(0, 0.01, 60)
    a = prices(base)
    b = prices(base).iloc[::2]           # trades every other day: returns over two days
    history.frames.update(A=a, B=b)
    fig = charts.create_rolling_correlation_chart("A", "B", "3mo", 5)

    assert history.calls == [(("A", "3mo"), {}), (("B", "3mo"), {})]
    ax = fig.axes[0]
    line, zero, upper, lower = ax.get_lines()
    assert list(pd.DatetimeIndex(line.get_xdata())) == list(b.index[1:])
    y = line.get_ydata()
    assert np.isnan(y[:4]).all()
    np.testing.assert_allclose(y[4:], 1.0)          # same closes on common dates
    assert line.get_color() == "blue" and line.get_linewidth() == 2
    assert [(ln.get_ydata()[0], ln.get_color(), ln.get_linestyle()) for ln in (zero, upper, lower)] == [
        (0, "red", "--"), (0.5, "green", "--"), (-0.5, "orange", "--")]
    assert legend_texts(ax) == ["Strong Positive", "Strong Negative"]
    assert ax.get_title() == "Rolling Correlation: A vs B (5-day window)"
    assert ax.get_ylabel() == "Correlation Coefficient"
    assert ax.get_ylim() == (-1, 1)
    assert ax.xaxis.get_major_formatter().fmt == "%m/%d"
    assert messages(logs, "INFO") == ["Creating rolling correlation chart for A vs B (period: 3mo)",
                                      "Successfully created rolling correlation chart"]


@pytest.mark.parametrize("symbols, window, expected", [
    (("A", "A"), 10, "ones"),           # one column: the series against itself
    (("A", "C"), 30, "values"),         # default window
])
def test_rolling_correlation_windows(history, symbols, window, expected):
    history.frames.update(A=walk(1), C=walk(2))
    fig = charts.create_rolling_correlation_chart(*symbols, window=window)
    ax = fig.axes[0]
    y = ax.get_lines()[0].get_ydata()
    assert np.isnan(y[:min(window - 1, len(y))]).all()
    defined = y[~np.isnan(y)]
    if expected == "ones":
        np.testing.assert_allclose(defined, 1.0)
    else:
        assert len(defined) == len(y) - 29 and ((defined >= -1) & (defined <= 1)).all()
    assert ax.get_title().endswith(f"({window}-day window)")


def test_rolling_correlation_without_data_names_both_symbols(history, logs):
    history.frames.update(A=walk(1))
    assert charts.create_rolling_correlation_chart("A", "GONE") is None
    assert [c[0][0] for c in history.calls] == ["A", "GONE"]
    assert messages(logs, "ERROR") == ["No data available for A or GONE"]
    assert plt.get_fignums() == []


# ---------------------------------------------------------------- nothing to draw

def flat(n=120, **kw):
    """A price that never changes."""
    return walk(0, n=n, **kw).assign(CLOSE=50.0)


LATER = {"start": "2026-01-01"}  # dates none of the other frames has

NOTHING_TO_DRAW = [
    # two symbols without common dates
    (lambda: charts.create_rolling_correlation_chart("A", "Z"), dict(A=walk(1), Z=walk(2, **LATER)),
     "No common dates for A and Z"),
    (lambda: charts.create_correlation_heatmap(["A", "Z"]), dict(A=walk(1), Z=walk(2, **LATER)),
     "Too few common dates for ['A', 'Z'] to correlate their returns"),
    (lambda: charts.create_index_correlation_heatmap(["A", "Z", "GONE"]), dict(A=walk(1), Z=walk(2, **LATER)),
     "Too few common dates for ['A', 'Z'] to correlate their returns"),
    # two common dates make one return, too few to correlate
    (lambda: charts.create_correlation_heatmap(["A", "Z"]),
     dict(A=walk(1), Z=walk(2, n=2, start=walk(1).index[-2])),
     "Too few common dates for ['A', 'Z'] to correlate their returns"),
    # a window longer than the common returns
    (lambda: charts.create_rolling_correlation_chart("A", "C", window=200), dict(A=walk(1), C=walk(2)),
     "No rolling correlation for A and C: 119 common daily returns for a 200-day window"),
    # prices that do not vary have no correlation
    (lambda: charts.create_rolling_correlation_chart("A", "F"), dict(A=walk(1), F=flat()),
     "No rolling correlation for A and F: no 30-day window in which both prices vary"),
    (lambda: charts.create_correlation_heatmap(["A", "F"]), dict(A=walk(1), F=flat()),
     "No correlation values for ['A', 'F']: prices that do not vary"),
]


@pytest.mark.parametrize("call, frames, error", NOTHING_TO_DRAW)
def test_nothing_to_draw_is_a_failure(history, logs, call, frames, error):
    history.frames.update(frames)
    assert call() is None
    assert messages(logs, "ERROR") == [error]
    assert not [m for m in messages(logs, "INFO") if m.startswith("Successfully")]
    assert plt.get_fignums() == []


def test_sector_heatmap_without_sectors_sharing_dates_is_a_failure(quotes, history, logs):
    quotes.table = quote_table([(f"{s}{k}", s, 0, 1.0) for s in "XY" for k in range(3)])
    history.frames.update(X0=walk(1), Y0=walk(2, **LATER))
    assert charts.create_sector_correlation_heatmap() is None
    assert messages(logs, "ERROR") == [
        "No correlation values between the sectors ['X', 'Y']: too few common dates, or prices that do not vary"]
    assert plt.get_fignums() == []


# ---------------------------------------------------------------- failure paths, shared

def no_close(seed):
    return walk(seed).rename(columns={"CLOSE": "PRICE"})


HISTORY_CHARTS = [
    ("Error creating multi-symbol chart: ", lambda: charts.create_multi_symbol_chart(["A", "B"])),
    ("Error creating index comparison chart: ", lambda: charts.create_index_comparison_chart(["A", "B"])),
    ("Error creating correlation heatmap: ", lambda: charts.create_correlation_heatmap(["A", "B"])),
    ("Error creating index correlation heatmap: ", lambda: charts.create_index_correlation_heatmap(["A", "B"])),
    ("Error creating rolling correlation chart: ", lambda: charts.create_rolling_correlation_chart("A", "B")),
    ("Error creating sector correlation heatmap: ", lambda: charts.create_sector_correlation_heatmap()),
]
ALL_CHARTS = HISTORY_CHARTS + [
    ("Error creating sector performance chart: ", lambda: charts.create_sector_performance_chart()),
]


@pytest.fixture
def market(quotes, history):
    """Data under which every chart draws: A and B (and the sector stocks) have histories."""
    quotes.table = quote_table([(f"{s}{k}", s, k - 1.0, 10.0 + k) for s in "PQ" for k in range(3)])
    for i, symbol in enumerate(["A", "B", "P0", "P1", "P2", "Q0", "Q1", "Q2"]):
        history.frames[symbol] = walk(i)
    return history


@pytest.mark.parametrize("prefix, call", HISTORY_CHARTS, ids=lambda v: v if isinstance(v, str) else "")
def test_price_frame_without_close(market, logs, prefix, call):
    for symbol in list(market.frames):
        market.frames[symbol] = no_close(1)
    assert call() is None
    assert messages(logs, "ERROR") == [prefix + "'CLOSE'"]
    assert plt.get_fignums() == []


@pytest.mark.parametrize("prefix, call", ALL_CHARTS, ids=lambda v: v if isinstance(v, str) else "")
def test_failure_after_the_figure_was_made_closes_it(market, logs, monkeypatch, prefix, call):
    def broken(self, *args, **kwargs):
        raise RuntimeError("axes broke")

    monkeypatch.setattr(matplotlib.axes.Axes, "set_ylabel", broken)
    assert call() is None
    assert messages(logs, "ERROR") == [prefix + "axes broke"]
    assert plt.get_fignums() == []


@pytest.mark.parametrize("call, error", [
    (lambda: charts.create_correlation_heatmap(["A", "GONE"]),
     "Need at least 2 symbols with data for correlation analysis"),
    (lambda: charts.create_index_correlation_heatmap(["GONE", "A"]),
     "Need at least 2 indices with data for correlation analysis"),
    (lambda: charts.create_correlation_heatmap(["A", 7, "B"]),
     "Error creating correlation heatmap: symbols must be strings, not int"),
    (lambda: charts.create_index_correlation_heatmap(["A", b"B"]),
     "Error creating index correlation heatmap: index codes must be strings, not bytes"),
    (lambda: charts.create_rolling_correlation_chart("A", "B", window=-1),
     "Error creating rolling correlation chart: "),
])
def test_heatmap_and_rolling_errors(market, logs, call, error):
    assert call() is None
    (logged,) = messages(logs, "ERROR")
    assert logged.startswith(error)
    assert plt.get_fignums() == []


@pytest.mark.parametrize("table", [None, pd.DataFrame()])
@pytest.mark.parametrize("call", [charts.create_sector_performance_chart, charts.create_sector_correlation_heatmap])
def test_sector_charts_without_quote_table(quotes, history, logs, table, call):
    quotes.table = table
    assert call() is None
    assert messages(logs, "ERROR") == ["No market watch data available"]
    assert history.calls == [] and plt.get_fignums() == []


def test_sector_performance_without_any_sector(quotes, logs):
    quotes.table = quote_table([("N1", np.nan, 1.0, 5.0), ("N2", np.nan, -1.0, 5.0)])
    assert charts.create_sector_performance_chart() is None
    assert messages(logs, "ERROR") == ["No sector data available"]
    assert plt.get_fignums() == []


def test_sector_heatmap_needs_two_sectors_with_data(quotes, history, logs):
    quotes.table = quote_table([(f"{s}{k}", s, 0, 1.0) for s in "XYZ" for k in range(3)] + [("W0", "W", 0, 1.0)])
    history.frames.update(X0=walk(1))       # Y and Z have no history, W is too small
    assert charts.create_sector_correlation_heatmap() is None
    assert messages(logs, "ERROR") == ["Need at least 2 sectors with data for correlation analysis"]
    assert plt.get_fignums() == []


def test_successful_charts_stay_open_and_are_exported(market):
    figures = [call() for _, call in ALL_CHARTS]
    assert plt.get_fignums() == [f.number for f in figures]
    for name in ["create_multi_symbol_chart", "create_index_comparison_chart", "create_sector_performance_chart",
                 "create_correlation_heatmap", "create_sector_correlation_heatmap",
                 "create_index_correlation_heatmap", "create_rolling_correlation_chart"]:
        assert getattr(tickora, name) is getattr(charts, name)
