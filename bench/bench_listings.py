"""Reading a 600-row listings page into the cleaned listings frame.

Prints, measured side by side in one run on the same page text, for the compliant and the
non-compliant page: get_cleanroster / get_flaggedroster (page read in C++, cleaned, tidied,
stored) against the same steps with the table read by each ordinary peer: lxml,
BeautifulSoup over lxml, and BeautifulSoup's "html.parser". Every peer's frame is checked
equal to tickora's first; each line gives the median ratio of interleaved rounds with its
spread (target: at least 10x faster than the fastest peer); and against lxml merely parsing
the page (lxml.html.fromstring; target: at least as fast).
"""

import sys
from pathlib import Path

import pandas as pd
from bs4 import BeautifulSoup
from lxml import html as lxml_html

from benchutil import compare

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "portal"))
import make_listings  # noqa: E402

ROWS = 600
ROUNDS = 15


def soup_frame(text: str, parser: str = "html.parser") -> pd.DataFrame:
    """The listings table read with BeautifulSoup, as a raw frame."""
    soup = BeautifulSoup(text, parser)
    table = soup.find("table", class_="tbl")
    headers = [th.get_text(strip=True) for th in table.find("thead").find_all("th")]
    rows = [[c.get_text(strip=True) for c in tr.find_all(["td", "th"])] for tr in table.find("tbody").find_all("tr")]
    return pd.DataFrame([r + [None] * (len(headers) - len(r)) for r in rows], columns=headers)


def cell_text(element) -> str:
    """An element's text as BeautifulSoup's get_text(strip=True) gives it."""
    return "".join(piece.strip() for piece in element.itertext())


def lxml_frame(text: str) -> pd.DataFrame:
    """The listings table read with lxml, as a raw frame."""
    table = next(t for t in lxml_html.fromstring(text).iter("table") if "tbl" in t.get("class", "").split())
    headers = [cell_text(th) for th in table.find("thead").iter("th")]
    rows = [[cell_text(c) for c in tr if c.tag in ("td", "th")] for tr in table.find("tbody").iter("tr")]
    return pd.DataFrame([r + [None] * (len(headers) - len(r)) for r in rows], columns=headers)


PEERS = [("lxml", lxml_frame), ("bs4+lxml", lambda text: soup_frame(text, "lxml")),
         ("bs4+html.parser", soup_frame)]


def main():
    import tickora.core.cache as cache
    from tickora.endpoints import cleanroster, flaggedroster

    cases = [
        ("compliant", cleanroster, cleanroster.get_cleanroster, cleanroster._clean_cleanroster_data,
         cache.set_cached_cleanroster, False),
        ("non-compliant", flaggedroster, flaggedroster.get_flaggedroster, flaggedroster._clean_flaggedroster_data,
         cache.set_cached_flaggedroster, True),
    ]
    print(f"listings page of {ROWS} rows read into the cleaned frame")
    for label, mod, fetcher, cleaner, store, flagged in cases:
        text = make_listings.listings_page(make_listings.random_rows(ROWS, flagged, seed=7), flagged)
        mod.fetch_html = lambda url, **kw: text

        def ours():
            cache._LISTINGS.clear()
            return fetcher()

        for peer, read in PEERS:
            def theirs(read=read):
                cache._LISTINGS.clear()
                df = mod.beautify_dataframe(cleaner(read(text)).set_index("SYMBOL"))
                store(df)
                return df

            pd.testing.assert_frame_equal(ours(), theirs(), check_exact=True)  # same frame
            compare(f"  {label:14s}", ours, theirs, rounds=ROUNDS, peer=peer, target=10)
        compare(f"  {label:14s}", ours, lambda: lxml_html.fromstring(text), rounds=ROUNDS, peer="lxml parse only",
                target=1)


if __name__ == "__main__":
    main()
