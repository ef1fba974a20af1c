"""The platform parser of an index's constituents page."""

import math

import pandas as pd
import pytest
from conftest import assert_same_frame

import tickora.core.parsers as parsers
from tickora.core.parsers import _parse_basketmembers_tidy, parse_basketmembers_html
from tickora.core.utils import beautify_dataframe

NUMERIC = ["LDCP", "CURRENT", "CHANGE", "%CHANGE", "IDX_WTG", "IDX_POINT", "VOLUME", "FREE_FLOAT", "MARKET_CAP"]


def page_of(headers, *rows):
    head = "".join(f"<th>{h}</th>" for h in headers)
    body = "".join("<tr>" + "".join(c if c.startswith("<td") else f"<td>{c}</td>" for c in r) + "</tr>"
                   for r in rows)
    return (f'<html><body><table class="layout"><tr><td>menu</td></tr></table>'
            f"<table><thead><tr>{head}</tr></thead><tbody>{body}</tbody></table></body></html>")


def test_constituents_page(page):
    df = parse_basketmembers_html(page("index_kse100.html"))
    assert df.index.name == "SYMBOL" and list(df.index) == ["OGDC", "HUBC", "ENGRO"]
    assert list(df.columns) == ["NAME", *NUMERIC]
    assert df.loc["OGDC", "NAME"] == "Oil & Gas Development Company Limited"
    assert df.loc["OGDC"][NUMERIC].tolist() == [272.51, 270.10, -2.41, -0.88, 6.12, -98.55, 12345678.0,
                                                1075.44, 1161712.30]
    assert df.loc["HUBC", "LDCP"] == 1150.0
    assert df.loc["ENGRO"][["CURRENT", "CHANGE", "%CHANGE"]].isna().all()
    assert all(df[c].dtype == "float64" for c in NUMERIC)


@pytest.mark.parametrize("cell, symbol", [
    ('<td data-search="ogdc"><a href="/company/XXX">other</a></td>', "OGDC"),
    ('<td><a class="tbl__symbol" href="/company/hubc">Hub Power</a></td>', "HUBC"),
    ('<td><strong>ENGRO</strong><div class="tag">XD</div><div class="tag">NC</div></td>', "ENGRO"),
    ("<td>lucky xd</td>", "LUCKY"),
    ("<td>HUBCDC</td>", "HUBCDC"),           # a symbol's own last letters are not a tag
])
def test_symbol_sources(cell, symbol):
    df = parse_basketmembers_html(page_of(["Symbol", "LDCP"], [cell, "1"]))
    assert list(df.index) == [symbol]


def test_rows_without_symbol_are_left_out():
    df = parse_basketmembers_html(page_of(["SYMBOL", "LDCP"], ["OGDC", "1"], ["", "2"], ['<td><div class="tag">XD</div></td>', "3"]))
    assert list(df.index) == ["OGDC"] and df["LDCP"].tolist() == [1.0]


@pytest.mark.parametrize("text, value", [
    ("1,234.5", 1234.5), ("-0.88%", -0.88), ("+1.5", 1.5), ("12 345", 12345.0), ("0", 0.0),
    ("-", None), ("N/A", None), ("(1.5)", None), ("", None), ("1.2.3", None), ("nan", None), ("inf", None),
    # separators and per-cent signs, the sign of zero as the figure is written
    ("1,161,712.30", 1161712.3), ("-0,000", 0.0), ("-0.00%", -0.0), ("-,5%", -5.0), ("1,2.3,4", 12.34),
    ("5%%", 5.0), ("%5", 5.0), ("1,234.", 1234.0), (".5%", 0.5), (",", None), ("%", None), ("-%", None),
    ("1,234,567,890,123,456", 1234567890123456.0), ("0.000,000,000,000,001", 1e-15),
])
def test_figures(text, value):
    df = parse_basketmembers_html(page_of(["SYMBOL", "CHANGE (%)"], ["OGDC", text]))
    got = df.loc["OGDC", "%CHANGE"]
    assert math.isnan(got) if value is None else repr(float(got)) == repr(value)  # -0.0 too


@pytest.mark.parametrize("headers, columns", [
    (["symbol", " idx wtg (%) ", "idx point"], ["IDX_WTG", "IDX_POINT"]),
    (["SYMBOL", "WEIGHT (%)", "CONTRIBUTION"], ["IDX_WTG", "IDX_POINT"]),
    (["SYMBOL", "IDX WTG (%)", "WEIGHT (%)"], ["IDX_WTG"]),      # the first of a pair wins
])
def test_header_map(headers, columns):
    df = parse_basketmembers_html(page_of(headers, ["OGDC", "1", "2"]))
    assert df.columns.tolist()[:len(columns)] == columns
    assert df.loc["OGDC", "IDX_WTG"] == 1.0
    assert df.columns.tolist().count("IDX_WTG") == 1


def test_missing_columns_are_added_as_missing_figures():
    df = parse_basketmembers_html(page_of(["SYMBOL", "NAME"], ["OGDC", "Oil"]))
    assert df.columns.tolist() == ["NAME", *NUMERIC]
    assert df[NUMERIC].isna().all().all()


@pytest.mark.parametrize("html", ["", "<p>no table</p>", page_of(["NAME", "LDCP"], ["Oil", "1"])])
def test_no_constituents_table(html):
    assert parse_basketmembers_html(html) is None


def test_a_table_without_rows_is_an_empty_frame():
    df = parse_basketmembers_html(page_of(["SYMBOL", "NAME"]))
    assert df.empty and df.columns.tolist() == ["NAME", *NUMERIC]


def test_page_text_must_be_text():
    with pytest.raises(TypeError):
        parse_basketmembers_html(None)


@pytest.mark.parametrize("html, one_go", [
    ("FIXTURE", True),
    (page_of(["SYMBOL", "NAME", "CHANGE (%)", "VOLUME"],
             ["OGDC", "Oil", "1.005", "2.5"], ["HUBC", "", "-0.125", "3.5"], ["PPL", "Gas", "2.675%", "-"],
             ["MARI", "Mari", "-0.001", "1e300"], ["LUCK", "Lucky", "1e-9", "-4.5"]), True),  # 1e300: past Int64
    (page_of(["SYMBOL", "NAME", "VOLUME"], ["OGDC", "Oil", "99,999,999,999,999,999,999"], ["PPL", "Gas", "1,200"]),
     True),
    (page_of(["SYMBOL", "NAME", "CHANGE (%)", "VOLUME"],
             ["OGDC", "Oil", "1.005", "2.5"], ["HUBC", "", "-0.125", "3.5"], ["PPL", "Gas", "2.675%", "-"],
             ["MARI", "Mari", "-0.001", "inf"], ["LUCK", "Lucky", "1e-9", "-4.5"]), True),
    (page_of(["SYMBOL", "NAME", "HIGH"], ["OGDC", "Oil", "1,234.5"]), False),      # text tidying converts
    (page_of(["SYMBOL", "NAME", "PERCENT_CHANGE"], ["OGDC", "Oil", "1.234"]), False),  # a label it renames
    (page_of(["SYMBOL", "NAMé"], ["OGDC", "Oil"]), False),
    (page_of(["SYMBOL", "NAME"]), False),                                           # no rows
    (page_of(["SYMBOL", "NAME"], ["OGDC", ""], ["OGDC", ""]), True),               # no names, a code twice
    ("<p>no table</p>", False),
])
def test_tidy_frame_in_one_go_is_the_two_steps(page, html, one_go):
    html = page("index_kse100.html") if html == "FIXTURE" else html
    fused = _parse_basketmembers_tidy(html)
    assert (fused is not None) == one_go
    if fused is None:
        return
    expected = beautify_dataframe(parse_basketmembers_html(html))
    pd.testing.assert_frame_equal(fused, expected, check_exact=True)
    assert fused.dtypes.equals(expected.dtypes) and fused.columns.dtype == expected.columns.dtype
    assert [repr(v) for v in fused["%CHANGE"]] == [repr(v) for v in expected["%CHANGE"]]   # -0.0 too


def test_frames_where_pandas_lacks_a_piece_are_the_same(page, lack_pandas_piece):
    # The index stays one of objects, as the constructor makes it.
    html = page("index_kse100.html")
    want = parse_basketmembers_html(html), _parse_basketmembers_tidy(html)
    assert want[0].index.dtype == object
    lack_pandas_piece(parsers)
    for got, expected in zip((parse_basketmembers_html(html), _parse_basketmembers_tidy(html)), want):
        assert_same_frame(got, expected)
