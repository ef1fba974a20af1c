"""The text parsers of tickora.core.parse against the same rules written in plain Python;
then the helpers that take a caller's parsed document on nested, wide and large trees.

Each function is timed on a mix of texts as the portal's pages show them; both sides run
side by side in one process, interleaved. Prints the time per call and the ratio
(target: tickora at least 2x faster for each of the four).

clean_text does no more than one str.strip and two comparisons, so its time is bounded
below by one call of a builtin that may return a new string: the benchmark prints the
time of calling str.strip itself on the same texts beside it.

Caller trees: extract_stats_items, extract_table_data and parse_symbols_from_table on a
BeautifulSoup tree of N and of 10N units of one shape (trees built before timing), in
interleaved rounds: the time at each size and the ratio 10N / N with its spread (about 10
when the helper is linear in the tree). Where the documented reading through
BeautifulSoup's own selections is tractable, its time at N is printed beside it.
"""

import os

# numpy's BLAS threads start with the import and spin for a while; they only add noise
# to single-threaded timings like these.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import gc
import re
import statistics
import sys
import time

from bs4 import BeautifulSoup

from tickora.core import parse, tickerscan

RANGE = r"([-+]?\d+(?:,\d+)*(?:\.\d+)?)\s*-\s*([-+]?\d+(?:,\d+)*(?:\.\d+)?)"


# ------------------------------------------------ the same rules in plain Python

def clean_text(text):
    if not text:
        return None
    text = text.strip()
    if not text or text == "-":
        return None
    return text


def parse_number(value):
    if not value:
        return None
    text = clean_text(value)
    if text is None:
        return None
    try:
        return float(text.replace(",", ""))
    except ValueError:
        return None


def parse_percentage(value):
    if not value:
        return None
    text = clean_text(value)
    if text is None or "%" not in text:
        return None
    try:
        return float(text.replace("%", "").replace(",", ""))
    except ValueError:
        return None


def parse_range(value):
    if not value:
        return None
    text = clean_text(value)
    if text is None:
        return None
    m = re.search(RANGE, text)
    if not m:
        return None
    try:
        return float(m.group(1).replace(",", "")), float(m.group(2).replace(",", ""))
    except ValueError:
        return None


CASES = {
    "clean_text": (clean_text, [" OGDC ", "1,234.56", " - ", "Cement\n", "N/A", ""]),
    "parse_number": (parse_number, ["1,234.56", " -12.5 ", "-", "N/A", "1,234,567", "0.75"]),
    "parse_percentage": (parse_percentage, ["1.15%", "-0.50 %", "1.15", "-", "+12.34%", "N/A"]),
    "parse_range": (parse_range, ["82 - 114", "1,234.5-2,345.75", "Range: 10 - 20", "1.25", "-", "N/A"]),
}


def per_call(fn, texts, number=20000):
    t0 = time.perf_counter()
    for _ in range(number // len(texts)):
        for t in texts:
            fn(t)
    return (time.perf_counter() - t0) / (number // len(texts) * len(texts))


def main():
    for name, (plain, texts) in CASES.items():
        ours_fn = getattr(parse, name)
        assert [ours_fn(t) for t in texts] == [plain(t) for t in texts], name
        ours, theirs, floor = [], [], []
        for _ in range(15):  # interleaved rounds, so both sides see the same machine load
            ours.append(per_call(ours_fn, texts))
            theirs.append(per_call(plain, texts))
            if name == "clean_text":
                floor.append(per_call(str.strip, texts))
        t_ours, t_theirs = min(ours), min(theirs)
        print(f"{name:17s} tickora {t_ours * 1e9:6.0f} ns, plain Python {t_theirs * 1e9:6.0f} ns, "
              f"ratio {t_theirs / t_ours:.2f}x (target >= 2x)")
        if floor:
            print(f"{'':17s} (str.strip alone on the same texts: {min(floor) * 1e9:.0f} ns)")


# ------------------------------------------------ caller trees

def documented_stats(soup):
    """extract_stats_items as documented, through BeautifulSoup's own selections."""
    out = {}
    panel = soup.select_one('.tabs__panel[data-name="REG"]')
    for item in panel.select(".stats_item") if panel is not None else []:
        label_el, value_el = item.select_one(".stats_label"), item.select_one(".stats_value")
        if label_el is None or value_el is None:
            continue
        label, value = parse.clean_text(label_el.get_text()), parse.clean_text(value_el.get_text())
        if label and value and (typed := parse._clean_value_by_type(label, value)) is not None:
            out[label] = typed
    return out


def documented_symbols(soup):
    """parse_symbols_from_table as documented: every row's first td through find."""
    table = soup.find("table")
    out = []
    for row in table.find_all("tr")[1:]:
        td = row.find("td")
        if td is not None and (res := tickerscan.parse_symbol_from_td(td))["symbol"]:
            out.append(res)
    return out


PANEL = '<div class="tabs__panel" data-name="REG">{}</div>'
ITEM = '<div class="stats_item"><div class="stats_label">L{0}</div><div class="stats_value">{0}</div>'
ROW = '<tr><td data-search="OGDC"><a href="/company/OGDC">OGDC</a></td><td>Oil &amp; Gas</td><td>1,234.5</td></tr>\n'


def sized(unit, size):
    return unit * (size // len(unit))


# shape -> (N, tree builder(n), call, documented reading or None)
TREES = {
    "items left open": (4000, lambda n: PANEL.format("".join(ITEM.format(i) for i in range(n))),
                        parse.extract_stats_items, None),
    "items, labels below": (25, lambda n: PANEL.format('<div class="stats_item">' * n + ITEM.format(1) + "</div>"
                                                       + "</div>" * n), parse.extract_stats_items, documented_stats),
    "panel of items": (1 << 20, lambda n: PANEL.format(sized(ITEM.format(7) + "</div>", n)),
                       parse.extract_stats_items, documented_stats),
    "header cells left open": (4000, lambda n: "<table><tr>" + "<th>a" * n + "<tr><td>1</table>",
                               parse.extract_table_data, None),
    "attributes on a cell": (5000, lambda n: "<table><tr><td " + " ".join(f"a{i}=1" for i in range(n))
                             + ">x</td></tr></table>", parse.extract_table_data, None),
    "table rows left open": (4000, lambda n: "<table><tr><th>H" + "<tr><td>1<td>2" * n,
                             parse.extract_table_data, None),
    "large page, small table": (1 << 20, lambda n: sized("<p><a>x</a> y</p>", n)
                                + "<table><tr><th>H</th></tr><tr><td>1</td></tr></table>",
                                parse.extract_table_data, None),
    "symbol rows left open": (4000, lambda n: "<table><tr><th>H" + "<tr><td>AB" * n,
                              tickerscan.parse_symbols_from_table, None),
    "table of symbol rows": (1 << 20, lambda n: "<table><tr><th>S</th></tr>" + sized(ROW, n) + "</table>",
                             tickerscan.parse_symbols_from_table, documented_symbols),
}


def answer(out):
    return f"{len(out)} items" if isinstance(out, (list, dict)) else getattr(out, "shape", out)


def caller_trees(rounds=3):
    from loguru import logger

    logger.remove()  # the failure messages of trees past a bound
    print(f"\n{'shape':26} {'call':28} {'N':>8} {'time N':>9} {'time 10N':>9} {'10N/N':>6} {'spread':>11} "
          f"{'documented N':>12}  answer at 10N")
    for shape, (n, make, call, documented) in TREES.items():
        # large trees come from lxml (much faster to build); shapes written without end
        # tags from "html.parser", which nests them
        parser = "lxml" if n >= 1 << 20 else "html.parser"
        small, large = (BeautifulSoup(make(k), parser) for k in (n, 10 * n))
        times = [[], []]
        for _ in range(rounds):
            for k, tree in enumerate((small, large)):
                gc.collect()  # the trees of earlier shapes (bs4 trees hold cycles) are not timed
                t = time.perf_counter()
                out = call(tree)
                times[k].append(time.perf_counter() - t)
        ratios = [b / a for a, b in zip(*times)]
        doc = ""
        if documented is not None:
            gc.collect()
            t = time.perf_counter()
            documented(small)
            doc = f"{time.perf_counter() - t:.3f}s"
        size = f"{n >> 20} MB" if n >= 1 << 20 else n
        print(f"{shape:26} {call.__name__:28} {size:>8} {statistics.median(times[0]):>8.3f}s "
              f"{statistics.median(times[1]):>8.3f}s {statistics.median(ratios):>6.1f} "
              f"[{min(ratios):4.1f}-{max(ratios):4.1f}] {doc:>12}  {answer(out)}", flush=True)
        del small, large, out


if __name__ == "__main__":
    if "--trees" not in sys.argv:
        main()
    if "--text" not in sys.argv:
        caller_trees()
