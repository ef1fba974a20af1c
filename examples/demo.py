"""The main job: the market's quote table, one symbol's quote and JSON records.

Runs against the live portal. When the portal cannot be reached, it says so and
runs the same calls against the bundled fixture portal: a small local server on
127.0.0.1 serving tests/portal/market_watch.html at the market-watch path.

    ./dev demo            (or: python examples/demo.py [SYMBOL])
"""

import http.server
import json
import sys
import threading
from pathlib import Path
from urllib.parse import urlsplit

import tickora
import tickora.core.fetchers as fetchers
from tickora.endpoints.constants import PSX_BASE_URL, QUOTEWALL_URL

FIXTURE = Path(__file__).resolve().parents[1] / "tests" / "portal" / "market_watch.html"


def live_portal_reachable() -> bool:
    """One quick request for the market-watch page (kept in the page cache for the calls after it)."""
    try:
        fetchers.fetch_html(QUOTEWALL_URL, timeout=8.0, ttl=30)
        return True
    except Exception as e:  # any failure means: use the fixture portal
        print(f"The live portal is unreachable ({type(e).__name__}: {e}).")
        return False


def start_fixture_portal() -> http.server.ThreadingHTTPServer:
    page = FIXTURE.read_bytes()
    path = urlsplit(QUOTEWALL_URL).path

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            if urlsplit(self.path).path != path:
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(page)))
            self.end_headers()
            self.wfile.write(page)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    # Route the portal's origin to the local server; the library's URLs stay the same.
    fetchers.ORIGIN_MAP[PSX_BASE_URL] = f"http://127.0.0.1:{server.server_port}"
    return server


def main(symbol: str = "OGDC") -> int:
    server = None
    if live_portal_reachable():
        print(f"Using the live portal: {PSX_BASE_URL}")
    else:
        server = start_fixture_portal()
        print(f"Running the same calls against the bundled fixture portal ({fetchers.ORIGIN_MAP[PSX_BASE_URL]}).")
    try:
        wall = tickora.get_quotewall()
        if wall is None:
            print("The quote table could not be read.")
            return 1
        print(f"\nQuote table: {len(wall)} symbols")
        print(wall.head(8).to_string())

        quote = tickora.get_symbol_quote(symbol)
        print(f"\nQuote of {symbol.upper()}:")
        print("not listed" if quote is None else quote.to_string())

        records = tickora.get_quotewall("json")
        print("\nFirst records as JSON:")
        print(json.dumps(records[:2], indent=2))
        print(f"\n{symbol.upper()} as JSON: {json.dumps(tickora.get_symbol_quote(symbol, 'json'))}")
        return 0
    finally:
        if server is not None:
            fetchers.ORIGIN_MAP.pop(PSX_BASE_URL, None)
            server.shutdown()


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:2]))
