"""The index pages read by the C++ document reader answer as BeautifulSoup's reading does.

Seeded mutations of the fixture pages (those of the reader fuzz) go through the indices
overview, the home-page cards and the index panels twice: with the module globals as
imported (the C++ reader takes every page it is sure of) and with BeautifulSoup rebound
(the documented path). Both must give the same frames and the same log messages.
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
        if kind == "nest":  # BeautifulSoup's own limits, not the reading, decide those
            continue
        codes = {"KSE100": "", "KSE30": "", "KMI30": "", "ALLSHR": ""}
        with monkeypatch.context() as m:
            m.setattr(gb, "get_psx_gaugeboard_codes", lambda: codes)
            fast, fast_logs = run(module, calls, text, False, m)
        with monkeypatch.context() as m:
            m.setattr(gb, "get_psx_gaugeboard_codes", lambda: codes)
            documented, documented_logs = run(module, calls, text, True, m)
        assert fast_logs == documented_logs, (n, kind)
        for a, b in zip(fast, documented):
            same(a, b)


# ---------------------------------------------------------------- company pages
#
# The quote and the snapshot read the company page with the document reader while the
# modules' globals are their own; with get_html rebound (the documented path) BeautifulSoup
# reads it. Fixture pages, tricky snippets and seeded mutations must answer alike, logs too.

import tickora.core.fetch as fetch  # noqa: E402
import tickora.endpoints.company as co  # noqa: E402
import tickora.endpoints.snapshot as sn  # noqa: E402

COMPANY_CALLS = [
    lambda: co.get_quote("ogdc"),
    lambda: co.get_quote("OGDC", "json"),
    lambda: sn.get_snapshot("OGDC"),
    lambda: sn.get_snapshot("OGDC", "dataframe"),
]


def same_answer(a, b):
    if isinstance(a, pd.DataFrame) or isinstance(b, pd.DataFrame):
        same(a, b)
        assert list(a.columns) == list(b.columns) and list(a.dtypes) == list(b.dtypes)
    else:
        assert a == b and repr(a) == repr(b)


def company_answers(text, documented, monkeypatch):
    with monkeypatch.context() as m:
        m.setattr(fetch, "fetch_html", lambda url, timeout, ttl: text)
        if documented:
            for module in (co, sn):
                m.setattr(module, "get_html", lambda url: fetch.get_html(url))
        messages = []
        sink = logger.add(lambda msg: messages.append((msg.record["level"].name, msg.record["message"])))
        try:
            return [call() for call in COMPANY_CALLS], messages
        finally:
            logger.remove(sink)


def assert_company_pages_agree(text, monkeypatch, note=""):
    fast, fast_logs = company_answers(text, False, monkeypatch)
    documented, documented_logs = company_answers(text, True, monkeypatch)
    assert fast_logs == documented_logs, note
    for a, b in zip(fast, documented):
        same_answer(a, b)
    return fast


def item(label, value, tag="div"):
    return (f'<{tag} class="stats_item"><{tag} class="stats_label">{label}</{tag}>'
            f'<{tag} class="stats_value">{value}</{tag}></{tag}>')


def reg(*items, name="REG"):
    return f'<div class="tabs__panel" data-name="{name}"><div class="stats">{"".join(items)}</div></div>'


SNIPPETS = {
    "empty": "",
    "blank": "  \n",
    "stray end tag": "</p>",
    "comment only": "<!-- nothing -->",
    "no figures": "<html><body><h1>Page not found</h1></body></html>",
    "symbol label": reg(item("Open", "105"), item("Symbol", "PPL"), item("sYmBoL", "X"), item("Close", "1")),
    "symbol only": reg(item("SYMBOL", "PPL")),
    "labels tidied alike": reg(item("Open", "105"), item("Volume", "1,000"))
    + '<div class="market-data"><div class="metric"><span class="label">OPEN</span>'
      '<span class="value">106</span></div><div class="stat"><i class="stat-label">volume</i>'
      '<i class="stat-value">2,000</i></div></div>',
    "bid ask tidied alike": reg(item("Bid_Price", "1"), item("ask_price", "2")),
    "nested tables": "<table><tr><td>Ask Price</td><td>1</td></tr><tr><td><table>"
    "<tr><td>Ask Price</td><td>2</td></tr><tr><td>Bid Volume</td><td>7</td></tr></table></td>"
    "<td>x</td></tr><tr><td>Ask Price</td><td>3</td></tr></table>"
    "<table><tr><th>Bid Price</th><td><b>4</b></td></tr></table>",
    "nested sections": '<div class="quote-section"><div class="metric"><span class="label">A</span>'
    '<span class="value">1</span></div><div class="trading-info"><div class="stat">'
    '<span class="stat-label">A</span><span class="stat-value">2</span></div>'
    '<div class="data-item"><span class="label">B</span><span class="value">x%</span></div></div>'
    '<div class="metric"><span class="label">A</span><span class="value">3</span></div></div>',
    "nested items": reg('<div class="stats_item"><div class="stats_label">Open<div class="stats_item">'
                        '<div class="stats_label">High</div><div class="stats_value">2</div></div></div>'
                        '<div class="stats_value">1</div></div>'),
    "nested blocks and panels": '<div class="tabs__panel" data-name="REG"><div class="stats">'
    + item("Open", "1") + '<div class="stats">' + item("Open", "2") + item("Low", "0.5") + '</div>'
    + item("High", "3") + '</div>' + reg(item("Open", "9"), name="FUT") + '</div>'
    + reg(item("Close", "4"), name="FUT") + reg(item("Close", "-"), name="REG"),
    "class white space": '<div class="tabs__panel\tx" data-name="REG"><div class="stats\nwide">'
    '<div class="\x0cstats_item"><div class="stats_label\r">Open</div><div class=" stats_value">1</div>'
    '</div></div></div>',
    "class unicode white space": '<div class="tabs__panel\xa0x" data-name="REG"><div class="stats\u2028y">'
    + item("Open", "1") + '</div></div><div class="market-data\x85q"><div class="metric\x1cz">'
    '<span class="label">YTD</span><span class="value">5%</span></div></div>',
    "typed values of none": reg(item("Open", "x%"), item("High", "1"), item("Open", "2"), item("Open", "y%"),
                                item("Low", "z%"), item("High", "1 - 2"), item("high", "3")),
    "nested values": reg('<div class="stats_item"><div class="stats_label">Open</div><div class="stats_value">1'
                         * 30 + "</div></div>" * 30, '<div class="stats_item"><div class="stats_label">Bid Price'
                         '</div><div class="stats_value">%' * 30 + "</div></div>" * 30),
    "nested metrics": '<div class="market-data">' + '<div class="metric"><span class="label">A</span>'
    '<span class="value">1%' * 30 + "</span></div>" * 30 + "</div>",
    "panel name case": reg(item("Open", "1"), name="reg") + reg(item("High", "2"), name="REG "),
    "span tags": reg(item("Bid Volume", "5,233,000", tag="span"), item("Open", "1")),
    "label words across elements": "<table><tr><td><b>Bi</b>d Pr<i>ice</i></td><td> 1<b>0</b> </td></tr>"
    "<tr><td>ASK\u212a PRICE</td><td>2</td></tr><tr><td>As\u212a Volume</td><td>3</td></tr>"
    "<tr><td>B\u0130D VOLUME</td><td>4</td></tr><tr><td>\u03a3 bid \u03a3price\u03a3</td><td>5</td></tr></table>",
    "dashes and blanks": "<table><tr><td>Bid Price</td><td> - </td></tr><tr><td>Ask Price</td><td>\xa0-\u3000</td></tr>"
    "<tr><td>Ask Price</td><td><i>-</i>-</td></tr><tr><td>\u2028</td><td>Bid Volume</td></tr>"
    "<tr><td>Ask Volume</td><td>\x1c</td></tr><tr><td>Bid Volume</td><td>-<!-- x -->1</td></tr></table>"
    + item("Ask Volume", "<b> </b>-") + item("Ask Volume", "\xa07"),
    "entities and scripts": reg(item("Bid&nbsp;Price", "&#49;06.5"), item("High<script>x</script>", "2<!--c-->0")),
}


@pytest.mark.parametrize("name", list(SNIPPETS))
def test_company_snippets_answer_as_beautifulsoup_reads_them(monkeypatch, name):
    assert_company_pages_agree(SNIPPETS[name], monkeypatch, name)


@pytest.mark.parametrize("fixture", ["company_ogdc.html", "stats_panel.html"])
def test_company_fixture_pages_and_their_mutations(monkeypatch, fixture):
    page = (PORTAL / fixture).read_text(encoding="utf-8")
    fast = assert_company_pages_agree(page, monkeypatch, fixture)
    assert any(a is not None for a in fast)
    rng = random.Random(f"20261217:company:{fixture}")
    for n in range(40):
        kind, text = mutate(rng, page)
        if kind == "nest":  # BeautifulSoup's own limits, not the reading, decide those
            continue
        assert_company_pages_agree(text, monkeypatch, (n, kind))


@pytest.mark.parametrize("module, name", [
    (co, "clean_text"), (co, "parse_number"), (co, "parse_percentage"), (co, "extract_stats_items"),
    (co, "_extract_bid_ask_data"), (co, "_extract_additional_quote_data"),
    (co, "_extract_comprehensive_quote_data"), (sn, "clean_text"), (sn, "parse_number"),
    (sn, "parse_percentage"), (sn, "_parse_snapshot_value"), (sn, "_extract_snapshot_data"),
])
def test_a_replaced_reader_global_takes_the_documented_path(monkeypatch, module, name):
    page = (PORTAL / "company_ogdc.html").read_text(encoding="utf-8")
    expected, _ = company_answers(page, False, monkeypatch)
    original, calls = getattr(module, name), []

    def spy(*args):
        calls.append(args)
        return original(*args)
    monkeypatch.setattr(module, name, spy)
    answers, _ = company_answers(page, False, monkeypatch)
    assert calls
    for a, b in zip(answers, expected):
        same_answer(a, b)
