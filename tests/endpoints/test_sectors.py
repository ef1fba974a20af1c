"""Sector summary and sector constituents, and the sectors module's own parsers."""

import math

import pandas as pd
import pytest
from bs4 import BeautifulSoup

from tickora.core.errors import PSXTimeoutError
from tickora.endpoints import sectors

SECTOR_SUMMARY_URL = "https://dps.psx.com.pk/sector-summary"
SUMMARY_COLUMNS = ["SECTOR_NAME", "ADVANCES", "DECLINES", "UNCHANGED", "TURNOVER", "MARKET_CAP"]


@pytest.fixture
def fetched(monkeypatch, page):
    calls = []

    def fake(url, **kw):
        calls.append((url, kw))
        return page("sector_summary.html")

    monkeypatch.setattr(sectors, "fetch_html", fake)
    return calls


def at(logs, level):
    return [m for lvl, m in logs if lvl == level]


def table(header, *rows, caption=""):
    head = "<tr>" + "".join(f"<th>{h}</th>" for h in header) + "</tr>" if header is not None else "<tr></tr>"
    body = "".join("<tr>" + "".join(f"<td>{c}</td>" for c in r) + "</tr>" for r in rows)
    cap = f"<caption>{caption}</caption>" if caption else ""
    return f"<table>{cap}{head}{body}</table>"


# ----------------------------------------------------------- get_sector_summary

@pytest.mark.parametrize("code", [None, ""])
def test_summary_of_all_sectors(fetched, logs, code):
    df = sectors.get_sector_summary(code)
    assert df.index.name == "SECTOR_CODE" and list(df.columns) == SUMMARY_COLUMNS
    assert len(df) == 23 and df.index[0] == "0801"
    assert df.loc["0807", "SECTOR_NAME"] == "COMMERCIAL BANKS"
    assert fetched == [(SECTOR_SUMMARY_URL, {"timeout": 30.0, "ttl": 300})]
    assert at(logs, "INFO") == ["Fetching sector summary data", "Successfully fetched sector summary data: 23 sectors"]


def test_summary_json_form(fetched):
    records = sectors.get_sector_summary(format="json")
    assert len(records) == 23
    assert records[19] == {"SECTOR_CODE": "0820", "SECTOR_NAME": "OIL & GAS EXPLORATION COMPANIES",
                           "ADVANCES": 3, "DECLINES": 0, "UNCHANGED": 0, "TURNOVER": 14745820,
                           "MARKET_CAP": 2410.35}
    assert records[13]["MARKET_CAP"] is None
    assert isinstance(sectors.get_sector_summary(None, "JSON"), pd.DataFrame)


def test_sector_code_gives_that_sectors_row(fetched, logs):
    df = sectors.get_sector_summary("0820")
    assert df.index.tolist() == ["0820"] and list(df.columns) == SUMMARY_COLUMNS
    assert ("INFO", "Successfully fetched sector summary data: 1 sectors") in logs
    assert sectors.get_sector_summary("0804", "json")[0]["SECTOR_NAME"] == "CEMENT"


@pytest.mark.parametrize("code", ["9999", "O&GMCs", "801"])
def test_unknown_sector_code_warns(fetched, logs, code):
    assert sectors.get_sector_summary(code) is None
    assert at(logs, "WARNING") == [f"No data found for sector {code}"]


def test_summary_failures(monkeypatch, fetched, logs):
    monkeypatch.setattr(sectors, "parse_sector_summary_html", lambda html: pd.DataFrame())
    assert sectors.get_sector_summary() is None
    assert at(logs, "WARNING") == ["No sector data parsed"]

    def boom(url, **kw):
        raise PSXTimeoutError("Request timed out")

    monkeypatch.setattr(sectors, "fetch_html", boom)
    assert sectors.get_sector_summary() is None
    assert sectors.get_sector_constituents("0801") is None
    assert at(logs, "ERROR") == ["Error fetching sector summary data: Request timed out",
                                 "Error fetching constituents for sector 0801: Request timed out"]


# ------------------------------------------------------ get_sector_constituents

def test_constituents_by_table_position(fetched, logs):
    df = sectors.get_sector_constituents("0801")
    assert df.index.name == "SYMBOL" and df.index.tolist() == ["INDU", "HCAR", "GHNI"]
    assert list(df.columns) == ["COMPANY_NAME", "LDCP", "OPEN", "HIGH", "LOW", "CURRENT", "CHANGE", "%CHANGE",
                                "VOLUME", "TAG"]
    # Prices of 1,000 or more are read, separators and all.
    assert df.loc["INDU"].tolist()[:9] == ["Indus Motor Company Limited", 1780.0, 1785.0, 1799.9, 1770.1, 1790.55,
                                           10.55, 0.59, 45600]
    assert df.loc["HCAR", "TAG"] == "XD" and pd.isna(df.loc["INDU", "TAG"])
    assert fetched[0] == (SECTOR_SUMMARY_URL, {"timeout": 30.0, "ttl": 300})
    assert at(logs, "WARNING") == []
    assert at(logs, "INFO")[-1] == "Successfully fetched constituents for sector 0801: 3 companies"


@pytest.mark.parametrize("code, symbols, searched", [
    ("0820", ["OGDC", "PPL", "MARI"], False),         # position 20 of the map
    ("0807", ["MEBL", "HBL"], False),                 # found in a table's text
    ("commercial banks", ["MEBL", "HBL"], True),      # found in the upper-cased text
    ("o&gmcs", ["OGDC", "PPL", "MARI"], True),        # an oil and gas code: oil and gas table
    ("0804", ["LUCK", "DGKC"], False),
])
def test_constituents_table_choice(fetched, logs, code, symbols, searched):
    df = sectors.get_sector_constituents(code)
    assert df.index.tolist() == symbols
    warned = f"No table found for sector code {code}" in at(logs, "WARNING")
    assert warned == searched


@pytest.mark.parametrize("code", ["", " ", "9999", "TEXTILE"])
def test_constituents_of_no_sector(fetched, logs, code):
    # Neither an empty or blank nor an unknown code falls back on some other sector's table.
    assert sectors.get_sector_constituents(code) is None
    assert at(logs, "WARNING") == [f"No table found for sector code {code}",
                                   f"Could not find table for sector {code} even after content search",
                                   f"No constituents data parsed for sector {code}"]


def test_constituents_json_and_tags(fetched):
    records = sectors.get_sector_constituents("0804", "json")
    assert [r["SYMBOL"] for r in records] == ["LUCK", "DGKC"]
    assert records[0]["CURRENT"] == 1025.75 and records[0]["TAG"] is None
    assert records[1]["TAG"] == "XD,NC"


def test_against_loopback_portal(portal, page):
    portal.expect_request("/sector-summary").respond_with_data(page("sector_summary.html"),
                                                               content_type="text/html")
    assert sectors.get_sector_summary().index[4] == "0805"
    assert sectors.get_sector_constituents("0805").index.tolist() == ["EPCL"]
    assert len(portal.log) == 1


# ------------------------------------------------ _parse_sector_constituents_html

def parse(html, code):
    return sectors._parse_sector_constituents_html(BeautifulSoup(html, "html.parser"), code)


SUMMARY = table(["Sector Code"], ["0801"])


def test_private_constituents_headers_and_cells(logs):
    html = SUMMARY + table(["Symbol", "Company Name", "Current", "Change", "Change (%)", "Volume"],
                           ["<a href='/company/ogdc'>OGDC</a>", "Oil & Gas Dev", "1,234.50", "-", "-0.46%",
                            "1,500", "extra"],
                           ["", "no symbol", "1", "1", "1", "1"],
                           ["<a href='/company/PPL'>PPL</a><div class='tag'>XD</div><div class='tag'>NC</div>", "", "5",
                            "0.1", "1%", "2"])
    df = parse(html, "0801")
    assert list(df.columns) == ["COMPANY NAME", "CURRENT", "CHANGE", "%CHANGE", "VOLUME", "COMPANY_NAME", "TAG"]
    assert df.index.tolist() == ["OGDC", "PPL"]
    ogdc = df.loc["OGDC"]
    assert ogdc["COMPANY_NAME"] == "Oil & Gas Dev" and ogdc["CURRENT"] == 1234.5
    assert math.isnan(ogdc["CHANGE"]) and ogdc["%CHANGE"] == -0.46 and ogdc["VOLUME"] == 1500
    assert df.loc["PPL", "TAG"] == "XD,NC" and pd.isna(df.loc["PPL", "COMPANY_NAME"])
    assert at(logs, "INFO") == ["Successfully parsed sector constituents HTML for 0801: 2 stocks"]


def test_private_constituents_default_column_names():
    html = SUMMARY + table(None, ["OGDC", "Oil & Gas Dev", "1", "2", "3", "0.5", "2.5", "0.1", "1%", "9"])
    df = parse(html, "0801")
    assert list(df.columns) == ["COMPANY_NAME", "LDCP", "OPEN", "HIGH", "LOW", "CURRENT", "CHANGE", "%CHANGE",
                                "VOLUME"]
    assert df.loc["OGDC"].tolist() == ["Oil & Gas Dev", 1, 2, 3, 0.5, 2.5, 0.1, 1, 9]


@pytest.mark.parametrize("html, code, level, message", [
    ("<p>no tables</p>", "0801", "WARNING", "No tables found in sector constituents HTML"),
    (SUMMARY, "0801", "WARNING", "Could not find table for sector 0801 even after content search"),
    (SUMMARY + "<table><caption>0801</caption></table>", "0801", "WARNING",
     "No header row found in sector constituents table"),
    (SUMMARY + table(["SYMBOL"]), "0801", "WARNING", "No data rows found in sector constituents table"),
    (SUMMARY + table(["SYMBOL", "NAME"], ["", "x"], ["(1)", "y"]), "0801", "WARNING",
     "No valid data rows extracted from sector constituents table"),
    (SUMMARY + table(["SYMBOL", "NAME"], ["OGDC", "x"]), None, "ERROR", "Error parsing sector constituents HTML: "),
    (SUMMARY + table(["SYMBOL", "SYMBOL"], ["OGDC", "x"]), "0801", "ERROR",
     "Error parsing sector constituents HTML: "),
])
def test_private_constituents_failures(logs, html, code, level, message):
    assert parse(html, code) is None
    assert any(m.startswith(message) for m in at(logs, level)), logs


# ------------------------------------------------------ _parse_sector_summary_html

def test_private_summary_parser_keeps_code_text(page):
    df = sectors._parse_sector_summary_html(BeautifulSoup(page("sector_summary.html"), "html.parser"))
    assert df.index.name == "SECTOR_CODE" and df.index[:2].tolist() == ["0801", "0802"]
    assert list(df.columns) == SUMMARY_COLUMNS
    assert df.loc["0807", "MARKET_CAP"] == 2845.1 and df.loc["0801", "TURNOVER"] == 1250300


def test_private_summary_parser_edges(logs):
    soup = BeautifulSoup(table(["Sector Name", "Advance", "Turnover", "Extra"], ["A", "-", "1 234", "x"]),
                         "html.parser")
    df = sectors._parse_sector_summary_html(soup)
    assert list(df.columns) == ["SECTOR_NAME", "ADVANCES", "TURNOVER", "EXTRA"]
    assert math.isnan(df["ADVANCES"][0]) and df["TURNOVER"][0] == 1234
    assert sectors._parse_sector_summary_html(BeautifulSoup("<p></p>", "html.parser")) is None
    assert sectors._parse_sector_summary_html(None) is None
    assert at(logs, "WARNING") == ["No tables found in sector summary HTML"]
    assert at(logs, "ERROR")[0].startswith("Error parsing sector summary HTML: ")


# ------------------------------------------------------------------ feed parsers

def test_feed_parsers(logs):
    df = sectors._parse_sector_summary_data({"data": []})
    assert df.empty and df.index.name == "SECTOR_CODE"
    assert list(df.columns) == ["SECTOR_NAME", "ADVANCES", "DECLINES", "TURNOVER"]
    assert at(logs, "WARNING") == ["Missing columns in sector data: "
                                   "['SECTOR_CODE', 'SECTOR_NAME', 'ADVANCES', 'DECLINES', 'TURNOVER']"]

    df = sectors._parse_sector_constituents_data(
        {"data": [{"SYMBOL": "OGDC", "SECTOR_CODE": "0820", "CURRENT": 1, "VOLUME": 2}]}, "0801")
    assert df.loc["OGDC"].tolist() == ["0801", 1, 2]

    assert sectors._parse_sector_summary_data({"rows": []}) is None
    assert sectors._parse_sector_constituents_data(None, "0801") is None
    assert at(logs, "WARNING")[-1] == "No 'data' key found in sector summary response"
    assert at(logs, "ERROR")[0].startswith("Error parsing sector constituents data: ")


def test_quiet_when_the_logger_cannot_be_set_up(python):
    # A logger whose set-up fails leaves the module with the do-nothing logger.
    r = python("""
        import sys, types
        class Broken:
            def remove(self, *a):
                raise RuntimeError("no sinks")
            def __getattr__(self, name):
                return lambda *a, **k: print("logged", name, a)
        sys.modules["loguru"] = types.SimpleNamespace(logger=Broken())
        from tickora.endpoints import sectors, bookdepth
        assert type(sectors.logger).__name__ == "_N" and type(bookdepth.logger).__name__ == "_N"
        sectors.fetch_html = bookdepth.fetch_html = lambda url, **kw: "<p>down</p>"
        assert sectors.get_sector_constituents("0801") is None
        assert bookdepth.get_orderbook() is None
        print("ok")
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "ok" and r.stderr == ""
