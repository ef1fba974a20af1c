"""Hostile pages, hostile bodies and careless callers: one table of reproducers per fault.

Cases that used to crash or hang the interpreter run in a fresh one, with a memory limit,
so that a regression fails the test instead of the test run.
"""

import gzip
import socket

import pandas as pd
import pytest
from werkzeug.wrappers import Response

import tickora.core.fetchers as fetchers
from tickora.core.errors import PSXHTTPError, PSXNotFoundError, PSXTimeoutError

PSX = "https://dps.psx.com.pk"

# Run in a fresh interpreter with at most 3 GiB of address space (unless AddressSanitizer,
# which reserves far more, is loaded); prints the answer's repr.
GUARDED = """
import ctypes, resource
if not hasattr(ctypes.CDLL(None), "__asan_init"):
    resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))
{setup}
print(repr({call}))
"""


def run_guarded(python, call, setup=""):
    r = python(GUARDED.format(setup=setup, call=call), timeout=60)
    assert r.returncode == 0, r.stderr[-2000:]
    return r.stdout.strip().splitlines()[-1]


# ------------------------------------------------------------------ pages of any shape

QUOTEWALL = "from tickora.core.parsers import parse_quotewall_html as parse"
BASKET = "from tickora.core.parsers import parse_basketmembers_html as parse"
EXTRACT = ("from tickora.core.parse import extract_table_data\n"
           "from bs4 import BeautifulSoup\n"
           "parse = lambda html: extract_table_data(BeautifulSoup(html, 'html.parser'), None)")
HISTORY = ("import datetime\nimport tickora.endpoints.historical as hist\n"
           "hist.fetch_post = lambda url, **kw: PAGE\n"
           "parse = lambda html: len(hist._download_data('OGDC', datetime.date(2025, 3, 1)))")

HEADER = "<tr><th>SYMBOL</th><th>SECTOR</th><th>LISTED IN</th><th>LDCP</th><th>OPEN</th><th>HIGH</th>" \
         "<th>LOW</th><th>CURRENT</th><th>CHANGE</th><th>CHANGE (%)</th><th>VOLUME</th></tr>"


@pytest.mark.parametrize("setup, page, answer", [
    # text of a nested table used to be appended to every open outer cell
    (QUOTEWALL, "'<table><tr><td>x' * 100000", "None"),
    (BASKET, "'<table><tr><td>x' * 100000", "None"),
    # tables nested past the reader's bound: the month has no rows
    (HISTORY, "'<table><tr><td>x' * 100000", "0"),
    (QUOTEWALL, "'<td>' + '<span>' * 100000 + '</b>' * 100000", "None"),
    # attributes past the reader's bound (a reader comparing each with all before it is quadratic)
    (BASKET, "'<table><tr><td ' + ' '.join(map('a%d=1'.__mod__, range(200000))) + '>x</td></tr></table>'", "None"),
    (QUOTEWALL, "'<table><tr><td ' + ' '.join(map('a%d=1'.__mod__, range(200000))) + '>x</td></tr></table>'",
     "None"),
], ids=["quotewall", "basketmembers", "history-month", "open-elements", "attributes-basket",
        "attributes-scanner"])
def test_deep_nesting_is_read_in_linear_time(python, setup, page, answer):
    assert run_guarded(python, f"parse({page})", f"{setup}\nPAGE = {page}") == answer


@pytest.mark.parametrize("setup, page, answer", [
    (QUOTEWALL, "'<table><tr><th colspan=2147483647>SYMBOL</th></tr></table>'", "None"),
    (QUOTEWALL, f"'<table>{HEADER}' + '<tr><td colspan=4294967297>KEL</td></tr>' * 3000 + '</table>'", "0"),
    (BASKET, "'<table><tr><th colspan=2147483647>SYMBOL</th></tr><tr><td>ABC</td></tr></table>'", "1"),
    (BASKET, "'<table><tr><th>SYMBOL</th><th colspan=99999999>X</th></tr>'"
             " + '<tr><td>ABC</td><td colspan=99999999>1</td></tr>' * 2000 + '</table>'", "2000"),
    (EXTRACT, "'<table><tr><th colspan=2147483647>SYMBOL</th><th rowspan=2147483647>A</th></tr>"
              "<tr><td>1</td></tr></table>'", "(1, 1001)"),
], ids=["quotewall-header", "quotewall-rows", "basket-header", "basket-rows", "read_html"])
def test_huge_spans_are_clamped(python, setup, page, answer):
    shape = "(lambda r: r if r is None else getattr(r, 'shape', r))(parse(PAGE))"
    out = run_guarded(python, shape, f"{setup}\nPAGE = {page}")
    if answer.isdigit():  # rows of the frame
        out = out.strip("()").split(",")[0] if out != "None" else "0"
    assert out == answer


# ------------------------------------------------------------------ bodies of any size

def endless_chunks(h):
    """A chunked body that never ends (until the portal stops)."""
    h.send_response(200)
    h.send_header("Content-Type", "text/html")
    h.send_header("Transfer-Encoding", "chunked")
    h.end_headers()
    chunk = b"<tr><td>" + b"x" * 8192 + b"</td></tr>"
    try:
        while not h.server.portal_stopping.is_set():
            h.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
    except OSError:
        pass
    h.close_connection = True


def gzip_reply(size):
    body = gzip.compress(b"<html>" + b" " * size)

    def reply(h):
        h.send_response(200)
        h.send_header("Content-Type", "text/html")
        h.send_header("Content-Encoding", "gzip")
        h.send_header("Content-Length", str(len(body)))
        h.end_headers()
        h.wfile.write(body)
    return reply


@pytest.mark.parametrize("reply, fits", [
    (gzip_reply(1 << 20), False),          # 1 KiB on the wire, 1 MiB decoded
    (endless_chunks, False),
    (gzip_reply((64 << 10) - 6), True),    # exactly the cap
])
def test_body_is_capped_after_decoding(raw_portal, monkeypatch, reply, fits):
    monkeypatch.setattr(fetchers, "MAX_BODY_BYTES", 64 << 10)
    raw_portal.route("/big", reply)
    if fits:
        assert len(fetchers.fetch_html(raw_portal.url("/big"), timeout=20.0, ttl=None)) == 64 << 10
        return
    with pytest.raises(PSXHTTPError, match=r"^The response is too large: more than 65536 bytes \(http"):
        fetchers.fetch_html(raw_portal.url("/big"), timeout=20.0, ttl=None)
    assert raw_portal.hits["/big"] == 1  # not retried


def test_capped_body_is_a_failure_of_the_data_function(raw_portal, monkeypatch):
    import tickora.endpoints.quotewall as qw
    monkeypatch.setattr(fetchers, "MAX_BODY_BYTES", 64 << 10)
    monkeypatch.setitem(fetchers.ORIGIN_MAP, PSX, raw_portal.origin)
    raw_portal.route("/market-watch", gzip_reply(1 << 20))
    assert qw.get_quotewall() is None
    assert raw_portal.hits["/market-watch"] == 1


# ------------------------------------------------------------------ text that cannot be read

@pytest.mark.parametrize("charset, body, text", [
    ("utf-7", b"+2AA-", "+2AA-"),                   # in UTF-7 a lone surrogate
    ("unicode_escape", b"\\ud800", "\\ud800"),
    ("punycode", b"-" + b"A" * 800_000, "-" + "A" * 800_000),   # seconds in Python's punycode codec
])
@pytest.mark.parametrize("fetch", ["fetch_html", "fetch_json"])
def test_charset_that_no_browser_reads_is_ignored(portal, charset, body, text, fetch):
    json = fetch == "fetch_json"
    portal.expect_request("/feed").respond_with_response(
        Response(b'"' + body.replace(b"\\", b"\\\\") + b'"' if json else body,
                 content_type=f"{'application/json' if json else 'text/html'}; charset={charset}"))
    assert getattr(fetchers, fetch)(PSX + "/feed", timeout=5.0, ttl=None) == text


def outcome(call):
    try:
        r = call()
    except Exception as e:  # noqa: BLE001 - the outcome is what is compared
        return type(e).__name__
    return "None" if r is None else type(r).__name__


SYMBOL_FUNCTIONS = [
    ("tickora.endpoints.quotewall", "get_symbol_quote"),
    ("tickora.endpoints.bookdepth", "get_symbol_orderbook"),
    ("tickora.endpoints.basketmembers", "get_basketmembers"),
    ("tickora.endpoints.indices", "get_index"),
    ("tickora.endpoints.gaugeboard", "get_index_overview"),
    ("tickora.endpoints.gaugeprofile", "get_gaugeprofile"),
    ("tickora.endpoints.gaugeprofile", "get_index_comparison"),
    ("tickora.endpoints.sectors", "get_sector_constituents"),
    ("tickora.endpoints.pricetrail", "get_intraday"),
    ("tickora.endpoints.pricetrail", "get_history"),
    ("tickora.endpoints.historical", "get_historical_data"),
    ("tickora.endpoints.historical", "get_multiple_symbols"),
    ("tickora.core.utils", "validate_symbol"),
]


@pytest.mark.parametrize("module, name", SYMBOL_FUNCTIONS)
def test_lone_surrogate_is_answered_as_any_invalid_symbol(portal, module, name):
    import importlib
    fn = getattr(importlib.import_module(module), name)
    arg = (lambda s: [s]) if name in ("get_index_comparison", "get_multiple_symbols") else (lambda s: s)
    kw = {"show_progress": False} if module.endswith("historical") else {}
    answers = {s: outcome(lambda: fn(arg(s), **kw)) for s in ("A\ud800", "A\n$")}
    assert answers["A\ud800"] == answers["A\n$"], answers
    assert "RuntimeError" not in answers.values()


# ------------------------------------------------------------------ redirects to another host

@pytest.mark.parametrize("path, module, name, args", [
    ("/company/OGDC", "company", "get_quote", ("OGDC",)),
    ("/listings-table/main/nc", "cleanroster", "get_cleanroster", ()),
    ("/market-watch", "quotewall", "get_quotewall", ()),
    ("/quote/psx/OGDC/dividend/", "dividends", "get_dividend_info", ("OGDC",)),
])
@pytest.mark.parametrize("status", [302, 307])
def test_portal_redirect_to_another_host_is_the_functions_failure(portal, monkeypatch, page, path, module,
                                                                 name, args, status):
    import importlib
    import tickora.core.cache as cache
    from tickora.endpoints import constants
    fn = getattr(importlib.import_module("tickora.endpoints." + module), name)
    monkeypatch.setattr(cache, "_LISTINGS", {})
    for origin in ("https://evil.example", constants.DIVIDEND_BASE_URL):
        monkeypatch.setitem(fetchers.ORIGIN_MAP, origin, portal.origin)
    portal.expect_request(path).respond_with_response(
        Response("", status=status, headers={"Location": "https://evil.example/planted"}))
    planted = []
    portal.expect_request("/planted").respond_with_handler(
        lambda r: planted.append(r) or Response(page("listings_compliant.html")))
    assert outcome(lambda: fn(*args)) == "None"
    assert planted == []


# ------------------------------------------------------------------ figures past 64-bit integers

def test_company_volume_no_64_bit_integer_holds_is_missing(portal, page):
    import tickora.endpoints.company as co
    portal.expect_request("/company/OGDC").respond_with_data(
        page("company_ogdc.html").replace("5,823,010", "99,999,999,999,999,999,999"), content_type="text/html")
    df = co.get_quote("OGDC")
    assert df["VOLUME"].tolist() == [pd.NA] and df.loc["OGDC", "OPEN"] == 105.0


# ------------------------------------------------------------------ outages told apart from "no data"

def reset(h):
    h.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
    h.close_connection = True


def junk(h):
    h.wfile.write(b"\x00\x17garbage that is no HTTP\r\n\r\n")
    h.close_connection = True


@pytest.mark.parametrize("reply", ["500", "empty", "junk", "reset"])
def test_history_of_a_portal_that_answers_no_month_is_an_http_error(raw_portal, monkeypatch, reply):
    from conftest import RawPortal
    replies = {"500": RawPortal.ok("server error", status=500), "empty": RawPortal.no_reply(),
               "junk": junk, "reset": reset}
    monkeypatch.setitem(fetchers.ORIGIN_MAP, PSX, raw_portal.origin)
    raw_portal.route("/historical", replies[reply])
    import tickora.endpoints.historical as hist
    with pytest.raises(PSXHTTPError, match="^Could not fetch historical data for OGDC: no month was answered"):
        hist.get_historical_data("OGDC", "2025-01-01", "2025-02-28", show_progress=False)


@pytest.mark.parametrize("errors, raised", [
    (["timeout", "timeout"], PSXTimeoutError),
    (["timeout", "http"], PSXHTTPError),
    (["timeout", None], PSXNotFoundError),      # one month answered, without rows
    (["http", "parse"], PSXNotFoundError),      # the answer was there but unreadable
])
def test_history_failure_kind_follows_the_months(monkeypatch, errors, raised):
    import tickora.endpoints.historical as hist

    def fetch(url, data, **kw):
        e = errors[data["month"] - 1]
        if e == "timeout":
            raise PSXTimeoutError("Request timed out after 30.0 s")
        if e == "http":
            raise PSXHTTPError("HTTP 503")
        return "<table><tr><td>no rows</td></tr></table>" if e is None else b"not text"

    monkeypatch.setattr(hist, "fetch_post", fetch)
    monkeypatch.setattr(hist, "BeautifulSoup", lambda *a: 1 / 0)
    with pytest.raises(raised, match="OGDC"):
        hist.get_historical_data("OGDC", "2025-01-01", "2025-02-28", show_progress=False)


# ------------------------------------------------------------------ symbols checked before posting

@pytest.mark.parametrize("symbol", [None, ["OGDC"], "X" * 10_000, "OGDC\n2025-01-01 | INFO | forged", 7])
def test_history_symbol_is_validated_before_any_request(monkeypatch, logs, symbol):
    import tickora.endpoints.historical as hist
    posted = []
    monkeypatch.setattr(hist, "fetch_post", lambda url, **kw: posted.append(kw) or "")
    with pytest.raises(ValueError, match="^Invalid symbol: "):
        hist.get_historical_data(symbol, "2025-01-01", "2025-01-31", show_progress=False)
    out = hist.get_multiple_symbols([symbol], "2025-01-01", "2025-01-31", show_progress=False)
    assert out.empty and posted == []
    assert all("\n" not in text for _, text in logs)


# ------------------------------------------------------------------ nested caller data

CLEAN = "from tickora.format.wireshape import clean_json_data"


@pytest.mark.parametrize("setup, answer", [
    ("l = []\nl.append(l)\ncall = lambda: clean_json_data(l)", "ValueError('Circular reference detected')"),
    ("d = {}\nd['k'] = (1, d)\ncall = lambda: clean_json_data(d)", "ValueError('Circular reference detected')"),
    ("d = []\nfor _ in range(100_000): d = [d]\ncall = lambda: clean_json_data(d)",
     "RecursionError('maximum recursion depth exceeded while cleaning JSON data')"),
])
def test_clean_json_data_is_bounded_as_python_is(python, setup, answer):
    out = run_guarded(python, "err", f"{CLEAN}\n{setup}\ntry:\n    call()\n    err = None\n"
                                     f"except Exception as e:\n    err = e")
    assert out == answer


def test_shared_and_array_values_clean_as_lists():
    import numpy as np
    from tickora.format.wireshape import clean_json_data
    shared = [1, float("nan")]
    assert clean_json_data({"a": np.array([1.5, np.nan, np.inf]), "b": [shared, shared],
                            "c": np.array([[1, 2]]), "d": np.float64("nan")}) == \
        {"a": [1.5, None, None], "b": [[1, None], [1, None]], "c": [[1, 2]], "d": None}


# ------------------------------------------------------------------ feeds of any shape

@pytest.mark.parametrize("doc", [
    {"data": {"active": 5}},
    {"data": {"active": [{"symbol": "a", "Symbol": "b", "price": 1}]}},
    {"top_active": "x"},
])
def test_performers_feed_without_usable_records_is_none(doc):
    from tickora.core.parsers import parse_performers_json
    assert parse_performers_json(doc) is None


def test_performers_feed_keeps_its_usable_categories():
    from tickora.core.parsers import parse_performers_json
    out = parse_performers_json({"active": 5, "advancers": [{"symbol": "kel", "current": "1,234"}]})
    assert list(out) == ["top_advancers"] and out["top_advancers"].loc["KEL", "PRICE"] == 1234.0


@pytest.mark.parametrize("text", ["1" * 5000, "[" * 100_000, "{]", ""])
def test_json_text_python_cannot_hold_is_no_data(text):
    from tickora.core.parse import extract_json_data
    assert extract_json_data(text) is None
