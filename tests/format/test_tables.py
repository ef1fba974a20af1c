"""Tidying frames into the column vocabulary, and display formatting."""

import math

import numpy as np
import pandas as pd
import pytest

from tickora.format import tables

beautify = tables.beautify_dataframe


def test_empty_frames_come_back_as_the_same_object():
    for frame in (pd.DataFrame(), pd.DataFrame(columns=["close", "volume"]),
                  pd.DataFrame(index=["a", "b"])):
        assert beautify(frame) is frame
        assert beautify(frame, "OGDC") is frame
        assert tables.format_dataframe_display(frame) is frame
    assert list(pd.DataFrame(columns=["close"]).columns) == ["close"]


def test_labels_are_mapped_and_upper_cased():
    frame = pd.DataFrame({"Percent_Change": [1.0], "volume": [5], "Sector Name": ["x"], "Close": [1.0],
                          "pe_ratio": [3.0], "Market_Cap": ["1,000"]})
    out = beautify(frame)
    assert list(out.columns) == ["%CHANGE", "VOLUME", "SECTOR NAME", "CLOSE", "PE_RATIO", "MARKET_CAP"]
    assert list(frame.columns)[0] == "Percent_Change"
    assert out["MARKET_CAP"].tolist() == ["1,000"]


def _frame():
    return pd.DataFrame({"symbol": ["OGDC", "PPL"], "close": [1.0, 2.0]}, index=[10, 11])


@pytest.mark.parametrize("frame, symbol, index_name, index_values, columns", [
    (_frame(), "OGDC", "SYMBOL", ["OGDC", "PPL"], ["CLOSE"]),
    (_frame(), None, None, [10, 11], ["SYMBOL", "CLOSE"]),
    (_frame(), "", None, [10, 11], ["SYMBOL", "CLOSE"]),
    (_frame().drop(columns="symbol"), "OGDC", "SYMBOL", [10, 11], ["CLOSE"]),
    (_frame().set_index("symbol").rename_axis("SYMBOL"), "x", "SYMBOL", ["OGDC", "PPL"], ["CLOSE"]),
    (_frame().drop(columns="symbol").rename_axis("SYMBOL"), None, "SYMBOL", [10, 11], ["CLOSE"]),
])
def test_symbol_index_rule(frame, symbol, index_name, index_values, columns):
    original_index = frame.index.copy()
    out = beautify(frame, symbol)
    assert out.index.name == index_name
    assert out.index.tolist() == index_values
    assert list(out.columns) == columns
    pd.testing.assert_index_equal(frame.index, original_index)
    if symbol == "OGDC" and "symbol" not in frame.columns:
        assert "OGDC" not in out.to_string()


def test_numbers_are_read_from_portal_text():
    frame = pd.DataFrame({
        "CLOSE": ["1,234.50", "-", "n/a", 7, "5%"],
        "VOLUME": ["1,234", 1500, 10.6, 10.4, None],
        "%CHANGE": ["2.5%", "-1.23456", "1,000.5%", None, 1.23456],
        "CHANGE": ["(1.5)", "-1,000", "0", "x", 2],
        "WEIGHT": ["12.3456%", 1, 2, 3, 4],
        "MARKET_CAP": ["1,000", "2", "3", "4", "5"],
    })
    before = frame.copy()
    out = beautify(frame)
    closes = out["CLOSE"].tolist()
    assert closes[0] == 1234.5 and closes[3] == 7.0
    assert all(math.isnan(v) for v in (closes[1], closes[2], closes[4]))  # "%" is read only in percentages
    assert str(out["VOLUME"].dtype) == "Int64"
    assert out["VOLUME"].tolist() == [1234, 1500, 11, 10, pd.NA]
    pct = out["%CHANGE"].tolist()
    assert pct[:3] == [2.5, -1.23, 1000.5] and math.isnan(pct[3]) and pct[4] == 1.23
    change = out["CHANGE"].tolist()
    assert math.isnan(change[0]) and change[1:3] == [-1000.0, 0.0] and math.isnan(change[3])
    assert out["WEIGHT"].tolist()[0] == 12.35
    assert out["MARKET_CAP"].tolist() == ["1,000", "2", "3", "4", "5"]
    pd.testing.assert_frame_equal(frame, before)


@pytest.mark.parametrize("values, expected", [
    ([10.5, 11.5, 2.4999], [10, 12, 2]),        # rounded to the nearest (ties to even)
    ([np.inf, -np.inf, 3.0], [pd.NA, pd.NA, 3]),
    (["inf", "1,000,000", None], [pd.NA, 1000000, pd.NA]),
    ([1, 2, 3], [1, 2, 3]),
    # a volume that no 64-bit integer holds is missing; the frame is kept
    ([1e25, 1200.0], [pd.NA, 1200]),
    ([-1e19, 9.2e18], [pd.NA, 9200000000000000000]),
    (["99,999,999,999,999,999,999", "1,200"], [pd.NA, 1200]),
    ([10**25, 1200], [pd.NA, 1200]),
    (np.array([2**64 - 1, 5], dtype="uint64"), [pd.NA, 5]),
    (pd.array([1e25, None, 7.0], dtype="Float64"), [pd.NA, pd.NA, 7]),
    (np.array([3e20, 7.0], dtype="float32"), [pd.NA, 7]),
])
def test_volume_becomes_whole_numbers(values, expected):
    out = beautify(pd.DataFrame({"volume": values}))
    assert str(out["VOLUME"].dtype) == "Int64"
    assert out["VOLUME"].tolist() == expected


def test_string_dtype_columns_and_precision():
    frame = pd.DataFrame({"CLOSE": pd.array(["1,234.56789", "2"], dtype="string"),
                          "OPEN": [1.23456, 2.0]})
    out = beautify(frame)
    assert out["CLOSE"].tolist() == [1234.56789, 2.0]
    assert out["OPEN"].tolist() == [1.23456, 2.0]


@pytest.mark.parametrize("frame, error", [
    (pd.DataFrame([[1, 2]]), AttributeError),                       # integer labels
    (pd.DataFrame([[1, 2]], columns=["Close", "CLOSE"]), TypeError),  # duplicate after renaming
])
def test_beautify_errors_reach_the_caller(frame, error):
    with pytest.raises(error):
        beautify(frame)


@pytest.mark.parametrize("value, expected", [
    (1234567.891, "1,234,567.89"), (-1234.5, "-1,234.50"), ("1234.5", "1,234.50"), (" 12 ", "12.00"),
    ("1,234", "1,234"), (None, "None"), (float("nan"), "nan"), (float("inf"), "inf"), ("inf", "inf"),
    (10**400, str(10**400)), (np.float64(2.5), "2.50"), (0, "0.00"),
])
def test_format_currency(value, expected):
    assert tables.format_currency(value) == expected


@pytest.mark.parametrize("value, expected", [
    (5.678, "5.68%"), (12, "12.00%"), (0.05, "0.05%"), (-1.005, "-1.00%"), ("3", "3.00%"),
    ("abc", "abc"), (None, "None"), (float("nan"), "nan"), (-float("inf"), "-inf"), (10**400, str(10**400)),
])
def test_format_percentage(value, expected):
    assert tables.format_percentage(value) == expected


@pytest.mark.parametrize("value, expected", [
    (999, "999"), (1000, "1.0K"), (1234.9, "1.2K"), (1500000, "1.5M"), (1000000, "1.0M"),
    (2500000000, "2.5B"), ("12345", "12.3K"), (-0.5, "0"), (0, "0"), (-999, "-999"),
    (999999, "1.0M"), (999960, "1.0M"), (999949, "999.9K"), (999999999, "1.0B"),
    (10**12, "1000.0B"), (-2500000, "-2.5M"), (-1000, "-1.0K"), (-999999, "-1.0M"),
    ("n/a", "n/a"), (None, "None"), (float("nan"), "nan"), (float("inf"), "inf"), ("-inf", "-inf"),
    (10**400, str(10**400)), (pd.NA, "<NA>"),
])
def test_format_volume(value, expected):
    assert tables.format_volume(value) == expected


def test_format_dataframe_display():
    frame = pd.DataFrame({"CLOSE": [1234.5, np.nan], "%CHANGE": [1.5, -0.25], "VOLUME": [1500000, np.inf],
                          "CHANGE": [2.5, 1.0], "MARKET_CAP": [1e9, 2e9], "close": [1.0, 2.0]})
    before = frame.copy()
    out = tables.format_dataframe_display(frame)
    assert out["CLOSE"].tolist() == ["1,234.50", "nan"]
    assert out["%CHANGE"].tolist() == ["1.50%", "-0.25%"]
    assert out["VOLUME"].tolist() == ["1.5M", "inf"]
    assert out["CHANGE"].tolist() == [2.5, 1.0] and out["MARKET_CAP"].tolist() == [1e9, 2e9]
    assert out["close"].tolist() == [1.0, 2.0]
    pd.testing.assert_frame_equal(frame, before)
    tidy = beautify(pd.DataFrame({"volume": ["1,500,000"], "price": ["2,000"]}))
    assert tables.format_dataframe_display(tidy).iloc[0].tolist() == ["1.5M", "2,000.00"]


def test_display_looks_formatters_up_at_call_time(monkeypatch):
    monkeypatch.setattr(tables, "format_volume", lambda v: "V")
    out = tables.format_dataframe_display(pd.DataFrame({"VOLUME": [1, 2]}))
    assert out["VOLUME"].tolist() == ["V", "V"]


@pytest.mark.parametrize("name, head, summary", [
    ("beautify_dataframe", "beautify_dataframe(df: pd.DataFrame, symbol: Optional[str] = None)", None),
    ("format_currency", "format_currency(value: Union[float, int, str])", "Format currency value with commas."),
    ("format_percentage", "format_percentage(value: Union[float, int, str])", "Format percentage value."),
    ("format_volume", "format_volume(value: Union[float, int, str])",
     "Format volume with appropriate units (K, M, B)."),
    ("format_dataframe_display", "format_dataframe_display(df: pd.DataFrame)",
     "Format DataFrame for display with proper formatting."),
])
def test_documentation(name, head, summary):
    doc = getattr(tables, name).__doc__
    assert doc.startswith(head)
    if summary:
        assert summary in doc
    assert "Args:" in doc and "Returns:" in doc
    with pytest.raises(TypeError):
        getattr(tables, name)(1, 2, 3)
