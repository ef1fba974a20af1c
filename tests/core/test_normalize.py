"""Field-name and numeric normalisation of frames."""

import math

import numpy as np
import pandas as pd
import pytest

from tickora.core import normalize as nz


@pytest.mark.parametrize("columns, expected", [
    (["LDCP", "CHANGE (%)", "Vol", "Free Float", "Freefloat (M)", "Remarks"],
     ["last_close", "change_pct", "volume", "free_float", "freefloat_m", "Remarks"]),
    (["Change %", "ldcp", "SYMBOL", "IDX WTG (%)"], ["Change %", "ldcp", "symbol", "index_weight_pct"]),
    # two headers of one field: the first column takes the name, the other keeps its label
    (["VOLUME", "Vol", "CURRENT"], ["volume", "Vol", "current_price"]),
    (["Vol", "VOLUME"], ["volume", "VOLUME"]),
    (["volume", "VOLUME"], ["volume", "VOLUME"]),
])
def test_normalize_field_names(columns, expected):
    df = pd.DataFrame([range(len(columns))], columns=columns)
    out = nz.normalize_field_names(df)
    assert list(out.columns) == expected
    assert list(df.columns) == columns
    assert out.iloc[0].tolist() == list(range(len(columns)))


def test_inplace_only_skips_the_copy():
    df = pd.DataFrame({"Remarks": [1]})
    assert nz.normalize_field_names(df, inplace=True) is df
    assert nz.normalize_field_names(df) is not df
    df = pd.DataFrame({"LDCP": [1]})
    out = nz.normalize_field_names(df, True)
    assert out is not df and list(out.columns) == ["last_close"] and list(df.columns) == ["LDCP"]


def test_mapping_is_read_at_each_call(monkeypatch):
    m = nz.FIELD_NAME_MAPPING
    assert len(m) == 44
    assert list(m.items())[:2] == [("LDCP", "last_close"), ("CURRENT", "current_price")]
    assert list(m.items())[-1] == ("PRICE", "price")
    assert m["Free Float"] == "free_float" and m["FREEFLOAT (M)"] == "freefloat_m"
    monkeypatch.setitem(m, "Remarks", "remarks")
    assert list(nz.normalize_field_names(pd.DataFrame({"Remarks": [1]})).columns) == ["remarks"]


def test_chain_with_two_headers_of_one_field():
    df = pd.DataFrame({"SYMBOL": ["OGDC"], "VOLUME": ["1,000"], "Vol": ["2,000"], "CHANGE %": ["1.5%"]})
    out = nz.ensure_no_nulls(nz.normalize_numeric_values(nz.normalize_field_names(df)))
    assert out.to_dict("list") == {"symbol": ["OGDC"], "volume": [1000], "Vol": [2000], "change_pct": [0.015]}


def values(series):
    return [None if isinstance(v, float) and math.isnan(v) else v for v in series.tolist()]


@pytest.mark.parametrize("column, fill_na, expected", [
    (["1,234", "5,678.5"], True, [1234.0, 5678.5]),
    (["12.5%", "3%"], True, [0.125, 0.03]),
    # "%" is read per value
    (["1.5", "2.5%"], True, [1.5, 0.025]),
    (["1,234.5%", " 7 "], True, [12.345, 7.0]),
    # missing, blank and dash cells: filled with 0 or left missing
    (["1", None], True, [1.0, 0.0]),
    (["1", None], False, [1.0, None]),
    (["-", "5", "  "], True, [0.0, 5.0, 0.0]),
    (["-", "5"], False, [None, 5.0]),
    # columns that do not read as numbers keep their values, missing ones included
    (["OGDC", "PPL"], True, ["OGDC", "PPL"]),
    (["12", "N/A"], True, ["12", "N/A"]),
    (["Rs. 5", None], True, ["Rs. 5", None]),
])
@pytest.mark.parametrize("dtype", [None, object])
def test_normalize_numeric_values(column, fill_na, expected, dtype):
    df = pd.DataFrame({"c": pd.Series(column, dtype=dtype)})
    before = df.copy()
    out = nz.normalize_numeric_values(df, fill_na=fill_na)
    assert values(out["c"]) == pytest.approx(expected)
    pd.testing.assert_frame_equal(df, before)


def test_non_text_columns_are_left_alone():
    df = pd.DataFrame({"f": [1.5, np.nan], "i": [1, 2], "b": [True, False],
                       "d": pd.to_datetime(["2024-01-01", None]), "k": pd.Categorical(["1", "2"])})
    out = nz.normalize_numeric_values(df)
    pd.testing.assert_frame_equal(out, df)
    assert out is not df


def test_frame_without_rows():
    df = pd.DataFrame({"a": pd.Series([], dtype=object), "b": pd.Series([], dtype=float)})
    out = nz.normalize_numeric_values(df, False)
    assert out is not df and len(out) == 0 and list(out.columns) == ["a", "b"]


def test_ensure_no_nulls():
    cols = ["volume", "change", "change_pct", "current_price", "last_close", "open", "high", "low", "name"]
    df = pd.DataFrame({c: [np.nan, 1] for c in cols[:-1]} | {"name": [None, "OGDC"]})
    out = nz.ensure_no_nulls(df)
    assert out is not df and df["volume"].isna().iloc[0]
    assert [out[c].iloc[0] for c in cols[:-1]] == [0] * 8
    assert out["name"].isna().iloc[0]
    out = nz.ensure_no_nulls(df, default_values={"name": "?", "missing": 1})
    assert out["name"].tolist() == ["?", "OGDC"] and out["volume"].isna().iloc[0]
    with pytest.raises(AttributeError):
        nz.ensure_no_nulls(df, [1])


def test_docstrings():
    assert nz.normalize_field_names.__doc__.startswith(
        "normalize_field_names(df: pd.DataFrame, inplace: bool = False) -> pd.DataFrame\n\n"
        "Normalize field names in a DataFrame according to FIELD_NAME_MAPPING.")
    assert nz.normalize_numeric_values.__doc__.startswith(
        "normalize_numeric_values(df: pd.DataFrame, fill_na: bool = True) -> pd.DataFrame\n\n"
        "Normalize numeric values: remove commas, convert percentages, fill NaN.")
    assert nz.ensure_no_nulls.__doc__.startswith(
        "ensure_no_nulls(df: pd.DataFrame, default_values: Dict[str, Any] = None) -> pd.DataFrame\n\n"
        "Ensure no null values where data should exist.")
    for fn in (nz.normalize_field_names, nz.normalize_numeric_values, nz.ensure_no_nulls):
        assert "Args:" in fn.__doc__ and "Returns:" in fn.__doc__
    with pytest.raises(TypeError):
        nz.normalize_field_names(pd.DataFrame(), inplace=True, extra=1)


def test_module_setup():
    import typing

    assert nz.pd is pd and nz.Dict is typing.Dict and nz.Any is typing.Any
