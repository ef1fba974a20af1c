"""Dividend summary and history from the dividend site's page of a symbol."""

import pandas as pd
import pytest

import tickora.core.fetchers as fetchers
import tickora.endpoints.dividends as dv
from tickora.endpoints import constants

PATH = "/quote/psx/OGDC/dividend/"
SUMMARY = ["DIVIDEND YIELD", "ANNUAL DIVIDEND", "EX-DIVIDEND DATE", "PAYOUT FREQUENCY", "PAYOUT RATIO",
           "DIVIDEND GROWTH"]
HISTORY = ["EX-DIVIDEND DATE", "CASH AMOUNT", "RECORD DATE", "PAY DATE"]


@pytest.fixture
def site(portal, monkeypatch):
    """The loopback portal, also standing in for the dividend site."""
    assert constants.DIVIDEND_BASE_URL.startswith("https://")
    assert not constants.DIVIDEND_BASE_URL.endswith("/")
    monkeypatch.setitem(fetchers.ORIGIN_MAP, constants.DIVIDEND_BASE_URL, portal.origin)

    def serve(text, status=200):
        portal.expect_request(PATH).respond_with_data(text, status=status, content_type="text/html")
    portal.serve = serve
    return portal


def test_summary_and_history_from_the_dividend_site(site, page, logs):
    site.serve(page("dividend_ogdc.html"))
    info = dv.get_dividend_info(" ogdc ")
    assert info.index.name == "SYMBOL" and list(info.index) == ["OGDC"]
    assert list(info.columns) == SUMMARY
    assert info.iloc[0].tolist() == ["4.43%", "PKR 11.75", "Nov 3, 2025", "Quarterly", "27.88%", "-5.21%"]
    assert logs == [("INFO", "Fetching dividend summary for OGDC")]

    history = dv.get_dividend_history("OGDC")
    assert list(history.columns) == HISTORY and set(history.index) == {"OGDC"}
    assert history.values.tolist() == [
        ["Nov 3, 2025", "PKR 3.00", "Nov 4, 2025", "Nov 28, 2025"],
        ["Sep 29, 2025", "PKR 4.25", "Sep 30, 2025", "Oct 24, 2025"],   # the fifth cell is cut
        ["Feb 24, 2025", "PKR 2.50", "Feb 25, 2025", "Mar 14, 2025"],
        ["Nov 4, 2024", "PKR 2.00", "Nov 5, 2024", "n/a"],
    ]
    assert [r.path for r, _ in site.log] == [PATH]       # the second call is served from the page cache

    assert dv.get_dividend_info("OGDC", "json") == [{
        "SYMBOL": "OGDC", "DIVIDEND YIELD": "4.43%", "ANNUAL DIVIDEND": "PKR 11.75",
        "EX-DIVIDEND DATE": "Nov 3, 2025", "PAYOUT FREQUENCY": "Quarterly", "PAYOUT RATIO": "27.88%",
        "DIVIDEND GROWTH": "-5.21%"}]
    records = dv.get_dividend_history("OGDC", format="json")
    assert records[-1] == {"SYMBOL": "OGDC", "EX-DIVIDEND DATE": "Nov 4, 2024", "CASH AMOUNT": "PKR 2.00",
                           "RECORD DATE": "Nov 5, 2024", "PAY DATE": "n/a"}
    assert isinstance(dv.get_dividend_history("OGDC", "JSON"), pd.DataFrame)


def history_of(monkeypatch, body):
    from bs4 import BeautifulSoup
    monkeypatch.setattr(dv, "get_html", lambda url: BeautifulSoup(body, "html.parser"))
    df = dv.get_dividend_history("OGDC")
    return None if df is None else df.astype(object).where(df.notna(), None).values.tolist()


@pytest.mark.parametrize("rows, expected", [
    pytest.param("<tr><td>a</td><td>b</td><td>c</td></tr><tr><td>d</td><td>e</td></tr>",
                 [["a", "b", "c", None], ["d", "e", None, None]], id="short-rows-padded"),
    pytest.param("<tr><td>a</td><td>b</td><td>c</td><td>d</td><td>e</td></tr><tr><td>f</td></tr>",
                 [["a", "b", "c", "d"], ["f", None, None, None]], id="long-first-row-cut"),
    pytest.param("<tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td><td>e</td><td>f</td><td>g</td></tr>",
                 [["a", "b", None, None], ["c", "d", "e", "f"]], id="later-row-longer-than-the-first"),
    pytest.param("<tr><th>Ex-Dividend Date</th></tr><tr><td> </td><td></td></tr>",
                 [["", "", None, None]], id="header-row-skipped-empty-cells-kept"),
])
def test_history_rows_are_cut_or_padded_to_the_four_columns(monkeypatch, rows, expected):
    assert history_of(monkeypatch, f"<table><tbody>{rows}</tbody></table>") == expected


def test_only_the_first_table_is_read(monkeypatch, logs):
    assert history_of(monkeypatch, "<table><tbody><tr><th>x</th></tr></tbody></table>"
                                   "<table><tbody><tr><td>a</td></tr></tbody></table>") is None
    assert logs[-1] == ("WARNING", "No dividend history found for OGDC")


def test_summary_labels_are_matched_as_prefixes_in_label_order(monkeypatch):
    from bs4 import BeautifulSoup
    body = ("<div class='grid'>"
            "<div>Payout Ratio 30%</div>"
            "<div>Latest Dividend Yield 9%</div>"          # the label is not at the start
            "<div>dividend yield 8%</div>"                 # nor in its own case
            "<div>Dividend Yield 5% (Dividend Yield)</div>"
            "<div>Annual Dividend</div><div>Annual Dividend PKR 2</div>"
            "</div>")
    monkeypatch.setattr(dv, "get_html", lambda url: BeautifulSoup(body, "html.parser"))
    df = dv.get_dividend_info("OGDC")
    assert list(df.columns) == ["DIVIDEND YIELD", "ANNUAL DIVIDEND", "PAYOUT RATIO"]
    assert df.iloc[0].tolist() == ["5% ()", "", "30%"]


@pytest.mark.parametrize("symbol, respond, info_messages, history_messages", [
    ("../OGDC", None,
     [("ERROR", "Error fetching dividend summary for ../OGDC: Invalid symbol")],
     [("ERROR", "Error fetching dividend history for ../OGDC: Invalid symbol")]),
    ("ogdc", (503, "busy"),
     [("ERROR", "Failed to fetch dividend page for OGDC")],
     [("ERROR", "Failed to fetch dividend page for OGDC")]),
    ("ogdc", (200, "<html><body><div class='card'>Dividend Yield 3%</div><p>No dividends</p></body></html>"),
     [("WARNING", "No dividend summary parsed for OGDC")],
     [("WARNING", "No dividend history found for OGDC")]),
])
def test_failures(site, logs, symbol, respond, info_messages, history_messages):
    if respond:
        site.serve(respond[1], status=respond[0])
    for call, messages in ((dv.get_dividend_info, info_messages), (dv.get_dividend_history, history_messages)):
        logs.clear()
        assert call(symbol) is None
        mine = [(level, "".join(m.partition(": Invalid symbol")[:2])) for level, m in logs
                if level in ("WARNING", "ERROR") and not m.startswith("Could not fetch")]
        assert mine == messages
    if not respond:
        assert site.log == []


def test_module_interface():
    assert dv.__all__ == ["get_dividend_info", "get_dividend_history"]
    assert dv.get_dividend_info.__doc__.startswith(
        "get_dividend_info(symbol: str, format: str = 'dataframe') -> Optional[Union[pd.DataFrame, Dict[str, Any]]]")
    assert dv.get_dividend_history.__doc__.startswith("get_dividend_history(symbol: str, format: str = 'dataframe')")
    assert "own column naming" in dv.__doc__
