"""JSON-ready records, JSON text, the API envelope and the nested-data cleaner."""

import json
from datetime import datetime

import numpy as np
import pandas as pd
import pytest

from tickora.format import wireshape

to_json = wireshape.to_json


def quote_table():
    return pd.DataFrame(
        {"Sector": ["OIL", "OIL"], "Current": [120.5, 98.0], "Volume": [1500, 2000]},
        index=pd.Index(["OGDC", "PPL"], name="Symbol"))


@pytest.mark.parametrize("orient, expected", [("records", []), ("values", {}), ("index", {})])
def test_empty_frame_gives_empty_result_by_orientation(orient, expected, logs):
    assert to_json(pd.DataFrame(), orient) == expected
    assert to_json(pd.DataFrame(index=pd.Index(["OGDC"], name="Symbol")), orient) == expected
    assert logs == []


@pytest.mark.parametrize("frame, expected", [
    pytest.param(quote_table(),
                 [{"Symbol": "OGDC", "Sector": "OIL", "Current": 120.5, "Volume": 1500},
                  {"Symbol": "PPL", "Sector": "OIL", "Current": 98.0, "Volume": 2000}],
                 id="symbol-index-leads"),
    pytest.param(pd.DataFrame({"VALUE": [1.5, 2.5]}, index=pd.MultiIndex.from_tuples(
                     [("KSE100", "High"), ("KSE30", "Low")], names=["INDEX", "METRIC"])),
                 [{"INDEX": "KSE100", "METRIC": "High", "VALUE": 1.5},
                  {"INDEX": "KSE30", "METRIC": "Low", "VALUE": 2.5}],
                 id="two-levels"),
    pytest.param(pd.DataFrame({"CLOSE": [10.0]}, index=pd.DatetimeIndex(
                     ["2024-01-15 09:30"], name="DATE")),
                 [{"DATE": "2024-01-15 09:30:00", "CLOSE": 10.0}],
                 id="named-dates"),
    pytest.param(pd.DataFrame({"CLOSE": [10.0]}, index=pd.DatetimeIndex(["2024-01-15"])),
                 [{"CLOSE": 10.0}], id="unnamed-dates"),
    pytest.param(pd.DataFrame({"a": [1, 2]}), [{"a": 1}, {"a": 2}], id="default-index"),
    pytest.param(pd.DataFrame({"v": [1]}, index=pd.MultiIndex.from_tuples(
                     [("x", 1)], names=["KEY", None])),
                 [{"KEY": "x", "v": 1}], id="unnamed-level-skipped"),
    pytest.param(pd.DataFrame({"SYMBOL": ["col"], "v": [1]}, index=pd.Index(["idx"], name="SYMBOL")),
                 [{"SYMBOL": "col", "v": 1}], id="column-wins-over-same-named-level"),
])
def test_records_lead_with_named_index_levels(frame, expected):
    before = frame.copy()
    assert to_json(frame) == expected
    pd.testing.assert_frame_equal(frame, before)


def test_other_orientations_keep_the_index_as_pandas_gives_it():
    frame = quote_table()
    assert to_json(frame, "index") == {"OGDC": {"Sector": "OIL", "Current": 120.5, "Volume": 1500},
                                       "PPL": {"Sector": "OIL", "Current": 98.0, "Volume": 2000}}
    assert to_json(frame, "split")["index"] == ["OGDC", "PPL"]
    assert to_json(frame, "values") == [["OIL", 120.5, 1500], ["OIL", 98.0, 2000]]
    table = to_json(frame, orient="table")
    assert table["data"][0]["Symbol"] == "OGDC"
    daily = pd.DataFrame({"CLOSE": [1.0, 2.0]}, index=pd.date_range("2024-01-15", periods=2))
    assert list(to_json(daily, "index")) == ["2024-01-15 00:00:00", "2024-01-16 00:00:00"]


def test_missing_and_infinite_numbers_and_datetimes():
    frame = pd.DataFrame({
        "x": [np.nan, np.inf, -np.inf],
        "t": pd.to_datetime(["2024-01-15 09:30:00", None, "2024-01-16 00:00:00"]),
        "z": pd.to_datetime(["2024-01-15 09:30", "2024-01-15 10:00", None]).tz_localize("Asia/Karachi"),
    })
    assert to_json(frame) == [
        {"x": None, "t": "2024-01-15 09:30:00", "z": "2024-01-15 09:30:00"},
        {"x": None, "t": None, "z": "2024-01-15 10:00:00"},
        {"x": None, "t": "2024-01-16 00:00:00", "z": None},
    ]
    assert frame["t"].dtype.kind == "M"


@pytest.mark.parametrize("frame, orient, expected", [
    (pd.DataFrame({"a": [1, 2]}, index=["x", "x"]), "index", {}),
    (pd.DataFrame({"a": [1, 2]}), "sideways", {}),
    (pd.DataFrame([[1, 2]], columns=["a", "a"]), "records", []),
])
def test_conversion_failures_are_logged_and_answered_empty(frame, orient, expected, logs):
    assert to_json(frame, orient) == expected
    assert len(logs) == 1
    level, text = logs[0]
    assert level == "ERROR" and text.startswith("Error converting DataFrame to JSON: ")


def test_none_raises_in_to_json_and_is_reported_by_the_wrappers(logs):
    with pytest.raises(AttributeError):
        to_json(None)
    assert logs == []
    assert wireshape.to_json_string(None) == "{}"
    env = wireshape.format_json_for_api(None)
    assert list(env) == ["status", "message", "data", "count", "timestamp"]
    assert env["status"] == "error" and env["data"] == [] and env["count"] == 0
    assert env["message"] == "'NoneType' object has no attribute 'empty'"
    datetime.fromisoformat(env["timestamp"])
    assert [lvl for lvl, _ in logs] == ["ERROR", "ERROR"]
    assert logs[0][1].startswith("Error converting DataFrame to JSON string: ")
    assert logs[1][1].startswith("Error formatting DataFrame for API: 'NoneType'")


def test_to_json_string():
    assert wireshape.to_json_string(pd.DataFrame()) == "[]"
    text = wireshape.to_json_string(pd.DataFrame({"NAME": ["Café Ltd"]}))
    assert text == '[\n  {\n    "NAME": "Café Ltd"\n  }\n]'
    assert wireshape.to_json_string(quote_table(), "records", None).count("\n") == 0
    assert json.loads(wireshape.to_json_string(quote_table(), orient="index"))["PPL"]["Current"] == 98.0


def test_to_json_string_looks_up_to_json_at_call_time(monkeypatch, logs):
    def broken(df, orient):
        raise RuntimeError("boom")
    monkeypatch.setattr(wireshape, "to_json", broken)
    assert wireshape.to_json_string(quote_table()) == "{}"
    assert logs == [("ERROR", "Error converting DataFrame to JSON string: boom")]


class FixedClock(datetime):
    @classmethod
    def now(cls, tz=None):
        return cls(2024, 3, 1, 9, 30, 15, 250000)


def test_api_envelope(monkeypatch):
    monkeypatch.setattr(wireshape, "datetime", FixedClock)
    frame = pd.DataFrame({"a": [1, 2, 3]})
    env = wireshape.format_json_for_api(frame)
    assert list(env) == ["status", "data", "count", "timestamp", "metadata"]
    assert env["status"] == "success" and env["count"] == 3 and env["metadata"] == {}
    assert env["data"] == [{"a": 1}, {"a": 2}, {"a": 3}]
    assert env["timestamp"] == "2024-03-01T09:30:15.250000"   # the module's clock, local time
    frame.attrs["source"] = "psx"
    env = wireshape.format_json_for_api(df=frame)
    assert env["metadata"] is frame.attrs and env["metadata"] == {"source": "psx"}
    failed = wireshape.format_json_for_api(pd.DataFrame([[1, 2]], columns=["a", "a"]))
    assert failed["status"] == "success" and failed["count"] == 0 and failed["data"] == []


class Tagged(dict):
    pass


@pytest.mark.parametrize("data, expected", [
    ({"a": float("nan"), "b": [pd.Timestamp("2024-01-15"), None]},
     {"a": None, "b": ["2024-01-15T00:00:00", None]}),
    ((1.5, float("nan"), ("x", pd.NaT)), [1.5, None, ["x", None]]),
    ({"s": {3}, "f": frozenset(["OGDC"])}, {"s": [3], "f": ["OGDC"]}),
    ([float("inf"), -float("inf"), np.float64("inf"), np.float32("-inf"), 1e308], [None, None, None, None, 1e308]),
    (Tagged(k=datetime(2024, 1, 15, 9, 30)), {"k": "2024-01-15T09:30:00"}),
    ({"n": pd.NA, "i": 10**30, "t": True, "s": "text"}, {"n": None, "i": 10**30, "t": True, "s": "text"}),
    (float("inf"), None),
    ("plain", "plain"),
])
def test_clean_json_data(data, expected):
    out = wireshape.clean_json_data(data)
    assert out == expected
    assert type(out) is type(expected)
    json.dumps(out, allow_nan=False)


def test_clean_json_data_keeps_keys_and_order():
    out = wireshape.clean_json_data({2: 1, "b": 2, None: 3})
    assert list(out) == [2, "b", None]


@pytest.mark.parametrize("name, head", [
    ("to_json", "to_json(df: pd.DataFrame, orient: str = 'records')"),
    ("to_json_string", "to_json_string(df: pd.DataFrame, orient: str = 'records', indent: int = 2)"),
    ("format_json_for_api", "format_json_for_api(df: pd.DataFrame)"),
    ("clean_json_data", "clean_json_data(data: Any)"),
])
def test_documented_signatures(name, head):
    assert getattr(wireshape, name).__doc__.startswith(head)


def test_module_globals():
    import typing
    assert wireshape.pd is pd and wireshape.json is json and wireshape.datetime is datetime
    assert wireshape.Union is typing.Union and wireshape.Any is typing.Any
    from loguru import logger
    assert wireshape.logger is logger
