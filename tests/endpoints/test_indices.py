"""Constituents of live indices, and the module's private constituents parsers."""

import math

import pandas as pd
import pytest
from bs4 import BeautifulSoup

import tickora.endpoints.indices as ix
from tickora.core.errors import PSXTimeoutError

BASE = "https://dps.psx.com.pk"
LIVE = {"KSE100": "", "KSE30": "", "KMI30": ""}


@pytest.fixture
def fake_portal(page, monkeypatch):
    """Live codes KSE100, KSE30, KMI30; every index page is the KSE100 fixture; calls recorded."""
    calls = []

    def fetch(url, timeout, ttl):
        calls.append((url, timeout, ttl))
        if url.endswith("/KSE30"):
            raise PSXTimeoutError("timed out after 30.0 s")
        return page("index_kse100.html")
    monkeypatch.setattr(ix, "fetch_html", fetch)
    monkeypatch.setattr(ix, "get_psx_gaugeboard_codes", lambda: dict(LIVE))
    return calls


def test_index_from_the_loopback_portal(portal, page, logs):
    portal.expect_request("/indices").respond_with_data(page("indices_overview.html"), content_type="text/html")
    portal.expect_request("/indices/KSE100").respond_with_data(page("index_kse100.html"),
                                                                 content_type="text/html")
    df = ix.get_index()
    assert list(df.index) == ["OGDC", "HUBC", "ENGRO"] and df.index.name == "SYMBOL"
    assert df.loc["OGDC", "%CHANGE"] == -0.88
    assert logs[-2:] == [("INFO", "Fetching index constituents data for KSE100"),
                         ("INFO", "Successfully fetched index constituents data for KSE100: 3 constituents")]
    assert ix.get_index("KSE100", "json")[1]["SYMBOL"] == "HUBC"
    assert len(portal.log) == 2                        # both pages are kept for 300 seconds


def test_a_code_that_is_not_live_fetches_nothing(fake_portal, monkeypatch, logs):
    urls = []
    monkeypatch.setattr(ix, "get_index_url", lambda code: urls.append(code))
    assert ix.get_index("kse100") is None
    assert ix.get_index("ALLSHR ") is None
    assert fake_portal == [] and urls == []
    assert logs == [("WARNING", "Index kse100 not in PSX indices snapshot."),
                    ("WARNING", "Index ALLSHR  not in PSX indices snapshot.")]


@pytest.mark.parametrize("fmt, is_frame", [("dataframe", True), ("json", False), ("JSON", True), (None, True)])
def test_formats(fake_portal, fmt, is_frame):
    got = ix.get_index("KMI30", fmt)
    assert isinstance(got, pd.DataFrame) is is_frame
    assert fake_portal == [(BASE + "/indices/KMI30", 30.0, 300)]
    if not is_frame:
        assert [r["SYMBOL"] for r in got] == ["OGDC", "HUBC", "ENGRO"]


@pytest.mark.parametrize("parsed", [None, pd.DataFrame()])
def test_nothing_parsed_is_a_warning(fake_portal, monkeypatch, logs, parsed):
    tidied = []
    monkeypatch.setattr(ix, "parse_basketmembers_html", lambda html: parsed)
    monkeypatch.setattr(ix, "beautify_dataframe", lambda df: tidied.append(df) or df)
    assert ix.get_index("KSE100") is None
    assert tidied == []
    assert logs[-1] == ("WARNING", "No index data parsed for KSE100")
    assert not [m for m in logs if m[0] == "ERROR"]


def test_fetch_failure_is_an_error(fake_portal, logs):
    assert ix.get_index("KSE30") is None
    assert logs[-1] == ("ERROR", "Error fetching index constituents data for KSE30: timed out after 30.0 s")


def test_all_indices_walk_the_live_codes_in_order(fake_portal, logs):
    result = ix.get_all_indices("json")
    assert list(result) == ["KSE100", "KSE30", "KMI30"]
    assert result["KSE30"] is None                       # with get_index's own message
    assert ("ERROR", "Error fetching index constituents data for KSE30: timed out after 30.0 s") in logs
    assert [r["SYMBOL"] for r in result["KMI30"]] == ["OGDC", "HUBC", "ENGRO"]
    assert not [m for m in logs if m[1].startswith("Error fetching data for")]


def test_all_indices_failures(fake_portal, monkeypatch, logs):
    def escaping(code, fmt):
        if code == "KSE30":
            raise RuntimeError("logger broke")
        return code
    monkeypatch.setattr(ix, "get_index", escaping)
    assert ix.get_all_indices() == {"KSE100": "KSE100", "KSE30": None, "KMI30": "KMI30"}
    assert logs == [("ERROR", "Error fetching data for KSE30: logger broke")]

    logs.clear()
    monkeypatch.setattr(ix, "get_psx_gaugeboard_codes", lambda: {})
    assert ix.get_all_indices() == {} and logs == []

    def down():
        raise RuntimeError("overview down")
    monkeypatch.setattr(ix, "get_psx_gaugeboard_codes", down)
    assert ix.get_all_indices() == {}
    assert logs == [("ERROR", "Error fetching list of indices: overview down")]


# ---------------------------------------------------------------- private parsers

def table(headers, *rows, spacer=False):
    head = "".join(f"<th>{h}</th>" for h in headers)
    body = "".join("<tr>" + "".join(f"<td>{c}</td>" for c in r) + "</tr>" for r in rows)
    spacer_row = "<tr></tr>" if spacer else ""
    return BeautifulSoup(f"<table><thead>{spacer_row}<tr>{head}</tr></thead><tbody>{body}</tbody></table>",
                         "html.parser")


NUMERIC = ["LDCP", "CURRENT", "CHANGE", "%CHANGE", "IDX_WTG", "IDX_POINT", "VOLUME", "FREE_FLOAT", "MARKET_CAP"]


def test_private_parser_reads_the_constituents_page(page, logs):
    df = ix._parse_basketmembers_html(BeautifulSoup(page("index_kse100.html"), "html.parser"), "KSE100")
    assert list(df.index) == ["OGDC", "HUBC", "ENGRO"]   # tag codes stay out of the symbols
    assert list(df.columns) == ["NAME", *NUMERIC]
    assert df.loc["HUBC"][NUMERIC].tolist() == [1150.0, 1162.5, 12.5, 1.09, 4.5, 51.2, 3210000, 1100.0, 150800.75]
    assert df.loc["ENGRO"][["CURRENT", "CHANGE", "%CHANGE"]].isna().all()      # "-" stays missing
    assert logs[-1] == ("INFO", "Successfully parsed index constituents HTML for KSE100: 3 stocks")


def test_private_parser_symbols_from_cell_texts():
    # The spacer row puts the page's rows and the table's rows out of step, so the
    # symbols are read from the cell texts.
    soup = table(["Symbol", "LDCP", "Volume"],
                 ["ogdc nc", "1,234.50", "1,000"],
                 ["HUBCDC", "x", "2 000"],
                 ["ENGRO XD XR", "", "3"],
                 ["", "5", "4"],
                 spacer=True)
    df = ix._parse_basketmembers_html(soup, "KSE100")
    assert list(df.index) == ["OGDC", "HUBCDC", "ENGRO"]         # a symbol's own letters stay
    assert df["LDCP"].tolist()[0] == 1234.5
    assert math.isnan(df.loc["HUBCDC", "LDCP"]) and math.isnan(df.loc["ENGRO", "LDCP"])
    assert df["VOLUME"].tolist() == [1000, 2000, 3]
    assert df.columns[-7:].tolist() == ["CURRENT", "CHANGE", "%CHANGE", "IDX_WTG", "IDX_POINT", "FREE_FLOAT",
                                        "MARKET_CAP"]
    assert df["MARKET_CAP"].isna().all()                          # an absent column is missing, not 0


def test_private_parser_drops_rows_without_symbol():
    soup = table(["SYMBOL", "NAME"], ['<a href="/company/OGDC">OGDC</a>', "Oil"], ["", "Total"])
    assert list(ix._parse_basketmembers_html(soup, "X").index) == ["OGDC"]


@pytest.mark.parametrize("headers, columns", [
    (["Symbol", " idx wtg (%) ", "Idx Point"], ["IDX_WTG", "IDX_POINT"]),
    (["SYMBOL", "Weight (%)", "Contribution"], ["IDX_WTG", "IDX_POINT"]),
    (["SYMBOL", "Change (%)", "FreeFloat (M)", "Market Cap (M)"], ["%CHANGE", "FREE_FLOAT", "MARKET_CAP"]),
])
def test_private_parser_header_map(headers, columns):
    df = ix._parse_basketmembers_html(table(headers, ["OGDC", "1.5%", "2"] + ["3"] * (len(headers) - 3)), "X")
    assert df.columns[:len(columns)].tolist() == columns
    assert df.iloc[0][columns[0]] == 1.5


def test_private_parser_without_symbol_column_keeps_positions():
    df = ix._parse_basketmembers_html(table(["Name", "Volume"], ["Oil", "1,234"]), "X")
    assert list(df.index) == [0] and df.loc[0, "VOLUME"] == 1234
    assert df.columns.tolist() == ["NAME", "VOLUME", *[c for c in NUMERIC if c != "VOLUME"]]


@pytest.mark.parametrize("soup, level, message", [
    (BeautifulSoup("<p>no table</p>", "html.parser"), "WARNING", "No tables found in index constituents HTML"),
    (table(["SYMBOL", "IDX WTG (%)", "WEIGHT (%)"], ["A", "1", "2"]), "ERROR", "Error parsing index constituents HTML: "),
    (BeautifulSoup("<table><tr><th>A</th></tr><tr><th>B</th></tr><tr><td>1</td></tr></table>", "html.parser"),
     "ERROR", "Error parsing index constituents HTML: "),
])
def test_private_parser_failures(logs, soup, level, message):
    assert ix._parse_basketmembers_html(soup, "X") is None
    assert logs[-1][0] == level and logs[-1][1].startswith(message)


def test_private_json_parser(logs):
    df = ix._parse_basketmembers_data({"data": [{"SYMBOL": "OGDC", "WEIGHT": 6.1}]}, "KSE100")
    assert df.index.name == "SYMBOL" and list(df.index) == ["OGDC"]
    assert df.columns.tolist() == ["WEIGHT", "INDEX_NAME", "CONTRIBUTION"]
    assert df.loc["OGDC", "INDEX_NAME"] == "KSE100" and df.loc["OGDC", "CONTRIBUTION"] is None
    assert logs[-1] == ("WARNING", "Missing columns in index data: ['CONTRIBUTION']")

    empty = ix._parse_basketmembers_data({"data": []}, "KSE100")
    assert empty.empty and empty.columns.tolist() == ["INDEX_NAME", "WEIGHT", "CONTRIBUTION"]
    assert logs[-1] == ("WARNING", "Missing columns in index data: ['SYMBOL', 'WEIGHT', 'CONTRIBUTION']")

    assert ix._parse_basketmembers_data({"rows": []}, "X") is None
    assert logs[-1] == ("WARNING", "No 'data' key found in index constituents response")
    assert ix._parse_basketmembers_data({"data": 5}, "X") is None
    assert logs[-1][0] == "ERROR" and logs[-1][1].startswith("Error parsing index constituents data: ")


def test_signatures():
    assert ix.get_index.__doc__.startswith("get_index(index_name: str = 'KSE100', format: str = 'dataframe')")
    assert "Index must exist in current PSX snapshot; do not use hardcoded lists." in ix.get_index.__doc__
    assert ix.get_all_indices.__doc__.startswith("get_all_indices(format: str = 'dataframe')")
    with pytest.raises(TypeError):
        ix.get_index("KSE100", "json", 1)
    with pytest.raises(TypeError):
        ix._parse_basketmembers_html(None)
