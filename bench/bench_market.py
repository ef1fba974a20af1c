"""Sector breakdown: tickora.market's one pass over the quote table against filtering
the whole table once per sector (the plain way to write it in pandas).

Both sides get the same frames: the fixture sector summary with the fixture quote
table (650 symbols), and the same summary with a quote table forty times as large.
Timed side by side in one run; prints the times and their ratio.

Indices breakdown of an overview that lists one index code on many rows (the four
codes of the fixture page, then the KSE100 row again up to 2,004 and 23,871 rows):
tickora.market reads each distinct code once from its first row, against looking
every listed code up with `overview.loc[code]` (which hands back all rows of a
repeated code, and walks the whole index each time). Constituents come from a fake.
"""

import io
import statistics
import time
from pathlib import Path

import numpy as np
import pandas as pd

import tickora.market as market
from tickora.core import parsers
from tickora.core.utils import round_numeric_values

from benchutil import compare as compare_rounds

PORTAL = Path(__file__).resolve().parents[1] / "tests" / "portal"
COLUMNS = ["LDCP", "Open", "High", "Low", "Current", "Change", "Change %", "Volume"]


def per_sector_filter(summary, quotes):
    sectors = []
    for code, row in summary.iterrows():
        name = row["SECTOR_NAME"] if "SECTOR_NAME" in row.index else str(code)
        companies = quotes[quotes["Sector"] == name] if quotes is not None and "Sector" in quotes.columns \
            else pd.DataFrame()
        averages = {}
        for col in COLUMNS:
            if not companies.empty and col in companies.columns:
                mean = pd.to_numeric(companies[col], errors="coerce").mean()
                if pd.notna(mean):
                    averages[col.lower().replace(" ", "_")] = float(round_numeric_values(mean, decimals=2))
        sectors.append({"code": str(code), "name": name, "company_count": len(companies), "averages": averages})
    sectors.sort(key=lambda s: s["company_count"], reverse=True)
    return {"total_sectors": len(sectors), "sectors": sectors,
            "total_companies": sum(s["company_count"] for s in sectors)}


def timed(fn, rounds=7, number=10):
    times = []
    for _ in range(rounds):
        t0 = time.perf_counter()
        for _ in range(number):
            fn()
        times.append((time.perf_counter() - t0) / number)
    return statistics.median(times)


def compare(name, ours, theirs):
    a, b = [], []
    for _ in range(3):  # interleaved, so both sides see the same machine load
        a.append(timed(ours))
        b.append(timed(theirs))
    t_ours, t_theirs = min(a), min(b)
    print(f"{name}: tickora {t_ours * 1e3:.2f} ms, per-sector filter {t_theirs * 1e3:.2f} ms, "
          f"ratio {t_theirs / t_ours:.1f}x")


def per_code_loc(overview, members):
    """The breakdown with one `loc` lookup per listed code, repeated codes included."""
    codes = list(overview.index)
    index_stats = {}
    for code in codes:
        try:
            index_stats[code] = {label.lower(): value for label, value in overview.loc[code].items()}
        except Exception:
            pass
    entries, symbols, total = [], set(), 0
    for code in codes:
        frame = members(code)
        symbols.update(frame.index)
        total += len(frame)
        entries.append((code, len(frame), index_stats.get(code, {})))
    entries.sort(key=lambda item: int(item[1]), reverse=True)
    return {"total_indices": len(codes), "indices": entries, "total_symbols_analyzed": total,
            "unique_symbols": len(symbols)}


def fixture_overview():
    """The fixture indices overview as the overview frame (INDEX and the five figures)."""
    html = (PORTAL / "indices_overview.html").read_text(encoding="utf-8")
    table = pd.read_html(io.StringIO(html))[0]
    table.columns = ["INDEX", "HIGH", "LOW", "CURRENT", "CHANGE", "PERCENTAGE_CHANGE"]
    table["PERCENTAGE_CHANGE"] = table["PERCENTAGE_CHANGE"].str.rstrip("%").astype(float)
    return table.set_index("INDEX")


def indices_breakdown():
    overview = fixture_overview()
    frame = pd.DataFrame({"CURRENT": np.arange(30.0)}, index=pd.Index([f"S{i}" for i in range(30)], name="SYMBOL"))
    members = lambda code: frame  # noqa: E731
    market.get_basketmembers = members
    for rows, rounds in ((2004, 5), (23871, 3)):
        repeated = pd.concat([overview, overview.loc[["KSE100"] * (rows - len(overview))]])
        market.get_gaugeboard = lambda format, r=repeated: r
        ours = market.get_indices_breakdown()
        assert ours["total_indices"] == len(overview) and len(ours["indices"]) == len(overview)
        compare_rounds(f"indices breakdown, KSE100 repeated to {rows:,} rows", market.get_indices_breakdown,
                       lambda r=repeated: per_code_loc(r, members), rounds=rounds, peer="loc per listed code")


def main():
    html = (PORTAL / "sector_summary.html").read_text(encoding="utf-8")
    summary = parsers.parse_sector_summary_html(html)
    quotes = parsers.parse_quotewall_html((PORTAL / "market_watch.html").read_text(encoding="utf-8"))
    big = pd.concat([quotes] * 40)

    for label, table in (("fixture quote table (650 rows)", quotes), ("quote table x40 (26,000 rows)", big)):
        market.get_sector_summary = lambda format: summary
        market.get_quotewall = lambda format, t=table: t
        ours = market.get_sector_breakdown()
        plain = per_sector_filter(summary, table)
        assert [(s["code"], s["company_count"]) for s in ours["sectors"]] == \
            [(s["code"], s["company_count"]) for s in plain["sectors"]]
        assert [s["averages"] for s in ours["sectors"]] == [s["averages"] for s in plain["sectors"]]
        compare(f"sector breakdown, {label}", market.get_sector_breakdown,
                lambda t=table: per_sector_filter(summary, t))


if __name__ == "__main__":
    main()
    indices_breakdown()
