"""The main job: the market's quote table, one symbol's quote and JSON records,
then a price chart and a technical-analysis chart of the symbol and a correlation heatmap
of a few symbols saved as PNG files.

Runs against the live portal. When the portal cannot be reached, it says so and
runs the same calls against the bundled fixture portal: a small local server on
127.0.0.1 serving tests/portal/market_watch.html at the market-watch path and the
end-of-day feeds of tests/portal/feed_eod_long.json at the feed path.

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
EOD_FEEDS = FIXTURE.with_name("feed_eod_long.json")
EOD_PATH = urlsplit(PSX_BASE_URL + "/timeseries/eod/").path
CHART_DIR = Path(__file__).resolve().parents[1] / "build" / "demo"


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
    feeds = json.loads(EOD_FEEDS.read_text(encoding="utf-8"))

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            asked = urlsplit(self.path).path
            if asked.startswith(EOD_PATH) and asked[len(EOD_PATH):] in feeds:
                self.reply(json.dumps(feeds[asked[len(EOD_PATH):]]).encode(), "application/json")
            elif asked == path:
                self.reply(page, "text/html; charset=utf-8")
            else:
                self.send_error(404)

        def reply(self, page, content_type):
            self.send_response(200)
            self.send_header("Content-Type", content_type)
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


def draw_charts(symbol: str) -> None:
    """The symbol's candlestick price chart and technical-analysis chart, saved as PNG files."""
    import matplotlib

    matplotlib.use("Agg")  # files only, no window
    import matplotlib.pyplot as plt

    print(f"\nCharts of {symbol} (end-of-day feed, 1 year):")
    CHART_DIR.mkdir(parents=True, exist_ok=True)
    price_png = CHART_DIR / f"{symbol}_price.png"
    fig = tickora.create_price_chart(symbol, period="1y", save_path=str(price_png))
    print(f"  price chart: {price_png}" if fig is not None else "  the price chart could not be drawn")
    fig2 = tickora.create_technical_analysis_chart(symbol, period="1y")
    if fig2 is not None:
        ta_png = CHART_DIR / f"{symbol}_technical.png"
        fig2.savefig(ta_png, dpi=150, bbox_inches="tight")
        print(f"  technical-analysis chart: {ta_png}")
    else:
        print("  the technical-analysis chart could not be drawn")
    plt.close("all")


HEATMAP_SYMBOLS = ["OGDC", "PPL", "MARI", "HUBC", "LUCK"]


def draw_correlation_heatmap(symbols=HEATMAP_SYMBOLS) -> None:
    """The daily-return correlations of a few symbols over a year, saved as a PNG file."""
    import matplotlib

    matplotlib.use("Agg")  # files only, no window
    import matplotlib.pyplot as plt

    print(f"\nCorrelation heatmap of {', '.join(symbols)} (daily returns, 1 year):")
    fig = tickora.create_correlation_heatmap(symbols, period="1y")
    if fig is None:
        print("  the correlation heatmap could not be drawn")
        return
    png = CHART_DIR / "correlation_heatmap.png"
    png.parent.mkdir(parents=True, exist_ok=True)
    fig.savefig(png, dpi=150, bbox_inches="tight")
    plt.close(fig)
    print(f"  correlation heatmap: {png}")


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

        draw_charts(symbol.upper())
        draw_correlation_heatmap()
        return 0
    finally:
        if server is not None:
            fetchers.ORIGIN_MAP.pop(PSX_BASE_URL, None)
            server.shutdown()


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:2]))
