"""Top performers: get_performers, its shortcuts and the module's own parsers."""

import math

import pandas as pd
import pytest
from bs4 import BeautifulSoup

from tickora.core.errors import PSXHTTPError, PSXTimeoutError
from tickora.endpoints import performers

PERFORMERS_URL = "https://dps.psx.com.pk/performers"


@pytest.fixture
def fetched(monkeypatch, page):
    """Serves the fixture page to get_performers and records the fetch calls."""
    calls = []

    def fake(url, **kw):
        calls.append((url, kw))
        return page("performers.html")

    monkeypatch.setattr(performers, "fetch_html", fake)
    return calls


def errors(logs):
    return [m for lvl, m in logs if lvl == "ERROR"]


# ---------------------------------------------------------------- get_performers

def test_default_category_is_most_active(fetched, logs):
    df = performers.get_performers()
    assert isinstance(df, pd.DataFrame)
    assert df.index.name == "SYMBOL" and list(df.columns) == ["PRICE", "CHANGE", "%CHANGE", "VOLUME"]
    assert df.index.tolist() == ["KEL", "WTL", "FFL", "PAEL", "SYS"]
    assert fetched == [(PERFORMERS_URL, {"timeout": 30.0, "ttl": 30})]
    assert ("INFO", "Fetching top performers data for category: active") in logs
    assert ("INFO", "Successfully fetched performers data for active: 5 stocks") in logs


def test_json_form_and_shortcuts(fetched):
    records = performers.get_performers("decliners", "json")
    assert records == [
        {"SYMBOL": "KEL", "PRICE": 5.62, "CHANGE": -0.46, "%CHANGE": -7.57, "VOLUME": 120456789},
        {"SYMBOL": "PSO", "PRICE": 1180.25, "CHANGE": -1010.5, "%CHANGE": -46.13, "VOLUME": 3400100},
    ]
    assert performers.get_top_losers("json") == records
    assert performers.get_top_gainers("json") == performers.get_performers("advancers", "json")
    pd.testing.assert_frame_equal(performers.get_most_active(), performers.get_performers("active"))
    # Only the exact text 'json' selects the records.
    assert isinstance(performers.get_performers("advancers", "JSON"), pd.DataFrame)


def test_missing_price_stays_missing(fetched):
    df = performers.get_performers("active")
    assert math.isnan(df.loc["PAEL", "PRICE"])
    records = performers.get_performers("active", "json")
    assert [r["SYMBOL"] for r in records if r["PRICE"] is None] == ["PAEL"]


@pytest.mark.parametrize("category", ["Active", "gainers", None, 3])
def test_invalid_category_is_refused_without_fetching(fetched, logs, category):
    assert performers.get_performers(category) is None
    assert fetched == []
    assert errors(logs) == [f"Invalid category {category}: Invalid category: {category}. "
                            "Use one of: ['active', 'advancers', 'decliners']"]


def test_missing_category_table_warns(monkeypatch, fetched, logs):
    frame = pd.DataFrame({"PRICE": [1.0]}, index=pd.Index(["X"], name="SYMBOL"))
    monkeypatch.setattr(performers, "parse_performers_html", lambda html: {"top_active": frame,
                                                                           "top_advancers": frame.iloc[:0]})
    assert performers.get_performers("decliners") is None
    assert performers.get_performers("advancers") is None
    assert [m for lvl, m in logs if lvl == "WARNING"] == [
        "No performers data parsed for category decliners", "No performers data parsed for category advancers"]


@pytest.mark.parametrize("error, text", [
    (PSXTimeoutError("Request timed out after 30.0 seconds"), "Request timed out after 30.0 seconds"),
    (PSXHTTPError("HTTP 503"), "HTTP 503"),
    # A ValueError of the fetch layer is no invalid category.
    (ValueError("bad page"), "bad page"),
])
def test_fetch_failures_are_logged(monkeypatch, logs, error, text):
    def boom(url, **kw):
        raise error

    monkeypatch.setattr(performers, "fetch_html", boom)
    assert performers.get_performers("advancers") is None
    assert errors(logs) == [f"Error fetching performers data for advancers: {text}"]


def test_parser_without_mapping_is_a_general_error(monkeypatch, fetched, logs):
    monkeypatch.setattr(performers, "parse_performers_html", lambda html: None)
    assert performers.get_most_active() is None
    assert errors(logs) == ["Error fetching performers data for active: "
                            "'NoneType' object has no attribute 'get'"]


def test_against_loopback_portal(portal, page):
    portal.expect_request("/performers").respond_with_data(page("performers.html"), content_type="text/html")
    assert performers.get_top_gainers().index.tolist() == ["NESTLE", "WTL", "FFL"]
    # The second call within the cache lifetime is served from the page cache.
    assert performers.get_top_losers().index.tolist() == ["KEL", "PSO"]
    assert len(portal.log) == 1


def test_signatures_in_docstrings():
    assert performers.get_performers.__doc__.startswith(
        "get_performers(category: str = 'active', format: str = 'dataframe')")
    assert "Get top performers data." in performers.get_performers.__doc__
    assert "Get top gainers (advancers) data." in performers.get_top_gainers.__doc__


# ------------------------------------------------------ _parse_performers_html

def soup_of(*tables):
    return BeautifulSoup("".join(tables), "html.parser")


def table(header, *rows):
    head = "".join(f"<th>{h}</th>" for h in header)
    body = "".join("<tr>" + "".join(f"<td>{c}</td>" for c in r) + "</tr>" for r in rows)
    return f"<table><thead><tr>{head}</tr></thead><tbody>{body}</tbody></table>"


@pytest.mark.parametrize("cell, change, pct", [
    ("-0.46 (-7.57%)", -0.46, -7.57),
    ("+1.23 (+1.15%)", 1.23, 1.15),
    ("1,234.00 (2.50%)", 1234.0, 2.5),
    ("0.50", 0.5, 0.0),
    ("(1.15%)", 0.0, 1.15),
    ("", 0.0, 0.0),
    ("N/A", 0.0, 0.0),
])
def test_private_parser_splits_change_cells(logs, cell, change, pct):
    df = performers._parse_performers_html(
        soup_of(table(["Symbol", "Price", "Change", "Volume"], ["OGDC", "100.5", cell, "5,233,000"])), "active")
    assert list(df.columns) == ["PRICE", "CHANGE", "VOLUME", "%CHANGE"]
    assert df.loc["OGDC"].tolist() == [100.5, change, 5233000, pct]
    assert not [m for lvl, m in logs if lvl == "WARNING"]


def test_private_parser_keeps_the_tables_own_percentage():
    html = table(["SYMBOL", "PRICE", "CHANGE", "%CHANGE", "VOLUME"],
                 ["OGDC", "100", "1.00", "+1.01%", "10"],
                 ["PPL", "50", "-0.50 (-0.99%)", "-0.98%", "20"])
    df = performers._parse_performers_html(soup_of(table(["A"], ["1"]), html), "advancers")
    assert df["%CHANGE"].tolist() == [1.01, -0.99]
    assert df["CHANGE"].tolist() == [1.0, -0.5]


def test_private_parser_rows_markers_and_prices():
    html = table(["SYMBOL", "PRICE", "CHANGE", "VOLUME"],
                 ["OGDC", "-", "1.00 (1.00%)", "x"],
                 ["XD", "10", "0", "1"],
                 [" xd ", "10", "0", "1"],
                 ["OGDC XD", "1,234.50", "0", "5 233 000"],
                 ["PPL", "", "0", "1"])
    df = performers._parse_performers_html(soup_of(html), "active")
    assert df.index.tolist() == ["OGDC", "OGDC XD"]
    # An unknown price stays missing; an unreadable volume becomes 0.
    assert math.isnan(df.loc["OGDC", "PRICE"]) and df.loc["OGDC", "VOLUME"] == 0
    # Separators and blanks between digit groups are read.
    assert df.loc["OGDC XD", "PRICE"] == 1234.5 and df.loc["OGDC XD", "VOLUME"] == 5233000


def test_private_parser_percentage_only_table():
    df = performers._parse_performers_html(
        soup_of(table(["SYMBOL", "PRICE", "%CHANGE", "VOLUME"], ["OGDC", "10", "+1.15%", "1"])), "active")
    assert list(df.columns) == ["PRICE", "%CHANGE", "VOLUME", "CHANGE"]
    assert df.loc["OGDC"].tolist() == [10.0, 1.15, 1, 0.0]


@pytest.mark.parametrize("soup, category, level, message", [
    (BeautifulSoup("<p>none</p>", "html.parser"), "active", "WARNING", "No tables found in performers HTML"),
    (soup_of(table(["A"], ["1"]), table(["A"], ["1"])), "decliners", "WARNING",
     "Table index 2 not found for category decliners"),
    (soup_of(table(["A"], ["1"]), table(["A"], ["1"])), "gainers", "WARNING",
     "Unknown performers category gainers"),
    (soup_of("<table><tr><td></td></tr></table>"), "active", "ERROR", None),
    (None, "active", "ERROR", "Error parsing performers HTML: 'NoneType' object has no attribute 'find_all'"),
])
def test_private_parser_failures(logs, soup, category, level, message):
    assert performers._parse_performers_html(soup, category) is None
    got = [m for lvl, m in logs if lvl == level]
    assert got and (message is None or got == [message])


def test_private_parser_reads_the_fixture_page(page):
    soup = BeautifulSoup(page("performers.html"), "html.parser")
    df = performers._parse_performers_html(soup, "decliners")
    assert df.loc["PSO"].tolist() == [1180.25, -1010.5, 3400100, -46.13]


# ------------------------------------------------------ _parse_performers_data

def test_private_feed_parser(logs):
    doc = {"data": {"active": [{"SYMBOL": "OGDC", "PRICE": 1.0, "CHANGE": 0.1, "VOLUME": 5}],
                    "advancers": [{"SYMBOL": "PPL", "PRICE": 2.0, "CHANGE": 0.2, "VOLUME": 6}]}}
    df = performers._parse_performers_data(doc, "active")
    assert df.index.tolist() == ["OGDC"]
    assert df.loc["OGDC"].tolist() == [1.0, 0.1, 5, "active"]
    assert not logs

    empty = performers._parse_performers_data({"data": []}, "active")
    assert empty.empty and empty.index.name == "SYMBOL"
    assert list(empty.columns) == ["PRICE", "CHANGE", "VOLUME", "CATEGORY"]
    assert logs[-1] == ("WARNING", "Missing columns in performers data: ['SYMBOL', 'PRICE', 'CHANGE', 'VOLUME']")


@pytest.mark.parametrize("doc, category, level, message", [
    ({"rows": []}, "active", "WARNING", "No 'data' key found in performers response"),
    # Another category's rows are never given in place of the asked one.
    ({"data": {"advancers": [{"SYMBOL": "PPL"}]}}, "active", "WARNING",
     "No performers data for category active in performers response"),
    ({"data": []}, "gainers", "WARNING", "Unknown performers category gainers"),
    (None, "active", "ERROR", "Error parsing performers data: argument of type 'NoneType' is not "
                              "a container or iterable"),
])
def test_private_feed_parser_failures(logs, doc, category, level, message):
    assert performers._parse_performers_data(doc, category) is None
    got = [m for lvl, m in logs if lvl == level]
    assert len(got) == 1 and got[0].split(":")[0] == message.split(":")[0]
