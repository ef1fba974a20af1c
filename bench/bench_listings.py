"""Reading a 600-row listings page into the cleaned listings frame.

Prints, measured side by side in one run on the same page text, for the compliant and the
non-compliant page: get_cleanroster / get_flaggedroster (page read in C++, cleaned, tidied,
stored) against the same steps with the table read through BeautifulSoup's "html.parser"
(target: at least 10x faster).
"""

import statistics
import sys
import time
from pathlib import Path

import pandas as pd
from bs4 import BeautifulSoup

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "portal"))
import make_listings  # noqa: E402

ROWS = 600
ROUNDS = 15


def soup_frame(text: str) -> pd.DataFrame:
    """The listings table read with BeautifulSoup, as a raw frame."""
    soup = BeautifulSoup(text, "html.parser")
    table = soup.find("table", class_="tbl")
    headers = [th.get_text(strip=True) for th in table.find("thead").find_all("th")]
    rows = [[c.get_text(strip=True) for c in tr.find_all(["td", "th"])] for tr in table.find("tbody").find_all("tr")]
    return pd.DataFrame([r + [None] * (len(headers) - len(r)) for r in rows], columns=headers)


def main():
    import tickora.core.cache as cache
    from tickora.endpoints import cleanroster, flaggedroster

    cases = [
        ("compliant", cleanroster, cleanroster.get_cleanroster, cleanroster._clean_cleanroster_data,
         cache.set_cached_cleanroster, False),
        ("non-compliant", flaggedroster, flaggedroster.get_flaggedroster, flaggedroster._clean_flaggedroster_data,
         cache.set_cached_flaggedroster, True),
    ]
    print(f"listings page of {ROWS} rows read into the cleaned frame, median of {ROUNDS} rounds")
    for label, mod, fetcher, cleaner, store, flagged in cases:
        text = make_listings.listings_page(make_listings.random_rows(ROWS, flagged, seed=7), flagged)
        mod.fetch_html = lambda url, **kw: text

        def ours():
            cache._LISTINGS.clear()
            return fetcher()

        def theirs():
            cache._LISTINGS.clear()
            df = mod.beautify_dataframe(cleaner(soup_frame(text)).set_index("SYMBOL"))
            store(df)
            return df

        pd.testing.assert_frame_equal(ours(), theirs())  # same frame, and warm
        t_ours, t_theirs = [], []
        for _ in range(ROUNDS):
            t0 = time.perf_counter()
            ours()
            t1 = time.perf_counter()
            theirs()
            t2 = time.perf_counter()
            t_ours.append(t1 - t0)
            t_theirs.append(t2 - t1)
        a, b = statistics.median(t_ours), statistics.median(t_theirs)
        print(f"  {label:14s} C++ reader {a * 1000:7.2f} ms   html.parser {b * 1000:7.2f} ms   "
              f"speed-up {b / a:5.1f}x  (target >= 10x)")


if __name__ == "__main__":
    main()
