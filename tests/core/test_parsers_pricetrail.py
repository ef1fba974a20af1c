"""Feed parsers of the intraday and end-of-day price series."""

import json
from datetime import datetime, timedelta, timezone

import pandas as pd
import pytest

from tickora.core.parsers import parse_pricetrail_eod_json, parse_pricetrail_intraday_json

PKT = timezone(timedelta(hours=5))


def stamp(*args, tz=timezone.utc):
    return int(datetime(*args, tzinfo=tz).timestamp())


# ---------------------------------------------------------------- intraday

def test_intraday_fixture_feed(page):
    df = parse_pricetrail_intraday_json(json.loads(page("feed_intraday.json")))
    assert list(df.columns) == ["TIMESTAMP", "PRICE", "VOLUME"]
    assert df["TIMESTAMP"].is_monotonic_increasing
    assert df["TIMESTAMP"].dt.tz is None
    # 04:10 UTC is 09:10 in Karachi
    assert df["TIMESTAMP"].iloc[0] == pd.Timestamp("2025-03-04 09:10:00")
    assert df["TIMESTAMP"].iloc[-1] == pd.Timestamp("2025-03-04 16:15:00")
    assert df["PRICE"].iloc[0] == 230.0 and df["VOLUME"].iloc[0] == 500
    assert pd.api.types.is_float_dtype(df["PRICE"])


@pytest.mark.parametrize("feed, rows", [
    ({"data": [[stamp(2025, 3, 4, 5, 0), "231.5", "1200"], [stamp(2025, 3, 4, 4, 30), 230, 100]]},
     [("2025-03-04 09:30:00", 230.0, 100), ("2025-03-04 10:00:00", 231.5, 1200)]),
    ({"data": [{"timestamp": stamp(2025, 3, 4, 4, 30), "price": 1.5}]},
     [("2025-03-04 09:30:00", 1.5, None)]),
    ({"data": [[stamp(2025, 3, 4, 4, 30), "-", 7, "extra"]]},
     [("2025-03-04 09:30:00", None, 7)]),
])
def test_intraday_rows(feed, rows):
    df = parse_pricetrail_intraday_json(feed)
    got = [(str(t), None if pd.isna(p) else p, None if pd.isna(v) else v)
           for t, p, v in df[["TIMESTAMP", "PRICE", "VOLUME"]].itertuples(index=False)]
    assert got == rows


@pytest.mark.parametrize("feed", [None, 5, {}, {"status": 1}, {"data": None}, {"data": [1, 2]},
                                  {"data": [[1, 2]]}, {"data": {"price": [1]}}])
def test_intraday_unusable_feed_is_none(feed):
    assert parse_pricetrail_intraday_json(feed) is None


def test_intraday_empty_feed_is_empty_frame():
    df = parse_pricetrail_intraday_json({"data": []})
    assert df.empty and list(df.columns) == ["TIMESTAMP", "PRICE", "VOLUME"]


# ---------------------------------------------------------------- end of day

def test_eod_fixture_feed(page):
    df = parse_pricetrail_eod_json(json.loads(page("feed_eod.json")))
    assert df.index.name == "DATE" and df.index.is_monotonic_increasing
    assert list(df.columns) == ["OPEN", "CLOSE", "VOLUME"]
    # stamped at midnight Karachi time (19:00 UTC the day before): the trading day is kept
    assert df.index[0] == pd.Timestamp("2024-01-01") and df.index[-1] == pd.Timestamp("2025-03-07")
    last = df.iloc[-1]
    assert (last["OPEN"], last["CLOSE"], last["VOLUME"]) == (142.6, 143.1, 100431)


@pytest.mark.parametrize("ts", [
    stamp(2025, 3, 4),                         # midnight UTC, seconds
    stamp(2025, 3, 4) * 1000,                  # the same in milliseconds
    stamp(2025, 3, 4, tz=PKT),                 # midnight Karachi time
    stamp(2025, 3, 4, tz=PKT) * 1000,
    str(stamp(2025, 3, 4)),                    # a number written as text
])
def test_eod_epoch_units_give_the_same_day(ts):
    df = parse_pricetrail_eod_json({"data": [[ts, 10.0, 500, 9.5]]})
    assert df.index.tolist() == [pd.Timestamp("2025-03-04")]
    assert df.iloc[0].tolist() == [9.5, 10.0, 500]


def test_eod_position_three_is_open_and_no_high_low_is_made():
    df = parse_pricetrail_eod_json({"data": [[stamp(2025, 3, 5), 11.0, 200, 10.5],
                                             [stamp(2025, 3, 4), 10.0, 100, 9.5]]})
    assert list(df.columns) == ["OPEN", "CLOSE", "VOLUME"]
    assert df["OPEN"].tolist() == [9.5, 10.5] and df["CLOSE"].tolist() == [10.0, 11.0]


@pytest.mark.parametrize("feed, columns", [
    ({"data": {"date": ["2025-03-05", "2025-03-04"], "open": [2, 1], "high": [3, 2], "low": [1, 0],
               "close": [2.5, 1.5], "volume": [20, 10]}}, ["OPEN", "HIGH", "LOW", "CLOSE", "VOLUME"]),
    ({"data": [{"timestamp": stamp(2025, 3, 5), "close": 2.5, "open": 2},
               {"timestamp": stamp(2025, 3, 4), "close": 1.5, "open": 1}]}, ["OPEN", "CLOSE"]),
])
def test_eod_column_form_keeps_what_the_feed_carries(feed, columns):
    df = parse_pricetrail_eod_json(feed)
    assert list(df.columns) == columns
    assert df.index.tolist() == [pd.Timestamp("2025-03-04"), pd.Timestamp("2025-03-05")]
    assert df["CLOSE"].tolist() == [1.5, 2.5]


@pytest.mark.parametrize("feed", [None, "text", {}, {"data": None}, {"data": [[1, 2, 3]]},
                                  {"data": ["a", "b"]}, {"data": {"close": [1, 2]}}])
def test_eod_unusable_feed_is_none(feed):
    assert parse_pricetrail_eod_json(feed) is None


def test_eod_empty_feed_is_empty_frame():
    df = parse_pricetrail_eod_json({"data": []})
    assert df.empty and list(df.columns) == ["OPEN", "CLOSE", "VOLUME"]
    assert pd.api.types.is_datetime64_any_dtype(df.index)


def test_karachi_time_without_system_zone_files(python):
    """The zone comes from the tzdata package when the system has no zone files."""
    r = python("""
        import zoneinfo
        from tickora.core.parsers import parse_pricetrail_intraday_json
        assert zoneinfo.TZPATH == ()
        df = parse_pricetrail_intraday_json({"data": [[1741062600, 1.0, 2]]})
        print(df["TIMESTAMP"].iloc[0])
    """, env={"PYTHONTZPATH": ""})
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "2025-03-04 09:30:00"
