"""Order-book and sector-summary parsing against pandas.read_html over the same pages.

The order book is built in memory at the portal's size (about 600 symbols) in the
markup of tests/portal/order_book.html; the sector summary is the fixture page.
The read_html peers build the same frames (labels, order, dtypes, values), checked
equal before timing; both sides run in interleaved rounds and the median ratio is
printed with its spread.
"""

from io import StringIO
from pathlib import Path

import pandas as pd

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


def book_with_read_html(text):
    df = pd.read_html(StringIO(text))[0]
    df.columns = ["SYMBOL", "BID_VOLUME", "BID_PRICE", "ASK_PRICE", "ASK_VOLUME"]
    df = df.set_index("SYMBOL")[["BID_PRICE", "BID_VOLUME", "ASK_PRICE", "ASK_VOLUME"]]
    df["SPREAD"] = (df["ASK_PRICE"] - df["BID_PRICE"]).round(4)
    return df


def summary_with_read_html(text):
    df = pd.read_html(StringIO(text), match="Sector Name", converters={0: str})[0]
    df.columns = ["SECTOR_CODE", "SECTOR_NAME", "ADVANCES", "DECLINES", "UNCHANGED", "TURNOVER", "MARKET_CAP"]
    df["MARKET_CAP"] = pd.to_numeric(df["MARKET_CAP"].astype(str).str.replace(",", ""), errors="coerce")
    return df.set_index("SECTOR_CODE")


def main():
    book = order_book()
    pd.testing.assert_frame_equal(parsers.parse_bookdepth_html(book), book_with_read_html(book), check_exact=True)
    compare("order book (600 rows)", lambda: parsers.parse_bookdepth_html(book), lambda: book_with_read_html(book),
            rounds=15, number=5, peer="read_html")

    summary = (PORTAL / "sector_summary.html").read_text(encoding="utf-8")
    pd.testing.assert_frame_equal(parsers.parse_sector_summary_html(summary), summary_with_read_html(summary),
                                  check_exact=True)
    compare("sector summary page", lambda: parsers.parse_sector_summary_html(summary),
            lambda: summary_with_read_html(summary), rounds=15, number=5, peer="read_html")


if __name__ == "__main__":
    main()
