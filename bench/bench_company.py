"""Cache-hit company endpoints against BeautifulSoup ("html.parser") reading the same page.

The fixture company page (tests/portal/company_ogdc.html) is served from a loopback server
through the fetch layer's origin map; every timed call after the first is a cache hit.
The peer is the documented reading of the same page: BeautifulSoup's tree searched with CSS
selectors, the same frame built with pandas and tidied the same way (the module's get_html
rebound, so the fetch and its cache are the same as ours). The answers of both sides are
checked equal before timing. Rounds interleave the two sides; printed: the median time of
each side, the median ratio and its spread (lowest to highest round), against the target of
at least 5x. A third column gives BeautifulSoup's parse of the page alone, for scale.

Then the readers' growth: pages of N and 10N units (N = 300) that nest stats items, blocks,
panels, metric sections and tables inside one another, in runs as deep as the document
reader's nesting bounds let it read (deeper pages are refused at once), read by get_quote and
get_snapshot through the document reader; the time at 10N over the time at N should stay
near 10.
"""

from pathlib import Path

import pandas as pd
from bs4 import BeautifulSoup

import tickora.core.fetch as fetch
import tickora.endpoints.company as co
import tickora.endpoints.snapshot as sn
from tickora.endpoints.constants import PSX_BASE_URL
from benchutil import compare, per_call, serve

PAGE = (Path(__file__).resolve().parents[1] / "tests" / "portal" / "company_ogdc.html").read_bytes()
ROUNDS, CALLS = 15, 20


def documented(fn):
    """fn run with get_html rebound: the page parsed by BeautifulSoup and searched by selectors."""
    def run():
        saved = co.get_html, sn.get_html
        co.get_html = sn.get_html = lambda url: fetch.get_html(url)
        try:
            return fn()
        finally:
            co.get_html, sn.get_html = saved
    return run


def check_same(a, b):
    if isinstance(a, dict) and any(isinstance(v, pd.DataFrame) for v in a.values()):
        assert list(a) == list(b)
        for k in a:
            check_same(a[k], b[k])
    elif isinstance(a, pd.DataFrame):
        pd.testing.assert_frame_equal(a, b)
    else:
        assert a == b and a is not None


def check_and_compare(name, ours):
    theirs = documented(ours)
    check_same(ours(), theirs())
    text = PAGE.decode("utf-8")
    compare(f"{name:34s}", ours, theirs, rounds=ROUNDS, number=CALLS, peer="BeautifulSoup", target=5,
            also={"parse alone": lambda: BeautifulSoup(text, "html.parser")})


def item(label, value_open):
    return f'<div class="stats_item"><div class="stats_label">{label}</div><div class="stats_value">{value_open}'


NESTS = {
    "stats blocks": lambda n: '<div class="tabs__panel" data-name="REG">'
    + ('<div class="stats">' + item("Open", "1") + "</div></div>") * n + "</div>" * (n + 1),
    "panels": lambda n: ('<div class="tabs__panel" data-name="REG"><div class="stats">' + item("Open", "1")
                         + "</div></div></div>") * n + "</div>" * n,
    "item values": lambda n: '<div class="tabs__panel" data-name="REG"><div class="stats">'
    + item("Bid Price", "1") * n + "</div></div>" * n + "</div></div>",
    "metric sections": lambda n: ('<div class="market-data"><div class="metric"><span class="label">A</span>'
                                  '<span class="value">1</span></div>') * n + "</div>" * n,
    "tables": lambda n: "<table><tr><td>Ask Price</td><td>1</td></tr><tr><td>" * n + "</td></tr></table>" * n,
}


def growth(n=300):
    saved = fetch.fetch_html
    try:
        for name, make in NESTS.items():
            times = []
            depth = 4 if name == "tables" else 20  # within the reader's nesting bounds
            for size in (n, 10 * n):
                text = make(depth) * (size // depth)
                fetch.fetch_html = lambda url, timeout, ttl, text=text: text
                read = lambda: (co.get_quote("OGDC"), sn.get_snapshot("OGDC"))  # noqa: E731
                read()
                times.append(min(per_call(read, CALLS) for _ in range(3)))
            print(f"nested {name:16s} N={n}: {times[0] * 1e3:6.2f} ms, 10N: {times[1] * 1e3:7.2f} ms, "
                  f"ratio {times[1] / times[0]:4.1f} (linear: near 10)")
    finally:
        fetch.fetch_html = saved


def main():
    with serve(lambda path: PAGE if path.startswith("/company/") else None, [PSX_BASE_URL]):
        check_and_compare("get_quote('OGDC')", lambda: co.get_quote("OGDC"))
        check_and_compare("get_quote('OGDC', 'json')", lambda: co.get_quote("OGDC", "json"))
        check_and_compare("get_quote_batch(['OGDC', 'PPL'])", lambda: co.get_quote_batch(["OGDC", "PPL"]))
        check_and_compare("get_snapshot('OGDC')", lambda: sn.get_snapshot("OGDC"))
        check_and_compare("get_snapshot('OGDC', 'dataframe')", lambda: sn.get_snapshot("OGDC", "dataframe"))
    growth()


if __name__ == "__main__":
    main()
