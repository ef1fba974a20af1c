"""Cache-hit get_quotewall() against pandas.read_html over the same page.

The market-watch fixture page (650 rows) is served once from a loopback server
through the fetch layer's origin map; every timed call after that is a cache hit,
so the numbers compare parsing plus frame building on both sides.
Prints the times and their ratio (target: tickora at least 30x faster).
"""

import http.server
import statistics
import threading
import time
from io import StringIO
from pathlib import Path

import pandas as pd

import tickora
import tickora.core.fetchers as fetchers
from tickora.endpoints.constants import PSX_BASE_URL

PAGE = (Path(__file__).resolve().parents[1] / "tests" / "portal" / "market_watch.html").read_bytes()


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(PAGE)))
        self.end_headers()
        self.wfile.write(PAGE)

    def log_message(self, *args):
        pass


def per_call(fn, number):
    t0 = time.perf_counter()
    for _ in range(number):
        fn()
    return (time.perf_counter() - t0) / number


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    fetchers.ORIGIN_MAP[PSX_BASE_URL] = f"http://127.0.0.1:{server.server_port}"
    try:
        first = tickora.get_quotewall()  # fills the page cache
        assert first is not None and len(first) >= 600, "quote table not read"
        text = PAGE.decode("utf-8")
        reference = pd.read_html(StringIO(text))
        print(f"rows: tickora {len(first)}, read_html {max(len(t) for t in reference)}")

        ours, theirs = [], []
        for _ in range(15):  # interleaved rounds, so both sides see the same machine load
            ours.append(per_call(tickora.get_quotewall, 10))
            theirs.append(per_call(lambda: pd.read_html(StringIO(text)), 2))
        # The best round of each side is the least disturbed by other work on the machine.
        t_ours, t_theirs = min(ours), min(theirs)
        print(f"medians: get_quotewall {statistics.median(ours) * 1e3:.2f} ms, "
              f"read_html {statistics.median(theirs) * 1e3:.2f} ms "
              f"({statistics.median(theirs) / statistics.median(ours):.1f}x)")
        print(f"get_quotewall() cache hit: {t_ours * 1e3:8.2f} ms")
        print(f"pandas.read_html:          {t_theirs * 1e3:8.2f} ms")
        print(f"ratio read_html / get_quotewall: {t_theirs / t_ours:.1f}x (target >= 30x)")
    finally:
        fetchers.ORIGIN_MAP.pop(PSX_BASE_URL, None)
        server.shutdown()


if __name__ == "__main__":
    main()
