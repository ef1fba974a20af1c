"""The pages read by the C++ document reader answer as BeautifulSoup's reading does, on
pages whose elements are closed, and as the closed page does on pages that leave optional
end tags out.

Seeded mutations of the fixture pages (those of the reader fuzz) go through the readers
with the module globals as imported (the C++ reader takes every page within its bounds)
and with BeautifulSoup rebound (the documented path), on a browser's tree ("html5lib") and
on "html.parser"'s. Both must give the same frames and the same log messages on every page
that the reader and that parser read alike (`reads_alike`); a page that leaves end tags
out must answer as the same page with them; any other page must still get an answer.
"""

import contextlib
import random
from pathlib import Path

import bs4
import pandas as pd
import pytest
from loguru import logger

import tickora.endpoints.gaugeboard as gb
import tickora.endpoints.gaugeprofile as gp
from fuzz_readers import closed_form, mutate, parsed, reads_alike, tidy_blanks

PORTAL = Path(__file__).parent / "portal"
# BeautifulSoup's parsers that the documented readings are compared on: a browser's tree
# and the tree of the page as written.
PARSERS = ("html5lib", "html.parser")


def alike_parsers(text):
    """The parsers whose tree of the page is the document reader's."""
    return [parser for parser in PARSERS if reads_alike(text, parser)]


def same(a, b):
    if isinstance(a, pd.DataFrame) and isinstance(b, pd.DataFrame):
        pd.testing.assert_frame_equal(a, b)
    else:
        assert a is None and b is None


def within_documented_bounds(text, depth=30, tables=3):
    """The page nests shallowly enough that BeautifulSoup may read it (the readers hand it
    over only within their bounds; past them the fast path answers its failure path)."""
    for tag in bs4.BeautifulSoup(text, "html.parser").find_all(True):
        parents = [p for p in tag.parents if p.name != "[document]"]
        if len(parents) + 1 > depth:
            return False
        if tag.name == "table" and sum(p.name == "table" for p in parents) + 1 > tables:
            return False
    return True


@contextlib.contextmanager
def captured_logs():
    """The (level, message) pairs logged through loguru inside the block."""
    messages = []
    sink = logger.add(lambda m: messages.append((m.record["level"].name, m.record["message"])))
    try:
        yield messages
    finally:
        logger.remove(sink)


def run(module, calls, text, parser, monkeypatch):
    """The calls' answers and messages on `text`: read by the document reader (`parser`
    None) or the documented way, BeautifulSoup rebound to that parser."""
    monkeypatch.setattr(module, "fetch_html", lambda url, timeout, ttl: text)
    if parser:
        monkeypatch.setattr(module, "BeautifulSoup", lambda html, _: parsed(html, parser))
    try:
        with captured_logs() as messages:
            answers = [call() for call in calls]
        return answers, messages
    finally:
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


@pytest.mark.not_under_sanitizers  # seeded mutations: the reader fuzz runs them under the sanitizers
@pytest.mark.parametrize("module, fixture, calls", CASES, ids=["overview", "cards", "panels"])
def test_mutated_pages_answer_as_beautifulsoup_reads_them(monkeypatch, module, fixture, calls):
    page = (PORTAL / fixture).read_text(encoding="utf-8")
    rng = random.Random(f"20261217:{fixture}:{module.__name__}")
    codes = {"KSE100": "", "KSE30": "", "KMI30": "", "ALLSHR": ""}

    def reading(text, parser=None):
        with monkeypatch.context() as m:
            m.setattr(gb, "get_psx_gaugeboard_codes", lambda: codes)
            return run(module, calls, text, parser, m)
    compared = 0
    for n in range(60):
        kind, text = mutate(rng, page)
        if kind in ("nest", "attrs"):  # the readers' bounds, not the reading, decide those
            continue
        closed = closed_form(kind, text, page)
        fast, fast_logs = reading(text)
        if closed is not None:
            wanted = [reading(closed)]
        else:
            # (a page read apart on purpose still got an answer)
            wanted = [] if beyond_bounds(text) else [reading(text, p) for p in alike_parsers(text)]
        compared += bool(wanted)
        for want, want_logs in wanted:
            assert fast_logs == want_logs, (n, kind)
            for a, b in zip(fast, want):
                same(a, b)
    assert compared >= 10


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


def company_answers(text, parser, monkeypatch):
    """The answers and messages on `text`: read by the document reader (`parser` None) or
    the documented way, get_html rebound and parsing with `parser`."""
    with monkeypatch.context() as m:
        m.setattr(fetch, "fetch_html", lambda url, timeout, ttl: text)
        if parser:
            m.setattr(fetch, "BeautifulSoup", lambda html, _: parsed(html, parser))
            for module in (co, sn):
                m.setattr(module, "get_html", lambda url: fetch.get_html(url))
        with captured_logs() as messages:
            answers = [call() for call in COMPANY_CALLS]
        return answers, messages


def assert_company_pages_agree(text, monkeypatch, note="", parsers=PARSERS):
    fast, fast_logs = company_answers(text, None, monkeypatch)
    for parser in parsers:
        documented, documented_logs = company_answers(text, parser, monkeypatch)
        assert fast_logs == documented_logs, (note, parser)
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
    # labels tied on one value element (a group item holding its items) keep the page's order
    "group of items": reg('<div class="stats_item"><div class="stats_label">Group</div>'
                          + "".join(item(f"M{k:02d}", f"{k}.5") for k in range(16)) + "</div>"),
    "entities and scripts": reg(item("Bid&nbsp;Price", "&#49;06.5"), item("High<script>x</script>", "2<!--c-->0")),
}


# Read apart from "html.parser" on purpose: a class list is separated by HTML's white space
# only, as browsers separate it (no-break and other Unicode spaces are part of the name).
APART = {"class unicode white space"}


@pytest.mark.parametrize("name", list(SNIPPETS))
def test_company_snippets_answer_as_beautifulsoup_reads_them(monkeypatch, name):
    if name not in APART:
        parsers = ["html.parser"] + (["html5lib"] if reads_alike(SNIPPETS[name], "html5lib") else [])
        assert_company_pages_agree(SNIPPETS[name], monkeypatch, name, parsers)
        return
    text = SNIPPETS[name]
    joined = "".join("-" if c in "\xa0\u2028\x85\x1c" else c for c in text)
    fast, fast_logs = company_answers(text, None, monkeypatch)
    want, want_logs = company_answers(joined, None, monkeypatch)
    assert fast_logs == want_logs
    for a, b in zip(fast, want):
        same_answer(a, b)


@pytest.mark.parametrize("fixture", ["company_ogdc.html", "stats_panel.html"])
def test_company_fixture_pages_and_their_mutations(monkeypatch, fixture):
    page = (PORTAL / fixture).read_text(encoding="utf-8")
    fast = assert_company_pages_agree(page, monkeypatch, fixture)
    assert any(a is not None for a in fast)
    rng = random.Random(f"20261217:company:{fixture}")
    for n in range(40):
        kind, text = mutate(rng, page)
        closed = closed_form(kind, text, page)
        if closed is not None:
            fast, fast_logs = company_answers(text, None, monkeypatch)
            want, want_logs = company_answers(closed, None, monkeypatch)
            assert fast_logs == want_logs, (n, kind)
            for a, b in zip(fast, want):
                same_answer(a, b)
        elif kind not in ("nest", "attrs") and within_documented_bounds(text) and alike_parsers(text):
            assert_company_pages_agree(text, monkeypatch, (n, kind), alike_parsers(text))
        else:
            company_answers(text, None, monkeypatch)  # an answer all the same


@pytest.mark.parametrize("module, name", [
    (co, "clean_text"), (co, "parse_number"), (co, "parse_percentage"), (co, "extract_stats_items"),
    (co, "_extract_bid_ask_data"), (co, "_extract_additional_quote_data"),
    (co, "_extract_comprehensive_quote_data"), (sn, "clean_text"), (sn, "parse_number"),
    (sn, "parse_percentage"), (sn, "_parse_snapshot_value"), (sn, "_extract_snapshot_data"),
])
def test_a_replaced_reader_global_takes_the_documented_path(monkeypatch, module, name):
    page = (PORTAL / "company_ogdc.html").read_text(encoding="utf-8")
    expected, _ = company_answers(page, None, monkeypatch)
    original, calls = getattr(module, name), []

    def spy(*args):
        calls.append(args)
        return original(*args)
    monkeypatch.setattr(module, name, spy)
    answers, _ = company_answers(page, None, monkeypatch)
    assert calls
    for a, b in zip(answers, expected):
        same_answer(a, b)


# --------------------------------------------------------------------------------------
# Company and dividend pages: the C++ reading answers as the BeautifulSoup reading does.
#
# Each call runs twice on the same page text: with the module globals as imported (the
# document reader takes every page it is sure of) and with `get_html` rebound (the
# documented reading through BeautifulSoup). Frames, records and log messages must match.

import tickora.core.fetch as company_fetch
import tickora.endpoints.announcements as company_an
import tickora.endpoints.dividends as company_dv
import tickora.endpoints.firmratios as company_fr
import tickora.endpoints.reports as company_rp

FILING_CALLS = [
    (company_fr, lambda: company_fr.get_firmratios("ogdc")),
    (company_an, lambda: company_an.get_announcements("ogdc")),
    (company_rp, lambda: company_rp.get_reports("ogdc")),
    (company_dv, lambda: company_dv.get_dividend_info("ogdc")),
    (company_dv, lambda: company_dv.get_dividend_history("ogdc")),
    (company_fr, lambda: company_fr.get_firmratios("OGDC", "json")),
    (company_an, lambda: company_an.get_announcements("OGDC", "json")),
]


def read_company_page(monkeypatch, module, call, text, parser):
    """The call's answer and messages on `text`, read by the document reader (`parser`
    None) or the documented way with that parser; how many pages BeautifulSoup parsed."""
    count = []
    real_soup = company_fetch.BeautifulSoup

    def soup(markup, named):
        count.append(named)
        return parsed(markup, parser) if parser else real_soup(markup, named)
    with monkeypatch.context() as m:
        m.setattr(company_fetch, "fetch_html", lambda url, timeout, ttl: text)
        m.setattr(company_fetch, "BeautifulSoup", soup)
        if parser:
            m.setattr(module, "get_html", lambda url: company_fetch.get_html(url))
        with captured_logs() as messages:
            answer = call()
    return answer, messages, len(count)


def same_doc_answer(a, b):
    if isinstance(a, pd.DataFrame) or isinstance(b, pd.DataFrame):
        assert isinstance(a, pd.DataFrame) and isinstance(b, pd.DataFrame)
        pd.testing.assert_frame_equal(a, b, check_exact=True)
        for la, lb in zip(getattr(a.index, "levels", [a.index]), getattr(b.index, "levels", [b.index])):
            assert la.tolist() == lb.tolist()
    else:
        assert a == b


def both_readings(monkeypatch, module, call, text, parsers=PARSERS):
    fast, fast_logs, fast_parsed = read_company_page(monkeypatch, module, call, text, None)
    for parser in parsers:
        documented, documented_logs, _ = read_company_page(monkeypatch, module, call, text, parser)
        same_doc_answer(fast, documented)
        assert fast_logs == documented_logs, parser
    return fast_parsed == 0, fast


@pytest.mark.parametrize("fixture", ["company_profile_ogdc.html", "company_ogdc.html", "company_reports_ogdc.html",
                                     "dividend_ogdc.html"])
def test_company_pages_read_in_cpp_answer_as_beautifulsoup(monkeypatch, fixture):
    page = (PORTAL / fixture).read_text(encoding="utf-8")
    for module, call in FILING_CALLS:
        in_cpp, _ = both_readings(monkeypatch, module, call, page)
        assert in_cpp, (fixture, module.__name__)   # the fixtures are read by the document reader


# Markup where a careless reading would part from BeautifulSoup's.
TRICKY = [
    # template contents are not selected; strings of rt, rp and template are no part of the text around
    "<section id='profile'><template><div class='profile__item--decription'><p>hidden</p></div></template>"
    "<div class='profile__item--decription'><p>Shown<rt>ruby</rt><rp>(</rp> text<template>t</template></p></div>"
    "</section>",
    "<div class='grid'><div>Dividend Yield<rt>x</rt> 4%</div><template><div>Payout Ratio 1%</div></template>"
    "<rt class='grid'><div>Annual Dividend 2</div></rt></div>",
    ("<section id='equity'><template class='stats_item'><span class='stats_label'>L</span>"
     "<span class='stats_value'>V</span></template><div class='stats_item'><rt class='stats_label'>R</rt>"
     "<b class='stats_value'>B</b></div></section>",
     "<section id='equity'><template class='stats_item'></template><div class='stats_item'>"
     "<rt class='stats_label'>R</rt><b class='stats_value'>B</b></div></section>"),
    # a script or style whose text would be read: the page is read the documented way
    "<section id='equity'><div class='stats_item'><div class='stats_label'>Cap</div>"
    "<script class='stats_value'>var x = 1;</script></div></section>",
    # :nth-child counts elements, not texts or comments; ancestors outside the row count
    "<table class='tbl'><tbody><tr>x<!-- c --><td>Annual</td> <td>2025-06-30</td><b></b><td>2025-09-25</td>"
    "<td>2025-10-01</td></tr></tbody></table>",
    # a stray section is ignored, the table's own is implied
    ("<tbody><table class='tbl'><tr><td>Annual</td><td>2025</td><td>2025-09-25</td></tr></table></tbody>",
     "<table class='tbl'><tbody><tr><td>Annual</td><td>2025</td><td>2025-09-25</td></tr></tbody></table>"),
    "<table class='tbl'><tbody><tr><td>Annual<table><tr><td>in</td><td>2</td><td>3</td></tr></table></td>"
    "<td>2025</td><td>x</td><td><a>n</a><a href='/d.pdf'>PDF</a></td></tr></tbody></table>",
    # rows without end tags: the rows with them
    ("<table class='tbl'><tbody>" + "<tr><td>Annual<td>2025-06-30<td>2025-09-25<td><a href=\"/d.pdf\">PDF</a>" * 4
     + "</tbody></table>", "<table class='tbl'><tbody>" + "<tr><td>Annual</td><td>2025-06-30</td><td>2025-09-25</td>"
     "<td><a href=\"/d.pdf\">PDF</a></td></tr>" * 4 + "</tbody></table>"),
    ("<div class='company__ratios'><table class='tbl'><tbody><tr><td>PE<td>4<td>5</tr><tr><td>A</td></tr>"
     "<tr><td></td><td></td></tr></tbody></table></div>",
     "<div class='company__ratios'><table class='tbl'><tbody><tr><td>PE</td><td>4</td><td>5</td></tr><tr><td>A</td>"
     "</tr><tr><td></td><td></td></tr></tbody></table></div>"),
    "<div id='financials'><div class='tabs__panel' data-name='annual'><table class='tbl'><tbody>"
    "<tr><td>Sales</td><td>1</td></tr></tbody></table></div><div class='tabs__panel x' data-name='Annual'>"
    "<table class='tbl other'><tbody><tr><td>EPS</td><td>2</td><td>3</td></tr></tbody></table></div></div>",
    # announcement tables: nested, more than three, cells inside templates, anchors of every kind
    ("<div class='tabs__panel'><table class='tbl'><tbody><tr><td>d1</td><td>t1</td><td><template>"
     "<a data-images='a.gif' href='/x' target='_blank'>v</a></template></td></tr></tbody></table></div>"
     "<div class='tabs__panel'><table class='tbl'><tbody><tr><td>d2<td>t2<td><a target='_blank' href>e</a></tbody>"
     "</table></div><div class='tabs__panel'><table class='tbl'><tbody><tr><td>d3</td><td>t3</td>"
     "<td><a data-images>i</a><a href='HTTPS://DPS.PSX.COM.PK:443/a/./b/../c.pdf?q=1 2#f' target='_blank'>p</a>"
     "</td></tr></tbody></table></div><div class='tabs__panel'><table class='tbl'><tbody><tr><td>d4</td>"
     "<td>t4</td><td></td></tr></tbody></table></div>",
     "<div class='tabs__panel'><table class='tbl'><tbody><tr><td>d1</td><td>t1</td><td><template>"
     "</template></td></tr></tbody></table></div><div class='tabs__panel'><table class='tbl'><tbody><tr><td>d2</td>"
     "<td>t2</td><td><a target='_blank' href>e</a></td></tr></tbody>"
     "</table></div><div class='tabs__panel'><table class='tbl'><tbody><tr><td>d3</td><td>t3</td>"
     "<td><a data-images>i</a><a href='HTTPS://DPS.PSX.COM.PK:443/a/./b/../c.pdf?q=1 2#f' target='_blank'>p</a>"
     "</td></tr></tbody></table></div><div class='tabs__panel'><table class='tbl'><tbody><tr><td>d4</td>"
     "<td>t4</td><td></td></tr></tbody></table></div>"),
    # website search in its order, links read as a browser reads them
    "<section id='profile'><div class='profile__items'><div class='profile__item'><a href='java\tscript:alert(\"http\")'>"
    "j</a><a href=' HTTP://WWW.Example.COM:80/a\\b '>w</a></div></div></section>",
    "<section id='profile'><a href='data:text/html,x#http'>d</a><a href='file:///etc/passwd#http'>f</a>"
    "<div class='profile__item'><p>Web: http://user@evil.example/ or https://ok.example/x</p></div>"
    "<div class='profile__item'><p>Also https://second.example</p></div></section>",
    "<div id='profile'><a href='https://evil.example\\@dps.psx.com.pk/x.pdf'>e</a></div>",
    # key people
    "<section id='profile'><div class='profile__item--people'><table class='tbl'><tbody>"
    "<tr><td><strong>A</strong><strong>B</strong></td><td>CEO</td></tr><tr><td>x<strong>C</strong></td></tr>"
    "<tr><th><strong>D</strong></th><td>Chair</td></tr></tbody></table></div></section>",
    # dividend history: the first table only, cells cut or padded
    ("<p>x</p><table><thead><tr><td>h</td></tr></thead><tbody><tr><th>a</th></tr><tr><td>1<td>2<td>3<td>4<td>5"
     "</tr><tr><td> </td></tr></tbody></table><table><tbody><tr><td>late</td></tr></tbody></table>",
     "<p>x</p><table><thead><tr><td>h</td></tr></thead><tbody><tr><th>a</th></tr><tr><td>1</td><td>2</td><td>3</td>"
     "<td>4</td><td>5</td></tr><tr><td> </td></tr></tbody></table><table><tbody><tr><td>late</td></tr></tbody>"
     "</table>"),
]


@pytest.mark.parametrize("snippet", TRICKY, ids=range(len(TRICKY)))
def test_tricky_company_markup_answers_as_beautifulsoup(monkeypatch, snippet):
    # A pair: markup read apart from "html.parser" on purpose (optional end tags left out,
    # template contents), which must answer as the closed or plain markup.
    snippet, plain = snippet if isinstance(snippet, tuple) else (snippet, None)
    text = f"<html><body>{snippet}</body></html>"
    # (on a browser's tree where html5lib builds the reader's)
    parsers = ["html.parser"] + (["html5lib"] if reads_alike(text, "html5lib") else [])
    for module, call in FILING_CALLS:
        if plain is None:
            both_readings(monkeypatch, module, call, text, parsers)
            continue
        fast, fast_logs, _ = read_company_page(monkeypatch, module, call, text, None)
        want, want_logs, _ = read_company_page(monkeypatch, module, call, f"<html><body>{plain}</body></html>", None)
        same_doc_answer(fast, want)
        assert fast_logs == want_logs


# Markup dropped in at tag boundaries: keeps most pages within what the document reader reads.
INSERTS = ["<template>", "</template>", "<rt>", "</rt>", "<td>", "</td>", "<tr>", "</tr>", "<tbody>", "</tbody>",
           "<table class='tbl'>", "</table>", "<div class='grid'>", "<div class='profile__item'>", "</div>",
           "<a href='http://x.example/y'>", "<a href='/download/document/9.pdf' target='_blank'>", "</a>",
           "<strong>", "<p>", "</p>", "<section id='profile'>", "<div class='stats_item'>", "<span class='stats_value'>",
           "<br>", "text ", "<script>var a = '<td>';</script>", "<!-- note -->"]


@pytest.mark.not_under_sanitizers  # seeded mutations: the reader fuzz runs them under the sanitizers
def test_mutated_company_pages_answer_as_beautifulsoup(monkeypatch):
    pages = [(PORTAL / f).read_text(encoding="utf-8")
             for f in ("company_profile_ogdc.html", "company_reports_ogdc.html", "dividend_ogdc.html")]
    rng = random.Random("20261217:company-pages")
    compared = total = 0
    for n in range(90):
        page = pages[n % len(pages)]
        if n % 3 == 0:
            kind, text = mutate(rng, page)
            if kind in ("nest", "attrs") or not within_documented_bounds(text):
                continue  # past the readers' bounds: the failure path, by design
        else:
            kind, text = "inserts", page
            for _ in range(rng.randrange(1, 12)):
                spots = [i for i in range(len(text)) if text[i] == "<"]
                i = rng.choice(spots)
                text = text[:i] + rng.choice(INSERTS) + text[i:]
        closed = closed_form(kind, text, page)
        for module, call in FILING_CALLS[:5]:
            total += 1
            if closed is not None:
                fast, fast_logs, _ = read_company_page(monkeypatch, module, call, text, None)
                want, want_logs, _ = read_company_page(monkeypatch, module, call, closed, None)
                same_doc_answer(fast, want)
                assert fast_logs == want_logs
            elif alike_parsers(text):
                in_cpp, _ = both_readings(monkeypatch, module, call, text, alike_parsers(text))
                assert in_cpp
            else:
                read_company_page(monkeypatch, module, call, text, None)  # an answer all the same
                continue
            compared += 1
    assert compared >= 30   # enough mutations stay pages that both read alike


def test_company_frames_are_the_frames_set_index_builds(monkeypatch):
    # The frames are built from whole columns; they must be the frames that a DataFrame of
    # the rows indexed with set_index gives (same dtypes, same index levels in the same order).
    page = (PORTAL / "company_profile_ogdc.html").read_text(encoding="utf-8")
    reports = (PORTAL / "company_reports_ogdc.html").read_text(encoding="utf-8")
    for module, call, text in [(company_fr, FILING_CALLS[0][1], page), (company_an, FILING_CALLS[1][1], page),
                               (company_rp, FILING_CALLS[2][1], reports)]:
        df, _, _ = read_company_page(monkeypatch, module, call, text, None)
        names = list(df.index.names)
        rows = df.reset_index().astype(object).where(df.reset_index().notna(), None).to_dict("records")
        expected = pd.DataFrame(rows).set_index(names)
        pd.testing.assert_frame_equal(df, expected, check_exact=True)
        assert [lv.tolist() for lv in df.index.levels] == [lv.tolist() for lv in expected.index.levels]
        assert [c.tolist() for c in df.index.codes] == [c.tolist() for c in expected.index.codes]


NESTED = [
    # items, metrics, rows and cards inside one another find the same label, value or cell
    ("home.html", 'data-name="KSE100">', '<div class="stats_item">' * 4 + '<div class="numRange" data-low="1">'
     '<div class="stats_item"><div class="stats_label">Band</div><div class="stats_value">1 - 2 3</div></div>'
     '</div>' + '<div class="stats_label">Outer</div><div class="stats_value">4 \u2014 5</div></div>' * 4),
    ("home.html", 'data-name="KMI30">', '<div class="metric__item">' * 3 + '<span class="metric__label">M</span>'
     '<div class="index__stat"><span class="value">7</span><span class="label">N</span></div>'
     '<span class="metric__value">8</span>' + '</div>' * 3),
    # (rows without end tags, read as the rows with them)
    ("home.html", 'data-name="KSE30">', ('<table>' + '<tr><td>Row<td>1' * 6 + '</table><table><tr><td>A</td>'
     '<td><table><tr><td>B</td><td>2</td></tr></table></td></tr></table>',
     '<table>' + '<tr><td>Row</td><td>1</td></tr>' * 6 + '</table><table><tr><td>A</td>'
     '<td><table><tr><td>B</td><td>2</td></tr></table></td></tr></table>')),
    ("home.html", '<section class="topIndices">', '<div class="topIndices__item">' * 3 +
     '<div class="topIndices__item__name">X<div class="topIndices__item__name">Y</div></div>'
     '<div class="topIndices__item__val">1,234.5</div>' + '</div>' * 3),
    ("indices_overview.html", "<tbody>", "<tr>" + "<td><b>DEEP</b></td><td data-order='1'>" * 4 + "<td>x" * 4),
]


@pytest.mark.parametrize("fixture, after, snippet", NESTED, ids=["items", "metrics", "rows", "cards", "overview"])
def test_nested_items_answer_as_beautifulsoup_reads_them(monkeypatch, fixture, after, snippet):
    page = (PORTAL / fixture).read_text(encoding="utf-8")
    snippet, closed = snippet if isinstance(snippet, tuple) else (snippet, snippet)
    i = page.index(after) + len(after)
    text, closed = page[:i] + snippet + page[i:], page[:i] + closed + page[i:]
    codes = {"KSE100": "", "KSE30": "", "KMI30": "", "ALLSHR": "", "DEEP": ""}
    for module, calls in [(gb, [gb.get_gaugeboard, gb.get_homepage_gaugeboard]),
                          (gp, [gp.get_all_gaugeboard_detailed])]:
        with monkeypatch.context() as m:
            m.setattr(gb, "get_psx_gaugeboard_codes", lambda: codes)
            fast, fast_logs = run(module, calls, text, None, m)
        for parser in ["html.parser"] + (["html5lib"] if reads_alike(closed, "html5lib") else []):
            with monkeypatch.context() as m:
                m.setattr(gb, "get_psx_gaugeboard_codes", lambda: codes)
                documented, documented_logs = run(module, calls, closed, parser, m)
            assert fast_logs == documented_logs, parser
            for a, b in zip(fast, documented):
                same(a, b)


# ------------------------------------------------------------------------------ symbols
#
# The order-book page's symbols read by the document reader and the symbol cell reader;
# with BeautifulSoup rebound, through tickerscan.parse_symbol_from_td (the documented path).

import tickora.endpoints.bookdepth as bookdepth  # noqa: E402


def symbols(monkeypatch, text, parser=None):
    with monkeypatch.context() as m:
        m.setattr(bookdepth, "fetch_html", lambda url, timeout, ttl: text)
        if parser:
            m.setattr(bookdepth, "BeautifulSoup", lambda html, _: parsed(html, parser))
        with captured_logs() as messages:
            return bookdepth.get_symbols(), messages


@pytest.mark.not_under_sanitizers  # seeded mutations: the reader fuzz runs them under the sanitizers
@pytest.mark.parametrize("fixture", ["order_book.html", "symbol_cells.html"])
def test_symbols_read_in_cpp_as_beautifulsoup_reads_them(monkeypatch, fixture):
    page = (PORTAL / fixture).read_text(encoding="utf-8")
    extra = ("<tr><td><a class='tbl__symbol' data-title=' Named '><strong>AB<div class='tag'>XD</div>"
             "CD xd</strong><script>var s = 'ZZ';</script></a></td><td>n</td></tr>"
             "<tr><td>nc <b>dc</b> <rt>XR</rt></td><td> second <i>cell</i></td></tr>"
             "<tr><td>NS</td><td>third<noscript><img src='/px.gif'></noscript></td></tr>")
    for text in (page, page.replace("</tbody>", extra + "</tbody>", 1)):
        fast, fast_logs = symbols(monkeypatch, text)
        for parser in ["html.parser"] + (["html5lib"] if reads_alike(text, "html5lib") else []):
            documented, documented_logs = symbols(monkeypatch, text, parser)
            pd.testing.assert_frame_equal(fast, documented)
            assert fast_logs == documented_logs and len(fast) > 3
    rng = random.Random(f"20261217:symbols:{fixture}")
    for n in range(40):
        kind, text = mutate(rng, page)
        closed = closed_form(kind, text, page)
        parsers = [] if kind in ("nest", "attrs") or beyond_bounds(text) else alike_parsers(text)
        fast, fast_logs = symbols(monkeypatch, text)
        assert isinstance(fast, pd.DataFrame)
        if kind in ("nest", "attrs"):
            continue
        wanted = [symbols(monkeypatch, closed)] if closed is not None else [symbols(monkeypatch, text, p)
                                                                            for p in parsers]
        for want, want_logs in wanted:
            pd.testing.assert_frame_equal(fast, want)
            assert fast_logs == want_logs, (n, kind)


# ------------------------------------------------------------------ sector constituents

import tickora.endpoints.sectors as sectors_mod  # noqa: E402


def constituents(monkeypatch, text, parser=None, code="0801"):
    with monkeypatch.context() as m:
        m.setattr(sectors_mod, "fetch_html", lambda url, timeout, ttl: text)
        if parser:  # a replaced parser takes the documented path, which takes bs4's BeautifulSoup
            original = sectors_mod._parse_sector_constituents_html

            class Soup(bs4.BeautifulSoup):  # (still a BeautifulSoup to the readers that ask)
                def __init__(self, html, _):
                    super().__init__(html, parser)
                    if parser == "html5lib":
                        tidy_blanks(self)
            m.setattr(sectors_mod, "_parse_sector_constituents_html", lambda soup, c: original(soup, c))
            m.setattr(bs4, "BeautifulSoup", Soup)
        with captured_logs() as messages:
            return sectors_mod.get_sector_constituents(code), messages


@pytest.mark.parametrize("code", ["0801", "0804", "AUTOMOBILE", "oil & gas", "9999", " "])
def test_constituents_read_in_cpp_as_beautifulsoup_reads_them(monkeypatch, code):
    page = (PORTAL / "sector_summary.html").read_text(encoding="utf-8")
    fast, fast_logs = constituents(monkeypatch, page, None, code)
    for parser in PARSERS:
        documented, documented_logs = constituents(monkeypatch, page, parser, code)
        same(fast, documented)
        assert fast_logs == documented_logs


@pytest.mark.not_under_sanitizers  # seeded mutations: the reader fuzz runs them under the sanitizers
def test_mutated_constituents_pages_answer_as_beautifulsoup(monkeypatch):
    page = (PORTAL / "sector_summary.html").read_text(encoding="utf-8")
    rng = random.Random("20261217:constituents")
    compared = 0
    for n in range(40):
        kind, text = mutate(rng, page)
        closed = closed_form(kind, text, page)
        fast, fast_logs = constituents(monkeypatch, text)  # an answer, whatever the page
        if kind in ("nest", "attrs"):
            continue
        wanted = [constituents(monkeypatch, closed)] if closed is not None else [] if beyond_bounds(text) else [
            constituents(monkeypatch, text, p) for p in alike_parsers(text)]
        for want, want_logs in wanted:
            same(fast, want)
            assert fast_logs == want_logs, (n, kind)
        compared += bool(wanted)
    assert compared >= 10


# ------------------------------------------------------------ the tree a browser builds
#
# Where a browser's tree is not the page as written: the sections, rows and column groups that
# a table leaves out are implied; table tags outside any table, </body> and </html> are ignored
# (the texts around an ignored tag are one text, those around a comment stay two); a cell
# shows no <noscript> text. Each call answers as its documented reading does on a browser's
# tree (html5lib), with the value that reading gives.

def rows_of(df):
    return None if df is None else len(df)


def column(name):
    return lambda df: None if df is None else df.reset_index()[name].tolist()


REPORT_ROW = "<tr><td>Annual</td><td>2025-06-30</td><td>2025-09-25</td><td><a href='/d/1.pdf'>PDF</a></td></tr>"
OPEN_ITEM = item("Open", "105.00")


def free_float(value):
    return ("<section id='equity'><div class='stats_item'><div class='stats_label'>Free Float</div>"
            f"{value}</div></section>")


def reports():
    return company_rp.get_reports("OGDC")


def history():
    return company_dv.get_dividend_history("OGDC")


def quote():
    return co.get_quote("OGDC")


def announcements():
    return company_an.get_announcements("OGDC")


def fundamentals():
    return company_fr.get_firmratios("OGDC")


BROWSER_TREES = {
    "rows without tbody": (company_rp, reports, "<table class='tbl'><thead><tr><th>Type</th><th>Period</th>"
                           "</tr></thead>" + REPORT_ROW + "</table>", rows_of, 1),
    "cells directly in a table": (company_rp, reports, "<table class='tbl'>" + REPORT_ROW[4:-5] + "</table>",
                                  rows_of, 1),
    "columns without colgroup": (company_rp, reports, "<table class='tbl'><col><col span=2>" + REPORT_ROW
                                 + "</table>", rows_of, 1),
    "cells directly in a table, left open": (company_dv, history, "<table><thead><tr><th>Ex-Date</th></tr></thead>"
                                             "<td>Nov 3, 2025<td>PKR 3.00<td>Nov 4, 2025<td>Nov 28, 2025</table>",
                                             column("CASH AMOUNT"), ["PKR 3.00"]),
    "stray cell in a panel": (co, quote, '<div class="tabs__panel" data-name="REG"><td></div>' + OPEN_ITEM, rows_of,
                              None),
    "stray caption in a panel": (co, quote, '<div class="tabs__panel" data-name="REG"><caption></div>' + OPEN_ITEM,
                                 rows_of, None),
    "stray thead in a panel": (co, quote, '<div class="tabs__panel" data-name="REG"><thead></div>' + OPEN_ITEM,
                               rows_of, None),
    "stray self-closed cell before a table": (
        company_an, announcements, '<div class="tabs__panel" data-name="Board Meetings"><td/></div>'
        "<section id='financials'><table class='tbl'><tbody><tr><td>Sales</td><td>1</td><td>2</td></tr></tbody>"
        "</table></section>", rows_of, 0),
    "stray row between texts": (company_fr, fundamentals, free_float("<div class='stats_value'>4.43<tr> %</div>"),
                                column("VALUE"), ["4.43 %"]),
    "comment between texts": (company_fr, fundamentals, free_float("<div class='stats_value'>4.43<!-- c --> %</div>"),
                              column("VALUE"), ["4.43%"]),
    "noscript in a report cell": (company_rp, reports, "<table class='tbl'><tbody>" + REPORT_ROW.replace(
        "Annual", "Annual<noscript><img src='/px.gif'></noscript>") + "</tbody></table>", column("REPORT_TYPE"),
        ["Annual"]),
    "noscript in an announcement title": (
        company_an, announcements, "<div class='tabs__panel'><table class='tbl'><tbody><tr><td>Jan 2, 2025</td>"
        "<td>Notice<noscript><img src='/px.gif'></noscript></td><td></td></tr></tbody></table></div>",
        column("TITLE"), ["Notice"]),
    "</body> mid-page": (company_fr, fundamentals, "<html><body>" + free_float(
        "</body><div class='stats_value'>645,139,260</div>") + "</body></html>", column("VALUE"), ["645,139,260"]),
    "</html> mid-page": (company_fr, fundamentals, "<html><body>" + free_float(
        "</html><div class='stats_value'>645,139,260</div>") + "</body></html>", column("VALUE"), ["645,139,260"]),
}


@pytest.mark.parametrize("name", list(BROWSER_TREES))
def test_pages_answer_as_read_on_a_browsers_tree(monkeypatch, name):
    module, call, text, value, expected = BROWSER_TREES[name]
    fast, fast_logs, _ = read_company_page(monkeypatch, module, call, text, None)
    browser, browser_logs, _ = read_company_page(monkeypatch, module, call, text, "html5lib")
    same_doc_answer(fast, browser)
    assert fast_logs == browser_logs
    assert value(fast) == expected


@pytest.mark.parametrize("module, call, fixture", [
    (company_rp, reports, "company_reports_ogdc.html"),
    (company_dv, history, "dividend_ogdc.html"),
    (company_an, announcements, "company_profile_ogdc.html"),
    (company_fr, fundamentals, "company_profile_ogdc.html"),
    (gb, None, "indices_overview.html"),
], ids=["reports", "dividend history", "announcements", "fundamentals", "overview"])
def test_fixture_tables_without_tbody_answer_as_with_it(monkeypatch, module, call, fixture):
    page = (PORTAL / fixture).read_text(encoding="utf-8")
    bare = page.replace("<tbody>", "").replace("</tbody>", "")
    assert bare != page

    def answer(text):
        if module is not gb:
            got, logs, _ = read_company_page(monkeypatch, module, call, text, None)
            return got, logs
        with monkeypatch.context() as m:
            m.setattr(gb, "get_psx_gaugeboard_codes", lambda: {"KSE100": "", "KSE30": "", "KMI30": "", "ALLSHR": ""})
            (got,), logs = run(gb, [gb.get_gaugeboard], text, None, m)
        return got, logs
    (got, logs), (want, want_logs) = answer(bare), answer(page)
    assert want is not None and len(want) > 1
    same_doc_answer(got, want)
    assert logs == want_logs
