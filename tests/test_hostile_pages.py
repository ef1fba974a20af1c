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
    # rows without end tags: rows, as a browser reads them (BeautifulSoup nests each in the one before)
    (PANEL.format(ROWS + " * 40000"), "gaugeboard.get_homepage_gaugeboard().shape", "(4, 7)"),
    (OVERVIEW.format(ROWS + " * 40000"), ROWS_OF, LIVE),
    (SECTORS.format(ROWS + " * 40000"), "sectors.get_sector_constituents('0801').shape", "(1, 9)"),
    (BOARD.format(ROWS + " * 40000"), "len(bookdepth.get_symbols())", "40007"),
    ("''", "len(tickerscan.parse_symbols_from_table(BeautifulSoup('<table>' + '<tr><td>AB' * 40000, "
           "'html.parser')))", "39999"),
    # the codes are read within the document reader's bound (256 elements open inside each
    # other); past it, however deep the page goes, none are (and nothing recurses deeper)
    ("into('indices_overview.html', '</h1>', '<i>' * 200)", "sorted(indices.get_psx_gaugeboard_codes())",
     repr(sorted(eval(LIVE)))),
    ("into('indices_overview.html', '</h1>', '<i>' * 100000)", "sorted(indices.get_psx_gaugeboard_codes())",
     "[]"),
    # 50,000 attributes on the overview's table: past the readers' bound, no codes and no overview
    (ATTRIBUTES, "sorted(indices.get_all_indices())", "[]"),
    (ATTRIBUTES, "gaugeboard.get_gaugeboard()", "None"),
    # a 10 MB page, stray markup and all: read by the document reader
    (f"padded('indices_overview.html', {TEN_MB})", ROWS_OF, LIVE),
    (f"padded('home.html', {TEN_MB})", "len(gaugeprofile.get_all_gaugeboard_detailed())", "95"),
    (f"padded('home.html', {TEN_MB}, '<?x>')", "len(gaugeprofile.get_all_gaugeboard_detailed())", "95"),
    (f"padded('sector_summary.html', {TEN_MB})", "sectors.get_sector_constituents('0801').shape", "(3, 10)"),
    (f"padded('order_book.html', {TEN_MB})", "len(bookdepth.get_symbols())", "7"),
], ids=["panel-3000-deep", "panel-300-deep", "cards-rows", "overview-rows", "sector-rows", "board-rows",
        "symbols-table-rows", "codes-200-deep", "codes-100000-deep", "attributes-codes", "attributes-overview", "10mb-overview", "10mb-panels",
        "10mb-stray-markup", "10mb-sectors", "10mb-board"])
def test_hostile_page_is_read_in_linear_time_and_memory(python, page, call, answer):
    r = python(GUARDED.format(page=page, call=call), timeout=120)
    assert r.returncode == 0, r.stderr[-2000:]
    out, sizes = r.stdout.strip().splitlines()[-2:]
    assert out == answer
    grown, size = map(int, sizes.split())
    if size >= TEN_MB and "gaugeboard.get_gaugeboard" not in call:
        # The memory the call took, against the page's size (the overview's live codes are
        # read from the document reader's tree, which a page of small elements makes larger).
        assert grown < 20 * size


# --------------------------------------------------------------- 10 MB pages, memory

MEMORY = """
import mmap, os, resource, warnings
warnings.simplefilter("ignore")
import datetime
from pathlib import Path
import tickora.core.fetch as fetch, tickora.core.fetchers as fetchers, tickora.core.utils as utils
from tickora.endpoints import (announcements, basketmembers, bookdepth, cleanroster, company, dividends, firmratios,
                               flaggedroster, gaugeboard, gaugeprofile, historical, indices, performers, reports,
                               sectors, snapshot)

TEN_MB = 10 << 20
GUARD = "asan" not in os.environ.get("LD_PRELOAD", "")  # AddressSanitizer reserves far more

def small(text):
    # '<a>x</a>' repeated: two nodes every eight bytes, the densest ordinary markup
    i = text.rindex("</body>")
    return text[:i] + "<a>x</a>" * ((TEN_MB - len(text)) // 8) + text[i:]

def rows(text):
    # the page's first row of cells repeated
    i = text.index("<td")
    s, e = text.rindex("<tr", 0, i), text.index("</tr>", i) + 5
    return text[:e] + text[s:e] * ((TEN_MB - len(text)) // (e - s)) + text[e:]

SOFT, HARD = resource.getrlimit(resource.RLIMIT_AS)

def address_space():
    # The address space in use: the lowest limit under which one more page can still be mapped.
    lo, hi = 0, 1 << 44
    while hi - lo > 1 << 20:
        mid = (lo + hi) // 2
        resource.setrlimit(resource.RLIMIT_AS, (mid, HARD))
        try:
            mmap.mmap(-1, 4096).close()
            hi = mid
        except (OSError, MemoryError):
            lo = mid
        finally:
            resource.setrlimit(resource.RLIMIT_AS, (SOFT, HARD))
    return hi

PAGE = ""
for mod in (fetch, fetchers, utils, basketmembers, bookdepth, cleanroster, flaggedroster, gaugeboard, gaugeprofile,
            indices, performers, sectors):
    mod.fetch_html = lambda url, **kw: PAGE
historical.fetch_post = lambda url, **kw: PAGE
indices.get_index = lambda code, format="dataframe": None
text = Path("portal", {name!r}).read_text(encoding="utf-8")
for shape in (small, rows):
    PAGE = shape(text)
    for call in {calls!r}:
        if GUARD:
            resource.setrlimit(resource.RLIMIT_AS, (address_space() + 20 * len(PAGE), HARD))
        answer = eval(call)
        resource.setrlimit(resource.RLIMIT_AS, (SOFT, HARD))
        print(shape.__name__, call, None if answer is None else len(answer))
        del answer
"""

HISTORY = "historical._download_data('OGDC', datetime.date(2025, 1, 1))"


@pytest.mark.parametrize("name, answers", [
    ("performers.html", {"performers.get_top_gainers()": (3, 3), "performers.get_top_losers()": (2, 2),
                         "performers.get_most_active()": (5, 37439)}),
    ("sector_summary.html", {"sectors.get_sector_summary()": (23, 91808),
                             "sectors.get_sector_constituents('0801')": (3, 3)}),
    ("order_book.html", {"bookdepth.get_orderbook()": (7, 47659), "bookdepth.get_symbols()": (7, 47659)}),
    ("indices_overview.html", {"gaugeboard.get_gaugeboard()": (4, 32563), "indices.get_all_indices()": (4, 4),
                               "utils.get_psx_gaugeboard_codes()": (4, 4)}),
    ("home.html", {"gaugeboard.get_homepage_gaugeboard()": (4, 4), "gaugeprofile.get_gaugeprofile('KSE100')": (19, 19),
                   "gaugeprofile.get_all_gaugeboard_detailed()": (95, 95)}),
    ("index_kse100.html", {"basketmembers.get_basketmembers('KSE100')": (3, 30480)}),
    ("listings_compliant.html", {"cleanroster.get_cleanroster()": (35, 35)}),
    ("listings_noncompliant.html", {"flaggedroster.get_flaggedroster()": (17, 17)}),
    ("history_2025_01.html", {HISTORY: (23, 62042)}),
    ("company_ogdc.html", {"company.get_quote('OGDC')": (1, 1), "snapshot.get_snapshot('OGDC')": (2, 2)}),
    ("company_profile_ogdc.html", {"firmratios.get_firmratios('OGDC')": (16, 169036),
                                   "announcements.get_announcements('OGDC')": (4, 4)}),
    ("company_reports_ogdc.html", {"reports.get_reports('OGDC')": (5, 62411)}),
    ("dividend_ogdc.html", {"dividends.get_dividend_info('OGDC')": (1, 1),
                            "dividends.get_dividend_history('OGDC')": (4, 120508)}),
], ids=lambda v: v if isinstance(v, str) else "")
def test_ten_megabyte_page_is_read_within_twenty_times_its_size(python, name, answers):
    # Each call on a 10 MB page of small elements and on one of the page's own rows
    # repeated, under an address-space limit of twenty times the page beyond what the
    # interpreter holds at the call: a reader over the limit answers None or nothing.
    r = python(MEMORY.format(name=name, calls=list(answers)), timeout=300)
    assert r.returncode == 0, r.stderr[-2000:]
    got = r.stdout.strip().splitlines()[-2 * len(answers):]
    want = [f"{shape} {call} {sizes[k]}" for k, shape in enumerate(("small", "rows")) for call, sizes in answers.items()]
    assert got == want
