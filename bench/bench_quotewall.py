"""Cache-hit get_quotewall() against lxml building the same quote table from the same page.

The market-watch fixture page (650 rows) is served once from a loopback server
through the fetch layer's origin map; every timed call after that is a cache hit,
so the numbers compare parsing plus frame building on both sides. The peer reads
the page with lxml (faster here than read_html, which cannot tell a symbol from
the tag badge beside it) and builds the same frame; the two frames are checked
equal first. Prints the median ratio of interleaved rounds with its spread
(target: tickora at least 30x faster).
"""

from pathlib import Path

import numpy as np
import pandas as pd
from lxml import html as lxml_html

import tickora
from tickora.endpoints.constants import PSX_BASE_URL
from benchutil import compare, figure, serve

PAGE = (Path(__file__).resolve().parents[1] / "tests" / "portal" / "market_watch.html").read_bytes()


COLUMNS = ["Sector", "Listed In", "LDCP", "Open", "High", "Low", "Current", "Change", "Change %", "Volume"]


def quote_table_with_lxml(text):
    """The quote table as get_quotewall() documents it, read with lxml."""
    table = lxml_html.fromstring(text).get_element_by_id("marketWatchTable")
    symbols, cells = [], [[] for _ in COLUMNS]
    for tr in table.iterfind("tbody/tr"):
        tds = tr.findall("td")
        symbols.append(tds[0].findtext("a/strong").strip().upper())  # the symbol, not its badges
        for column, td in zip(cells, tds[1:]):
            column.append(td.text_content().strip())
    data = dict(zip(COLUMNS[:2], cells[:2]))
    for name, column in zip(COLUMNS[2:], cells[2:]):
        data[name] = np.array([figure(text) for text in column], dtype="float64")
    return pd.DataFrame(data, index=pd.Index(symbols, name="Symbol"))


def main():
    with serve(lambda path: PAGE, [PSX_BASE_URL]):
        first = tickora.get_quotewall()  # fills the page cache
        text = PAGE.decode("utf-8")
        pd.testing.assert_frame_equal(first, quote_table_with_lxml(text), check_exact=True)
        print(f"quote table of {len(first)} rows; the peer's frame equals tickora's")
        compare("get_quotewall() cache hit", tickora.get_quotewall, lambda: quote_table_with_lxml(text),
                rounds=15, number=5, peer="lxml", target=30)


if __name__ == "__main__":
    main()
