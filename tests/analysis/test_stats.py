"""Statistics over price frames: price column, returns, pairwise, risk and moments.

Results are checked against the same computation written in plain pandas/numpy.
"""

import math

import numpy as np
import pandas as pd
import pytest

import tickora.analysis.stats as st


def prices(values, column="CLOSE", start="2025-01-01"):
    """A price frame with one price column over consecutive days."""
    return pd.DataFrame({column: values}, index=pd.date_range(start, periods=len(values), name="TIME"))


def walk(n, seed, column="CLOSE", start="2025-01-01"):
    """A random price path of n rows."""
    rng = np.random.default_rng(seed)
    return prices(100 * np.cumprod(1 + rng.normal(0, 0.02, n)), column, start)


def from_returns(rets, column="CLOSE"):
    """Prices whose returns are exactly `rets` (up to rounding)."""
    return prices(100 * np.cumprod(np.r_[1.0, 1 + np.asarray(rets)]), column)


def plain_returns(df, column):
    return df[column].ffill().bfill().pct_change().dropna()


def same(a, b):
    """Equal floats, NaN equal to NaN."""
    return (math.isnan(a) and math.isnan(b)) or a == pytest.approx(b, rel=1e-12, abs=1e-15)


# ------------------------------------------------------------ price column

@pytest.mark.parametrize("columns, column, chosen", [
    (["OPEN", "CLOSE", "LDCP"], None, "LDCP"),
    (["CLOSE", "CURRENT"], None, "CURRENT"),
    (["Close", "CLOSE"], None, "CLOSE"),
    (["close", "Close"], None, "Close"),
    (["close", "VOLUME"], None, "close"),
    (["LDCP", "VOLUME"], "VOLUME", "VOLUME"),      # an explicit column wins, price or not
])
def test_price_column_choice(columns, column, chosen):
    df = pd.DataFrame({c: [10.0 + i, 11.0 + 2 * i, 15.0 + i] for i, c in enumerate(columns)})
    assert st._get_price_column(df, column) == chosen
    r = st.returns(df, column)
    assert r.name == chosen
    pd.testing.assert_series_equal(r, plain_returns(df, chosen), check_exact=True)


@pytest.mark.parametrize("columns, column, message", [
    (["Close", "VOLUME"], "CLOSE",
     "Column 'CLOSE' not found in DataFrame. Available columns: ['Close', 'VOLUME']"),
    (["Close"], "", "Column '' not found in DataFrame. Available columns: ['Close']"),
    (["OPEN", "price"], None,
     "No close price column found. Available columns: ['OPEN', 'price']. Expected one of: "
     "['LDCP', 'CURRENT', 'CLOSE', 'Close', 'CLOSE', 'Close', 'close']"),
])
def test_price_column_errors(columns, column, message):
    df = pd.DataFrame({c: [1.0, 2.0] for c in columns})
    with pytest.raises(ValueError) as err:
        st.returns(df, column)
    assert str(err.value) == message


# ----------------------------------------------------------------- returns

NAN = float("nan")


@pytest.mark.parametrize("values, labels, expected", [
    ([100, NAN, 110], [1, 2], [0.0, 0.1]),                 # a gap takes the earlier price
    ([NAN, 100, 110], [1, 2], [0.0, 0.1]),                 # a leading gap takes the first price
    ([100], [0], [NAN]),                                   # one row: one undefined return
    ([NAN, NAN, NAN], [0, 1, 2], [NAN, NAN, NAN]),         # no price at all
    ([], [], []),
    ([0, 5, 0, 0], [1, 2], [math.inf, -1.0]),              # 0 -> 5 stays infinite, 0 -> 0 is dropped
])
def test_returns_cases(values, labels, expected):
    df = pd.DataFrame({"CLOSE": pd.Series(values, dtype=float)}, index=range(len(values)))
    r = st.returns(df)
    assert list(r.index) == labels and r.name == "CLOSE"
    assert len(r) == len(expected) and all(same(a, b) for a, b in zip(r, expected))


def test_returns_keep_the_frames_order_and_index():
    df = prices([100.0, 90.0, 99.0, 99.0])[::-1]           # newest first: not re-sorted
    r = st.returns(df)
    pd.testing.assert_series_equal(r, df["CLOSE"].pct_change().dropna(), check_exact=True)
    assert r.index[0] == df.index[1]


# ------------------------------------------------------------- mapping form

class Frames(dict):
    pass


@pytest.mark.parametrize("func, args", [
    (st.returns, ()), (st.volatility, (5,)), (st.skewness, ()), (st.kurtosis, ()),
    (st.var, (0.1,)), (st.cvar, (0.1,)), (st.autocorrelation, (2,)),
])
def test_mapping_form_answers_per_symbol_in_order(func, args):
    frames = Frames(PPL=walk(40, 1), OGDC=walk(3, 2, column="LDCP"), MARI=walk(25, 3, column="close"))
    out = func(frames, *args)
    assert type(out) is dict and list(out) == ["PPL", "OGDC", "MARI"]
    for symbol, frame in frames.items():
        single = func(frame, *args)
        if isinstance(single, pd.Series):
            pd.testing.assert_series_equal(out[symbol], single)
        else:
            assert same(out[symbol], single)
    # a short series answers NaN for its own symbol only
    if func in (st.skewness, st.kurtosis, st.var, st.cvar, st.autocorrelation):
        assert math.isnan(out["OGDC"]) and not math.isnan(out["PPL"])
    assert func({}, *args) == {}


def test_mapping_form_nests_and_stops_at_the_first_failure():
    inner = {"A": walk(5, 1)}
    out = st.returns({"outer": inner, "B": walk(4, 2)})
    assert list(out) == ["outer", "B"] and list(out["outer"]) == ["A"]
    with pytest.raises(ValueError, match="No close price column found"):
        st.var({"OK": walk(20, 1), "BAD": pd.DataFrame({"OPEN": [1.0] * 20})})


# ------------------------------------------------------ short-series thresholds

@pytest.mark.parametrize("func, kw, minimum, plain", [
    (st.skewness, {}, 3, lambda r: r.skew()),
    (st.kurtosis, {}, 4, lambda r: r.kurtosis()),
    (st.var, {}, 10, lambda r: np.percentile(r, 5.0)),
    (st.var, {"confidence_level": 0.25}, 10, lambda r: np.percentile(r, 25.0)),
    (st.cvar, {}, 10, lambda r: r[r <= np.percentile(r, 5.0)].mean()),
    (st.autocorrelation, {}, 3, lambda r: r.autocorr(lag=1)),
    (st.autocorrelation, {"lag": 5}, 7, lambda r: r.autocorr(lag=5)),
])
def test_thresholds_and_values(func, kw, minimum, plain):
    short = walk(minimum, 7)            # minimum - 1 returns
    enough = walk(minimum + 1, 7)       # minimum returns
    assert math.isnan(func(short, **kw))
    value = func(enough, **kw)
    assert not math.isnan(value)
    assert same(value, plain(plain_returns(enough, "CLOSE")))
    long = walk(200, 8)
    assert same(func(long, **kw), plain(plain_returns(long, "CLOSE")))


def test_worked_value_at_risk_example():
    df = from_returns([-0.05, -0.04, -0.03, -0.02, -0.01, 0.00, 0.01, 0.02, 0.03, 0.04])
    assert st.var(df) == pytest.approx(-0.0455)            # 0.45 of the way from -0.05 to -0.04
    assert st.cvar(df) == pytest.approx(-0.05)             # the one return at or below it
    assert st.var(df, 0) == pytest.approx(-0.05) and st.cvar(df, 0) == pytest.approx(-0.05)
    assert st.cvar(df, 0.5) == pytest.approx(np.mean([-0.05, -0.04, -0.03, -0.02, -0.01]))


def test_returns_without_prices_give_nan():
    df = prices([NAN] * 12)
    for value in (st.var(df), st.cvar(df), st.skewness(df), st.kurtosis(df)):
        assert math.isnan(value)


# -------------------------------------------------------------- volatility

@pytest.mark.parametrize("rows, window", [(41, 30), (21, 30), (1, 30), (12, 5)])
def test_volatility_leaves_incomplete_windows_missing(rows, window):
    df = walk(rows, 3)
    v = st.volatility(df, window)
    r = st.returns(df)
    assert list(v.index) == list(r.index) and v.name == r.name
    full = max(len(r) - window + 1, 0)
    # no "zero risk" where the window has too little data: those values are unknown
    assert v.isna().sum() == len(r) - full
    pd.testing.assert_series_equal(v, r.rolling(window).std())


def test_volatility_default_window_is_30():
    df = walk(60, 4)
    pd.testing.assert_series_equal(st.volatility(df), st.volatility(df, 30))
    assert st.volatility(df).notna().sum() == 59 - 29


# ------------------------------------------------------------- pairwise

def test_correlation_aligns_on_common_dates():
    a, b = walk(80, 1), walk(60, 2, column="LDCP", start="2025-01-21")
    ra, rb = plain_returns(a, "CLOSE"), plain_returns(b, "LDCP")
    common = ra.index.intersection(rb.index)
    assert same(st.correlation(a, b), ra[common].corr(rb[common]))
    assert st.correlation(a, a) == pytest.approx(1.0)


@pytest.mark.parametrize("other", [
    walk(10, 2, start="2026-01-01"),               # no common dates
    walk(2, 2),                                    # one common return
    prices([5.0] * 10),                            # flat: no variance
])
def test_correlation_without_enough_data_is_nan(other):
    assert math.isnan(st.correlation(walk(10, 1), other))


def test_beta_matches_sample_covariance_over_sample_variance():
    stock, market = walk(120, 5), walk(100, 6, column="CURRENT", start="2025-01-05")
    rs, rm = plain_returns(stock, "CLOSE"), plain_returns(market, "CURRENT")
    common = rs.index.intersection(rm.index)
    expected = np.cov(rs[common], rm[common])[0, 1] / np.var(rm[common].to_numpy(), ddof=1)
    assert st.beta(stock, market) == pytest.approx(expected, rel=1e-12)


@pytest.mark.parametrize("stock_returns, market_returns, expected", [
    ([0.01, 0.03], [0.02, 0.04], 1.0),                   # two aligned rows
    ([0.013, -0.007, 0.021, 0.001], [0.01, -0.01, 0.018, -0.002], 1.0),   # market + 0.003
    ([0.02, -0.02, 0.036, -0.004], [0.01, -0.01, 0.018, -0.002], 2.0),    # twice the market
    ([0.01, 0.02, 0.03], [0.0, 0.0, 0.0], NAN),          # the market never moves
    ([], [], NAN),                                       # one-row frames
])
def test_beta_cases(stock_returns, market_returns, expected):
    value = st.beta(from_returns(stock_returns), from_returns(market_returns))
    if math.isnan(expected):
        assert math.isnan(value)
    else:
        assert value == pytest.approx(expected, rel=1e-9)


# ------------------------------------------------------- correlation matrix

def test_correlation_matrix_uses_each_pairs_common_dates():
    frames = {"OGDC": walk(90, 1), "PPL": walk(60, 2, column="LDCP", start="2025-02-01"),
              "MARI": walk(70, 3, start="2024-12-01"), "ONE": walk(1, 4)}
    m = st.correlation_matrix(frames)
    rets = pd.DataFrame({k: st.returns(v) for k, v in frames.items()})
    assert list(m.index) == list(m.columns) == ["OGDC", "PPL", "MARI", "ONE"]
    pd.testing.assert_frame_equal(m, rets.corr())
    a, b = rets["OGDC"].dropna(), rets["PPL"].dropna()
    common = a.index.intersection(b.index)
    assert m.loc["OGDC", "PPL"] == pytest.approx(a[common].corr(b[common]))
    assert m["ONE"].isna().all()                          # a one-row frame has no returns to relate


@pytest.mark.parametrize("value, error, message", [
    (walk(5, 1), TypeError,
     "correlation_matrix() expects df_dict to be a mapping of {symbol: DataFrame}, but got a single "
     "DataFrame. Wrap it, e.g. {'OGDC': df}."),
    ([walk(5, 1), walk(5, 2)], TypeError,
     "correlation_matrix() expects df_dict to be a mapping of {symbol: DataFrame}, got list."),
    (None, TypeError,
     "correlation_matrix() expects df_dict to be a mapping of {symbol: DataFrame}, got NoneType."),
    ({f"S{i}": None for i in range(7)}, TypeError,
     "correlation_matrix(): df_dict values must be DataFrames; these are not: "
     "['S0', 'S1', 'S2', 'S3', 'S4']"),
    ({"A": walk(5, 1), "B": [1, 2]}, TypeError,
     "correlation_matrix(): df_dict values must be DataFrames; these are not: ['B']"),
    ({}, ValueError, "Need at least 2 stocks to calculate correlation matrix"),
    ({"A": walk(5, 1)}, ValueError, "Need at least 2 stocks to calculate correlation matrix"),
])
def test_correlation_matrix_argument_errors(value, error, message):
    with pytest.raises(error) as err:
        st.correlation_matrix(value)
    assert str(err.value) == message


def matrix_frames(kind):
    """Dicts of frames that take each way through the matrix."""
    dates = pd.bdate_range("2024-01-01", periods=60, name="TIME")

    def path(seed, index=dates, column="CLOSE"):
        rng = np.random.default_rng(seed)
        return pd.DataFrame({column: 100 * np.cumprod(1 + rng.normal(0.001, 0.02, len(index)))}, index=index)

    frames = {f"S{i}": path(i) for i in range(6)}                 # one row set, no gaps: one product
    if kind == "same dates":
        return frames
    if kind == "holes":                                           # each frame misses a few dates of its own
        rng = np.random.default_rng(5)
        frames = {f"H{i}": path(i, dates.delete(rng.choice(60, 3, replace=False))) for i in range(12)}
        calm = 7.0 * (1 + 1e-9 * rng.normal(size=58))            # all but still on the dates LATE has
        frames["CALMLATE"] = path(40, dates[:-2]).assign(CLOSE=lambda d: np.where(np.arange(58) < 30, d["CLOSE"], calm))
        frames["FLATLATE"] = path(44, dates[:-2]).assign(CLOSE=lambda d: np.where(np.arange(58) < 30, d["CLOSE"], 7.0))
        frames["LATE"] = path(41, dates[30:])
        frames["INF"] = path(42, dates[1:])
        frames["INF"].iloc[30, 0] = np.inf
        frames["SHORT"] = path(43, dates[::20])
        return frames
    if kind == "two listings":                                    # large blocks across row sets: a product
        return {**{f"A{i}": path(i) for i in range(30)}, **{f"B{i}": path(100 + i, dates[10:]) for i in range(30)}}
    if kind in ("gaps", "everything"):
        frames["ZEROS"] = path(16)
        frames["ZEROS"].iloc[20:22, 0] = 0.0                      # 0 -> 0 missing, 0 -> price infinite
        frames["INF"] = path(17)
        frames["INF"].iloc[30, 0] = np.inf
        frames["NOPRICE"] = path(18)
        frames["NOPRICE"].iloc[:, 0] = np.nan
        frames["FLAT"] = path(19).assign(CLOSE=5.0)               # no variance
        frames["GAP"] = path(20)
        frames["GAP"].iloc[10:13, 0] = np.nan                     # filled forward: no gap in the returns
    if kind in ("listings", "everything"):
        frames["LATE"] = path(11, dates[25:])                     # another row set: the common rows
        frames["SHIFTED"] = path(12, pd.bdate_range("2024-01-08", periods=60, name="TIME"))
        frames["NOFREQ"] = path(13, pd.DatetimeIndex(list(dates), name="TIME"))
        frames["LATEGAP"] = path(14, dates[30:])
        frames["LATEGAP"].iloc[10, 0] = 0.0
        frames["FLATLATE"] = path(15).assign(CLOSE=lambda d: np.where(np.arange(60) < 25, d["CLOSE"], 7.0))
        frames["ONE"] = path(21, dates[:1])
        frames["TWO"] = path(22, dates[40:42])
        frames["APART"] = path(23, pd.bdate_range("2030-01-01", periods=20))
    if kind == "everything":
        frames["INT"] = pd.DataFrame({"LDCP": np.arange(100, 160)}, index=dates)
        frames["F32"] = path(24).astype("float32")
        frames["SUB"] = type("PriceFrame", (pd.DataFrame,), {})(path(25))
        frames["OBJ"] = path(26).astype(object)
    return frames


@pytest.mark.parametrize("kind", ["same dates", "two listings", "gaps", "listings", "holes", "everything"])
@pytest.mark.filterwarnings("ignore::RuntimeWarning")
def test_correlation_matrix_is_pandas_pairwise_corr(kind):
    frames = matrix_frames(kind)
    m = st.correlation_matrix(frames)
    expected = pd.DataFrame({k: plain_returns(v, st._get_price_column(v)) for k, v in frames.items()}).corr()
    pd.testing.assert_frame_equal(m, expected, check_exact=False, rtol=0, atol=1e-12)
    assert (np.isnan(m.to_numpy()) == np.isnan(expected.to_numpy())).all()
    assert (np.abs(m.to_numpy()) <= 1).sum() == np.isfinite(m.to_numpy()).sum()


@pytest.mark.parametrize("keys", [[0, 1, 2], [2, 4, 6], [("OGDC", "X"), ("PPL", "X"), ("MARI", "X")], [1, "PPL", 2.5]])
def test_correlation_matrix_labels_are_pandas_own(keys):
    frames = dict(zip(keys, [walk(30, 1), walk(30, 2), walk(20, 3)]))
    m = st.correlation_matrix(frames)
    expected = pd.DataFrame({k: st.returns(v) for k, v in frames.items()}).corr()
    pd.testing.assert_frame_equal(m, expected, check_index_type=True, check_column_type=True)
    assert type(m.index) is type(expected.index) and m.index is not m.columns


def test_correlation_matrix_pairs_naive_and_aware_dates_like_correlation():
    naive, other = walk(30, 1), walk(30, 2)
    aware = walk(30, 3).tz_localize("UTC")
    m = st.correlation_matrix({"A": naive, "B": aware, "C": other})
    assert math.isnan(m.loc["A", "B"]) and math.isnan(st.correlation(naive, aware))
    assert math.isnan(m.loc["B", "C"]) and m.loc["B", "B"] == 1.0
    assert same(m.loc["A", "C"], st.correlation(naive, other))


def test_correlation_matrix_and_repeated_dates():
    df = walk(30, 1)
    repeated = df.iloc[[0, 1, 2, 2] + list(range(3, 30))]
    with pytest.raises(ValueError) as err:
        st.correlation_matrix({"A": df, "B": repeated, "C": repeated})
    assert str(err.value) == (
        "correlation_matrix(): df_dict['B'] has repeated dates (2025-01-03 00:00:00 appears more than once); "
        "returns are paired by date, so each date must appear once.")
    # frames that all share one index pair their rows by position, as pandas does
    both = {"B": repeated, "C": repeated * 1.5 + walk(31, 2)["CLOSE"].to_numpy()[:, None]}
    expected = pd.DataFrame({k: st.returns(v) for k, v in both.items()}).corr()
    pd.testing.assert_frame_equal(st.correlation_matrix(both), expected, check_exact=False, rtol=0, atol=1e-12)


def test_frame_subclasses_count_as_frames():
    class PriceFrame(pd.DataFrame):
        pass
    frames = {"A": PriceFrame(walk(20, 1)), "B": PriceFrame(walk(20, 2))}
    assert st._require_frame_mapping(frames, "f", "p") is None
    assert st.correlation_matrix(frames).shape == (2, 2)


# ------------------------------------------- many frames at once (dict form)

def mixed_frames():
    """Frames of one dict over different date sets and with the awkward prices."""
    dates = pd.bdate_range("2024-01-01", periods=60, name="TIME")

    def path(seed, index=dates, column="CLOSE"):
        rng = np.random.default_rng(seed)
        return pd.DataFrame({column: 100 * np.cumprod(1 + rng.normal(0, 0.02, len(index))),
                             "VOLUME": rng.integers(1, 1000, len(index))}, index=index)

    frames = {f"S{i}": path(i) for i in range(4)}
    frames["LDCP"] = path(10, column="LDCP")
    frames["LATE"] = path(11, dates[25:])                        # listed later: its own dates only
    frames["SHIFTED"] = path(12, pd.bdate_range("2024-01-08", periods=60, name="TIME"))
    frames["NOFREQ"] = path(13, pd.DatetimeIndex(list(dates), name="TIME"))
    frames["GAP"] = path(14)
    frames["GAP"].iloc[10:13, 0] = np.nan                        # filled forward
    frames["LEAD"] = path(15)
    frames["LEAD"].iloc[:3, 0] = np.nan                          # filled backward
    frames["ZEROS"] = path(16)
    frames["ZEROS"].iloc[20:22, 0] = 0.0                         # 0 -> 0 undefined, dropped; inf kept
    frames["INF"] = path(17)
    frames["INF"].iloc[30, 0] = np.inf
    frames["NOPRICE"] = path(18)
    frames["NOPRICE"].iloc[:, 0] = np.nan
    frames["INT"] = pd.DataFrame({"CLOSE": np.arange(100, 160), "VOLUME": np.arange(60)}, index=dates)
    frames["ONE"] = path(19, dates[:1])
    frames["ELEVEN"] = path(20, dates[:11])
    frames["REPEATED"] = path(21, pd.Index([0, 0] + list(range(2, 60))))
    frames["SUB"] = type("PriceFrame", (pd.DataFrame,), {})(path(22))
    frames["F32"] = path(23).astype({"CLOSE": "float32"})
    frames["NESTED"] = {"A": path(24), "B": path(25, dates[5:])}
    market = path(99, pd.bdate_range("2023-12-20", periods=70, name="TIME"), column="CURRENT")
    return frames, market


def identical(a, b):
    if isinstance(a, dict):
        assert list(a) == list(b)
        for k in a:
            identical(a[k], b[k])
    elif isinstance(a, pd.Series):
        pd.testing.assert_series_equal(a, b, check_exact=True)
    else:
        assert type(a) is type(b)
        assert (math.isnan(a) and math.isnan(b)) or a == b


DICT_CASES = [
    ("returns", ()), ("volatility", ()), ("volatility", (5,)), ("var", ()), ("var", (0.5,)),
    ("var", (1,)), ("cvar", ()), ("cvar", (0.5,)), ("beta", ("market",)), ("correlation", ("market",)),
]


def against_pandas_steps(monkeypatch, func, frames, args, **kw):
    """The dict form and each frame alone, against the pandas steps taken one frame at a time."""
    out = func(frames, *args, **kw)
    alone = {k: func(v, *args, **kw) for k, v in frames.items()}
    original = st.returns
    # a replaced returns() makes every statistic take the documented pandas steps
    monkeypatch.setattr(st, "returns", lambda df, column=None: original(df, column))
    expected = {k: func(v, *args, **kw) for k, v in frames.items()}
    assert type(out) is dict
    identical(out, expected)
    identical(alone, expected)


@pytest.mark.parametrize("name, args", DICT_CASES)
@pytest.mark.filterwarnings("ignore::RuntimeWarning")          # the infinite price, as one at a time
def test_dict_form_is_one_frame_at_a_time(monkeypatch, name, args):
    frames, market = mixed_frames()
    args = tuple(market if a == "market" else a for a in args)
    against_pandas_steps(monkeypatch, getattr(st, name), frames, args)


@pytest.mark.parametrize("name, args", DICT_CASES)
@pytest.mark.filterwarnings("ignore::RuntimeWarning")          # a volume of 0 then 1: an infinite change
def test_dict_form_with_an_explicit_column(monkeypatch, name, args):
    frames, market = mixed_frames()
    frames = {k: v for k, v in frames.items() if k != "LDCP"}
    market = market[["CURRENT"]].rename(columns={"CURRENT": "VOLUME"})
    args = tuple(market if a == "market" else a for a in args)
    against_pandas_steps(monkeypatch, getattr(st, name), frames, args, column="VOLUME")


@pytest.mark.parametrize("replaced, call", [
    ("returns", lambda frames, market: st.var(frames)),
    ("returns", lambda frames, market: st.beta(frames, market)),
    ("var", lambda frames, market: st.cvar(frames)),
    ("volatility", lambda frames, market: st.volatility(frames)),
])
def test_dict_form_calls_a_replaced_function_per_frame(monkeypatch, replaced, call):
    frames, market = mixed_frames()
    frames = {k: frames[k] for k in ("S0", "S1", "LATE")}
    expected = call(frames, market)
    original, seen = getattr(st, replaced), []

    def spy(df, *args, **kwargs):
        seen.append(df)
        return original(df, *args, **kwargs)

    monkeypatch.setattr(st, replaced, spy)
    identical(call(frames, market), expected)
    frames_seen = [id(df) for df in seen if isinstance(df, pd.DataFrame) and df is not market]
    assert frames_seen == [id(df) for df in frames.values()]


@pytest.mark.parametrize("call, error, message", [
    # the first entry that fails, as one at a time, even where later entries could join a batch
    (lambda good, bad, market: st.returns({"A": good, "B": bad, "C": good}), ValueError,
     "No close price column found"),
    (lambda good, bad, market: st.volatility({"A": good, "B": bad}, -1), ValueError, "window must be"),
    (lambda good, bad, market: st.var({"A": good, "B": bad}, 1.5), ValueError, "expects confidence_level"),
    (lambda good, bad, market: st.beta({"A": good, "B": good}, bad), ValueError, "No close price column found"),
    (lambda good, bad, market: st.beta({"A": bad}, bad.rename(columns={"OPEN": "X"})), ValueError,
     r"Available columns: \['OPEN'\]"),
])
def test_dict_form_fails_on_the_same_entry(call, error, message):
    good, bad = walk(30, 1), pd.DataFrame({"OPEN": [1.0] * 30})
    with pytest.raises(error, match=message):
        call(good, bad, None)


def labels(index):
    """The labels as written: 0 and 0.0, 0.0 and -0.0 differ."""
    return [repr(x) for x in index]


DATES = pd.date_range("2025-01-01", periods=4)


@pytest.mark.parametrize("func", [st.returns, lambda d: st.volatility(d, 2)], ids=["returns", "volatility"])
@pytest.mark.parametrize("first, second", [
    (pd.Index([0, 1, 2, 3], dtype=object), pd.Index([0.0, 1.0, 2.0, 3.0], dtype=object)),  # equal, other types
    (pd.Index([1.0, 0.0, 2.0, 3.0]), pd.Index([1.0, -0.0, 2.0, 3.0])),                     # 0.0 and -0.0
    (DATES.rename("TIME"), DATES.rename("DATE")),                                          # other names
    (DATES.rename("TIME"), None),                                                          # one index object
])
def test_dict_form_results_carry_each_frames_own_labels(func, first, second):
    a = pd.DataFrame({"CLOSE": [10.0, 11.0, 12.5, 12.0]}, index=first)
    b = a * 2 if second is None else pd.DataFrame({"CLOSE": [20.0, 19.0, 21.0, 22.0]}, index=second)
    out = func({"A": a, "B": b})
    for key, frame in (("A", a), ("B", b)):
        alone = func(frame)
        pd.testing.assert_series_equal(out[key], alone, check_exact=True)
        assert labels(out[key].index) == labels(alone.index) and out[key].index.names == alone.index.names
    # each result's index is its own: renaming one leaves the other as it was
    out["A"].index.name = "renamed"
    assert out["B"].index.name == b.index.name


def test_prices_in_the_other_byte_order_are_the_same_prices():
    native = {"A": walk(40, 1), "B": walk(40, 2)}
    swapped = {k: v.astype(">f8") for k, v in native.items()}
    identical(st.returns(swapped), st.returns(native))
    identical(st.returns(swapped["A"]), st.returns(native["A"]))
    identical(st.var(swapped), st.var(native))
    pd.testing.assert_frame_equal(st.correlation_matrix(swapped), st.correlation_matrix(native))


def test_dict_form_of_beta_and_correlation_keeps_the_dict_order():
    frames, market = mixed_frames()
    out = st.beta({"B": frames["S1"], "A": frames["S0"]}, market)
    assert list(out) == ["B", "A"] and out["A"] == st.beta(frames["S0"], market)
    assert st.correlation({}, market) == {}


# ------------------------------------------------------------ careless input

@pytest.mark.parametrize("call, error, message", [
    (lambda df: st.returns(None), TypeError,
     "returns() expects df to be a DataFrame or a dict of {symbol: DataFrame}, got NoneType."),
    (lambda df: st.volatility(df["CLOSE"]), TypeError,
     "volatility() expects df to be a DataFrame or a dict of {symbol: DataFrame}, got Series. "
     "Make it a frame first, e.g. prices.to_frame('CLOSE')."),
    (lambda df: st.skewness([df]), TypeError,
     "skewness() expects df to be a DataFrame or a dict of {symbol: DataFrame}, got list."),
    (lambda df: st.var({"A": df, "B": None, "C": df["CLOSE"]}), TypeError,
     "var(): df values must be DataFrames; these are not: ['B', 'C']"),
    (lambda df: st.returns({"A": {"inner": None}}), TypeError,
     "returns(): df values must be DataFrames; these are not: ['inner']"),
    (lambda df: st.cvar(__import__("types").MappingProxyType({"A": df})), TypeError,
     "cvar() expects df to be a DataFrame or a dict of {symbol: DataFrame}, got mappingproxy."),
    (lambda df: st.beta(df, None), TypeError, "beta() expects df_market to be a DataFrame, got NoneType."),
    (lambda df: st.beta(None, df), TypeError,
     "beta() expects df_stock to be a DataFrame or a dict of {symbol: DataFrame}, got NoneType."),
    (lambda df: st.correlation(df, {"A": df}), TypeError, "correlation() expects df2 to be a DataFrame, got dict."),
    (lambda df: st.correlation({"A": df}, df["CLOSE"]), TypeError,
     "correlation() expects df2 to be a DataFrame, got Series. Make it a frame first, e.g. prices.to_frame('CLOSE')."),
    (lambda df: st.returns(df.assign(CLOSE=df["CLOSE"] > 100)), TypeError,
     "Price column 'CLOSE' holds bool values; expected numbers."),
    (lambda df: st.var(df.assign(CLOSE=(df["CLOSE"] > 100).astype("boolean"))), TypeError,
     "Price column 'CLOSE' holds boolean values; expected numbers."),
    (lambda df: st.returns(df.assign(CLOSE=df["CLOSE"].astype(str))), TypeError,
     "Price column 'CLOSE' holds str values; expected numbers."),
    (lambda df: st.returns(df, column="TIME"), TypeError,
     "Price column 'TIME' holds datetime64"),
    (lambda df: st.returns(pd.concat([df[["CLOSE"]], df[["CLOSE"]]], axis=1)), ValueError,
     "Column 'CLOSE' appears 2 times in the DataFrame; expected a single price column."),
    (lambda df: st.returns({"A": pd.concat([df, df], axis=1)}), ValueError,
     "Column 'CLOSE' appears 2 times in the DataFrame"),
    # MultiIndex columns: a price label that is only part of each column's label
    (lambda df: st.volatility(pd.concat({"CLOSE": df, "OPEN": df}, axis=1)), ValueError,
     "Column 'CLOSE' is only part of the DataFrame's MultiIndex column labels and selects 3 columns: "
     "[('CLOSE', 'TIME'), ('CLOSE', 'CLOSE'), ('CLOSE', 'VOLUME')]. Pass one full label as column, such as "
     "column=('CLOSE', 'CLOSE'), or a dict of one DataFrame per symbol."),
    (lambda df: st.returns(pd.concat({"OGDC": df, "PPL": df}, axis=1)), ValueError,
     "No single price column found: the DataFrame's columns are a MultiIndex, so a price column is named by "
     "a full label such as ('OGDC', 'CLOSE'). Pass it as column, or a dict of one DataFrame per symbol. "
     "Available columns: [('OGDC', 'TIME'), ('OGDC', 'CLOSE'), "),
    (lambda df: st.returns(pd.concat({"OGDC": df, "PPL": df}, axis=1), "CLOSE"), ValueError,
     "Column 'CLOSE' not found in DataFrame: its columns are a MultiIndex, so a column is named by a full "
     "label such as ('OGDC', 'CLOSE'). Available columns: [('OGDC', 'TIME'), "),
    # arguments that pandas or numpy would refuse in their own words, or not at all
    (lambda df: st.var(df, -1), ValueError,
     "var() expects confidence_level to be a fraction between 0 and 1 (0.05 for the 95% VaR), got -1."),
    (lambda df: st.var(df, 2), ValueError, "var() expects confidence_level to be a fraction between 0 and 1"),
    (lambda df: st.var(df.iloc[:3], 1.5), ValueError, "var() expects confidence_level"),    # short data too
    (lambda df: st.var({"A": df}, float("nan")), ValueError, "var() expects confidence_level"),
    (lambda df: st.var(df, "0.05"), TypeError,
     "var() expects confidence_level to be a fraction between 0 and 1 (0.05 for the 95% VaR), got str."),
    (lambda df: st.cvar(df, 2), ValueError,
     "cvar() expects confidence_level to be a fraction between 0 and 1 (0.05 for the 95% CVaR), got 2."),
    (lambda df: st.autocorrelation(df, 2.5), TypeError,
     "autocorrelation() expects lag to be a whole number of rows, got 2.5."),
    (lambda df: st.autocorrelation(df.iloc[:2], "one"), TypeError,
     "autocorrelation() expects lag to be a whole number of rows, got str."),
    (lambda df: st.returns(df, column=["CLOSE"]), TypeError,
     "returns() expects column to be one column label such as 'CLOSE', got list."),
    (lambda df: st.kurtosis({"A": df}, column=["CLOSE"]), TypeError, "kurtosis() expects column to be one"),
    (lambda df: st.correlation_matrix({"A": df, "B": df}, column={"CLOSE"}), TypeError,
     "correlation_matrix() expects column to be one column label such as 'CLOSE', got set."),
    (lambda df: st.volatility(df, window="5"), ValueError,
     "volatility() cannot use window '5': window must be an integer 0 or greater"),
    (lambda df: st.volatility({"A": df}, -1), ValueError, "volatility() cannot use window -1: "),
    # returns are paired by date: say which frame repeats one
    (lambda df: st.correlation(df, df.iloc[[0, 1, 2, 2, 3]]), ValueError,
     "correlation(): df2 has repeated dates (2 appears more than once); returns are paired by date, so each "
     "date must appear once."),
    (lambda df: st.beta(df.iloc[[0, 1, 1, 2]], df), ValueError, "beta(): df_stock has repeated dates (1 appears"),
    (lambda df: st.beta({"A": df, "B": df.iloc[[0, 1, 1, 2]]}, df), ValueError,
     "beta(): df_stock['B'] has repeated dates (1 appears more than once)"),
    (lambda df: st.correlation({"A": df}, df.iloc[[0, 5, 5, 6]]), ValueError,
     "correlation(): df2 has repeated dates (5 appears"),
    (lambda df: st.correlation_matrix({"A": df, "B": df.iloc[[0, 1, 1, 2]]}), ValueError,
     "correlation_matrix(): df_dict['B'] has repeated dates (1 appears more than once); returns are paired by "
     "date, so each date must appear once."),
])
def test_careless_input_is_named(call, error, message):
    df = walk(20, 1).reset_index().set_index(pd.RangeIndex(20)).assign(TIME=pd.date_range("2025-01-01", periods=20))
    df["VOLUME"] = 1.0
    with pytest.raises(error) as err:
        call(df)
    assert str(err.value).startswith(message)


def test_a_full_label_of_multiindex_columns_is_one_column():
    df = pd.concat({"OGDC": walk(20, 1), "PPL": walk(20, 2)}, axis=1)
    r = st.returns(df, column=("PPL", "CLOSE"))
    pd.testing.assert_series_equal(r, plain_returns(df, ("PPL", "CLOSE")))
