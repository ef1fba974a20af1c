"""Hostile page shapes through the C++ readers at two sizes, timed side by side.

For each shape the page is built with N and 10 N repetitions; a reader that stays
linear in the page's size shows a ratio near 10 (a quadratic one near 100).
"""

import datetime
import time
import warnings

from tickora.core import parsers
import tickora.endpoints.historical as hist

warnings.simplefilter("ignore")

SHAPES = {
    "nested tables": lambda n: "<table><tr><td>x" * n,
    "open elements": lambda n: "<table><tr><td>" + "<span>" * n + "</b>" * n,
    "attributes": lambda n: "<table><tr><td " + " ".join(f"a{i}=1" for i in range(n)) + ">x</td></tr></table>",
    "huge spans": lambda n: "<table><tr><th>SYMBOL</th><th colspan=2147483647>X</th></tr>"
                            + "<tr><td>ABC</td><td colspan=99999999>1</td></tr>" * n + "</table>",
}


def month(page):
    hist.fetch_post = lambda url, **kw: page
    return hist._download_data("OGDC", datetime.date(2025, 1, 1))


READERS = {
    "scanner (quote table)": parsers.parse_quotewall_html,
    "libxml2 (constituents)": parsers.parse_basketmembers_html,
    "libxml2 (history rows)": month,
}


def best(fn, page, repeat=3):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        fn(page)
        times.append(time.perf_counter() - t)
    return min(times)


def main(n=2000):
    print(f"{'shape':15} {'reader':24} {'N':>6} {'time N':>9} {'time 10N':>9} {'ratio':>6}")
    for shape, make in SHAPES.items():
        small, large = make(n), make(10 * n)
        for name, fn in READERS.items():
            a, b = best(fn, small), best(fn, large)
            print(f"{shape:15} {name:24} {n:>6} {a * 1e3:>7.2f}ms {b * 1e3:>7.2f}ms {b / a:>6.1f}")


if __name__ == "__main__":
    main()
