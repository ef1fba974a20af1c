"""Order-book and sector-summary parsing against pandas.read_html over the same pages.

The order book is built in memory at the portal's size (about 600 symbols) in the
markup of tests/portal/order_book.html; the sector summary is the fixture page.
Both sides are timed side by side in one run; prints the times and their ratio.
"""

import statistics
import time
from io import StringIO
from pathlib import Path

import pandas as pd

from tickora.core import parsers

PORTAL = Path(__file__).resolve().parents[1] / "tests" / "portal"


def order_book(rows=600):
    body = []
    for i in range(rows):
        sym = f"S{i:04d}"
        body.append(
            f'<tr><td data-search="{sym}"><a class="tbl__symbol" href="/company/{sym}" '
            f'data-title="Company {i} Limited"><strong>{sym}</strong></a></td>'
            f"<td>{1000 + i:,}</td><td>{100 + i / 100:,.2f}</td><td>{100.05 + i / 100:,.2f}</td>"
            f"<td>{2000 + i:,}</td></tr>")
    return ("<html><body><table class='tbl'><thead><tr><th>SYMBOL</th><th>BID VOL.</th><th>BID PRICE</th>"
            "<th>ASK PRICE</th><th>ASK VOL.</th></tr></thead><tbody>" + "".join(body) +
            "</tbody></table></body></html>")


def book_with_read_html(text):
    df = pd.read_html(StringIO(text))[0]
    df.columns = ["SYMBOL", "BID_VOLUME", "BID_PRICE", "ASK_PRICE", "ASK_VOLUME"]
    df = df.set_index("SYMBOL")
    df["SPREAD"] = (df["ASK_PRICE"] - df["BID_PRICE"]).round(4)
    return df


def summary_with_read_html(text):
    df = pd.read_html(StringIO(text), converters={" Sector Code ": str})[0]
    return df.set_index(df.columns[0])


def timed(fn, rounds=7, number=10):
    times = []
    for _ in range(rounds):
        t0 = time.perf_counter()
        for _ in range(number):
            fn()
        times.append((time.perf_counter() - t0) / number)
    return statistics.median(times)


def compare(name, ours, theirs):
    a, b = [], []
    for _ in range(3):  # interleaved, so both sides see the same machine load
        a.append(timed(ours))
        b.append(timed(theirs))
    t_ours, t_theirs = min(a), min(b)
    print(f"{name}: tickora {t_ours * 1e3:.2f} ms, read_html {t_theirs * 1e3:.2f} ms, "
          f"ratio {t_theirs / t_ours:.1f}x")


def main():
    book = order_book()
    assert len(parsers.parse_bookdepth_html(book)) == len(book_with_read_html(book)) == 600
    compare("order book (600 rows)", lambda: parsers.parse_bookdepth_html(book), lambda: book_with_read_html(book))

    summary = (PORTAL / "sector_summary.html").read_text(encoding="utf-8")
    assert len(parsers.parse_sector_summary_html(summary)) == 23
    compare("sector summary page", lambda: parsers.parse_sector_summary_html(summary),
            lambda: summary_with_read_html(summary))


if __name__ == "__main__":
    main()
