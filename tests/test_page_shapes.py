"""Pages read as a browser shows them: each shape of a page answers what the closed or plain
page answers (same frame, same messages).

- rows written without their optional end tags (`<tr><td>A<td>B`) give the rows written with
  them, for every reader and any number of rows;
- template contents and ruby annotations are no part of any label, value or selection;
- a page nesting past what BeautifulSoup reads, holding a bare ampersand, or laying itself out
  in nested tables, is read as the same page written plainly.
"""

import contextlib
import re
from pathlib import Path

import pandas as pd
import pytest
from loguru import logger

import tickora.core.fetch as fetch
from tickora.endpoints import (announcements, bookdepth, company, dividends, firmratios, gaugeboard, reports,
                               sectors, snapshot)

PORTAL = Path(__file__).parent / "portal"
CODES = {"KSE100": "", "KSE30": "", "KMI30": "", "ALLSHR": ""}


@contextlib.contextmanager
def captured_logs():
    messages = []
    sink = logger.add(lambda m: messages.append((m.record["level"].name, m.record["message"])))
    try:
        yield messages
    finally:
        logger.remove(sink)


def answer(monkeypatch, module, call, text):
    """The call's answer and its log messages with `text` as the page."""
    with monkeypatch.context() as m:
        m.setattr(fetch, "fetch_html", lambda url, timeout, ttl: text)
        if hasattr(module, "fetch_html"):
            m.setattr(module, "fetch_html", lambda url, **kw: text)
        m.setattr(gaugeboard, "get_psx_gaugeboard_codes", lambda: CODES)
        with captured_logs() as messages:
            out = call()
    return out, messages


def assert_same(a, b):
    if isinstance(a, pd.DataFrame) or isinstance(b, pd.DataFrame):
        assert isinstance(a, pd.DataFrame) and isinstance(b, pd.DataFrame)
        pd.testing.assert_frame_equal(a, b, check_exact=True)
    else:
        assert a == b and repr(a) == repr(b)


def assert_reads_as(monkeypatch, module, call, text, plain):
    got, got_logs = answer(monkeypatch, module, call, text)
    want, want_logs = answer(monkeypatch, module, call, plain)
    assert_same(got, want)
    assert got_logs == want_logs
    return got


def open_rows(markup):
    return re.sub(r"</(td|th|tr)>", "", markup)


def repeated_row(page, marker, n, closed):
    """The page with the first data row after `marker` written n more times after it."""
    i = page.index(marker)
    td = page.index("<td", i)
    start, end = page.rindex("<tr", 0, td), page.index("</tr>", td) + 5
    row = page[start:end]
    return page[:end] + (row if closed else open_rows(row)) * n + page[end:]


ROW_READERS = [
    (bookdepth, bookdepth.get_symbols, "order_book.html", "<tbody"),
    (sectors, lambda: sectors.get_sector_constituents("0801"), "sector_summary.html", 'id="sector-0801"'),
    (gaugeboard, gaugeboard.get_gaugeboard, "indices_overview.html", "<tbody"),
    (firmratios, lambda: firmratios.get_firmratios("OGDC"), "company_profile_ogdc.html", "profile__item--people"),
    (announcements, lambda: announcements.get_announcements("OGDC"), "company_profile_ogdc.html",
     'data-name="Board Meetings"'),
    (reports, lambda: reports.get_reports("OGDC"), "company_reports_ogdc.html", "<tbody"),
    (dividends, lambda: dividends.get_dividend_history("OGDC"), "dividend_ogdc.html", "<tbody"),
]


@pytest.mark.parametrize("n", [1, 200])
@pytest.mark.parametrize("module, call, fixture, marker", ROW_READERS,
                         ids=["symbols", "constituents", "overview", "key-people", "announcements", "reports",
                              "dividends"])
def test_rows_without_end_tags_read_as_the_closed_rows(monkeypatch, module, call, fixture, marker, n):
    page = (PORTAL / fixture).read_text(encoding="utf-8")
    closed = repeated_row(page, marker, n, True)
    got = assert_reads_as(monkeypatch, module, call, repeated_row(page, marker, n, False), closed)
    assert isinstance(got, pd.DataFrame) and len(got) > n


def test_a_whole_page_without_optional_end_tags(monkeypatch):
    # every optional end tag of the page left out, lists and definitions too
    page = (PORTAL / "company_profile_ogdc.html").read_text(encoding="utf-8")
    extra = ("<ul class='x'><li>one</li><li>two</li></ul><dl><dt>a</dt><dd>b</dd></dl>"
             "<select><option>1</option><option>2</option></select>")
    closed = page.replace("</body>", extra + "</body>")
    bare = re.sub(r"</(td|th|tr|thead|tbody|li|dt|dd|option)>", "", closed)
    for module, call in [(firmratios, lambda: firmratios.get_firmratios("OGDC")),
                         (announcements, lambda: announcements.get_announcements("OGDC"))]:
        assert_reads_as(monkeypatch, module, call, bare, closed)


def test_two_thousand_rows_without_end_tags(monkeypatch):
    page = (PORTAL / "order_book.html").read_text(encoding="utf-8")
    got = assert_reads_as(monkeypatch, bookdepth, bookdepth.get_symbols,
                          repeated_row(page, "<tbody", 2000, False), repeated_row(page, "<tbody", 2000, True))
    assert len(got) > 2000


COMPANY = (PORTAL / "company_ogdc.html").read_text(encoding="utf-8")
OPEN = '<div class="stats_label">Open</div><div class="stats_value">105.00</div>'
REG = '<div class="tabs__panel" data-name="REG">'
BID_TABLE = "<table><tr><td>Bid Price</td><td>99</td></tr><tr><td>Ask Volume</td><td>7</td></tr></table>"

HIDDEN = {
    # (page, the plain page it must read as)
    "ruby in a value": (COMPANY.replace(OPEN, OPEN.replace("105.00", "105.00<rt>5</rt>")), COMPANY),
    "ruby parentheses in a label": (COMPANY.replace(OPEN, OPEN.replace("Open<", "Open<rp>(</rp><")), COMPANY),
    "template in a value": (COMPANY.replace(OPEN, OPEN.replace("105.00", "105.00<template>1</template>")),
                            COMPANY),
    "template copy of the panel first": (
        COMPANY.replace(REG, "<template>" + REG + '<div class="stats"><div class="stats_item">'
                        + OPEN.replace("105.00", "{{open}}") + "</div></div></div></template>" + REG, 1), COMPANY),
    "bid table in a template": (COMPANY.replace("</body>", "<template>" + BID_TABLE + "</template></body>"),
                                COMPANY),
}

COMPANY_CALLS = [
    (company, lambda: company.get_quote("OGDC")),
    (company, lambda: company.get_quote("OGDC", "json")),
    (snapshot, lambda: snapshot.get_snapshot("OGDC")),
]


@pytest.mark.parametrize("name", list(HIDDEN))
def test_hidden_text_is_no_label_value_or_selection(monkeypatch, name):
    text, plain = HIDDEN[name]
    assert text != plain
    for module, call in COMPANY_CALLS:
        assert_reads_as(monkeypatch, module, call, text, plain)
    quote, _ = answer(monkeypatch, company, lambda: company.get_quote("OGDC", "json"), text)
    assert quote[0]["OPEN"] == 105.0


def test_the_bid_table_outside_a_template_is_read(monkeypatch):
    # the contrast to the case above: the same table in the page is read
    text = COMPANY.replace("</body>", BID_TABLE + "</body>")
    quote, _ = answer(monkeypatch, company, lambda: company.get_quote("OGDC", "json"), text)
    plain, _ = answer(monkeypatch, company, lambda: company.get_quote("OGDC", "json"), COMPANY)
    assert quote != plain


def wrapped(page, opener, closer, depth, inside=""):
    i = page.index("<body>") + len("<body>")
    j = page.rindex("</body>")
    return page[:i] + opener * depth + inside + page[i:j] + closer * depth + page[j:]


PLAIN_PAGES = [
    # a company page 33 deep holding a bare ampersand
    ("company_ogdc.html", "<div>", "</div>", 33, "<p>AT&T</p>", "<p>AT&amp;T</p>", COMPANY_CALLS),
    ("company_profile_ogdc.html", "<div class='wrap'>", "</div>", 40, "<p>R&D &unknown; &amp x</p>",
     "<p>R&amp;D &amp;unknown; &amp;amp x</p>", [(firmratios, lambda: firmratios.get_firmratios("OGDC")),
                                                  (announcements, lambda: announcements.get_announcements("OGDC"))]),
    # the reports page after five nested layout tables
    ("company_reports_ogdc.html", "<table><tr><td>", "</td></tr></table>", 5, "", "",
     [(reports, lambda: reports.get_reports("OGDC"))]),
    ("dividend_ogdc.html", "<div><section><main>", "</main></section></div>", 12, "<svg:rect x=1/>", "",
     [(dividends, lambda: dividends.get_dividend_history("OGDC")),
      (dividends, lambda: dividends.get_dividend_info("OGDC"))]),
]


@pytest.mark.parametrize("fixture, opener, closer, depth, inside, plain_inside, calls", PLAIN_PAGES,
                         ids=["33-deep-ampersand", "40-deep-entities", "layout-tables", "deep-app"])
def test_deep_pages_read_as_the_plain_page(monkeypatch, fixture, opener, closer, depth, inside, plain_inside,
                                           calls):
    page = (PORTAL / fixture).read_text(encoding="utf-8")
    text = wrapped(page, opener, closer, depth, inside)
    plain = wrapped(page, opener, closer, 0, plain_inside)
    for module, call in calls:
        got = assert_reads_as(monkeypatch, module, call, text, plain)
        assert got is not None


@pytest.mark.parametrize("depth, tables, read", [(250, 1, True), (300, 1, False), (8, 8, True), (9, 9, False)])
def test_the_readers_bounds(monkeypatch, depth, tables, read):
    # within 256 elements deep and 8 nested tables the page is read; past them, not at all
    page = (PORTAL / "company_reports_ogdc.html").read_text(encoding="utf-8")
    text = wrapped(page, "<div>", "</div>", depth - tables * 3)
    text = wrapped(text, "<table><tr><td>", "</td></tr></table>", tables - 1)
    got, _ = answer(monkeypatch, reports, lambda: reports.get_reports("OGDC"), text)
    assert (got is not None) == read


def card(name):
    return ('<div class="topIndices__item"><div class="topIndices__item__name">' + name + '</div>'
            '<div class="topIndices__item__val">1,234.5</div></div>')


@pytest.mark.parametrize("text, plain", [
    # character references as a browser reads them: legacy names without ';' and the longest
    # of them before other letters, C1 numbers as windows-1252, bare and unknown ones as written
    ("&eacute;t&eacute &notit; &copy 2025 &#x80;&#150 AT&T &zzz; &#; &", "\xe9t\xe9 \xacit; \xa9 2025 \u20ac\u2013 "
     "AT&amp;T &amp;zzz; &amp;#; &amp;"),
    # tags and attributes as a browser reads them: a repeated attribute keeps its first value,
    # "/" closes no HTML element, upper-case names
    ('KSE<span/>100</span><B CLASS="x" class="y">!</B>', "KSE<span>100</span><b class='x'>!</b>"),
    # comments closed by "--!>", bogus comments and stray '<'
    ("A<!-- x --!>B<?php c ?>C</ d>D<!x>E < F", "ABCDE &lt; F"),
])
def test_markup_read_as_a_browser_reads_it(monkeypatch, text, plain):
    home = "<html><body><div class='topIndices'>{}</div></body></html>"
    got = assert_reads_as(monkeypatch, gaugeboard, gaugeboard.get_homepage_gaugeboard,
                          home.format(card(text) + card("KSE30")), home.format(card(plain) + card("KSE30")))
    assert len(got) == 2
