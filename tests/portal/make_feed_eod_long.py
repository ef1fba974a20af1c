"""Writes feed_eod_long.json: end-of-day feeds of a few symbols over about two and a half years.

Deterministic (fixed seed), so the file only changes when this script does.
Run: python tests/portal/make_feed_eod_long.py

The file maps a symbol to the feed that the portal serves at /timeseries/eod/<SYMBOL>:
{"status": 1, "message": "", "data": [[epoch seconds, close, volume, open], ...]}, newest
row first, one row per weekday (the epoch is midnight of the trading day in Karachi).
Long enough for every indicator of the charts (50-row averages) over any period code;
the symbols share a market factor, so their returns are correlated.
"""

import json
import random
from datetime import date, datetime, timedelta, timezone
from pathlib import Path

OUT = Path(__file__).with_name("feed_eod_long.json")
KARACHI = timezone(timedelta(hours=5))
LAST_DAY = date(2025, 12, 12)
DAYS = 650

# The last day of the symbols that the market-watch fixture lists: (close, open), so the
# demo's quote and charts agree.
LAST = {"OGDC": (235.12, 232.0), "HUBC": (139.40, 140.5)}

# symbol: (first close, volume scale, beta to the market, own volatility)
SYMBOLS = {
    "OGDC": (120.0, 2_500_000, 1.1, 0.012),
    "PPL": (95.0, 3_000_000, 1.2, 0.013),
    "MARI": (1800.0, 60_000, 0.8, 0.010),
    "HUBC": (110.0, 1_800_000, 0.9, 0.011),
    "LUCK": (650.0, 300_000, 1.0, 0.012),
    "ENGRO": (290.0, 700_000, 0.7, 0.010),
    "KSE100": (42000.0, 250_000_000, 1.0, 0.002),
}


def trading_days():
    days, d = [], LAST_DAY
    while len(days) < DAYS:
        if d.weekday() < 5:
            days.append(d)
        d -= timedelta(days=1)
    return days[::-1]


def main():
    rng = random.Random(20251212)
    days = trading_days()
    market = [rng.gauss(0.0004, 0.009) for _ in days]
    feeds = {}
    for symbol, (price, volume, beta, own) in SYMBOLS.items():
        rows, close = [], price
        for day, m in zip(days, market):
            prev = close
            close = max(1.0, prev * (1 + beta * m + rng.gauss(0, own)))
            open_ = prev * (1 + rng.gauss(0, own / 2))
            if rng.random() < 0.05:
                open_ = close  # an unchanged day now and then
            vol = int(volume * rng.lognormvariate(0, 0.4))
            epoch = int(datetime(day.year, day.month, day.day, tzinfo=KARACHI).timestamp())
            rows.append([epoch, close, vol, open_])
        scale = LAST[symbol][0] / rows[-1][1] if symbol in LAST else 1.0
        rows = [[t, round(c * scale, 2), v, round(o * scale, 2)] for t, c, v, o in rows]
        if symbol in LAST:
            rows[-1][3] = LAST[symbol][1]
        feeds[symbol] = {"status": 1, "message": "", "data": rows[::-1]}
    OUT.write_text(json.dumps(feeds, separators=(",", ":")) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
