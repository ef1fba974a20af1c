"""Symbols and tag codes read from table cells and company links."""

import pytest
from bs4 import BeautifulSoup, NavigableString

from tickora.core import tickerscan as ts


def cell(html: str):
    return BeautifulSoup(f"<table><tr>{html}</tr></table>", "html.parser").find("td")


@pytest.mark.parametrize("html, symbol, tags", [
    # attribute first; no link is consulted once it gives a symbol
    ('<td data-search="JATM"><a href="/company/JATM"><strong>JATM</strong></a>'
     '<div class="tag">NC</div></td>', "JATM", ["NC"]),
    ('<td data-search=" ogdc "><a href="/company/PPL">PPL</a></td>', "OGDC", []),
    # blank attribute: the company link, any case, symbol ends at the first other character
    ('<td data-search="   "><a href="/Company/hubc?x=1">Hub</a></td>', "HUBC", []),
    ('<td><a href="https://dps.psx.com.pk/company/ppl">x</a></td>', "PPL", []),
    # symbol link: tag markers inside the link are not part of the symbol
    ('<td><a class="tbl__symbol" href="#">HUBC<div class="tag">XD</div></a></td>', "HUBC", ["XD"]),
    ('<td><a class="tbl__symbol" href="#"><strong>LUCK<div class="tag">XR</div></strong></a></td>',
     "LUCK", ["XR"]),
    # a code standing as a separate word is cut, one code only
    ('<td><a class="tbl__symbol" href="#">hubc xd</a></td>', "HUBC", ["XD"]),
    ('<td><a class="tbl__symbol" href="#">HUBC <span>NC</span></a></td>', "HUBC", ["NC"]),
    ('<td><a class="tbl__symbol" href="#">ABC XD NC</a></td>', "ABC XD", ["XD", "NC"]),
    # a symbol's own letters are never cut
    ('<td><a class="tbl__symbol" href="#">ABCDC</a></td>', "ABCDC", []),
    ('<td><a class="tbl__symbol" href="#"><strong>ABCDC</strong></a><div class="tag">DC</div></td>',
     "ABCDC", ["DC"]),
    ('<td><a class="tbl__symbol" href="#">HUBCXD</a></td>', "HUBCXD", []),
    # strong preferred over the rest of the link text
    ('<td><a class="tbl__symbol" href="/x"><strong> ppl </strong> Pakistan</a></td>', "PPL", []),
    # a link that was only a tag code leaves the cell text to try
    ('<td><a class="tbl__symbol" href="#"><div class="tag">XD</div></a></td>', "XD", ["XD"]),
    ('<td>FFC <a class="tbl__symbol" href="#">XD</a></td>', "FFCXD", ["XD"]),
    # cell text: two to six leading letters or digits, glued codes kept
    ('<td> hubcxd </td>', "HUBCXD", []),
    ('<td>ABCDEFGH</td>', "ABCDEF", []),
    ('<td>A</td>', "", []),
    ('<td>(OGDC)</td>', "", []),
    ('<td></td>', "", []),
    # tags: any marker text, empty markers skipped, duplicates kept
    ('<td>X1<div class="tag"> xd </div><div class="tag">Spot</div><div class="tag"> </div></td>',
     "X1XDSP", ["XD", "SPOT"]),
    ('<td>KEL<div class="tag">XD</div><div class="tag">XD</div></td>', "KELXDX", ["XD", "XD"]),
    # tags from words of the text when there is no marker
    ('<td>OGDC XD</td>', "OGDC", ["XD"]),
    ('<td>OGDCXD</td>', "OGDCXD", []),
    ('<td>OGDC<span>XD</span></td>', "OGDCXD", []),
    ('<td>PSO nc, Dc and xr</td>', "PSO", ["NC", "DC", "XR"]),
    ('<td><span>div</span> dc power</td>', "DIVDC", ["DC"]),
])
def test_parse_symbol_from_td(html, symbol, tags):
    res = ts.parse_symbol_from_td(cell(html))
    assert res == {"symbol": symbol, "tags": tags}
    assert list(res) == ["symbol", "tags"]


@pytest.mark.parametrize("value", [None, "OGDC", NavigableString("OGDC XD"), 5])
def test_non_element_gives_empty_result(value):
    assert ts.parse_symbol_from_td(value) == {"symbol": "", "tags": []}


def test_document_is_read_like_a_cell_and_results_are_fresh():
    doc = BeautifulSoup('<p>KSE XD</p>', "html.parser")
    a = ts.parse_symbol_from_td(doc)
    b = ts.parse_symbol_from_td(td_element=doc)
    assert a == b == {"symbol": "KSE", "tags": ["XD"]}
    assert a is not b and a["tags"] is not b["tags"]
    with pytest.raises(TypeError):
        ts.parse_symbol_from_td()


def test_cell_is_not_changed():
    td = cell('<td><a class="tbl__symbol" href="#">HUBC<div class="tag">XD</div></a></td>')
    before = str(td)
    ts.parse_symbol_from_td(td)
    assert str(td) == before


def test_parse_symbols_from_table(page):
    soup = BeautifulSoup(page("symbol_cells.html"), "html.parser")
    res = ts.parse_symbols_from_table(soup)
    assert [(r["symbol"], r["tags"]) for r in res] == [
        ("JATM", ["NC"]), ("OGDC", []), ("HUBC", []), ("LUCK", ["XD"]),
        ("ABCDC", ["DC"]), ("EFERT", ["XD"]), ("MEBLXR", []),
    ]
    assert ts.parse_symbols_from_table(soup, "#other") == [{"symbol": "SNGP", "tags": []}]
    assert ts.parse_symbols_from_table(soup, table_selector="#missing") == []


@pytest.mark.parametrize("html, symbols", [
    ("<p>no table</p>", []),
    ("<table><tr><td>OGDC</td></tr></table>", []),  # the only row is the header
    ("<table><tr><td>HDR</td></tr><tr><td>PPL</td><td>OGDC</td></tr></table>", ["PPL"]),
    ("<table><tr><th>H</th></tr><tr><td>OUTER</td><td><table><tr><td>INNER</td></tr></table></td></tr></table>",
     ["OUTER", "INNER"]),
])
def test_parse_symbols_from_table_rows(html, symbols):
    soup = BeautifulSoup(html, "html.parser")
    assert [r["symbol"] for r in ts.parse_symbols_from_table(soup)] == symbols


@pytest.mark.parametrize("open_html, closed_html, expected", [
    ("<table><tr><th>H" + "<tr><td>AB" * 10, "<table><tr><th>H</th></tr>" + "<tr><td>AB</td></tr>" * 10,
     [("AB", [])] * 10),
    # as many as there are: rows left open are no deeper than closed ones
    ("<table><tr><th>H" + "<tr><td>AB" * 1000, "<table><tr><th>H</th></tr>" + "<tr><td>AB</td></tr>" * 1000,
     [("AB", [])] * 1000),
    # the first cell ends where the next begins: its text, and so its symbol and tags, are its own
    ("<table><tr><th>H<tr><td>OGDC<td>Oil and Gas DC<tr><td>PPL XD<td>NC",
     "<table><tr><th>H</th></tr><tr><td>OGDC</td><td>Oil and Gas DC</td></tr><tr><td>PPL XD</td><td>NC</td></tr>",
     [("OGDC", []), ("PPL", ["XD"])]),
    ("<table><tr><th>H<tr><th>1<td>HUBC<tr><th>2<tr><td><b>LUCK<div class=tag>XD</div>",
     "<table><tr><th>H</th></tr><tr><th>1</th><td>HUBC</td></tr><tr><th>2</th></tr>"
     "<tr><td><b>LUCK<div class=tag>XD</div></b></td></tr>",
     [("HUBC", []), ("LUCKXD", ["XD"])]),
    ("<table><thead><tr><th>H<tbody><tr><td>A1<tr><td>B2",
     "<table><thead><tr><th>H</th></tr></thead><tbody><tr><td>A1</td></tr><tr><td>B2</td></tr></tbody>",
     [("A1", []), ("B2", [])]),
    # a closed table inside an open cell stays part of it
    ("<table><tr><th>H<tr><td>OUT<table><tr><td>IN1</td></tr><tr><td>IN2</td></tr></table><tr><td>LAST",
     "<table><tr><th>H</th></tr><tr><td>OUT<table><tr><td>IN1</td></tr><tr><td>IN2</td></tr></table></td></tr>"
     "<tr><td>LAST</td></tr>",
     [("OUTIN1", []), ("IN1", []), ("IN2", []), ("LAST", [])]),
], ids=["10-rows", "1000-rows", "cells", "header-cells", "sections", "inner-table"])
def test_rows_without_end_tags_read_as_the_closed_table(open_html, closed_html, expected):
    soup = BeautifulSoup(open_html, "html.parser")
    before = str(soup)
    res = ts.parse_symbols_from_table(soup)
    assert [(r["symbol"], r["tags"]) for r in res] == expected
    assert res == ts.parse_symbols_from_table(BeautifulSoup(closed_html, "html.parser"))
    assert str(soup) == before  # the caller's tree is left as it was


def test_open_cells_reach_the_module_binding_as_their_own_content(monkeypatch):
    seen = []
    monkeypatch.setattr(ts, "parse_symbol_from_td", lambda td: seen.append(str(td)) or {"symbol": "X", "tags": []})
    ts.parse_symbols_from_table(BeautifulSoup("<table><tr><th>H<tr><td class=s><b>OGDC<td>Oil", "html.parser"))
    assert seen == ['<td class="s"><b>OGDC</b></td>']


@pytest.mark.parametrize("html", [
    "<table><tr><th>H</th></tr><tr><td>" + "<div>" * 300 + "AB</td></tr></table>",
    "<table><tr><th>H</th></tr><tr><td>AB</td></tr>" + "<tr><td><table>" * 8 + "</table>",
    "<table><tr><th>H</th></tr><tr><td " + " ".join(f"a{i}=1" for i in range(257)) + ">AB</td></tr></table>",
], ids=["depth", "tables", "attributes"])
def test_tables_past_the_readers_bounds_give_no_symbols(html):
    assert ts.parse_symbols_from_table(BeautifulSoup(html, "html.parser")) == []


def test_parse_symbols_from_table_uses_module_binding(monkeypatch):
    soup = BeautifulSoup("<table><tr><th>H</th></tr><tr><td>PPL</td></tr></table>", "html.parser")
    monkeypatch.setattr(ts, "parse_symbol_from_td", lambda td: {"symbol": "X", "tags": ["T"]})
    assert ts.parse_symbols_from_table(soup) == [{"symbol": "X", "tags": ["T"]}]


def test_invalid_selector_propagates():
    soup = BeautifulSoup("<table></table>", "html.parser")
    with pytest.raises(Exception):
        ts.parse_symbols_from_table(soup, "td[")


@pytest.mark.parametrize("href, symbol", [
    ("/company/jatm", "JATM"),
    ("https://dps.psx.com.pk/company/OGDC#tab", "OGDC"),
    ("/COMPANY/hubc?x=1", "HUBC"),
    ("/companies/JATM", None),
    ("/company/", None),
    ("", None),
])
def test_extract_symbol_from_href(href, symbol):
    assert ts.extract_symbol_from_href(href) == symbol


def test_extract_symbol_from_href_rejects_non_text():
    with pytest.raises(TypeError):
        ts.extract_symbol_from_href(None)


def test_docstrings_open_with_signatures():
    assert ts.parse_symbol_from_td.__doc__.startswith("parse_symbol_from_td(td_element: Tag)")
    assert ts.parse_symbols_from_table.__doc__.startswith(
        "parse_symbols_from_table(soup: BeautifulSoup, table_selector: Optional[str] = None)")
    assert ts.extract_symbol_from_href.__doc__.startswith("extract_symbol_from_href(href: str)")
    assert "JATM" in ts.parse_symbol_from_td.__doc__ and "OGDC" in ts.parse_symbol_from_td.__doc__


def test_module_setup():
    import re
    import typing

    import bs4

    assert ts.re is re and ts.Tag is bs4.Tag and ts.NavigableString is bs4.NavigableString
    assert ts.BeautifulSoup is bs4.BeautifulSoup and ts.Dict is typing.Dict
    assert ts.List is typing.List and ts.Optional is typing.Optional
