"""Daily history over five years (60 months) against a loopback portal that answers each month after 50 ms.

Prints, measured side by side in one run:
  - get_historical_data with max_workers=5 against the latency limit of 12 rounds of 50 ms
    (target: at most 1.3x);
  - a plain script doing the same work: the 60 months posted with Python's urllib by 5
    workers of a thread pool (as many months in flight as tickora), each month's table
    read with read_html, joined, indexed by date and cut to the range. Its frame is
    checked equal to tickora's first; the rounds are interleaved and the median ratio is
    printed with its spread.
"""

import calendar
import datetime as dt
import statistics
import threading
import time
import urllib.parse
import urllib.request
from concurrent.futures import ThreadPoolExecutor
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from io import StringIO

import pandas as pd

from benchutil import respond, timed_rounds

DELAY = 0.050
MONTHS = 60
WORKERS = 5
ROUNDS = 7


def month_page(year: int, month: int) -> bytes:
    rows = []
    for day in range(calendar.monthrange(year, month)[1], 0, -1):
        d = dt.date(year, month, day)
        if d.weekday() >= 5:
            continue
        p = 100 + day
        rows.append(f"<tr><td>{d:%b} {day}, {year}</td><td>{p:.2f}</td><td>{p + 2:.2f}</td>"
                    f"<td>{p - 1:.2f}</td><td>{p + 1:.2f}</td><td>{1000000 + day * 1000:,}</td></tr>")
    return ("<!DOCTYPE html><html><head><title>Historical Data</title></head><body>"
            "<table id='historicalTable' class='tbl'><thead><tr><th>DATE</th><th>OPEN</th>"
            "<th>HIGH</th><th>LOW</th><th>CLOSE</th><th>VOLUME</th></tr></thead><tbody>"
            + "".join(rows) + "</tbody></table></body></html>").encode()


class Portal(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True

    def do_POST(self):
        n = int(self.headers.get("Content-Length", 0))
        form = urllib.parse.parse_qs(self.rfile.read(n).decode())
        body = month_page(int(form["year"][0]), int(form["month"][0]))
        time.sleep(DELAY)
        respond(self, body)

    def log_message(self, *args):
        pass


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Portal)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    origin = f"http://127.0.0.1:{server.server_address[1]}"

    import tickora.core.fetchers as fetchers
    import tickora.endpoints.historical as hist

    fetchers.ORIGIN_MAP["https://dps.psx.com.pk"] = origin
    start, end = dt.date(2020, 1, 1), dt.date(2024, 12, 31)
    months = hist._generate_date_range(start, end)
    assert len(months) == MONTHS

    def tickora_run():
        return hist.get_historical_data("OGDC", start, end, max_workers=WORKERS, show_progress=False)

    def one_month(m):
        data = urllib.parse.urlencode({"month": m.month, "year": m.year, "symbol": "OGDC"}).encode()
        with urllib.request.urlopen(origin + "/historical", data=data, timeout=30) as r:
            page = r.read().decode("utf-8")
        return pd.read_html(StringIO(page), attrs={"id": "historicalTable"}, thousands=",")[0]

    def urllib_run():
        with ThreadPoolExecutor(max_workers=WORKERS) as pool:
            df = pd.concat(list(pool.map(one_month, months)), ignore_index=True)
        df.index = pd.DatetimeIndex(pd.to_datetime(df.pop("DATE"), format="%b %d, %Y"), name="TIME")
        df = df.sort_index()
        df = df[(df.index >= pd.Timestamp(start)) & (df.index <= pd.Timestamp(end))]
        return df.astype({c: "float64" for c in ("OPEN", "HIGH", "LOW", "CLOSE")})

    ours_df = tickora_run()  # warm up: imports, connections
    assert len(ours_df) > 1000
    pd.testing.assert_frame_equal(ours_df, urllib_run(), check_exact=True)
    ours, theirs = timed_rounds([tickora_run, urllib_run], rounds=ROUNDS)
    ratios = [b / a for a, b in zip(ours, theirs)]
    server.shutdown()

    limit = (MONTHS // WORKERS) * DELAY
    t_ours, t_theirs = statistics.median(ours), statistics.median(theirs)
    print(f"history: {MONTHS} months, max_workers={WORKERS}, portal latency {DELAY * 1000:.0f} ms, "
          f"median of {ROUNDS} interleaved rounds")
    print(f"  get_historical_data            {t_ours * 1000:8.1f} ms")
    print(f"  latency limit (12x50ms)        {limit * 1000:8.1f} ms   ratio {t_ours / limit:5.2f}x  (target <= 1.30x)")
    print(f"  urllib + read_html, 5 workers {t_theirs * 1000:8.1f} ms   ratio {statistics.median(ratios):5.2f}x "
          f"[{min(ratios):.2f}-{max(ratios):.2f}]")


if __name__ == "__main__":
    main()
