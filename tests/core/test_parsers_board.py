"""Market-board parsers of tickora.core.parsers: performers, sector summary, order book."""

import math

import pandas as pd
import pytest

from tickora.core import parsers


def table(header, *rows):
    head = "".join(f"<th>{h}</th>" for h in header)
    body = "".join("<tr>" + "".join(f"<td>{c}</td>" for c in r) + "</tr>" for r in rows)
    return f"<table><thead><tr>{head}</tr></thead><tbody>{body}</tbody></table>"


# ----------------------------------------------------------------- performers

def test_performers_page_gives_three_frames(page):
    result = parsers.parse_performers_html(page("performers.html"))
    assert list(result) == ["top_active", "top_advancers", "top_decliners"]
    active = result["top_active"]
    assert active.index.name == "SYMBOL"
    assert list(active.columns) == ["PRICE", "CHANGE", "%CHANGE", "VOLUME"]
    assert list(active.index) == ["KEL", "WTL", "FFL", "PAEL", "SYS"]
    assert active.loc["KEL"].tolist() == [5.62, -0.46, -7.57, 120456789]
    # Thousands separators in prices and volumes are read.
    assert active.loc["SYS", "PRICE"] == 1234.5 and active.loc["SYS", "VOLUME"] == 5233000
    # A price the page does not know stays missing.
    assert math.isnan(active.loc["PAEL", "PRICE"]) and math.isnan(active.loc["PAEL", "CHANGE"])
    assert result["top_advancers"].index.tolist() == ["NESTLE", "WTL", "FFL"]
    assert result["top_decliners"].loc["PSO"].tolist()[:3] == [1180.25, -1010.5, -46.13]


@pytest.mark.parametrize("cell, change, pct", [
    ("-0.46 (-7.57%)", -0.46, -7.57),
    ("+1.23 (+1.15%)", 1.23, 1.15),
    ("1,234.00 (2.50%)", 1234.0, 2.5),
    ("0.50", 0.5, None),
    ("(1.15%)", None, 1.15),
    ("", None, None),
    ("-", None, None),
])
def test_performers_change_cell(cell, change, pct):
    html = table(["SYMBOL", "PRICE", "CHANGE", "VOLUME"], ["OGDC", "100.00", cell, "1,000"])
    df = parsers.parse_performers_html(html)["top_active"]
    got = df.loc["OGDC"]
    for col, want in (("CHANGE", change), ("%CHANGE", pct)):
        assert (math.isnan(got[col]) if want is None else got[col] == want), (col, got[col])


def test_performers_table_with_its_own_percentage_keeps_it():
    html = table(["Symbol", "Current", "Change", "Change (%)", "Volume"],
                 ["<a href='/company/hubc'>HUBC</a>", "150.10", "1.10", "0.74%", "10"],
                 ["PSO", "300.00", "3.00 (1.01%)", "", "20"])
    df = parsers.parse_performers_html(html)["top_active"]
    assert df.loc["HUBC"].tolist() == [150.1, 1.1, 0.74, 10]
    assert df.loc["PSO", "%CHANGE"] == 1.01


@pytest.mark.parametrize("html", [None, "", "<html><body><p>maintenance</p></body></html>",
                                  table(["NAME", "VALUE"], ["a", "1"])])
def test_performers_page_without_tables_gives_none(html):
    assert parsers.parse_performers_html(html) is None


def test_performers_page_with_fewer_tables_has_fewer_keys():
    html = table(["SYMBOL", "PRICE", "CHANGE", "VOLUME"], ["OGDC", "1", "0", "1"])
    assert list(parsers.parse_performers_html(html)) == ["top_active"]


def test_performers_feed(page):
    import json
    result = parsers.parse_performers_json(json.loads(page("performers.json")))
    active = result["top_active"]
    assert list(active.columns) == ["PRICE", "CHANGE", "%CHANGE", "VOLUME"]
    assert active.loc["WTL"].tolist() == [1.43, 0.07, 5.15, 98120500]
    assert result["top_advancers"].loc["NESTLE", "PRICE"] == 7520.0
    assert parsers.parse_performers_json({"data": {"others": []}}) is None
    assert parsers.parse_performers_json(None) is None


# -------------------------------------------------------------- sector summary

def test_sector_summary_labels_and_text_codes(page):
    df = parsers.parse_sector_summary_html(page("sector_summary.html"))
    assert df.index.name == "SECTOR_CODE"
    assert list(df.columns) == ["SECTOR_NAME", "ADVANCES", "DECLINES", "UNCHANGED", "TURNOVER", "MARKET_CAP"]
    assert len(df) == 23 and df.index[0] == "0801" and "0820" in df.index
    assert df.loc["0820"].tolist() == ["OIL & GAS EXPLORATION COMPANIES", 3, 0, 0, 14745820, 2410.35]
    assert df.loc["0804", "MARKET_CAP"] == 1320.75
    assert math.isnan(df.loc["0814", "MARKET_CAP"])


def test_sector_summary_missing_counts_stay_missing():
    html = table(["Sector Code", "Sector Name", "Advance", "Decline", "Unchange", "Turnover", "Market Cap. (B)"],
                 ["0801", "AUTOMOBILE ASSEMBLER", "-", "1", "0", "1 250 300", "12.5"],
                 ["", "Total", "5", "5", "5", "9", "9"])
    df = parsers.parse_sector_summary_html(html)
    assert df.index.tolist() == ["0801"]
    assert pd.isna(df.loc["0801", "ADVANCES"]) and df.loc["0801", "DECLINES"] == 1
    assert df.loc["0801", "TURNOVER"] == 1250300


def test_sector_summary_without_summary_table_gives_none():
    assert parsers.parse_sector_summary_html(table(["SYMBOL", "PRICE"], ["OGDC", "1"])) is None
    assert parsers.parse_sector_summary_html(None) is None


# ----------------------------------------------------------------- order book

def test_order_book_page(page):
    df = parsers.parse_bookdepth_html(page("order_book.html"))
    assert df.index.name == "SYMBOL"
    assert list(df.columns) == ["BID_PRICE", "BID_VOLUME", "ASK_PRICE", "ASK_VOLUME", "SPREAD"]
    # The row without a symbol is left out; a symbol listed twice keeps both rows.
    assert df.index.tolist() == ["OGDC", "PPL", "KEL", "NESTLE", "DGKC", "HBL", "KEL"]
    assert df.loc["OGDC"].tolist() == [225.85, 12500, 225.9, 8000, 0.05]
    assert df.loc["NESTLE"].tolist() == [7515.0, 20, 7520.0, 15, 5.0]
    dgkc = df.loc["DGKC"]
    assert pd.isna(dgkc["BID_PRICE"]) and pd.isna(dgkc["BID_VOLUME"]) and pd.isna(dgkc["SPREAD"])
    assert str(df["BID_VOLUME"].dtype) == "Int64"


def test_order_book_spread_column_of_the_page_is_used():
    html = table(["Symbol", "Buy Volume", "Buy Price", "Sell Price", "Sell Volume", "Spread"],
                 ["ogdc", "1", "10.00", "10.10", "2", "0.12"])
    df = parsers.parse_bookdepth_html(html)
    assert df.loc["OGDC"].tolist() == [10.0, 1, 10.1, 2, 0.12]


def test_order_book_without_book_table_gives_none():
    assert parsers.parse_bookdepth_html(table(["SYMBOL", "PRICE"], ["OGDC", "1"])) is None
