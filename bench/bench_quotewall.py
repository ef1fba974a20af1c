"""The quote table: get_quotewall() against lxml, and parse_quotewall_html against its floor.

1. Cache-hit get_quotewall() against lxml building the same quote table from the same page.
   The market-watch fixture page (650 rows) is served once from a loopback server through
   the fetch layer's origin map; every timed call after that is a cache hit, so the numbers
   compare parsing plus frame building on both sides. The peer reads the page with lxml
   (faster here than read_html, which cannot tell a symbol from the tag badge beside it) and
   builds the same frame; the two frames are checked equal first. Prints the median ratio of
   interleaved rounds with its spread (target: tickora at least 30x faster).

2. parse_quotewall_html against its floor: pandas building the identical frame (labels,
   order, dtypes, values) from ready lists of the texts and float64 arrays of the figures,
   the work that no reader of the page can skip (equal texts share one str, as they do in
   the library's frame). Pages of 650 rows (the fixture) and of
   65,000 rows (the fixture generator at 100 times the portal's size); the floor's inputs
   come from the lxml reading above and its frame is checked equal to the library's. Prints
   library time / floor time, median of interleaved rounds with the lowest and highest
   round (targets: at most 2.5x at 650 rows, at most 6x at 65,000 rows).
"""

import statistics
import sys
from pathlib import Path

import numpy as np
import pandas as pd
from lxml import html as lxml_html

import tickora
from tickora.core.parsers import parse_quotewall_html
from tickora.endpoints.constants import PSX_BASE_URL
from benchutil import compare, figure, serve, timed_rounds

PORTAL = Path(__file__).resolve().parents[1] / "tests" / "portal"
PAGE = (PORTAL / "market_watch.html").read_bytes()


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


def floor_of(frame):
    """pandas building `frame` from ready inputs: lists of str (equal texts one object, as
    in the library's frames) and float64 arrays."""
    symbols = list(frame.index)
    shared = {}
    texts = {name: [shared.setdefault(t, t) for t in frame[name].tolist()] for name in COLUMNS[:2]}
    figures = {name: frame[name].to_numpy(copy=True) for name in COLUMNS[2:]}

    def build():
        return pd.DataFrame({**texts, **figures}, index=pd.Index(symbols, name="Symbol"))
    return build


def against_floor(rows, text, *, rounds, number):
    ours = parse_quotewall_html(text)
    floor = floor_of(quote_table_with_lxml(text))
    pd.testing.assert_frame_equal(ours, floor(), check_exact=True)
    assert len(ours) == rows
    t_ours, t_floor = timed_rounds([lambda: parse_quotewall_html(text), floor], rounds=rounds, number=number)
    ratios = [a / b for a, b in zip(t_ours, t_floor)]
    print(f"parse_quotewall_html, {rows:,} rows ({len(text.encode()) / 1e6:.1f} MB): "
          f"tickora {statistics.median(t_ours) * 1e3:.2f} ms, floor {statistics.median(t_floor) * 1e3:.2f} ms; "
          f"tickora / floor {statistics.median(ratios):.2f}x [{min(ratios):.2f}-{max(ratios):.2f}] "
          f"over {rounds} rounds")
    return statistics.median(ratios)


def main():
    with serve(lambda path: PAGE, [PSX_BASE_URL]):
        first = tickora.get_quotewall()  # fills the page cache
        text = PAGE.decode("utf-8")
        pd.testing.assert_frame_equal(first, quote_table_with_lxml(text), check_exact=True)
        print(f"quote table of {len(first)} rows; the peer's frame equals tickora's")
        compare("get_quotewall() cache hit", tickora.get_quotewall, lambda: quote_table_with_lxml(text),
                rounds=15, number=5, peer="lxml", target=30)

    sys.path.insert(0, str(PORTAL))
    import make_market_watch

    print("target: tickora / floor at most 2.5x at 650 rows, at most 6x at 65,000 rows")
    against_floor(650, text, rounds=15, number=20)
    against_floor(65_000, make_market_watch.build(n_random=65_000 - 4), rounds=9, number=1)


if __name__ == "__main__":
    main()
