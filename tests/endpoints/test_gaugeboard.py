"""Indices overview, one index's row, home page index cards, and the live index codes."""

import math

import pandas as pd
import pytest
from bs4 import BeautifulSoup
from conftest import assert_same_frame

import tickora.core.fetchers as fetchers
import tickora.core.utils as utils
import tickora.endpoints.gaugeboard as gb
from tickora.core.errors import PSXHTTPError
from tickora.endpoints.constants import INDICES_OVERVIEW_URL
from tickora.format.tables import beautify_dataframe

BASE = "https://dps.psx.com.pk"


@pytest.fixture
def overview_page(page, monkeypatch):
    """The overview page served to both the live codes and the overview."""
    def serve(text=None):
        text = page("indices_overview.html") if text is None else text
        calls = []

        def fake(url, timeout, ttl):
            calls.append((url, timeout, ttl))
            return text
        monkeypatch.setattr(fetchers, "fetch_html", fake)
        monkeypatch.setattr(gb, "fetch_html", fake)
        return calls
    return serve


def rows_page(*rows):
    body = "".join(f"<tr>{r}</tr>" for r in rows)
    return f'<table class="tbl"><thead><tr><th>Index</th></tr></thead><tbody>{body}</tbody></table>'


def row(code, *orders):
    cells = "".join(f'<td data-order="{o}">x</td>' if o is not None else "<td>x</td>" for o in orders)
    return f"<td><b>{code}</b></td>{cells}"


# ---------------------------------------------------------------- live codes

def test_live_codes_are_read_from_the_overview_page_in_page_order(overview_page):
    calls = overview_page()
    codes = utils.get_psx_gaugeboard_codes()
    assert list(codes) == ["KSE100", "KSE30", "KMI30", "ALLSHR"]
    assert calls == [(INDICES_OVERVIEW_URL, 30.0, 300)]


def test_live_codes_skip_rows_outside_the_table_body_and_repeat_no_code(overview_page):
    overview_page(
        '<table class="tbl"><thead><tr><td><b>HEAD</b></td></tr></thead><tbody>'
        "<tr><td><b> KSE100 </b></td></tr><tr><td>no code</td></tr><tr><td><b></b></td></tr>"
        "<tr><td><b>KSE100</b></td></tr><tr><td><a><b>KMI30</b></a> Meezan</td></tr></tbody></table>"
        "<table><tbody><tr><td><b>OTHER</b></td></tr></tbody></table>")
    assert list(utils.get_psx_gaugeboard_codes()) == ["KSE100", "KMI30"]


def test_live_codes_raise_when_the_page_cannot_be_fetched(monkeypatch):
    def boom(url, timeout, ttl):
        raise PSXHTTPError("HTTP 503")
    monkeypatch.setattr(fetchers, "fetch_html", boom)
    with pytest.raises(PSXHTTPError):
        utils.get_psx_gaugeboard_codes()


# ---------------------------------------------------------------- overview

def test_overview_from_the_loopback_portal_downloads_the_page_once(portal, page):
    portal.expect_request("/indices").respond_with_data(page("indices_overview.html"),
                                                          content_type="text/html")
    df = gb.get_gaugeboard()
    assert list(df.index) == ["KSE100", "KSE30", "KMI30", "ALLSHR"]
    assert list(df.columns) == ["HIGH", "LOW", "CURRENT", "CHANGE", "PERCENTAGE_CHANGE"]
    assert df.loc["KSE100"].tolist() == [163570.83, 161766.61, 162012.45, -1521.39, -0.93]
    assert len(portal.log) == 1      # live codes and overview share the cached page

    records = gb.get_gaugeboard("json")
    assert records[2] == {"INDEX": "KMI30", "HIGH": 245001.5, "LOW": 241100.0, "CURRENT": 244950.25,
                          "CHANGE": 1200.75, "PERCENTAGE_CHANGE": 0.49}
    assert isinstance(gb.get_gaugeboard("JSON"), pd.DataFrame)


def test_overview_keeps_only_live_codes(overview_page, monkeypatch, logs):
    overview_page()
    monkeypatch.setattr(gb, "get_psx_gaugeboard_codes", lambda: {"KMI30": "", "KSE100": ""})
    assert list(gb.get_gaugeboard().index) == ["KSE100", "KMI30"]
    assert gb.get_index_overview("KSE30") is None
    assert ("WARNING", "Index KSE30 not found in snapshot") in logs


def test_overview_with_no_live_code_is_an_empty_frame(overview_page, monkeypatch, logs):
    overview_page()
    monkeypatch.setattr(gb, "get_psx_gaugeboard_codes", lambda: {})
    df = gb.get_gaugeboard()
    assert df.empty and isinstance(df, pd.DataFrame)
    assert gb.get_gaugeboard("json") == []
    assert ("INFO", "Successfully fetched indices snapshot data: 0 indices") in logs
    logs.clear()
    assert gb.get_index_overview("KSE100") is None
    assert not [m for m in logs if m[0] in ("WARNING", "ERROR") and "KSE100" in m[1]]


def test_overview_fetches_nothing_when_live_codes_fail(monkeypatch, logs):
    fetched = []
    monkeypatch.setattr(gb, "fetch_html", lambda *a, **k: fetched.append(a))

    def boom():
        raise RuntimeError("codes down")
    monkeypatch.setattr(gb, "get_psx_gaugeboard_codes", boom)
    assert gb.get_gaugeboard() is None
    assert fetched == []
    assert ("ERROR", "Error fetching indices snapshot data: codes down") in logs


def test_overview_fetch_failure_is_logged(monkeypatch, logs):
    monkeypatch.setattr(gb, "get_psx_gaugeboard_codes", lambda: {"KSE100": ""})

    def boom(url, timeout, ttl):
        raise PSXHTTPError("HTTP 500 for /indices")
    monkeypatch.setattr(gb, "fetch_html", boom)
    assert gb.get_gaugeboard() is None
    assert logs[-1] == ("ERROR", "Error fetching indices snapshot data: HTTP 500 for /indices")


@pytest.mark.parametrize("text, warnings", [
    ("<html><body><p>maintenance</p></body></html>",
     ["No indices table found in HTML", "No indices snapshot data parsed"]),
    (rows_page(row("KSE100", 1, 2, 3, 4), "<td>no code</td>" + "<td>1</td>" * 5, row("", 1, 2, 3, 4, 5)),
     ["No valid indices data extracted", "No indices snapshot data parsed"]),
])
def test_overview_without_rows(overview_page, monkeypatch, logs, text, warnings):
    overview_page(text)
    monkeypatch.setattr(gb, "get_psx_gaugeboard_codes", lambda: {"KSE100": ""})
    assert gb.get_gaugeboard() is None
    assert [m for lvl, m in logs if lvl == "WARNING"] == warnings


@pytest.mark.parametrize("order, expected", [
    ("987.65", 987.65), ("-0.93", -0.93), ("100", 100.0),
    (None, None), ("", None), ("1,234.5", None), ("+1.5", None), ("1e5", None), (".", None), ("-", None),
    ("1.2.3", None), ("5-", None), ("--1", None), ("1-", None),   # malformed: the figure is missing, the row stays
    ("\u0661\u0662.5", 12.5), ("\u00b2", None), ("9" * 400, math.inf), ("-.5", -0.5), ("5.", 5.0),
])
def test_overview_figures_come_from_data_order(overview_page, monkeypatch, logs, order, expected):
    overview_page(rows_page(row("KSE100", order, 2, 3, 4, 5), row("KMI30", 1, 2, 3, 4, 5)))
    monkeypatch.setattr(gb, "get_psx_gaugeboard_codes", lambda: {"KSE100": "", "KMI30": ""})
    df = gb.get_gaugeboard()
    assert list(df.index) == ["KSE100", "KMI30"]
    high = df.loc["KSE100", "HIGH"]
    assert (math.isnan(high) if expected is None else high == expected)
    assert df.loc["KSE100", "LOW"] == 2.0
    assert not [m for m in logs if m[0] == "WARNING"]


def test_index_overview_row_case_and_formats(overview_page, logs):
    overview_page()
    one = gb.get_index_overview("kse100")
    assert list(one.index) == ["KSE100"]
    assert one.loc["KSE100", "CURRENT"] == 162012.45
    assert gb.get_index_overview("KMI30", "json") == [
        {"HIGH": 245001.5, "LOW": 241100.0, "CURRENT": 244950.25, "CHANGE": 1200.75,
         "PERCENTAGE_CHANGE": 0.49}]
    assert gb.get_index_overview("nope") is None
    assert ("WARNING", "Index nope not found in snapshot") in logs
    assert gb.get_index_overview(42) is None
    assert logs[-1][0] == "ERROR"
    assert logs[-1][1].startswith("Error fetching index overview for 42: ")


def test_index_overview_of_a_code_listed_twice_is_its_first_row(overview_page, monkeypatch):
    overview_page(rows_page(row("KSE100", 1, 2, 3, 4, 5), row("KSE100", 9, 9, 9, 9, 9)))
    monkeypatch.setattr(gb, "get_psx_gaugeboard_codes", lambda: {"KSE100": ""})
    assert list(gb.get_gaugeboard().index) == ["KSE100", "KSE100"]
    one = gb.get_index_overview("KSE100")
    assert one.shape == (1, 5) and one.iloc[0].tolist() == [1.0, 2.0, 3.0, 4.0, 5.0]


# ---------------------------------------------------------------- home page cards

def test_homepage_cards_from_the_loopback_portal(portal, page, logs):
    portal.expect_request("/").respond_with_data(page("home.html"), content_type="text/html")
    df = gb.get_homepage_gaugeboard()
    assert df.index.name == "NAME"
    assert list(df.index) == ["KSE100", "KSE30", "ALLSHR", "KMI30"]   # the card without a name is left out
    assert list(df.columns) == ["VALUE", "VALUE_RAW", "CHANGE", "CHANGE_RAW", "CHANGE_PERCENT",
                                "CHANGE_PERCENT_RAW", "DATE"]
    kse = df.loc["KSE100"]
    assert (kse["VALUE"], kse["VALUE_RAW"], kse["CHANGE"], kse["CHANGE_PERCENT"]) == \
        (162012.45, "162,012.45", -1521.39, -0.93)
    assert kse["CHANGE_RAW"] == "-1,521.39 (-0.93%)"
    assert (df.loc["KSE30", "CHANGE"], df.loc["KSE30", "CHANGE_PERCENT"]) == (12.5, 1.2)
    assert not [m for m in logs if m[0] == "WARNING"]

    records = gb.get_homepage_gaugeboard("json")
    assert records[2] == {"NAME": "ALLSHR", "VALUE": 99950.0, "VALUE_RAW": "99,950.00", "CHANGE": None, "CHANGE_RAW": "N/A",
                          "CHANGE_PERCENT": None, "CHANGE_PERCENT_RAW": "-0.93%", "DATE": None}
    assert records[3]["VALUE"] is None and records[3]["CHANGE"] is None and records[3]["CHANGE_PERCENT"] == 1.0
    assert len(portal.log) == 1      # the page is kept for 60 seconds


def card(change=None, changep=None):
    parts = ['<div class="topIndices__item__name">KSE100</div>']
    if change is not None:
        parts.append(f'<div class="topIndices__item__change">{change}</div>')
    if changep is not None:
        parts.append(f'<div class="topIndices__item__changep">{changep}</div>')
    return f'<div class="topIndices__item">{"".join(parts)}</div>'


@pytest.mark.parametrize("change, expected", [
    ("-1,521.39", -1521.39), ("+12.50", 12.5), ("-1,521.39 (-0.93%)", -1521.39), ("12.5 (+0.1%)", 12.5),
    ("N/A", None), ("-", None), ("", None),
])
def test_homepage_change_is_the_first_signed_number(monkeypatch, change, expected):
    monkeypatch.setattr(gb, "fetch_html", lambda url, timeout, ttl: card(change=change))
    got = gb.get_homepage_gaugeboard().loc["KSE100", "CHANGE"]
    assert (pd.isna(got) if expected is None else got == expected)


@pytest.mark.parametrize("changep, expected", [
    ("(-0.93%)", -0.93), ("(+1.20%)", 1.2), ("(1%)", 1.0), ("-0.93%", None), ("(.5%)", None),
])
def test_homepage_percentage_is_read_inside_brackets(monkeypatch, changep, expected):
    monkeypatch.setattr(gb, "fetch_html", lambda url, timeout, ttl: card(changep=changep))
    got = gb.get_homepage_gaugeboard().loc["KSE100", "CHANGE_PERCENT"]
    assert (pd.isna(got) if expected is None else got == expected)


def fields_page(cards):
    """Cards of (name, value, change, changep, date) texts; a field that is None has no div."""
    fields = ("name", "val", "change", "changep", "date")
    return "".join('<div class="topIndices__item">' + "".join(
        f'<div class="topIndices__item__{f}">{t}</div>' for f, t in zip(fields, c) if t is not None) + "</div>"
        for c in cards)


def card_record(name, value, change, changep, date):
    figures = {"1,000.5": 1000.5, "-2.5 (-0.25%)": -2.5, "(-0.25%)": -0.25, "+3": 3.0, "(+1%)": 1.0}
    return {"NAME": name, "VALUE": figures.get(value), "VALUE_RAW": value, "CHANGE": figures.get(change),
            "CHANGE_RAW": change, "CHANGE_PERCENT": figures.get(changep), "CHANGE_PERCENT_RAW": changep,
            "DATE": date}


@pytest.mark.parametrize("cards", [
    [("KSE100", "1,000.5", "-2.5 (-0.25%)", "(-0.25%)", "Dec 17"), ("KMI30", "x", "N/A", "-", "Dec 16")],
    [("KSE100", "1,000.5", "N/A", "(-0.25%)", "Dec 17"), ("KMI30", "x", "-", "(+1%)", None)],   # no change figure
    [("KSE100", None, "+3", None, None), ("KMI30", "1,000.5", None, "(+1%)", None)],            # fields absent
    [("KSE100", "x", None, None, None)],
], ids=["all-fields", "no-change-figure", "absent-fields", "one-card-texts-only"])
def test_homepage_frame_is_the_tidied_frame_of_the_card_records(monkeypatch, cards):
    monkeypatch.setattr(gb, "fetch_html", lambda url, timeout, ttl: fields_page(cards))
    want = beautify_dataframe(pd.DataFrame([card_record(*c) for c in cards]).set_index("NAME"))
    pd.testing.assert_frame_equal(gb.get_homepage_gaugeboard(), want, check_exact=True)


@pytest.mark.parametrize("rows", [
    [("KSE100", "1.5", "2", "3", "-4", "0.5"), ("KMI30", "10", None, "30", "-", "1.2.3")],
    [("KSE100", "1.5", "2", "3", "-4", None), ("KMI30", "10", None, "30", "-", None)],   # a column without figures
])
def test_overview_frame_is_the_tidied_frame_of_the_row_records(overview_page, monkeypatch, rows):
    overview_page(rows_page(*(row(*r) for r in rows)))
    monkeypatch.setattr(gb, "get_psx_gaugeboard_codes", lambda: {r[0]: "" for r in rows})
    fields = ["HIGH", "LOW", "CURRENT", "CHANGE", "PERCENTAGE_CHANGE"]
    plain = {"1.5": 1.5, "2": 2.0, "3": 3.0, "-4": -4.0, "0.5": 0.5, "10": 10.0, "30": 30.0}
    records = [{"INDEX": r[0], **{f: plain.get(v) for f, v in zip(fields, r[1:])}} for r in rows]
    want = beautify_dataframe(pd.DataFrame(records).set_index("INDEX"))
    pd.testing.assert_frame_equal(gb.get_gaugeboard(), want, check_exact=True)


def test_homepage_fetch_arguments_and_failures(monkeypatch, logs):
    calls = []

    def fake(url, timeout, ttl):
        calls.append((url, timeout, ttl))
        return "<html><body>no cards</body></html>"
    monkeypatch.setattr(gb, "fetch_html", fake)
    assert gb.get_homepage_gaugeboard() is None
    assert calls == [(BASE + "/", 30.0, 60)]
    assert ("WARNING", "No homepage indices data extracted") in logs

    def boom(url, timeout, ttl):
        raise PSXHTTPError("HTTP 502")
    monkeypatch.setattr(gb, "fetch_html", boom)
    logs.clear()
    assert gb.get_homepage_gaugeboard() is None
    assert logs == [("INFO", "Fetching homepage indices snapshot"),
                    ("ERROR", "Error fetching homepage indices snapshot: HTTP 502")]


# ---------------------------------------------------------------- module set-up

def test_fallback_logger_when_loguru_cannot_be_set_up(python):
    r = python("""
        import loguru
        def broken(self, *a, **k):
            raise RuntimeError("no sinks today")
        type(loguru.logger).remove = broken
        import tickora.endpoints.gaugeboard as gb, tickora.endpoints.indices as ix
        for m in (gb, ix):
            assert type(m.logger).__name__ == "_N" and isinstance(m.logger, m._N)
            assert m.logger.info("x", 1, k=2) is None and m.logger.anything() is None
        gb.fetch_html = lambda url, timeout, ttl: 1 / 0
        gb.get_psx_gaugeboard_codes = lambda: {}
        assert gb.get_gaugeboard() is None
    """)
    assert r.returncode == 0, r.stderr


def test_signatures_are_documented():
    assert gb.get_gaugeboard.__doc__.startswith("get_gaugeboard(format: str = 'dataframe')")
    assert "Only returns PSX indices that are currently listed live." in gb.get_gaugeboard.__doc__
    assert gb.get_index_overview.__doc__.startswith("get_index_overview(index_name: str, format: str = 'dataframe')")
    assert gb.get_homepage_gaugeboard.__doc__.startswith("get_homepage_gaugeboard(format: str = 'dataframe')")
    assert not hasattr(gb, "_N")


# ---------------------------------------------------------------- failure paths of the readers

class Raising:
    """An element whose every lookup raises."""
    def __getattr__(self, name):
        def fail(*a, **k):
            raise RuntimeError("broken element")
        return fail


def test_a_row_that_raises_is_left_out_with_a_warning(logs):
    soup = BeautifulSoup(rows_page(row("KSE100", 1, 2, 3, 4, 5)), "html.parser")

    class Soup:
        def select(self, selector):
            return [Raising(), *soup.select(selector)]
    df = gb._parse_gaugeboard_html(Soup())
    assert list(df.index) == ["KSE100"]
    assert ("WARNING", "Error parsing indices row: broken element") in logs
    assert gb._parse_gaugeboard_html(None) is None
    assert logs[-1] == ("ERROR", "Error parsing indices snapshot HTML: 'NoneType' object has no attribute 'select'")


def test_a_card_that_raises_is_left_out_with_a_warning(monkeypatch, logs):
    real = BeautifulSoup(card(change="+1"), "html.parser")

    class Soup:
        def find_all(self, *a, **k):
            return [Raising(), *real.find_all(*a, **k)]
    monkeypatch.setattr(gb, "fetch_html", lambda url, timeout, ttl: "")
    monkeypatch.setattr(gb, "BeautifulSoup", lambda html, parser: Soup())
    df = gb.get_homepage_gaugeboard()
    assert list(df.index) == ["KSE100"] and df.loc["KSE100", "CHANGE"] == 1.0
    assert ("WARNING", "Error parsing index item: broken element") in logs


@pytest.mark.parametrize("call, message", [
    (lambda: gb.get_gaugeboard(), "Failed to fetch indices snapshot data"),
    (lambda: gb.get_homepage_gaugeboard(), "Failed to fetch homepage"),
])
def test_a_false_document_is_a_failed_fetch(monkeypatch, logs, call, message):
    monkeypatch.setattr(gb, "get_psx_gaugeboard_codes", lambda: {"KSE100": ""})
    monkeypatch.setattr(gb, "fetch_html", lambda url, timeout, ttl: "")
    monkeypatch.setattr(gb, "BeautifulSoup", lambda html, parser: [])
    assert call() is None
    assert logs[-1] == ("ERROR", message)


# ------------------------------------- C++ reading of the pages against BeautifulSoup's

def read_both_ways(monkeypatch, call, text):
    """Runs `call` on the page read by the C++ document reader and read through
    BeautifulSoup, on "html.parser"'s tree and, where html5lib builds the reader's tree
    (`reads_alike`), on a browser's; returns the first result and the documented ones with
    their logs, and whether the C++ reader took the page."""
    import bs4
    from fuzz_readers import parsed, reads_alike
    from loguru import logger

    monkeypatch.setattr(gb, "get_psx_gaugeboard_codes", lambda: {"KSE100": "", "KMI30": "", "A&B": "", "X Y": ""})
    monkeypatch.setattr(gb, "fetch_html", lambda url, timeout, ttl: text)
    built = []
    real_init = bs4.BeautifulSoup.__init__

    def counting_init(self, *a, **k):
        built.append(1)
        real_init(self, *a, **k)
    monkeypatch.setattr(bs4.BeautifulSoup, "__init__", counting_init)
    results = []
    for parser in [None, "html.parser"] + (["html5lib"] if reads_alike(text, "html5lib") else []):
        if parser:  # a replaced binding makes the module take the documented path
            monkeypatch.setattr(gb, "BeautifulSoup", lambda html, _: parsed(html, parser))
        messages = []
        sink = logger.add(lambda m: messages.append((m.record["level"].name, m.record["message"])))
        try:
            results.append((call(), messages))
        finally:
            logger.remove(sink)
        if not parser:
            fast = not built
    return results[0], results[1:], fast


def same_result(a, b):
    (ra, la), (rb, lb) = a, b
    assert la == lb
    if ra is None or rb is None:
        assert ra is None and rb is None
    else:
        pd.testing.assert_frame_equal(ra, rb)


TRICKY_ROWS = {
    "entities": row("KSE&#49;00", "1&#46;5", "&#50;", 3, 4, 5),
    "markup-in-name": "<td><a href='/i'><B> KSE100 </B><i>x</i></a></td>" + "<td data-order='1'>1</td>" * 5,
    "omitted-ends": "<td><b>KMI30</b><td data-order=1>1<td data-order=2>2<td data-order=3>3"
                    "<td data-order=4>4<td data-order=5>5",
    "comments-scripts": "<td><!-- <b>no</b> --><script>var b = '<b>x</b>';</script><b>KMI30</b></td>"
                        + "<td data-order=\"1.5\">x</td>" * 5,
    "attribute-forms": "<td><b>KSE100</b></td><TD DATA-ORDER='7'>x</TD>"
                       "<td data-order=9>x</td><td data-order = \"1.2.3\">x</td><td data-order>x</td>"
                       "<td data-order=\"\">x</td><td data-order=\"6\">extra</td>",
    "blank-code": "<td><b> \n\t </b></td>" + "<td data-order='1'>1</td>" * 5,
    "nested-table": "<td><table class='tbl'><tbody><tr><td><b>A&amp;B</b></td></tr></tbody></table><b>X Y</b></td>"
                    + "<td data-order='1'>1</td>" * 5,
    "too-few-cells": "<td><b>KSE100</b></td>" + "<td data-order='1'>1</td>" * 4,
    "void-and-self-closed": "<td><br><b>KSE100<br/></b><img src=x><span/></td>" + "<td data-order='2'>2</td>" * 5,
    "stray-end-tags": "<td></span><b>KSE100</b></p></td>" + "<td data-order='2'>2</i></td>" * 5,
}


@pytest.mark.parametrize("name", ["fixture", *TRICKY_ROWS])
def test_overview_read_in_cpp_as_beautifulsoup_reads_it(monkeypatch, page, name):
    text = page("indices_overview.html") if name == "fixture" else (
        "<!DOCTYPE html><html><head><title>Indices</title></head><body>"
        + rows_page(TRICKY_ROWS[name], row("KSE100", 1, 2, 3, 4, 5)) + "</body></html>")
    fast, documented, took = read_both_ways(monkeypatch, gb.get_gaugeboard, text)
    assert took
    for want in documented:
        same_result(fast, want)


@pytest.mark.parametrize("orders", [(1, 2, 3, 4, None), (None, 2, 3, 4, 5), ("x", None, "1.2.3", "", "-")])
def test_overview_without_any_figure_in_a_column_read_in_cpp_as_beautifulsoup_reads_it(monkeypatch, orders):
    text = rows_page(row("KSE100", *orders), row("KMI30", *orders))
    fast, documented, took = read_both_ways(monkeypatch, gb.get_gaugeboard, text)
    assert took
    for want in documented:
        same_result(fast, want)


def cards_page(*cards):
    return "<html><body><div class='topIndices'>" + "".join(cards) + "</div></body></html>"


def full_card(name, val="161,281.76", change="-1,521.39 (-0.93%)", changep="(-0.93%)", date="Jan 15, 2025"):
    return (f'<div class="topIndices__item"><div class="topIndices__item__name">{name}</div>'
            f'<div class="topIndices__item__val">{val}</div><div class="topIndices__item__change">{change}</div>'
            f'<div class="topIndices__item__changep">{changep}</div><div class="topIndices__item__date">{date}</div>'
            '</div>')


TRICKY_CARDS = {
    "white-space": full_card("\n  KSE100\u00a0", val=" \t161,281.76\u2003", date="\n\n"),
    "markup-inside": full_card("<span>KSE</span><b>100</b><!-- x -->", change="<i>+</i>12.50 <br> (1%)",
                               changep="<span>(</span>+1.20%)"),
    "entities": full_card("A&amp;B", val="&#49;,000", change="&minus;5", changep="(&#45;0.5%)", date="&nbsp;"),
    "latin-entities": full_card("A&shy;B&frac12;", val="1&thinsp;000", date="&frac34;&sect;&euro;"),
    "blank-texts": full_card("<b>KSE</b>\t\t<b>100</b>", change="<i>1</i>\n \n<i>2</i>",
                             changep="<span>(1</span>&#32;\t<span>%)</span>", date="<i>a</i>\u00a0<i>b</i>"),
    "class-lists": '<div class="x topIndices__item y"><div class="topIndices__item__name extra">KMI30</div>'
                   '<div class="topIndices__item__namex">no</div></div><div class="topIndices__itemx">'
                   '<div class="topIndices__item__name">not a card</div></div>',
    "nested-cards": '<div class="topIndices__item"><div class="topIndices__item__name">KSE100</div>'
                    + full_card("KMI30") + "</div>",
    "missing-and-empty": '<div class="topIndices__item"><div class="topIndices__item__name"> </div></div>'
                         '<div class="topIndices__item"><div class="topIndices__item__val">1</div></div>'
                         + full_card("X Y", val="", change="", changep="", date=""),
    "omitted-ends": '<div class="topIndices__item"><div class="topIndices__item__name">KSE100'
                    '<div class="topIndices__item__val">1,000</div></div>',
    "scripts-and-title": "<title>Home</title><script>document.write('<div class=\"topIndices__item\">')</script>"
                         + full_card("KSE100"),
}


@pytest.mark.parametrize("name", ["fixture", *TRICKY_CARDS])
def test_homepage_cards_read_in_cpp_as_beautifulsoup_reads_them(monkeypatch, page, name):
    text = page("home.html") if name == "fixture" else cards_page(TRICKY_CARDS[name], full_card("KMI30"))
    fast, documented, took = read_both_ways(monkeypatch, gb.get_homepage_gaugeboard, text)
    assert took
    for want in documented:
        same_result(fast, want)


@pytest.mark.parametrize("text", [
    cards_page(full_card("AT&T")),                 # a bare ampersand
    cards_page(full_card("&eacute;t&eacute;")),
    "<?xml version='1.0'?>" + cards_page(full_card("KSE100")),
    cards_page(full_card("1 < 2")),                # a stray '<'
    cards_page(full_card("KSE100")).replace("</body>", "<div class=x"),   # an unterminated tag
])
def test_pages_of_loose_markup_are_read_in_cpp_as_beautifulsoup_reads_them(monkeypatch, text):
    fast, documented, took = read_both_ways(monkeypatch, gb.get_homepage_gaugeboard, text)
    assert took
    for want in documented:
        same_result(fast, want)


@pytest.mark.parametrize("name", ["fixture", *TRICKY_CARDS])
def test_homepage_cards_frame_is_the_frame_of_the_card_records(monkeypatch, page, name):
    # The cards' frame is built column by column; it is the frame that the cards'
    # records give, indexed by NAME, before and after tidying.
    text = page("home.html") if name == "fixture" else cards_page(TRICKY_CARDS[name], full_card("KMI30"))
    monkeypatch.setattr(gb, "fetch_html", lambda url, **kw: text)
    raw = []
    tidy = gb.beautify_dataframe
    monkeypatch.setattr(gb, "beautify_dataframe", lambda df: raw.append(df) or tidy(df))
    df = gb.get_homepage_gaugeboard()
    if df is None:
        assert raw == []
        return
    records = raw[0].reset_index().to_dict("records")
    expected = pd.DataFrame(records).set_index("NAME")
    pd.testing.assert_frame_equal(raw[0], expected, check_exact=True)
    pd.testing.assert_frame_equal(df, tidy(expected), check_exact=True)


def test_frames_where_pandas_lacks_a_piece_are_the_same(overview_page, page, monkeypatch, lack_pandas_piece):
    def frames():
        overview_page()
        overview = gb.get_gaugeboard()
        monkeypatch.setattr(gb, "fetch_html", lambda url, **kw: page("home.html"))
        return overview, gb.get_homepage_gaugeboard()

    want = frames()
    lack_pandas_piece(gb)
    for got, expected in zip(frames(), want):
        assert_same_frame(got, expected)
