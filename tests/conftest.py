"""Shared fixtures: captured log messages, fixture pages and fresh interpreters."""

import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

PORTAL_DIR = Path(__file__).parent / "portal"


def portal_page(name: str) -> str:
    """Text of a fixture page from tests/portal/."""
    return (PORTAL_DIR / name).read_text(encoding="utf-8")


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "not_under_sanitizers: work the sanitizer run leaves out (pure Python tooling, drawing at "
        "scale, or seeded mutations of pages, which the reader fuzz runs on its own right after the suite)")


def pytest_collection_modifyitems(config, items):
    import ctypes

    if not hasattr(ctypes.CDLL(None), "__asan_init"):
        return
    skip = pytest.mark.skip(reason="left out of the sanitizer run")
    for item in items:
        if "not_under_sanitizers" in item.keywords:
            item.add_marker(skip)


@pytest.fixture(scope="session")
def scanner_compare_program(tmp_path_factory):
    """The program comparing the scanner's and the document reader's readings (tests/scanner_compare.py),
    built once."""
    import scanner_compare

    return scanner_compare.build(tmp_path_factory.mktemp("scanner-compare"))


@pytest.fixture
def page():
    return portal_page


@pytest.fixture(params=["block-constructor", "simple-index"])
def lack_pandas_piece(request, monkeypatch):
    """Takes away, when called, a piece of pandas that the given modules build frames from ready
    blocks with: the block constructor (the whole frame then comes from pandas' constructor) or
    the `_simple_new` of their `pd.Index` (the labels then come from Index's constructor)."""
    import pandas
    import pandas.api.internals

    class Pandas:
        def __getattr__(self, name):
            return getattr(pandas, name)

        @staticmethod
        def Index(*args, **kwargs):  # noqa: N802 - pandas' own name
            return pandas.Index(*args, **kwargs)

    def lack(*modules):
        if request.param == "block-constructor":
            monkeypatch.delattr(pandas.api.internals, "create_dataframe_from_blocks")
        else:
            for module in modules:
                monkeypatch.setattr(module, "pd", Pandas())
    return lack


def assert_same_frame(got, want):
    """Equal frames, their labels of the same dtypes too."""
    import pandas as pd

    pd.testing.assert_frame_equal(got, want, check_exact=True)
    assert (got.index.dtype, got.columns.dtype) == (want.index.dtype, want.columns.dtype)


@pytest.fixture
def logs():
    """Messages logged through loguru during the test, as (level, text) pairs.

    Import the module under test before using this fixture's sink: the sink is
    added after import, as an application would add it.
    """
    from loguru import logger

    records = []
    sink = logger.add(lambda m: records.append((m.record["level"].name, m.record["message"])),
                      level="TRACE", format="{message}")
    yield records
    logger.remove(sink)


def run_python(code: str, env: dict | None = None, timeout: float = 120) -> subprocess.CompletedProcess:
    """Run code in a fresh interpreter (import-time behaviour)."""
    full_env = dict(os.environ)
    if env:
        full_env.update(env)
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True,
                          text=True, env=full_env, timeout=timeout, cwd=str(Path(__file__).parent))


@pytest.fixture
def python():
    return run_python


# --------------------------------------------------------------------------- loopback portal
#
# Two local servers stand in for the portal; no test reaches the internet.
#  - `portal`: pytest-httpserver (threaded) for pages, feeds, forms, HTTP errors and
#    slow replies. The fetch layer's ORIGIN_MAP routes "https://dps.psx.com.pk" to it,
#    so endpoint code runs unchanged with its real URLs.
#  - `raw_portal`: a small stdlib server for faults below HTTP (a connection closed
#    mid-response, a body dripped slowly, a wrong Content-Length, no reply at all).

import socket
import struct
import threading
from collections import Counter
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PSX_ORIGIN = "https://dps.psx.com.pk"


@pytest.fixture(scope="session")
def _portal_server():
    from pytest_httpserver import HTTPServer

    server = HTTPServer(host="127.0.0.1", port=0, threaded=True)
    server.start()
    yield server
    server.clear()
    if server.is_running():
        server.stop()


@pytest.fixture
def portal(_portal_server, monkeypatch):
    """The loopback fixture portal: a threaded pytest-httpserver `HTTPServer`.

    While the test runs, `tickora.core.fetchers.ORIGIN_MAP` sends every URL of
    "https://dps.psx.com.pk" to this server (the page cache keeps the caller's URL as
    its key), and the page cache is empty before and after the test. Declare what the
    portal answers with the usual pytest-httpserver calls, e.g.

        portal.expect_request("/market-watch").respond_with_data(page("market_watch.html"),
                                                                 content_type="text/html")
        portal.expect_request("/historical", method="POST",
                              data="month=3&year=2024&symbol=OGDC").respond_with_data("...")

    `portal.origin` is the server's own origin ("http://127.0.0.1:PORT"); to route
    another site there as well, add it in the test:
    `monkeypatch.setitem(fetchers.ORIGIN_MAP, "https://other.example", portal.origin)`.
    Handlers, the request log and recorded errors are cleared after each test.
    """
    import tickora.core.fetchers as fetchers

    server = _portal_server
    server.clear()
    server.origin = f"http://{server.host}:{server.port}"
    monkeypatch.setattr(fetchers, "ORIGIN_MAP", {PSX_ORIGIN: server.origin})
    fetchers.cache_clear()
    yield server
    fetchers.cache_clear()
    server.clear()


class RawPortal:
    """A stdlib `ThreadingHTTPServer` on 127.0.0.1 with scripted replies per path.

    `route(path, *replies)`: requests to `path` (any method; the query string is
    ignored) take the replies in turn, the last one repeating. A reply is a function of
    the request handler; the static methods below build the usual ones. `hits[path]`
    counts the requests seen, `bodies[path]` keeps the request bodies.
    """

    def __init__(self):
        self.routes = {}
        self.hits = Counter()
        self.bodies = {}
        self.stopping = threading.Event()
        portal = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _serve(self):
                path = self.path.split("?", 1)[0]
                n = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(n) if n else b""
                with portal.lock:
                    k = portal.hits[path]
                    portal.hits[path] += 1
                    portal.bodies.setdefault(path, []).append(body)
                    replies = portal.routes.get(path)
                if not replies:
                    RawPortal.ok(b"not found", status=404)(self)
                    return
                replies[min(k, len(replies) - 1)](self)

            do_GET = do_POST = _serve

        self.lock = threading.Lock()
        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.origin = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path: str) -> str:
        return self.origin + path

    def route(self, path, *replies):
        self.routes[path] = list(replies)

    def close(self):
        self.stopping.set()
        self.server.shutdown()
        self.server.server_close()

    # ---- replies
    @staticmethod
    def ok(body=b"ok", status=200, content_type="text/html; charset=utf-8", headers=None):
        """A complete, well-formed response."""
        body = body.encode() if isinstance(body, str) else body

        def reply(h):
            h.send_response(status)
            h.send_header("Content-Type", content_type)
            h.send_header("Content-Length", str(len(body)))
            for k, v in (headers or {}).items():
                h.send_header(k, v)
            h.end_headers()
            h.wfile.write(body)
        return reply

    @staticmethod
    def wrong_length(body=b"<html>partial", declared=10_000):
        """Announces `declared` bytes in Content-Length, sends fewer, closes the connection."""
        body = body.encode() if isinstance(body, str) else body

        def reply(h):
            h.send_response(200)
            h.send_header("Content-Type", "text/html")
            h.send_header("Content-Length", str(declared))
            h.end_headers()
            h.wfile.write(body)
            h.wfile.flush()
            h.close_connection = True
        return reply

    @staticmethod
    def close_mid_response(body=b"<html><table><tr><td>1</td>"):
        """Starts a chunked body, sends one chunk, then resets the connection."""
        body = body.encode() if isinstance(body, str) else body

        def reply(h):
            h.send_response(200)
            h.send_header("Content-Type", "text/html")
            h.send_header("Transfer-Encoding", "chunked")
            h.end_headers()
            h.wfile.write(b"%x\r\n%s\r\n" % (len(body), body))
            h.wfile.flush()
            RawPortal._reset(h)
        return reply

    @staticmethod
    def no_reply():
        """Reads the request and closes the connection without a byte (an empty reply)."""
        def reply(h):
            h.close_connection = True
        return reply

    @staticmethod
    def drip(body=b"<html>" + b"." * 200, delay=0.05):
        """Sends a well-formed response one byte every `delay` seconds (stops at teardown)."""
        body = body.encode() if isinstance(body, str) else body

        def reply(h):
            h.send_response(200)
            h.send_header("Content-Type", "text/html")
            h.send_header("Content-Length", str(len(body)))
            h.end_headers()
            h.wfile.flush()
            for i in range(len(body)):
                if h.server.portal_stopping.wait(delay):
                    break
                try:
                    h.wfile.write(body[i:i + 1])
                    h.wfile.flush()
                except OSError:
                    break
            h.close_connection = True
        return reply

    @staticmethod
    def _reset(h):
        h.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        h.close_connection = True


@pytest.fixture
def raw_portal():
    """A `RawPortal` for socket-level faults, started for one test and stopped after it.

    Example: `raw_portal.route("/x", raw_portal.wrong_length(), raw_portal.ok("fine"))`
    (the reply builders are static methods, also reachable as `RawPortal.ok`, ...)
    answers the first request with a short body and the second properly;
    `fetch_html(raw_portal.url("/x"), timeout=5, ttl=None)` then succeeds after one retry
    and `raw_portal.hits["/x"] == 2`. The page cache is empty before and after the test.
    """
    import tickora.core.fetchers as fetchers

    rp = RawPortal()
    rp.server.portal_stopping = rp.stopping
    fetchers.cache_clear()
    yield rp
    rp.close()
    fetchers.cache_clear()
