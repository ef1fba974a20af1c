"""Order-book and sector-summary parsing against lxml building the same frames from the same pages.

The order book is built in memory at the portal's size (about 600 symbols) in the
markup of tests/portal/order_book.html; the sector summary is the fixture page.
The peers read the pages with lxml (about twice as fast as read_html here) and build
the same frames (labels, order, dtypes, values), checked equal before timing; both
sides run in interleaved rounds and the median ratio is printed with its spread.
Each reader is also timed against lxml merely parsing the same page (lxml.html.fromstring):
the order book at least 2x faster than that parse, the sector summary 1.5x.
"""

from pathlib import Path

import numpy as np
import pandas as pd
from lxml import html as lxml_html

from tickora.core import parsers
from benchutil import compare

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


def to_float(text):
    try:
        return float(text.replace(",", ""))
    except ValueError:
        return float("nan")


def to_int(text):
    return int(text.replace(",", ""))


def rows_of(table):
    return [[td.text_content().strip() for td in tr.findall("td")] for tr in table.iterfind("tbody/tr")]


def book_with_lxml(text):
    table = next(lxml_html.fromstring(text).iter("table"))
    rows = rows_of(table)
    df = pd.DataFrame({
        "BID_PRICE": np.array([to_float(r[2]) for r in rows]),
        "BID_VOLUME": np.array([to_int(r[1]) for r in rows], dtype="int64"),
        "ASK_PRICE": np.array([to_float(r[3]) for r in rows]),
        "ASK_VOLUME": np.array([to_int(r[4]) for r in rows], dtype="int64"),
    }, index=pd.Index([r[0].upper() for r in rows], name="SYMBOL"))
    df["SPREAD"] = (df["ASK_PRICE"] - df["BID_PRICE"]).round(4)
    return df


def summary_with_lxml(text):
    table = next(t for t in lxml_html.fromstring(text).iter("table")
                 if "Sector Name" in [th.text_content().strip() for th in t.iter("th")])
    rows = [r for r in (([td.text_content().strip() for td in tr.findall("td")]) for tr in table.iter("tr")) if r]
    return pd.DataFrame({
        "SECTOR_NAME": [r[1] for r in rows],
        **{name: np.array([to_int(r[i]) for r in rows], dtype="int64")
           for i, name in enumerate(["ADVANCES", "DECLINES", "UNCHANGED", "TURNOVER"], start=2)},
        "MARKET_CAP": np.array([to_float(r[6]) for r in rows]),
    }, index=pd.Index([r[0] for r in rows], name="SECTOR_CODE"))


def main():
    book = order_book()
    pd.testing.assert_frame_equal(parsers.parse_bookdepth_html(book), book_with_lxml(book), check_exact=True)
    compare("order book (600 rows)", lambda: parsers.parse_bookdepth_html(book), lambda: book_with_lxml(book),
            rounds=15, number=5, peer="lxml")
    compare("order book (600 rows) / parse", lambda: parsers.parse_bookdepth_html(book),
            lambda: lxml_html.fromstring(book), rounds=15, number=5, peer="lxml parse only", target=2)

    summary = (PORTAL / "sector_summary.html").read_text(encoding="utf-8")
    pd.testing.assert_frame_equal(parsers.parse_sector_summary_html(summary), summary_with_lxml(summary),
                                  check_exact=True)
    compare("sector summary page", lambda: parsers.parse_sector_summary_html(summary),
            lambda: summary_with_lxml(summary), rounds=15, number=5, peer="lxml")
    compare("sector summary page / parse", lambda: parsers.parse_sector_summary_html(summary),
            lambda: lxml_html.fromstring(summary), rounds=15, number=10, peer="lxml parse only", target=1.5)


if __name__ == "__main__":
    main()
