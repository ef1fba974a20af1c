"""Statistics over a dict of 500 symbols x 2,520 days against plain per-frame pandas.

The peer computes each statistic one frame at a time in plain pandas/numpy, the
same arithmetic the library documents for one frame (the market's returns once
per call for beta); the answers of both sides are checked equal first. Also
times one frame against the same plain pandas. Prints the median ratio of
interleaved rounds with its spread (targets: 3x for returns, volatility, var and
beta over the dict; a single frame no slower).

The correlation matrix is timed against numpy building the returns matrix from
the same dict and calling np.corrcoef (the same matrix to 1e-12; target: at least
as fast), over symbols that share every date, and against pandas' pairwise
.corr() of the returns frame over the dict with later listings and missing
prices, and over symbols that each miss a few dates of their own.
"""

import math

import numpy as np
import pandas as pd

import tickora.analysis.stats as st
from benchutil import compare

SYMBOLS, DAYS = 500, 2520


def universe():
    rng = np.random.default_rng(7)
    dates = pd.bdate_range("2016-01-01", periods=DAYS, name="TIME")
    frames = {}
    for i in range(SYMBOLS):
        df = pd.DataFrame({"CLOSE": 100 * np.cumprod(1 + rng.normal(0, 0.02, DAYS)),
                           "VOLUME": rng.integers(1_000, 100_000, DAYS)}, index=dates)
        frames[f"S{i:03d}"] = df
    # a few symbols listed later and a few missing prices, as real histories have
    for i in range(0, SYMBOLS, 50):
        frames[f"S{i:03d}"] = frames[f"S{i:03d}"].iloc[300:]
    for i in range(5, SYMBOLS, 70):
        frames[f"S{i:03d}"].iloc[100:103, 0] = np.nan
    market = pd.DataFrame({"CURRENT": 40_000 * np.cumprod(1 + rng.normal(0, 0.01, DAYS))}, index=dates)
    return frames, market


def same_dates():
    """500 symbols over the same 2,520 days, every price present."""
    rng = np.random.default_rng(11)
    dates = pd.bdate_range("2016-01-01", periods=DAYS, name="TIME")
    return {f"S{i:03d}": pd.DataFrame({"CLOSE": 100 * np.cumprod(1 + rng.normal(0, 0.02, DAYS)),
                                       "VOLUME": rng.integers(1_000, 100_000, DAYS)}, index=dates)
            for i in range(SYMBOLS)}


def missing_dates(frames):
    """Each symbol without 5 dates of its own (suspensions): 500 different date sets."""
    rng = np.random.default_rng(13)
    return {k: v.drop(v.index[rng.choice(len(v), 5, replace=False)]) for k, v in frames.items()}


def numpy_corrcoef(frames):
    prices = np.column_stack([df["CLOSE"].to_numpy() for df in frames.values()])
    return np.corrcoef(prices[1:] / prices[:-1] - 1, rowvar=False)


def pandas_corr(frames):
    return pd.DataFrame({k: plain_returns(v, "CLOSE") for k, v in frames.items()}).corr()


def matrices(frames):
    ours = st.correlation_matrix(frames)
    assert list(ours.index) == list(ours.columns) == list(frames)
    return ours


def plain_returns(df, column):
    return df[column].ffill().bfill().pct_change().dropna()


def plain(frames, market):
    def returns():
        return {k: plain_returns(v, "CLOSE") for k, v in frames.items()}

    def volatility():
        return {k: plain_returns(v, "CLOSE").rolling(30).std() for k, v in frames.items()}

    def var():
        out = {}
        for k, v in frames.items():
            r = plain_returns(v, "CLOSE")
            out[k] = np.percentile(r, 5.0) if len(r) >= 10 else np.nan
        return out

    def beta():
        rm = plain_returns(market, "CURRENT")
        out = {}
        for k, v in frames.items():
            both = pd.concat([plain_returns(v, "CLOSE"), rm], axis=1, join="inner")
            s, m = both.iloc[:, 0].to_numpy(), both.iloc[:, 1].to_numpy()
            mv = np.var(m, ddof=1)
            out[k] = np.nan if len(both) < 2 or mv == 0 else np.cov(s, m)[0, 1] / mv
        return out

    def cvar():
        out = {}
        for k, v in frames.items():
            r = plain_returns(v, "CLOSE")
            out[k] = r[r <= np.percentile(r, 5.0)].mean() if len(r) >= 10 else np.nan
        return out

    def correlation():
        rm = plain_returns(market, "CURRENT")
        out = {}
        for k, v in frames.items():
            both = pd.concat([plain_returns(v, "CLOSE"), rm], axis=1, join="inner")
            out[k] = both.iloc[:, 0].corr(both.iloc[:, 1]) if len(both) >= 2 else np.nan
        return out

    return {"returns": returns, "volatility": volatility, "var": var, "beta": beta, "cvar": cvar,
            "correlation": correlation}


def same(a, b):
    if isinstance(a, pd.Series):
        pd.testing.assert_series_equal(a, b, check_exact=True)
    else:
        assert (math.isnan(a) and math.isnan(b)) or a == b, (a, b)


def main():
    frames, market = universe()
    ours = {"returns": lambda: st.returns(frames), "volatility": lambda: st.volatility(frames),
            "var": lambda: st.var(frames), "beta": lambda: st.beta(frames, market),
            "cvar": lambda: st.cvar(frames), "correlation": lambda: st.correlation(frames, market)}
    theirs = plain(frames, market)
    print(f"{SYMBOLS} symbols x {DAYS} days; peer: plain pandas, one frame at a time")
    for name in ours:
        a, b = ours[name](), theirs[name]()
        assert list(a) == list(b)
        for k in a:
            same(a[k], b[k])
        target = 3 if name in ("returns", "volatility", "var", "beta") else None
        compare(f"{name}(dict)", ours[name], theirs[name], rounds=7, peer="pandas", target=target)

    aligned = same_dates()
    m = matrices(aligned)
    np.testing.assert_allclose(m.to_numpy(), numpy_corrcoef(aligned), rtol=0, atol=1e-12)
    compare("correlation_matrix(same dates)", lambda: st.correlation_matrix(aligned),
            lambda: numpy_corrcoef(aligned), rounds=9, peer="numpy corrcoef", target=1)
    for name, universe_ in (("listings, gaps", frames), ("each missing 5 dates", missing_dates(aligned))):
        m = matrices(universe_)
        pd.testing.assert_frame_equal(m, pandas_corr(universe_), check_exact=False, rtol=0, atol=1e-12)
        compare(f"correlation_matrix({name})", lambda: st.correlation_matrix(universe_),
                lambda: pandas_corr(universe_), rounds=5, peer="pandas .corr()")

    one = frames["S001"]
    single = {"returns": (lambda: st.returns(one), lambda: plain_returns(one, "CLOSE")),
              "volatility": (lambda: st.volatility(one), lambda: plain_returns(one, "CLOSE").rolling(30).std()),
              "var": (lambda: st.var(one), lambda: np.percentile(plain_returns(one, "CLOSE"), 5.0))}
    for name, (a, b) in single.items():
        same(a(), b())
        compare(f"{name}(one frame)", a, b, rounds=9, number=200, peer="pandas")


if __name__ == "__main__":
    main()
