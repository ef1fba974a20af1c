"""Intraday and end-of-day series: the call pipeline, the period window, and the module's own parsers."""

import json
from datetime import datetime, timezone

import pandas as pd
import pytest

import tickora.endpoints.pricetrail as pt
from tickora.core.errors import PSXTimeoutError


def daily(dates, index=True):
    """End-of-day frame over the given date texts (CLOSE 1, 2, 3, ...)."""
    df = pd.DataFrame({"CLOSE": [float(i + 1) for i in range(len(dates))],
                       "VOLUME": [10] * len(dates)})
    if index:
        return df.set_index(pd.DatetimeIndex(pd.to_datetime(dates), name="DATE"))
    return df.assign(DATE=dates)


@pytest.fixture
def pipeline(monkeypatch):
    """Swaps every collaborator of the two data functions; records the calls in order."""
    calls = []
    state = {"frame": daily(["2025-03-03", "2025-03-04"]), "period": (datetime(2025, 3, 1), datetime(2025, 3, 31))}

    def rec(name, result):
        def f(*args, **kw):
            calls.append((name, args, kw))
            value = result(*args) if callable(result) else result
            if isinstance(value, BaseException):
                raise value
            return value
        return f

    monkeypatch.setattr(pt, "validate_symbol", rec("validate_symbol", lambda s: s.upper()))
    monkeypatch.setattr(pt, "get_pricetrail_intraday_url", rec("intraday_url", lambda s: "int/" + s))
    monkeypatch.setattr(pt, "get_pricetrail_eod_url", rec("eod_url", lambda s: "eod/" + s))
    monkeypatch.setattr(pt, "fetch_json", rec("fetch_json", {"data": []}))
    monkeypatch.setattr(pt, "parse_pricetrail_intraday_json", rec("parse", lambda d: state["frame"]))
    monkeypatch.setattr(pt, "parse_pricetrail_eod_json", rec("parse", lambda d: state["frame"]))
    monkeypatch.setattr(pt, "format_period", rec("format_period", lambda p: state["period"]))
    monkeypatch.setattr(pt, "beautify_dataframe", rec("beautify", lambda df: df))
    monkeypatch.setattr(pt, "to_json", rec("to_json", lambda df: ["records"]))
    return calls, state


def names(calls):
    return [c[0] for c in calls]


# ---------------------------------------------------------------- pipeline

def test_intraday_calls(pipeline):
    calls, _ = pipeline
    df = pt.get_intraday("ogdc")
    assert isinstance(df, pd.DataFrame)
    assert names(calls) == ["validate_symbol", "intraday_url", "fetch_json", "parse", "beautify"]
    assert calls[2][1:] == (("int/OGDC",), {"timeout": 10.0, "ttl": 60})
    assert type(calls[2][2]["timeout"]) is float


def test_history_calls(pipeline):
    calls, _ = pipeline
    df = pt.get_history("kse100")
    assert len(df) == 2
    assert names(calls) == ["validate_symbol", "eod_url", "fetch_json", "parse", "format_period", "beautify"]
    assert calls[2][1:] == (("eod/KSE100",), {"timeout": 10.0, "ttl": 3600})
    assert calls[4][1] == ("1y",)


@pytest.mark.parametrize("fn", [pt.get_intraday, pt.get_history])
@pytest.mark.parametrize("fmt, expected", [("json", ["records"]), ("JSON", None), ("dataframe", None),
                                           (None, None)])
def test_format(pipeline, fn, fmt, expected):
    out = fn("OGDC", format=fmt)
    if expected is None:
        assert isinstance(out, pd.DataFrame)
    else:
        assert out == expected


@pytest.mark.parametrize("fn", [pt.get_intraday, pt.get_history])
@pytest.mark.parametrize("swap, value, fetched", [
    ("validate_symbol", ValueError("Invalid symbol"), False),
    ("fetch_json", PSXTimeoutError("timed out"), True),
    ("beautify_dataframe", KeyError("x"), True),
])
def test_failures_give_none_silently(monkeypatch, pipeline, logs, fn, swap, value, fetched):
    calls, _ = pipeline

    def boom(*a, **k):
        calls.append((swap, a, k))
        raise value

    monkeypatch.setattr(pt, swap, boom)
    assert fn("OGDC") is None
    assert ("fetch_json" in names(calls)) is fetched
    assert logs == []


@pytest.mark.parametrize("fn", [pt.get_intraday, pt.get_history])
@pytest.mark.parametrize("parsed", [None, pd.DataFrame(), pd.DataFrame(index=[0, 1])])
def test_no_series_gives_none_without_tidying(pipeline, fn, parsed):
    calls, state = pipeline
    state["frame"] = parsed
    assert fn("OGDC", format="json") is None
    assert "beautify" not in names(calls) and "format_period" not in names(calls)


def test_show_progress_is_ignored(pipeline):
    calls, _ = pipeline
    a = pt.get_history("OGDC", "1y", "dataframe", True)
    first = names(calls)
    calls.clear()
    b = pt.get_history("OGDC")
    assert names(calls) == first
    pd.testing.assert_frame_equal(a, b)


def test_interrupt_passes_through(monkeypatch, pipeline):
    def interrupted(*a, **k):
        raise KeyboardInterrupt

    monkeypatch.setattr(pt, "fetch_json", interrupted)
    with pytest.raises(KeyboardInterrupt):
        pt.get_history("OGDC")


# ---------------------------------------------------------------- the period window

SERIES = ["2025-02-27", "2025-02-28", "2025-03-03", "2025-03-04", "2025-03-05"]


@pytest.mark.parametrize("period, frame, kept", [
    # inside the series, both bounds included
    ((datetime(2025, 2, 28), datetime(2025, 3, 4)), daily(SERIES), ["2025-02-28", "2025-03-03", "2025-03-04"]),
    # window after the newest row: the same one-day span ending at the newest date
    ((datetime(2025, 3, 8), datetime(2025, 3, 9)), daily(SERIES), ["2025-03-04", "2025-03-05"]),
    # end before start: both windows empty, the last row by position
    ((datetime(2025, 3, 9), datetime(2025, 3, 1)), daily(SERIES), ["2025-03-05"]),
    # integer index with a DATE column of texts: re-indexed by the dates, then cut
    ((datetime(2025, 3, 3), datetime(2025, 3, 31)), daily(SERIES, index=False),
     ["2025-03-03", "2025-03-04", "2025-03-05"]),
])
def test_window(pipeline, period, frame, kept):
    _, state = pipeline
    state["period"], state["frame"] = period, frame
    out = pt.get_history("OGDC", "1mo")
    assert out.index.name == "DATE" and "DATE" not in out.columns
    assert [d.strftime("%Y-%m-%d") for d in out.index] == kept


@pytest.mark.parametrize("period", [
    ValueError("Invalid period: '7y'"),
    (datetime(2025, 3, 3),),
    (datetime(2025, 3, 3), datetime(2025, 3, 4), datetime(2025, 3, 5)),
    (3, 4),                           # bounds that do not compare with the dates
])
def test_window_that_cannot_be_computed_keeps_the_series(pipeline, logs, period):
    _, state = pipeline
    state["period"] = period
    state["frame"] = daily(SERIES)
    out = pt.get_history("OGDC", "7y")
    assert len(out) == 5 and logs == []


def test_window_without_dates_keeps_the_series(pipeline):
    _, state = pipeline
    state["frame"] = pd.DataFrame({"CLOSE": [1.0, 2.0]})
    assert pt.get_history("OGDC")["CLOSE"].tolist() == [1.0, 2.0]


def test_history_end_to_end_through_the_feed_parser(monkeypatch, page):
    """The real feed parser and tidying on the fixture feed, with a fixed window."""
    feed = json.loads(page("feed_eod.json"))
    monkeypatch.setattr(pt, "fetch_json", lambda url, **kw: feed)
    monkeypatch.setattr(pt, "format_period", lambda p: (datetime(2025, 3, 3), datetime(2025, 3, 7)))
    df = pt.get_history("OGDC", "5d")
    assert [d.strftime("%Y-%m-%d") for d in df.index] == ["2025-03-03", "2025-03-04", "2025-03-05",
                                                          "2025-03-06", "2025-03-07"]
    assert {"OPEN", "CLOSE", "VOLUME"} <= set(df.columns)
    assert "HIGH" not in df.columns and "LOW" not in df.columns
    records = pt.get_history("OGDC", "5d", "json")
    assert len(records) == 5
    assert records[-1]["CLOSE"] == 143.1 and records[-1]["OPEN"] == 142.6


# ---------------------------------------------------------------- the module's own feed parsers

def utc(*args):
    return int(datetime(*args, tzinfo=timezone.utc).timestamp())


def test_intraday_rows_are_karachi_times_in_trading_hours(logs):
    feed = {"data": [
        [utc(2025, 3, 4, 11, 0, 1), 5.0, 50],   # 16:00:01, dropped
        [utc(2025, 3, 4, 4, 15), 1.0, 10],      # 09:15:00, kept
        [utc(2025, 3, 4, 11, 0), 4.0, 40],      # 16:00:00, kept
        [utc(2025, 3, 4, 4, 14, 59), 0.5, 5],   # 09:14:59, dropped
    ]}
    df = pt._parse_intraday_data(feed, "ogdc")
    assert df.index.name == "DATETIME" and df.index.tz is None
    assert [t.strftime("%H:%M:%S") for t in df.index] == ["09:15:00", "16:00:00"]
    assert list(df.columns) == ["PRICE", "VOLUME", "SYMBOL"]
    assert df["SYMBOL"].tolist() == ["ogdc", "ogdc"]
    assert logs == []


def test_intraday_column_form_and_bad_rows(logs):
    df = pt._parse_intraday_data({"data": {"TIMESTAMP": [utc(2025, 3, 4, 5, 0)], "PRICE": [1.0]}}, "X")
    assert list(df.columns) == ["TIMESTAMP", "PRICE", "VOLUME", "SYMBOL"]
    assert df.index[0] == pd.Timestamp("2025-03-04 10:00") and df["VOLUME"].iloc[0] is None
    assert logs == []
    assert pt._parse_intraday_data({"data": [[utc(2025, 3, 4, 5, 0), 1.0, 2, 3]]}, "X") is None
    assert len(logs) == 1 and logs[0][0] == "ERROR"
    assert logs[0][1].startswith("Error parsing intraday data: ")


@pytest.mark.parametrize("parse", [
    lambda d: pt._parse_intraday_data(d, "X"),
    lambda d: pt._parse_historical_data(d, "X", "1y"),
])
@pytest.mark.parametrize("feed", [{"status": 1}, {"data": [{"t": 1, "c": 2}]}, {"data": [[1, 2]]},
                                  {"data": [5, 6]}])
def test_unusable_feeds_give_none_silently(logs, parse, feed):
    assert parse(feed) is None
    assert logs == []


def test_empty_feeds_give_empty_frames():
    ticks = pt._parse_intraday_data({"data": []}, "X")
    days = pt._parse_historical_data({"data": []}, "X", "1y")
    assert ticks.empty and list(ticks.columns) == ["TIMESTAMP", "PRICE", "VOLUME", "SYMBOL"]
    assert days.empty and list(days.columns) == ["OPEN", "HIGH", "LOW", "CLOSE", "VOLUME", "SYMBOL"]
    assert ticks.index.name == "DATETIME" and days.index.name == "DATE"


MS = 1000


@pytest.mark.parametrize("first, second, dates", [
    (utc(2025, 3, 5) * MS, utc(2025, 3, 4) * MS, ["2025-03-04", "2025-03-05"]),   # milliseconds
    (utc(2025, 3, 5), utc(2025, 3, 4), ["2025-03-04", "2025-03-05"]),             # seconds
    (None, utc(2025, 3, 4), ["2025-03-04", None]),                                 # unit from None: seconds
])
def test_end_of_day_rows(first, second, dates):
    df = pt._parse_historical_data({"data": [[first, 11.0, 200, 10.5], [second, 10.0, 100, 9.5]]},
                                   "ogdc", None)
    assert list(df.columns) == ["OPEN", "CLOSE", "VOLUME", "SYMBOL"]
    assert df.index.name == "DATE"
    assert [None if pd.isna(d) else d.strftime("%Y-%m-%d") for d in df.index] == dates
    row = df.iloc[0]
    assert (row["OPEN"], row["CLOSE"], row["VOLUME"], row["SYMBOL"]) == (9.5, 10.0, 100, "ogdc")


def test_end_of_day_other_shapes():
    assert pt._parse_historical_data({"data": [[1, 2, 3]]}, "X", "1y") is None
    df = pt._parse_historical_data({"data": {"DATE": ["2025-03-05", "2025-03-04"], "CLOSE": [2, 1]}}, "X", "1y")
    assert list(df.columns) == ["CLOSE", "OPEN", "HIGH", "LOW", "VOLUME", "SYMBOL"]
    assert df["CLOSE"].tolist() == [1, 2]
    a = pt._parse_historical_data({"data": [[utc(2025, 3, 4), 1.0, 2, 3.0]]}, "X", "1y")
    b = pt._parse_historical_data({"data": [[utc(2025, 3, 4), 1.0, 2, 3.0]]}, "X", object())
    pd.testing.assert_frame_equal(a, b)


def test_module_set_up(python):
    r = python("""
        import tickora.endpoints.pricetrail as pt
        for name in ['pd', 'datetime', 'timedelta', 'Optional', 'Dict', 'Any', 'Union', 'logger',
                     'fetch_json', 'parse_pricetrail_intraday_json', 'parse_pricetrail_eod_json',
                     'get_pricetrail_intraday_url', 'get_pricetrail_eod_url', 'beautify_dataframe',
                     'format_period', 'validate_symbol', 'progress', 'to_json']:
            assert hasattr(pt, name), name
        for f in (pt.get_intraday, pt.get_history):
            print(f.__doc__.splitlines()[0])
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == [
        "get_intraday(symbol: str, format: str = 'dataframe', show_progress: bool = False) "
        "-> Optional[Union[pd.DataFrame, Dict[str, Any]]]",
        "get_history(symbol: str, period: str = '1y', format: str = 'dataframe', "
        "show_progress: bool = False) -> Optional[Union[pd.DataFrame, Dict[str, Any]]]"]


def test_intraday_end_to_end_through_the_feed_parser(monkeypatch, page):
    feed = json.loads(page("feed_intraday.json"))
    monkeypatch.setattr(pt, "fetch_json", lambda url, **kw: feed)
    df = pt.get_intraday("OGDC")
    assert list(df.columns)[:3] == ["TIMESTAMP", "PRICE", "VOLUME"]
    assert df["TIMESTAMP"].iloc[0] == pd.Timestamp("2025-03-04 09:10:00")
    records = pt.get_intraday("OGDC", format="json")
    assert records[0]["TIMESTAMP"] == "2025-03-04 09:10:00" and records[0]["PRICE"] == 230.0


# ---------------------------------------------------------------- feeds from the loopback portal

@pytest.mark.parametrize("content_type", ["application/json; charset=utf-8", "application/json"])
@pytest.mark.parametrize("fn, path, feed, first", [
    (lambda: pt.get_intraday("OGDC"), "/timeseries/int/OGDC", "feed_intraday.json", ("PRICE", 230.0)),
    (lambda: pt.get_history("OGDC", "5d"), "/timeseries/eod/OGDC", "feed_eod.json", ("CLOSE", 142.7)),
])
def test_feed_with_a_utf8_byte_order_mark(portal, page, monkeypatch, content_type, fn, path, feed, first):
    monkeypatch.setattr(pt, "format_period", lambda p: (datetime(2025, 3, 3), datetime(2025, 3, 7)))
    portal.expect_request(path).respond_with_data(b"\xef\xbb\xbf" + page(feed).encode(),
                                                  content_type=content_type)
    df = fn()
    assert df is not None and df[first[0]].iloc[0] == first[1]
    monkeypatch.setattr(pt, "fetch_json", lambda url, **kw: json.loads(page(feed)))
    pd.testing.assert_frame_equal(df, fn())                 # as the feed without its mark reads
