"""Numeric and index-membership series cleaning."""

import numpy as np
import pandas as pd
import pytest

from tickora.core import clean as cl

RAW = ["1,234", " 56 ", "", "nan", "abc"]


def test_none_gives_empty_series():
    assert cl.clean_numeric_series(None).dtype == "float64"
    assert cl.clean_numeric_series(None, as_int=True).dtype == "int64"
    s = cl.clean_indices_series(None)
    assert len(s) == 0 and s.dtype == object


@pytest.mark.parametrize("values, kwargs, expected, dtype", [
    (RAW, {}, [1234.0, 56.0, 0.0, 0.0, 0.0], "float64"),
    (RAW, {"as_int": True}, [1234, 56, 0, 0, 0], "int64"),
    (RAW, {"as_int": True, "default": -1}, [1234, 56, -1, -1, -1], "int64"),
    (RAW, {"default": -1}, [1234.0, 56.0, -1.0, -1.0, -1.0], "float64"),
    (["12.5%", "1"], {}, [0.0, 1.0], "float64"),
    (["12.5%", " 1,000 % "], {"is_percent": True}, [12.5, 1000.0], "float64"),
    (["1.9", "-2.7"], {"as_int": True}, [1, -2], "int64"),
    (["9,223,372,036,854,775,807", "-9223372036854775808"], {"as_int": True},
     [9223372036854775807, -9223372036854775808], "int64"),
    (["1", "2"], {}, [1, 2], "int64"),
    ([1.5, np.nan, None], {"default": 7}, [1.5, 7.0, 7.0], "float64"),
    (["None", "NaN", "NAN", "<NA>"], {"default": 3}, [3.0, 3.0, 3.0, 3.0], "float64"),
    (["5", "x"], {"default": "2.5"}, [5.0, 2.5], "float64"),
])
def test_clean_numeric_series(values, kwargs, expected, dtype):
    s = pd.Series(values, dtype=object)
    before = s.copy()
    out = cl.clean_numeric_series(s, **kwargs)
    assert out.tolist() == expected and out.dtype == dtype
    pd.testing.assert_series_equal(s, before)


@pytest.mark.parametrize("values, kwargs, exc", [
    (["inf"], {"as_int": True}, Exception),
    # the integer cast would wrap these round to other numbers
    (["99,999,999,999,999,999,999", "5"], {"as_int": True}, OverflowError),
    (["9223372036854775808"], {"as_int": True}, OverflowError),
    (["-1e19"], {"as_int": True}, OverflowError),
    (["x"], {"default": "abc"}, ValueError),
    (["x"], {"default": []}, TypeError),
])
def test_clean_numeric_series_errors_reach_caller(values, kwargs, exc):
    with pytest.raises(exc):
        cl.clean_numeric_series(pd.Series(values), **kwargs)


def test_non_series_raises():
    with pytest.raises(AttributeError):
        cl.clean_numeric_series(["1"])
    with pytest.raises(AttributeError):
        cl.clean_indices_series("KSE100")


def test_clean_indices_series():
    s = pd.Series(["KSE100", None, np.nan, pd.NA, "", "NAN", "KSE100, KMI30", "None"], dtype=object)
    out = cl.clean_indices_series(s)
    assert out.tolist() == ["KSE100", "", "", "", "", "NAN", "KSE100, KMI30", ""]
    assert out.index.equals(s.index)


def test_docstrings():
    assert cl.clean_numeric_series.__doc__.startswith(
        "clean_numeric_series(series: pd.Series, is_percent: bool = False, as_int: bool = False, "
        "default=0) -> pd.Series\n\nClean a pandas Series containing numeric-like strings.")
    assert cl.clean_indices_series.__doc__.startswith(
        "clean_indices_series(series: pd.Series) -> pd.Series\n\n"
        "Ensure INDEX/LISTED_IN-like series are strings, never NaN.")
    with pytest.raises(TypeError):
        cl.clean_indices_series(series=None, x=1)


def test_module_setup():
    import typing

    assert cl.pd is pd and cl.Any is typing.Any
