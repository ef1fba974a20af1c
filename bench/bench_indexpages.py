"""Cache-hit index endpoints against pandas.read_html over the same pages.

The fixture portal's index pages (tests/portal: index_kse100.html, indices_overview.html,
home.html) are served once from a loopback server through the fetch layer's origin map;
every timed call after that is a cache hit. Prints, side by side in one run, the time of
get_basketmembers('KSE100'), get_gaugeboard() and get_homepage_gaugeboard() against
read_html over the page each reads, and their ratio (target: at least 3x faster).
"""

import http.server
import threading
import time
from io import StringIO
from pathlib import Path

import pandas as pd

import tickora.core.fetchers as fetchers
from tickora.endpoints.basketmembers import get_basketmembers
from tickora.endpoints.constants import PSX_BASE_URL
from tickora.endpoints.gaugeboard import get_gaugeboard, get_homepage_gaugeboard

PORTAL = Path(__file__).resolve().parents[1] / "tests" / "portal"
PAGES = {
    "/indices/KSE100": (PORTAL / "index_kse100.html").read_bytes(),
    "/indices": (PORTAL / "indices_overview.html").read_bytes(),
    "/": (PORTAL / "home.html").read_bytes(),
}


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = PAGES.get(self.path.rstrip("/") or "/")
        if body is None:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def per_call(fn, number):
    t0 = time.perf_counter()
    for _ in range(number):
        fn()
    return (time.perf_counter() - t0) / number


def compare(name, ours, page):
    text = PAGES[page].decode("utf-8")
    assert ours() is not None, f"{name}: nothing read"
    theirs = lambda: pd.read_html(StringIO(text))  # noqa: E731
    a, b = [], []
    for _ in range(9):  # interleaved rounds, so both sides see the same machine load
        a.append(per_call(ours, 20))
        b.append(per_call(theirs, 20))
    t_ours, t_theirs = min(a), min(b)
    print(f"{name:32s} tickora {t_ours * 1e3:6.2f} ms, read_html {t_theirs * 1e3:6.2f} ms, "
          f"ratio {t_theirs / t_ours:.1f}x (target >= 3x)")


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    fetchers.ORIGIN_MAP[PSX_BASE_URL] = f"http://127.0.0.1:{server.server_port}"
    try:
        compare("get_basketmembers('KSE100')", lambda: get_basketmembers("KSE100"), "/indices/KSE100")
        compare("get_gaugeboard()", get_gaugeboard, "/indices")
        compare("get_homepage_gaugeboard()", get_homepage_gaugeboard, "/")
    finally:
        fetchers.ORIGIN_MAP.pop(PSX_BASE_URL, None)
        server.shutdown()


if __name__ == "__main__":
    main()
