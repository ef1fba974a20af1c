"""Company snapshot: the typed stats items of every market tab of the company page."""

import threading

import pandas as pd
import pytest
from bs4 import BeautifulSoup
from fuzz_readers import parsed
from werkzeug.wrappers import Response

import tickora.core.fetch as fetch
import tickora.endpoints.snapshot as sn
from tickora.format.wireshape import to_json

BASE = "https://dps.psx.com.pk"


def soup_of(html):
    return BeautifulSoup(html, "html.parser")


def item(label, value):
    return (f'<div class="stats_item"><div class="stats_label">{label}</div>'
            f'<div class="stats_value">{value}</div></div>')


def panel(name, *items, block=True):
    attr = "" if name is None else f' data-name="{name}"'
    inner = "".join(items)
    if block:
        inner = f'<div class="stats">{inner}</div>'
    return f'<div class="tabs__panel"{attr}>{inner}</div>'


@pytest.fixture
def company_page(portal, page):
    portal.expect_request("/company/OGDC").respond_with_data(page("company_ogdc.html"),
                                                             content_type="text/html")
    return portal


@pytest.fixture
def html(monkeypatch):
    """Makes the module's get_html answer a document of the given text; returns the URLs asked."""
    urls = []

    def serve(text):
        def fake(url):
            urls.append(url)
            return soup_of(text) if isinstance(text, str) else text
        monkeypatch.setattr(sn, "get_html", fake)
        return urls
    return serve


# ---------------------------------------------------------------- main paths

REG = {
    "Open": 105.0, "High": 106.99, "Low": 104.01, "Volume": 5823010.0, "LDCP": 105.5,
    "Change": 1.25, "Change %": 1.18, "CIRCUIT BREAKER": (95.5, 116.7), "DAY RANGE": (104.01, 106.99),
    "52-WEEK RANGE": (82.0, 114.0), "Bid Price": 106.5, "Ask Price": 106.9, "P/E Ratio (TTM)": 6.21,
    "VAR": 12.5, "HAIRCUT": 17.5, "1-Year Change": -4.35, "Market": "Open",
}


def test_snapshot_of_the_company_page(company_page, logs):
    snap = sn.get_snapshot("ogdc")
    # CSF holds only blanks and dashes; ODL's item lies outside a stats block; the second
    # FUT panel replaces the first one in its place.
    assert list(snap) == ["REG", "FUT"]
    assert snap["REG"] == REG and list(snap["REG"]) == list(REG)
    assert snap["FUT"] == {"Open": 106.4, "Contract": "OGDC-JAN"}
    assert logs == [("INFO", "Fetching snapshot data for OGDC"),
                    ("INFO", "Successfully fetched snapshot data for OGDC: 2 tabs")]
    assert [r.path for r, _ in company_page.log] == ["/company/OGDC"]


def test_snapshot_as_a_long_frame(company_page):
    df = sn.get_snapshot("OGDC", "dataframe")
    assert list(df.index.names) == ["SYMBOL", "TAB", "METRIC"] and list(df.columns) == ["VALUE"]
    assert len(df) == len(REG) + 2
    assert set(df.index.get_level_values("SYMBOL")) == {"OGDC"}
    assert df.loc[("OGDC", "REG", "DAY RANGE"), "VALUE"] == (104.01, 106.99)
    assert df.loc[("OGDC", "FUT", "Contract"), "VALUE"] == "OGDC-JAN"
    records = to_json(df)
    assert records[0] == {"SYMBOL": "OGDC", "TAB": "REG", "METRIC": "Open", "VALUE": 105.0}
    assert list(records[-1]) == ["SYMBOL", "TAB", "METRIC", "VALUE"]


@pytest.mark.parametrize("format", ["dict", "json", "DataFrame", None])
def test_every_other_format_gives_the_dictionary(company_page, format):
    snap = sn.get_snapshot("OGDC", format)
    assert isinstance(snap, dict) and list(snap) == ["REG", "FUT"]


def test_url_is_built_from_the_normalised_symbol_as_one_segment(html, monkeypatch):
    urls = html("<html></html>")
    sn.get_snapshot("ogdc")
    monkeypatch.setattr(sn, "validate_symbol", lambda s: "..")
    sn.get_snapshot("whatever")
    assert urls == [BASE + "/company/OGDC", BASE + "/company/%2E%2E"]


# ---------------------------------------------------------------- value typing

@pytest.mark.parametrize("value, expected", [
    (None, None), ("", None), ("-", None), ("  -  ", None), (" - ", None),
    ("\u2014", "\u2014"), ("--", "--"), ("N/A", "N/A"),
    ("12.5%", 12.5), ("-0.75%", -0.75), ("1.5% - 2.5%", None),
    ("33.25 \u2014 35.40", (33.25, 35.4)), ("1,000 - 2,000", (1000.0, 2000.0)),
    ("40.30 - 20.10", (40.3, 20.1)), ("-5 - 10", (-5.0, 10.0)), ("0 - 10", (0.0, 10.0)),
    ("33.25\u201435.40", "33.25\u201435.40"), ("33.25 \u2013 35.40", "33.25 \u2013 35.40"),
    ("10 - 20 - 30", "10 - 20 - 30"), ("abc - 12", "abc - 12"), ("5 - ", "5 -"),
    ("1,000,000", 1000000.0), ("1.5e3", 1500.0), ("12.5 M", "12.5 M"), ("\u00b2", "\u00b2"),
    ("  Active  ", "Active"), ("   ", ""),
])
def test_parse_snapshot_value(value, expected):
    result = sn._parse_snapshot_value("Open", value)
    assert result == expected and type(result) is type(expected)


@pytest.mark.parametrize("value, expected", [
    ("1.25", 1.25), ("-3.10", -3.1), ("0.25%", 0.25), ("1,234.5", 1234.5), ("1.2 - 1.5", (1.2, 1.5)),
    ("n/a", "n/a"),
])
@pytest.mark.parametrize("label", ["Change", "1-Year Change"])
def test_change_values_are_typed_like_any_other(label, value, expected):
    assert sn._parse_snapshot_value(label, value) == expected
    assert sn._parse_snapshot_value(label=label, value=value) == expected


def test_value_that_is_no_text_raises():
    with pytest.raises(AttributeError):
        sn._parse_snapshot_value("Open", 5)


# ---------------------------------------------------------------- panels and items

def test_panels_and_items_read_by_the_rules(html, logs):
    html(
        panel(None, item("Open", "1"))                               # no tab name
        + panel("", item("Open", "2"))                               # empty tab name
        + panel("REG", item("Open", "3"), item("High", "4"), item("Open", "5"),
                '<div class="stats_item"><div class="stats_label">Low</div></div>',
                '<div class="stats_item"><div class="stats_value">6</div></div>',
                item("-", "7"), item("Close", " "))
        + panel("ODL", item("Open", "8"), block=False)               # items outside a stats block
        + panel(" Odd Lot ", item("Open", "9"))                      # the name as written
        + panel("REG"))                                              # an empty panel of a known name
    snap = sn.get_snapshot("OGDC")
    assert snap == {"REG": {"Open": 5.0, "High": 4.0}, " Odd Lot ": {"Open": 9.0}}
    assert list(snap["REG"]) == ["Open", "High"]


@pytest.mark.parametrize("documented", [None, "html.parser", "html5lib"],
                         ids=["document reader", "documented", "documented on a browser's tree"])
def test_nested_blocks_and_panels(monkeypatch, documented):
    # An item under two blocks is read twice, the inner block's reading coming later; an
    # outer panel holds its inner panel's blocks as well, the last of them read last.
    page = ('<div class="tabs__panel" data-name="REG"><div class="stats">' + item("Open", "1")
            + '<div class="stats">' + item("Open", "2") + item("Low", "0.5") + "</div>" + item("Open", "3")
            + "</div>" + panel("FUT", item("Open", "9")) + "</div>" + panel("FUT", item("Close", "4")))
    monkeypatch.setattr(fetch, "fetch_html", lambda url, timeout, ttl: page)
    if documented:
        monkeypatch.setattr(sn, "get_html", lambda url: fetch.get_html(url))
        monkeypatch.setattr(fetch, "BeautifulSoup", lambda html, _: parsed(html, documented))
    snap = sn.get_snapshot("OGDC")
    assert snap == {"REG": {"Open": 9.0, "Low": 0.5}, "FUT": {"Close": 4.0}}
    assert list(snap["REG"]) == ["Open", "Low"]


def test_one_tab_is_counted_in_tabs(html, logs):
    html(panel("REG", item("Open", "1")))
    assert sn.get_snapshot("OGDC") == {"REG": {"Open": 1.0}}
    assert logs[-1] == ("INFO", "Successfully fetched snapshot data for OGDC: 1 tabs")


@pytest.mark.parametrize("data", [{}, {"REG": {}, "FUT": {}}])
def test_empty_snapshot_gives_an_untidied_empty_frame(monkeypatch, data):
    monkeypatch.setattr(sn, "beautify_dataframe", lambda df: 1 / 0)
    df = sn._snapshot_dict_to_dataframe(data, "OGDC")
    assert isinstance(df, pd.DataFrame) and df.empty and list(df.columns) == [] and df.index.names == [None]


# ---------------------------------------------------------------- failure paths

@pytest.mark.parametrize("symbol", [None, "", "OG DC", "a/b", 42])
def test_invalid_symbol_fetches_nothing(html, logs, symbol):
    urls = html("<html></html>")
    assert sn.get_snapshot(symbol) is None
    assert urls == [] and logs == [("ERROR", f"Invalid symbol: {symbol}")]


class Unsearchable:
    def find_all(self, *a, **k):
        raise RuntimeError("cannot search")


@pytest.mark.parametrize("doc, messages", [
    (None, [("ERROR", "Failed to fetch HTML for OGDC")]),
    ("<html><body><h1>Page not found</h1></body></html>",
     [("WARNING", "No tabs found on company page"), ("WARNING", "No snapshot data found for OGDC")]),
    (panel("REG", item("Open", "-")) + panel(None, item("Open", "1")),
     [("WARNING", "No snapshot data found for OGDC")]),
    (Unsearchable(),
     [("ERROR", "Error extracting snapshot data: cannot search"), ("WARNING", "No snapshot data found for OGDC")]),
])
def test_pages_without_a_snapshot(html, logs, doc, messages):
    html(doc)
    assert sn.get_snapshot("ogdc") is None
    assert logs[1:] == messages


@pytest.fixture
def release():
    ev = threading.Event()
    yield ev
    ev.set()


@pytest.mark.parametrize("fault", ["503", "slow"])
def test_fetch_failure_through_the_fetch_layer(portal, logs, monkeypatch, release, fault):
    if fault == "slow":                       # the fetch layer's own time-out ends the call
        monkeypatch.setattr(fetch, "GET_HTML_TIMEOUT", 0.3)
        portal.expect_request("/company/OGDC").respond_with_handler(lambda r: release.wait(5) or Response("late"))
    else:
        portal.expect_request("/company/OGDC").respond_with_data("gone", status=503)
    assert sn.get_snapshot("OGDC") is None
    assert logs[-1] == ("ERROR", "Failed to fetch HTML for OGDC")


# A fetched page past the readers' bounds: with the quote's case in test_company.py.


def test_errors_outside_the_extractor_name_the_symbol_as_given(html, logs, monkeypatch):
    def broken(url):
        raise RuntimeError("boom")
    monkeypatch.setattr(sn, "get_html", broken)
    assert sn.get_snapshot("ogdc") is None
    assert logs[-1] == ("ERROR", "Error fetching snapshot for ogdc: boom")

    html(panel("REG", item("Open", "1")))
    monkeypatch.setattr(sn, "beautify_dataframe", lambda df: 1 / 0)
    assert sn.get_snapshot("ogdc", "dataframe") is None
    assert logs[-2:] == [("INFO", "Successfully fetched snapshot data for OGDC: 1 tabs"),
                         ("ERROR", "Error fetching snapshot for ogdc: division by zero")]


def test_a_value_that_cannot_be_typed_drops_the_snapshot(html, logs, monkeypatch):
    html(panel("REG", item("Open", "1")))
    monkeypatch.setattr(sn, "_parse_snapshot_value", lambda label, value: value.missing)
    assert sn.get_snapshot("OGDC") is None
    assert logs[-2][0] == "ERROR" and logs[-2][1].startswith("Error extracting snapshot data: ")
