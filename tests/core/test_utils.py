"""Utilities shared by the endpoints: tidying, symbols, periods, rounding, sectors, progress."""

from datetime import datetime
from decimal import Decimal

import numpy as np
import pandas as pd
import pytest

from tickora.core import utils
from tickora.format import tables


def test_beautify_is_the_tables_function():
    assert utils.beautify_dataframe is tables.beautify_dataframe
    out = utils.beautify_dataframe(pd.DataFrame({"close": ["1,234"]}), "OGDC")
    assert out.index.name == "SYMBOL" and out["CLOSE"].tolist() == [1234.0]


@pytest.mark.parametrize("symbol, expected", [
    ("OGDC", "OGDC"), (" ogdc\n", "OGDC"), ("KSE100", "KSE100"), ("kmi30", "KMI30"),
    ("BRK.B", "BRK.B"), ("ABC-DEF", "ABC-DEF"), ("A", "A"), ("X" * 20, "X" * 20),
])
def test_valid_symbols_are_normalised(symbol, expected):
    assert utils.validate_symbol(symbol) == expected


@pytest.mark.parametrize("symbol", [
    "", "   ", "../etc", "..", "OG/DC", "OGDC?x=1", "OGDC#top", "OG DC", "OGDC%2F", ".OGDC", "OGDC-",
    "-", "X" * 21, "ÖGDC", "OGDC\x00", "ＯＧＤＣ", None, 123, b"OGDC", ["OGDC"],
])
def test_invalid_symbols_raise_value_error(symbol):
    with pytest.raises(ValueError, match="Invalid symbol"):
        utils.validate_symbol(symbol)


class ClockAtMonthEnd(datetime):
    """The module's clock read on the last day of a month in a leap year."""

    @classmethod
    def now(cls, tz=None):
        return cls(2024, 3, 31, 14, 30, 5)


@pytest.mark.parametrize("period, day", [
    ("1d", (2024, 3, 30)), ("5d", (2024, 3, 26)),
    ("1mo", (2024, 2, 29)), ("3mo", (2023, 12, 31)),   # calendar months, the day clamped
    ("6mo", (2023, 9, 30)), ("1y", (2023, 3, 31)), ("2y", (2022, 3, 31)), ("5y", (2019, 3, 31)),
])
def test_format_period(monkeypatch, period, day):
    monkeypatch.setattr(utils, "datetime", ClockAtMonthEnd)
    start, end = utils.format_period(period)
    assert end == datetime(2024, 3, 31, 14, 30, 5)
    assert start == datetime(*day, 14, 30, 5)
    dates = pd.date_range(end=end, periods=3000, freq="D")
    kept = dates[(dates >= start) & (dates <= end)]
    assert len(kept) == (end - start).days + 1


@pytest.mark.parametrize("period", ["1w", "1Y", "10y", "", None, 1])
def test_format_period_rejects_unknown_codes(period):
    with pytest.raises(ValueError, match="Invalid period"):
        utils.format_period(period)


@pytest.mark.parametrize("value, kwargs, expected", [
    (1.23456, {}, 1.23), (1.23456, {"decimals": 3}, 1.235), (np.float64(2.345678), {}, np.float64(2.35)),
    (5, {}, 5), (Decimal("1.239"), {}, Decimal("1.24")), ("1.2345", {}, "1.2345"),
    (None, {}, None), (True, {}, True), (1 + 2j, {}, 1 + 2j),
])
def test_round_numeric_values(value, kwargs, expected):
    out = utils.round_numeric_values(value, **kwargs)
    assert out == expected and type(out) is type(expected)
    assert np.isnan(utils.round_numeric_values(float("nan")))


def test_sector_code_map():
    sectors = utils.get_sector_code_to_name_map()
    assert sectors["0801"] == "AUTOMOBILE ASSEMBLER"
    assert sectors["0820"] == "OIL & GAS EXPLORATION COMPANIES"
    assert all(len(code) == 4 and code.isdigit() for code in sectors)
    sectors.clear()
    assert utils.get_sector_code_to_name_map()["0804"] == "CEMENT"


def test_progress_wraps_in_tqdm():
    from tqdm import tqdm
    bar = utils.progress([1, 2, 3], desc="months", disable=True)
    assert isinstance(bar, tqdm) and list(bar) == [1, 2, 3]


def test_progress_without_tqdm_returns_the_iterable(python):
    r = python("""
        import sys
        sys.modules["tqdm"] = None
        from tickora.core import utils
        items = [1, 2]
        assert utils.progress(items, desc="x") is items
    """)
    assert r.returncode == 0, r.stderr


@pytest.mark.parametrize("name, head", [
    ("validate_symbol", "validate_symbol(symbol)"),
    ("format_period", "format_period(period)"),
    ("round_numeric_values", "round_numeric_values(value, decimals=2)"),
    ("get_sector_code_to_name_map", "get_sector_code_to_name_map()"),
    ("progress", "progress(iterable, **kwargs)"),
])
def test_documented_signatures(name, head):
    assert getattr(utils, name).__doc__.startswith(head)
