"""Candlestick price chart with volume, drawn and saved as PNG, against plain matplotlib.

Five years of daily rows (about 1,250 candles). tickora's `create_price_chart` (with
`get_history` swapped for the prepared frame, saving at 300 dpi) is timed side by side
with the same picture drawn by hand with vectorised matplotlib calls: one collection per
kind of artist, the same shared x axis, ticks, labels, title and layout. Both sides run
interleaved in one process; prints the times and their ratio (the target is at most 1.5x).

Then a feed far longer than any real history (300,000 rows): each chart drawn in a fresh
interpreter, printing the time to answer and draw it and the peak memory of that
interpreter (the bound is 30 s and 1.5 GB).
"""

import os
import subprocess
import sys
import tempfile
import time

import matplotlib

matplotlib.use("Agg")

import matplotlib.dates as mdates  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
from matplotlib.collections import LineCollection, PolyCollection  # noqa: E402
from matplotlib.colors import to_rgba  # noqa: E402

import tickora.endpoints.charts as charts  # noqa: E402

ROWS = 1250


def five_years():
    rng = np.random.default_rng(5)
    close = 100 * np.exp(np.cumsum(rng.normal(0, 0.012, ROWS)))
    open_ = close * (1 + rng.normal(0, 0.006, ROWS))
    idx = pd.bdate_range(end="2025-12-12", periods=ROWS, name="DATE")
    return pd.DataFrame({"OPEN": open_, "CLOSE": close, "VOLUME": rng.integers(1e5, 5e6, ROWS)}, index=idx)


def by_hand(df, path):
    """The same figure with plain vectorised matplotlib calls."""
    fig, (ax1, ax2) = plt.subplots(2, 1, figsize=(12, 8), gridspec_kw={"height_ratios": [3, 1]})
    ax2.sharex(ax1)
    fig.suptitle("OGDC Price Chart (5y)", fontsize=16, fontweight="bold")
    o, c = df["OPEN"].to_numpy(), df["CLOSE"].to_numpy()
    x = np.arange(len(df))
    hi, lo = np.maximum(o, c), np.minimum(o, c)
    ax1.add_collection(LineCollection(np.stack([np.c_[x, lo], np.c_[x, hi]], axis=1), colors="black",
                                      linewidths=0.8))
    up = c >= o
    body = c != o
    bx, blo, bhi = x[body], lo[body], hi[body]
    verts = np.stack([np.c_[bx - 0.35, blo], np.c_[bx + 0.35, blo], np.c_[bx + 0.35, bhi], np.c_[bx - 0.35, bhi]],
                     axis=1)
    ax1.add_collection(PolyCollection(verts, facecolors=np.where(up[body], "green", "red"), edgecolors="black",
                                      linewidths=0.5, alpha=0.8))
    flat = ~body
    ax1.add_collection(LineCollection(np.stack([np.c_[x[flat] - 0.35, c[flat]], np.c_[x[flat] + 0.35, c[flat]]],
                                               axis=1), colors="black", linewidths=1))
    ax1.autoscale_view()
    v = df["VOLUME"].to_numpy(dtype=float)
    bars = PolyCollection(np.stack([np.c_[x - 0.4, 0 * v], np.c_[x - 0.4, v], np.c_[x + 0.4, v], np.c_[x + 0.4, 0 * v]],
                                   axis=1), facecolors=[to_rgba(c, 0.7) for c in np.where(up, "green", "red")],
                          edgecolors="none")
    bars.sticky_edges.y.append(0)
    ax2.add_collection(bars)
    ax2.autoscale_view()
    # yearly ticks on the first row of each year, as the chart labels them
    years = np.flatnonzero(np.r_[True, df.index.year[1:] != df.index.year[:-1]])[1:]
    for ax, label in ((ax1, "Price"), (ax2, "Volume")):
        ax.set_ylabel(label)
        ax.grid(True, alpha=0.3)
        ax.set_xticks(years, [df.index[i].strftime("%Y") for i in years], rotation=45, ha="right")
    plt.tight_layout()
    fig.savefig(path, dpi=300, bbox_inches="tight")
    plt.close(fig)


def ours(df, path):
    fig = charts.create_price_chart("OGDC", "5y", save_path=path)
    assert fig is not None
    plt.close(fig)


def timed(fn):
    t0 = time.perf_counter()
    fn()
    return time.perf_counter() - t0


def main():
    df = five_years()
    charts.get_history = lambda symbol, period: df
    with tempfile.TemporaryDirectory() as d:
        a_path, b_path = os.path.join(d, "tickora.png"), os.path.join(d, "plain.png")
        ours(df, a_path), by_hand(df, b_path)  # warm-up (fonts, caches)
        a, b = [], []
        for _ in range(5):  # interleaved, so both sides see the same machine load
            a.append(timed(lambda: ours(df, a_path)))
            b.append(timed(lambda: by_hand(df, b_path)))
        t_ours, t_plain = min(a), min(b)
        print(f"candlestick price chart with volume, {ROWS} rows, saved as PNG at 300 dpi: "
              f"tickora {t_ours * 1e3:.0f} ms, plain matplotlib {t_plain * 1e3:.0f} ms, "
              f"ratio {t_ours / t_plain:.2f}x (target at most 1.5x)")
        with open(a_path, "rb") as fa, open(b_path, "rb") as fb:
            same = fa.read() == fb.read()
        print(f"same PNG bytes on both sides: {'yes' if same else 'no'} "
              f"({os.path.getsize(a_path)} and {os.path.getsize(b_path)} bytes)")


LONG_ROWS = 300_000

# One chart of the long feed in a fresh interpreter: seconds to answer and draw, peak MB.
LONG_CHART = """
import resource, sys, time
import matplotlib
matplotlib.use("Agg")
import numpy as np
import pandas as pd
import tickora.endpoints.charts as charts

n = {rows}
rng = np.random.default_rng(3)
close = 100 * np.exp(np.cumsum(rng.normal(0, 0.01, n)))
df = pd.DataFrame({{"OPEN": close * (1 + rng.normal(0, 0.005, n)), "HIGH": close * 1.01, "LOW": close * 0.99,
                   "CLOSE": close, "VOLUME": rng.integers(1, 10**6, n).astype(float)}},
                  index=pd.date_range("1990-01-01", periods=n, freq="h", name="DATE"))
charts.get_history = lambda symbol, period: df.copy()
t0 = time.perf_counter()
fig = {call}
t1 = time.perf_counter()
fig.canvas.draw()
t2 = time.perf_counter()
print(t1 - t0, t2 - t1, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024)
"""


def long_feed():
    calls = [("candlestick", 'charts.create_price_chart("OGDC", "5y")'),
             ("line", 'charts.create_price_chart("OGDC", "5y", chart_type="line")'),
             ("ohlc", 'charts.create_price_chart("OGDC", "5y", chart_type="ohlc")'),
             ("technical", 'charts.create_technical_analysis_chart("OGDC", "5y")')]
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1")
    for name, call in calls:
        r = subprocess.run([sys.executable, "-c", LONG_CHART.format(rows=LONG_ROWS, call=call)], capture_output=True,
                           text=True, env=env, timeout=600)
        if r.returncode:
            print(f"{name} chart of {LONG_ROWS} rows failed: {r.stderr[-500:]}")
            continue
        answer, draw, peak = map(float, r.stdout.split())
        print(f"{name} chart of {LONG_ROWS} rows with volume: answered in {answer:.1f} s, drawn in {draw:.1f} s, "
              f"peak memory {peak:.0f} MB (bound 30 s, 1500 MB)")


if __name__ == "__main__":
    main()
    long_feed()
