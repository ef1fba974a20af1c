"""The index pages read by the C++ document reader answer as BeautifulSoup's reading does.

Seeded mutations of the fixture pages (those of the reader fuzz) go through the indices
overview, the home-page cards and the index panels twice: with the module globals as
imported (the C++ reader takes every page it is sure of) and with BeautifulSoup rebound
(the documented path). Both must give the same frames and the same log messages, unless
the C++ reader is not sure of the page and it nests too deep or is too large for
BeautifulSoup to stay bounded: then it is read as no page at all.
"""

import random
from pathlib import Path

import bs4
import pandas as pd
import pytest
from loguru import logger

import tickora.endpoints.gaugeboard as gb
import tickora.endpoints.gaugeprofile as gp
from fuzz_readers import mutate

PORTAL = Path(__file__).parent / "portal"


def same(a, b):
    if isinstance(a, pd.DataFrame) and isinstance(b, pd.DataFrame):
        pd.testing.assert_frame_equal(a, b)
    else:
        assert a is None and b is None


def run(module, calls, text, documented, monkeypatch):
    monkeypatch.setattr(module, "fetch_html", lambda url, timeout, ttl: text)
    if documented:
        monkeypatch.setattr(module, "BeautifulSoup", lambda html, parser: bs4.BeautifulSoup(html, parser))
    messages = []
    sink = logger.add(lambda m: messages.append((m.record["level"].name, m.record["message"])))
    try:
        return [call() for call in calls], messages
    finally:
        logger.remove(sink)
        monkeypatch.undo()


def beyond_bounds(text):
    """The page is too large, or nests too deep, for BeautifulSoup's reading to stay bounded."""
    soup = bs4.BeautifulSoup(text, "html.parser")
    if len(text.encode("utf-8", "surrogatepass")) > 4 << 20 or len(list(soup.descendants)) > 100_000:
        return True
    for tag in soup.find_all(True):
        ancestors = list(tag.parents)
        tables = sum(a.name == "table" for a in ancestors) + (tag.name == "table")
        if len(ancestors) > 32 or tables > 4 or len(tag.attrs) > 256:
            return True
    return False


CASES = [
    (gb, "indices_overview.html", [gb.get_gaugeboard]),
    (gb, "home.html", [gb.get_homepage_gaugeboard]),
    (gp, "home.html", [gp.get_all_gaugeboard_detailed, lambda: gp.get_gaugeprofile("KMI30")]),
]


@pytest.mark.parametrize("module, fixture, calls", CASES, ids=["overview", "cards", "panels"])
def test_mutated_pages_answer_as_beautifulsoup_reads_them(monkeypatch, module, fixture, calls):
    page = (PORTAL / fixture).read_text(encoding="utf-8")
    rng = random.Random(f"20261217:{fixture}:{module.__name__}")
    for n in range(60):
        kind, text = mutate(rng, page)
        if kind in ("nest", "rows"):  # BeautifulSoup's own limits, not the reading, decide those
            continue
        codes = {"KSE100": "", "KSE30": "", "KMI30": "", "ALLSHR": ""}
        with monkeypatch.context() as m:
            m.setattr(gb, "get_psx_gaugeboard_codes", lambda: codes)
            fast, fast_logs = run(module, calls, text, False, m)
        with monkeypatch.context() as m:
            m.setattr(gb, "get_psx_gaugeboard_codes", lambda: codes)
            documented, documented_logs = run(module, calls, text, True, m)
        if fast_logs != documented_logs and beyond_bounds(text):
            # Not read by the C++ reader, and too deep or large for BeautifulSoup to stay
            # bounded: read as no page at all.
            with monkeypatch.context() as m:
                m.setattr(gb, "get_psx_gaugeboard_codes", lambda: codes)
                empty, empty_logs = run(module, calls, "", False, m)
            assert fast_logs[-1] == empty_logs[-1], (n, kind)
            for a, b in zip(fast, empty):
                same(a, b)
            continue
        assert fast_logs == documented_logs, (n, kind)
        for a, b in zip(fast, documented):
            same(a, b)


NESTED = [
    # items, metrics, rows and cards inside one another find the same label, value or cell
    ("home.html", 'data-name="KSE100">', '<div class="stats_item">' * 4 + '<div class="numRange" data-low="1">'
     '<div class="stats_item"><div class="stats_label">Band</div><div class="stats_value">1 - 2 3</div></div>'
     '</div>' + '<div class="stats_label">Outer</div><div class="stats_value">4 \u2014 5</div></div>' * 4),
    ("home.html", 'data-name="KMI30">', '<div class="metric__item">' * 3 + '<span class="metric__label">M</span>'
     '<div class="index__stat"><span class="value">7</span><span class="label">N</span></div>'
     '<span class="metric__value">8</span>' + '</div>' * 3),
    ("home.html", 'data-name="KSE30">', '<table>' + '<tr><td>Row<td>1' * 6 + '</table><table><tr><td>A</td>'
     '<td><table><tr><td>B</td><td>2</td></tr></table></td></tr></table>'),
    ("home.html", '<section class="topIndices">', '<div class="topIndices__item">' * 3 +
     '<div class="topIndices__item__name">X<div class="topIndices__item__name">Y</div></div>'
     '<div class="topIndices__item__val">1,234.5</div>' + '</div>' * 3),
    ("indices_overview.html", "<tbody>", "<tr>" + "<td><b>DEEP</b></td><td data-order='1'>" * 4 + "<td>x" * 4),
]


@pytest.mark.parametrize("fixture, after, snippet", NESTED, ids=["items", "metrics", "rows", "cards", "overview"])
def test_nested_items_answer_as_beautifulsoup_reads_them(monkeypatch, fixture, after, snippet):
    page = (PORTAL / fixture).read_text(encoding="utf-8")
    i = page.index(after) + len(after)
    text = page[:i] + snippet + page[i:]
    codes = {"KSE100": "", "KSE30": "", "KMI30": "", "ALLSHR": "", "DEEP": ""}
    for module, calls in [(gb, [gb.get_gaugeboard, gb.get_homepage_gaugeboard]),
                          (gp, [gp.get_all_gaugeboard_detailed])]:
        with monkeypatch.context() as m:
            m.setattr(gb, "get_psx_gaugeboard_codes", lambda: codes)
            fast, fast_logs = run(module, calls, text, False, m)
        with monkeypatch.context() as m:
            m.setattr(gb, "get_psx_gaugeboard_codes", lambda: codes)
            documented, documented_logs = run(module, calls, text, True, m)
        assert fast_logs == documented_logs
        for a, b in zip(fast, documented):
            same(a, b)
