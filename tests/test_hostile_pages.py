"""Hostile portal pages through the readers that follow BeautifulSoup's tree: each answers
in time and memory proportional to the page, or gives its own failure answer.

Every case runs in a fresh interpreter with an address-space limit and a timeout that a
quadratic reading of the page would pass many times over; nothing here is timed.
"""

import pytest

GUARDED = """
import os, resource
if "asan" not in os.environ.get("LD_PRELOAD", ""):  # AddressSanitizer reserves far more
    resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))
import warnings
warnings.simplefilter("ignore")
from pathlib import Path
from bs4 import BeautifulSoup
import tickora.core.fetchers as fetchers
from tickora.core import tickerscan
from tickora.endpoints import bookdepth, gaugeboard, gaugeprofile, indices, sectors

def into(name, after, text):
    page = Path("portal", name).read_text(encoding="utf-8")
    i = page.index(after) + len(after)
    return page[:i] + text + page[i:]

def padded(name, size, stray=""):
    page = Path("portal", name).read_text(encoding="utf-8")
    pad = '<div class="note"><span>Market notice</span> <a href="/notice">more</a></div>\\n'
    i = page.index("</body>")
    return page[:i] + stray + pad * (size // len(pad)) + page[i:]

PAGE = {page}
for mod in (fetchers, bookdepth, gaugeboard, gaugeprofile, indices, sectors):
    mod.fetch_html = lambda url, **kw: PAGE
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
answer = {call}
grown = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024
print(repr(answer))
print(grown, len(PAGE))
"""

ROWS = "'<tr><td>Annual<td>2025-06-30<td>2025-09-25<td><a href=\"/d.pdf\">PDF</a>'"
PANEL = "into('home.html', 'data-name=\"KSE100\">', {})"
OVERVIEW = "into('indices_overview.html', '<tbody>', {})"
SECTORS = "into('sector_summary.html', '<table', {})"
BOARD = "into('order_book.html', '<tbody class=\"tbl__body\">', {})"
ATTRIBUTES = ("Path('portal/indices_overview.html').read_text().replace("
              "'<table class=\"tbl\"', '<table class=\"tbl\" ' + ' '.join(map('data-a%d=1'.__mod__, range(50000))), 1)")
TEN_MB = 10 << 20
ROWS_OF = "gaugeboard.get_gaugeboard().index.tolist()"
LIVE = "['KSE100', 'KSE30', 'KMI30', 'ALLSHR']"


@pytest.mark.parametrize("page, call, answer", [
    # nested tables in an index panel: the page nests past what either reading takes
    (PANEL.format("'<table><tr><td>x' * 3000"), "gaugeprofile.get_all_gaugeboard_detailed()", "None"),
    (PANEL.format("'<table><tr><td>x' * 300"), "gaugeprofile.get_gaugeprofile('KMI30')", "None"),
    # rows without end tags nest inside each other as BeautifulSoup reads them
    (PANEL.format(ROWS + " * 40000"), "gaugeboard.get_homepage_gaugeboard()", "None"),
    (OVERVIEW.format(ROWS + " * 40000"), "gaugeboard.get_gaugeboard()", "None"),
    (SECTORS.format(ROWS + " * 40000"), "sectors.get_sector_constituents('0801')", "None"),
    (BOARD.format(ROWS + " * 40000"), "len(bookdepth.get_symbols())", "0"),
    ("''", "tickerscan.parse_symbols_from_table(BeautifulSoup('<table>' + '<tr><td>AB' * 40000, 'html.parser'))",
     "[]"),
    # 50,000 attributes on the overview's table: the codes are still read, the overview is not
    (ATTRIBUTES, "sorted(indices.get_all_indices())", repr(sorted(eval(LIVE)))),
    (ATTRIBUTES, "gaugeboard.get_gaugeboard()", "None"),
    # a 10 MB page: read by the document reader when it is sure of it, else not at all
    (f"padded('indices_overview.html', {TEN_MB})", ROWS_OF, LIVE),
    (f"padded('home.html', {TEN_MB})", "len(gaugeprofile.get_all_gaugeboard_detailed())", "95"),
    (f"padded('home.html', {TEN_MB}, '<?x>')", "gaugeprofile.get_all_gaugeboard_detailed()", "None"),
    (f"padded('sector_summary.html', {TEN_MB})", "sectors.get_sector_constituents('0801')", "None"),
    (f"padded('order_book.html', {TEN_MB})", "len(bookdepth.get_symbols())", "0"),
], ids=["panel-3000-deep", "panel-300-deep", "cards-rows", "overview-rows", "sector-rows", "board-rows",
        "symbols-table-rows", "attributes-codes", "attributes-overview", "10mb-overview", "10mb-panels",
        "10mb-stray-markup", "10mb-sectors", "10mb-board"])
def test_hostile_page_is_read_in_linear_time_and_memory(python, page, call, answer):
    r = python(GUARDED.format(page=page, call=call), timeout=120)
    assert r.returncode == 0, r.stderr[-2000:]
    out, sizes = r.stdout.strip().splitlines()[-2:]
    assert out == answer
    grown, size = map(int, sizes.split())
    if size >= TEN_MB and "gaugeboard.get_gaugeboard" not in call:
        # The memory the call took, against the page's size (the overview's live codes are
        # read by libxml2, whose tree of a page of small elements is larger).
        assert grown < 20 * size
