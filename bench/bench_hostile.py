"""Hostile page shapes through the page readers at two sizes, timed side by side.

For each shape the page is built with N and 10 N repetitions; a reader that stays
linear in the page's size shows a ratio near 10 (a quadratic one near 100). The
first part feeds the C++ table readers bare shapes; the second puts each shape
into the portal page an endpoint reads and calls the endpoint as a user would
(page served from memory), printing the time and the peak memory over the page's
size (a fresh interpreter per call, so the figures do not mix).

The third part reads a 10 MB page through every public page reader, once as a
page of small elements ('<a>x</a>' repeated) and once as the page's own first
row repeated, printing the time and the peak memory over the page's size.

    python bench/bench_hostile.py            # all three parts
    python bench/bench_hostile.py endpoints  # the endpoints only
    python bench/bench_hostile.py 10mb       # the 10 MB pages only
"""

import datetime
import json
import subprocess
import sys
import time
import warnings
from pathlib import Path

PORTAL = Path(__file__).resolve().parent.parent / "tests" / "portal"

warnings.simplefilter("ignore")

SHAPES = {
    "nested tables": lambda n: "<table><tr><td>x" * n,
    "open elements": lambda n: "<table><tr><td>" + "<span>" * n + "</b>" * n,
    "attributes": lambda n: "<table><tr><td " + " ".join(f"a{i}=1" for i in range(n)) + ">x</td></tr></table>",
    "huge spans": lambda n: "<table><tr><th>SYMBOL</th><th colspan=2147483647>X</th></tr>"
                            + "<tr><td>ABC</td><td colspan=99999999>1</td></tr>" * n + "</table>",
}


def month(page):
    import tickora.endpoints.historical as hist
    hist.fetch_post = lambda url, **kw: page
    return hist._download_data("OGDC", datetime.date(2025, 1, 1))


def table_readers():
    from tickora.core import parsers
    return {
        "quote table": parsers.parse_quotewall_html,
        "constituents": parsers.parse_basketmembers_html,
        "history rows": month,
    }


def best(fn, page, repeat=3):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        fn(page)
        times.append(time.perf_counter() - t)
    return min(times)


def bare_shapes(n=2000):
    print(f"{'shape':15} {'reader':24} {'N':>6} {'time N':>9} {'time 10N':>9} {'ratio':>6}")
    for shape, make in SHAPES.items():
        small, large = make(n), make(10 * n)
        for name, fn in table_readers().items():
            a, b = best(fn, small), best(fn, large)
            print(f"{shape:15} {name:24} {n:>6} {a * 1e3:>7.2f}ms {b * 1e3:>7.2f}ms {b / a:>6.1f}")


# ------------------------------------------------------------------ endpoints

ROWS = '<tr><td>Annual<td>2025-06-30<td>2025-09-25<td><a href="/d.pdf">PDF</a>'
PAD = '<div class="note"><span>Market notice</span> <a href="/notice">read more</a></div>\n'


def into(page, after, text):
    i = page.index(after) + len(after)
    return page[:i] + text + page[i:]


def padded(page, size, stray=""):
    body = page.index("</body>")
    pad = PAD * max(0, (size - len(page)) // len(PAD))
    return page[:body] + stray + pad + page[body:]


def fixture(name):
    return (PORTAL / name).read_text(encoding="utf-8")


# page, where a shape goes, and the calls that read that page
PAGES = {
    "home": ("home.html", 'data-name="KSE100">',
             ["gaugeprofile.get_gaugeprofile()", "gaugeprofile.get_all_gaugeboard_detailed()",
              "gaugeboard.get_homepage_gaugeboard()"]),
    "overview": ("indices_overview.html", "<tbody>",
                 ["gaugeboard.get_gaugeboard()", "indices.get_all_indices()"]),
    "sectors": ("sector_summary.html", "<table", ["sectors.get_sector_summary()",
                                                  "sectors.get_sector_constituents('0801')"]),
    "board": ("order_book.html", '<tbody class="tbl__body">', ["bookdepth.get_symbols()"]),
}

# shape -> (unit count at N, page builder(page name, n))
ENDPOINT_SHAPES = {
    "rows without end tags": (4000, lambda p, n: into(fixture(PAGES[p][0]), PAGES[p][1], ROWS * n)),
    "nested tables": (300, lambda p, n: into(fixture(PAGES[p][0]), PAGES[p][1], "<table><tr><td>x" * n)),
    "attributes": (5000, lambda p, n: fixture(PAGES[p][0]).replace(
        "<table", "<table " + " ".join(f"data-a{i}=1" for i in range(n)), 1)),
    "large page": (1 << 20, lambda p, n: padded(fixture(PAGES[p][0]), n)),
    "large page, stray markup": (1 << 20, lambda p, n: padded(fixture(PAGES[p][0]), n, "<?x>")),
}

CHILD = r"""
import json, resource, sys, time, warnings
warnings.simplefilter("ignore")
import pandas as pd
import tickora.core.utils as utils
from bs4 import BeautifulSoup
from tickora.core import tickerscan
from tickora.endpoints import bookdepth, gaugeboard, gaugeprofile, indices, sectors
page, call = sys.stdin.read(), sys.argv[1]
for mod in (utils, gaugeboard, gaugeprofile, indices, sectors, bookdepth):
    mod.fetch_html = lambda url, **kw: page
import tickora.core.fetchers as fetchers
fetchers.fetch_html = lambda url, **kw: page
if call.startswith("indices."):
    indices.get_index = lambda code, format="dataframe": None
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
t = time.perf_counter()
out = eval(call)
took = time.perf_counter() - t
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(json.dumps([took, (peak - before) * 1024, type(out).__name__]))
"""

SYMBOLS = 'parse_symbols_from_table(BeautifulSoup("<table>" + "<tr><td>AB" * n, "html.parser"))'


def ratio(a, b):
    # Below a few milliseconds the time is the call's own overhead, not the page's.
    return f"{b / a:.1f}" if a >= 0.005 else "-"


def run(call, page, timeout=120):
    try:
        r = subprocess.run([sys.executable, "-c", CHILD, call], input=page, capture_output=True, text=True,
                           timeout=timeout)
        return json.loads(r.stdout.strip().splitlines()[-1])
    except subprocess.TimeoutExpired:
        return [float(timeout), 0, "timeout"]
    except (IndexError, ValueError):
        return [float("nan"), 0, r.stderr.strip().splitlines()[-1][:40]]


def endpoints():
    print(f"{'shape':26} {'call':42} {'N':>8} {'time N':>8} {'time 10N':>8} {'ratio':>6} "
          f"{'mem/size 10N':>12} answer")
    for shape, (n, make) in ENDPOINT_SHAPES.items():
        for p, (_, _, calls) in PAGES.items():
            small, large = make(p, n), make(p, 10 * n)
            for call in calls:
                a, b = run(call, small), run(call, large)
                print(f"{shape:26} {call:42} {n:>8} {a[0]:>7.3f}s {b[0]:>7.3f}s {ratio(a[0], b[0]):>6} "
                      f"{b[1] / len(large.encode()):>12.1f} {b[2]}", flush=True)
    n = 2000
    call = SYMBOLS.replace("n,", f"{n},").replace("parse_", "tickerscan.parse_")
    a, b = run(call, ""), run(call.replace(f"{n},", f"{10 * n},"), "")
    print(f"{'rows without end tags':26} {'parse_symbols_from_table(soup)':42} {n:>8} {a[0]:>7.3f}s "
          f"{b[0]:>7.3f}s {ratio(a[0], b[0]):>6} {'':>12} {b[2]}")


# ------------------------------------------------------------ 10 MB pages

TEN_MB = 10 << 20

# page, call: every public reader of a portal page
READERS = [
    ("market_watch.html", "quotewall.get_quotewall()"),
    ("performers.html", "performers.get_top_gainers()"),
    ("performers.html", "performers.get_top_losers()"),
    ("performers.html", "performers.get_most_active()"),
    ("sector_summary.html", "sectors.get_sector_summary()"),
    ("sector_summary.html", "sectors.get_sector_constituents('0801')"),
    ("order_book.html", "bookdepth.get_symbols()"),
    ("order_book.html", "bookdepth.get_orderbook()"),
    ("indices_overview.html", "gaugeboard.get_gaugeboard()"),
    ("home.html", "gaugeboard.get_homepage_gaugeboard()"),
    ("home.html", "gaugeprofile.get_gaugeprofile('KSE100')"),
    ("home.html", "gaugeprofile.get_all_gaugeboard_detailed()"),
    ("indices_overview.html", "indices.get_all_indices()"),
    ("index_kse100.html", "basketmembers.get_basketmembers('KSE100')"),
    ("indices_overview.html", "utils.get_psx_gaugeboard_codes()"),
    ("company_ogdc.html", "company.get_quote('OGDC')"),
    ("company_ogdc.html", "snapshot.get_snapshot('OGDC')"),
    ("company_ogdc.html", "firmratios.get_firmratios('OGDC')"),
    ("company_ogdc.html", "announcements.get_announcements('OGDC')"),
    ("company_reports_ogdc.html", "reports.get_reports('OGDC')"),
    ("dividend_ogdc.html", "dividends.get_dividend_info('OGDC')"),
    ("dividend_ogdc.html", "dividends.get_dividend_history('OGDC')"),
    ("listings_compliant.html", "cleanroster.get_cleanroster()"),
    ("listings_noncompliant.html", "flaggedroster.get_flaggedroster()"),
    ("history_2025_01.html", "historical._download_data('OGDC', datetime.date(2025, 1, 1))"),
]

# Every module's fetch replaced by the page (the company pages' own fetch stays,
# so their fast path is the one measured).
CHILD_ALL = r"""
import datetime, importlib, json, pkgutil, resource, sys, time, warnings
warnings.simplefilter("ignore")
import pandas as pd
page, call = sys.stdin.read(), sys.argv[1]
import tickora.core.fetch, tickora.core.fetchers, tickora.core.utils
import tickora.endpoints
mods = [tickora.core.fetch, tickora.core.fetchers, tickora.core.utils]
mods += [importlib.import_module("tickora.endpoints." + m.name) for m in pkgutil.iter_modules(tickora.endpoints.__path__)]
names = {"datetime": datetime}
for mod in mods:
    names[mod.__name__.rsplit(".", 1)[-1]] = mod
    for fetch in ("fetch_html", "fetch_post"):
        if hasattr(mod, fetch):
            setattr(mod, fetch, lambda url, **kw: page)
names["indices"].get_index = lambda code, format="dataframe": None
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
t = time.perf_counter()
out = eval(call, names)
took = time.perf_counter() - t
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(json.dumps([took, (peak - before) * 1024, "None" if out is None else f"{type(out).__name__} {len(out)}"]))
"""


def small_elements(page):
    i = page.rindex("</body>")
    return page[:i] + "<a>x</a>" * ((TEN_MB - len(page)) // 8) + page[i:]


def own_rows(page):
    i = page.index("<td")
    s, e = page.rindex("<tr", 0, i), page.index("</tr>", i) + 5
    return page[:e] + page[s:e] * ((TEN_MB - len(page)) // (e - s)) + page[e:]


def ten_megabytes():
    print(f"{'call':62} {'small elements':>17} {'':>6} {'own rows':>17}  answer (own rows)")
    print(f"{'':62} {'time':>8} {'mem/size':>8} {'':>6} {'time':>8} {'mem/size':>8}")
    for name, call in READERS:
        cells = []
        for make in (small_elements, own_rows):
            page = make(fixture(name))
            try:
                r = subprocess.run([sys.executable, "-c", CHILD_ALL, call], input=page, capture_output=True,
                                   text=True, timeout=120)
                took, grown, answer = json.loads(r.stdout.strip().splitlines()[-1])
            except subprocess.TimeoutExpired:
                took, grown, answer = 120.0, 0, "timeout"
            except (IndexError, ValueError):
                took, grown, answer = float("nan"), 0, "failed"
            cells.append(f"{took:>7.2f}s {grown / len(page.encode()):>7.1f}x")
        print(f"{call:62} {cells[0]:>17} {'':>6} {cells[1]:>17}  {answer}", flush=True)


if __name__ == "__main__":
    part = sys.argv[1:]
    if not part:
        bare_shapes()
    if part in ([], ["endpoints"]):
        endpoints()
    if part in ([], ["10mb"]):
        ten_megabytes()
