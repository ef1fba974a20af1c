"""The fetch layer against the loopback portal: cache, errors, retries, JSON, forms, threads."""

import threading

import pytest
from werkzeug.wrappers import Response

import tickora.core.fetchers as fetchers
from tickora.core.errors import PSXHTTPError, PSXTimeoutError

PSX = "https://dps.psx.com.pk"


def counting(portal, path, *replies, method="GET"):
    """Serve `replies` (werkzeug Responses) in turn at `path`, the last one repeating."""
    hits = []

    def handler(request):
        hits.append(request)
        return replies[min(len(hits), len(replies)) - 1]
    portal.expect_request(path, method=method).respond_with_handler(handler)
    return hits


# ------------------------------------------------------------------ page cache

@pytest.mark.parametrize("first_ttl, second_ttl, requests", [
    (60, 60, 1),        # hit
    (None, 60, 2),      # a live fetch stores nothing
    (60, None, 2),      # a live fetch never reads the cache
    (0, 60, 2),         # a zero lifetime stores nothing
])
def test_cache_hit_and_miss(portal, first_ttl, second_ttl, requests):
    hits = counting(portal, "/page", Response("one"), Response("two"))
    first = fetchers.fetch_html(PSX + "/page", timeout=5.0, ttl=first_ttl)
    second = fetchers.fetch_html(PSX + "/page", timeout=5.0, ttl=second_ttl)
    assert len(hits) == requests
    assert (first, second) == (("one", "one") if requests == 1 else ("one", "two"))


@pytest.mark.parametrize("store_ttl, read_ttl", [
    (0.2, 60),          # the entry outlived the lifetime it was stored with
    (60, 0.2),          # the reader wants a fresher text than the stored one
])
def test_cache_expiry(portal, store_ttl, read_ttl):
    import time
    hits = counting(portal, "/page", Response("old"), Response("new"))
    assert fetchers.fetch_html(PSX + "/page", timeout=5.0, ttl=store_ttl) == "old"
    time.sleep(0.3)
    assert fetchers.fetch_html(PSX + "/page", timeout=5.0, ttl=read_ttl) == "new"
    assert len(hits) == 2


def test_cache_key_is_the_callers_url_and_cache_delete_drops_it(portal):
    hits = counting(portal, "/indices/KSE100", Response("a"), Response("b"), Response("c"))
    url = PSX + "/indices/KSE100"
    fetchers.fetch_html(url, timeout=5.0, ttl=300)
    fetchers.cache_delete(fetchers.ORIGIN_MAP[PSX] + "/indices/KSE100")   # the routed URL is no key
    assert fetchers.fetch_html(url, timeout=5.0, ttl=300) == "a"
    fetchers.cache_delete("GET::text::" + url)
    assert fetchers.fetch_html(url, timeout=5.0, ttl=300) == "b"
    fetchers.cache_delete("GET::text::no-such-key")                        # ignored
    fetchers.cache_clear()
    assert fetchers.fetch_html(url, timeout=5.0, ttl=300) == "c"
    assert len(hits) == 3


def test_concurrent_callers_share_a_consistent_cache(portal):
    counting(portal, "/page", Response("x" * 100_000))
    results, errors = [], []

    def worker():
        try:
            for _ in range(20):
                results.append(fetchers.fetch_html(PSX + "/page", timeout=10.0, ttl=60))
                if len(results) % 7 == 0:
                    fetchers.cache_delete("GET::text::" + PSX + "/page")
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)
    threads = [threading.Thread(target=worker) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    assert len(results) == 160 and set(results) == {"x" * 100_000}


# ------------------------------------------------------------------ failures and retries

@pytest.mark.parametrize("status, attempts", [
    (400, 1), (403, 1), (404, 1), (500, 1),        # never retried
    (429, 3), (502, 3), (503, 3), (504, 3),        # transient: retried, then reported
])
def test_http_error_status_and_excerpt(portal, status, attempts):
    hits = counting(portal, "/page", Response("<html><body>\n  Portal   says no  </body></html>",
                                              status=status))
    with pytest.raises(PSXHTTPError) as err:
        fetchers.fetch_html(PSX + "/page", timeout=10.0, ttl=60)
    msg = str(err.value)
    assert str(status) in msg and PSX + "/page" in msg
    assert "Portal says no" in msg
    assert len(hits) == attempts


def test_failure_is_not_cached(portal):
    counting(portal, "/page", Response("gone", status=404), Response("back"))
    with pytest.raises(PSXHTTPError):
        fetchers.fetch_html(PSX + "/page", timeout=5.0, ttl=60)
    assert fetchers.fetch_html(PSX + "/page", timeout=5.0, ttl=60) == "back"


def test_long_body_excerpt_is_short(portal):
    counting(portal, "/page", Response("E" * 50_000, status=500))
    with pytest.raises(PSXHTTPError) as err:
        fetchers.fetch_html(PSX + "/page", timeout=5.0, ttl=None)
    assert len(str(err.value)) < 400


@pytest.mark.parametrize("first, headers", [
    (503, {}),
    (502, {}),
    (429, {"Retry-After": "1"}),
])
def test_transient_status_then_success(portal, first, headers):
    hits = counting(portal, "/page", Response("busy", status=first, headers=headers), Response("ok"))
    assert fetchers.fetch_html(PSX + "/page", timeout=10.0, ttl=None) == "ok"
    assert len(hits) == 2


def test_long_retry_after_is_not_waited_for(portal):
    hits = counting(portal, "/page", Response("slow down", status=429, headers={"Retry-After": "120"}),
                    Response("ok"))
    with pytest.raises(PSXHTTPError, match="429"):
        fetchers.fetch_html(PSX + "/page", timeout=10.0, ttl=None)
    assert len(hits) == 1


def test_redirect_is_followed(portal):
    counting(portal, "/old", Response("", status=302, headers={"Location": "/new"}))
    counting(portal, "/new", Response("moved here"))
    assert fetchers.fetch_html(PSX + "/old", timeout=5.0, ttl=None) == "moved here"


@pytest.fixture
def elsewhere(portal, monkeypatch):
    """Other sites and the portal's plain-http origin, routed to the loopback portal too."""
    for origin in ("https://other.example", "http://dps.psx.com.pk", "https://dps.psx.com.pk:8443"):
        monkeypatch.setitem(fetchers.ORIGIN_MAP, origin, portal.origin)
    return portal


@pytest.mark.parametrize("asked, location", [
    (PSX, "https://dps.psx.com.pk/new"),                # absolute, on the asked host
    (PSX, "HTTPS://DPS.PSX.COM.PK/new"),
    (PSX, "//dps.psx.com.pk/new"),
    ("http://dps.psx.com.pk", "https://dps.psx.com.pk/new"),   # upgraded to https
    (PSX, "https://someone:secret@dps.psx.com.pk/new"),        # credentials are not the page's to give
])
def test_redirect_on_the_asked_host_is_followed(elsewhere, asked, location):
    counting(elsewhere, "/old", Response("", status=301, headers={"Location": location}))
    moved = counting(elsewhere, "/new", Response("moved here"))
    assert fetchers.fetch_html(asked + "/old", timeout=5.0, ttl=None) == "moved here"
    assert "Authorization" not in moved[0].headers


@pytest.mark.parametrize("location, target", [
    ("https://other.example/new", "other.example"),
    ("https://dps.psx.com.pk.other.example/new", "dps.psx.com.pk.other.example"),
    ("https://dps.psx.com.pk@other.example/new", "other.example"),
    ("//other.example/new", "other.example"),
    ("http://localhost:{port}/new", "localhost"),       # the same server under another name
    ("http://dps.psx.com.pk/new", "http://dps.psx.com.pk:80"),   # https given up
    ("https://dps.psx.com.pk:8443/new", "https://dps.psx.com.pk:8443"),
    ("ftp://dps.psx.com.pk/new", "an unreadable address"),
])
@pytest.mark.parametrize("status", [302, 307])
def test_redirect_to_another_host_is_refused_and_nothing_is_cached(elsewhere, location, target, status):
    url = PSX + "/old"
    counting(elsewhere, "/old", Response("", status=status,
                                         headers={"Location": location.format(port=elsewhere.port)}),
             Response("the portal's own page"))
    moved = counting(elsewhere, "/new", Response("from elsewhere"))
    with pytest.raises(PSXHTTPError) as err:
        fetchers.fetch_html(url, timeout=5.0, ttl=300)
    assert str(err.value) == f"HTTP {status} ({url}): redirect to another host refused" + (
        f" ({target})" if target == "an unreadable address" else f": {target}")
    assert moved == []
    assert fetchers.fetch_html(url, timeout=5.0, ttl=300) == "the portal's own page"


@pytest.mark.parametrize("status", [307, 308])
def test_a_form_redirected_by_307_or_308_is_sent_again(portal, status):
    counting(portal, "/historical", Response("", status=status, headers={"Location": "/historical2"}),
             method="POST")
    seen = counting(portal, "/historical2", Response("rows"), method="POST")
    assert fetchers.fetch_post(PSX + "/historical", data={"month": 3, "year": 2024}, timeout=5.0) == "rows"
    assert seen[0].get_data() == b"month=3&year=2024"


@pytest.mark.parametrize("status", [301, 302, 303])
@pytest.mark.parametrize("location", ["/historical2", "https://other.example/x", None])
def test_a_form_redirected_to_a_get_is_an_http_error(portal, status, location):
    # A browser would continue with a GET without the form: whatever that shows is not
    # the form's answer.
    posted = counting(portal, "/historical", Response("", status=status,
                                                      headers={"Location": location} if location else {}),
                      method="POST")
    seen = counting(portal, "/historical2", Response("another month's rows"))
    url = PSX + "/historical"
    with pytest.raises(PSXHTTPError) as err:
        fetchers.fetch_post(url, data={"month": 3}, timeout=5.0, ttl=60)
    assert str(err.value) == f"HTTP {status} ({url}): the form post was redirected; it is not sent again as a GET"
    assert len(posted) == 1 and seen == []                  # not retried, not followed


@pytest.mark.parametrize("location, path, query", [
    ("#f", "/old", b""),                                    # a fragment only: the same resource
    ("?page=2#f", "/old", b"page=2"),
    ("https://DPS.PSX.COM.PK/t", "/t", b""),                # the asked origin, spelled otherwise
    ("https://dps.psx.com.pk:443/t?q=1", "/t", b"q=1"),
    ("HTTPS://Dps.Psx.Com.Pk:0443/t", "/t", b""),
])
@pytest.mark.parametrize("method", ["GET", "POST"])
def test_redirect_to_the_same_origin_spelled_otherwise(portal, location, path, query, method):
    status = 302 if method == "GET" else 307
    hops = counting(portal, "/old", Response("", status=status, headers={"Location": location}),
                    Response("old page"), method=method)
    moved = counting(portal, "/t", Response("t page"), method=method)
    root = counting(portal, "/", Response("root page"), method=method)
    url = PSX + "/old"
    got = (fetchers.fetch_html(url, timeout=5.0, ttl=None) if method == "GET"
           else fetchers.fetch_post(url, data={"month": 3}, timeout=5.0))
    assert got == path[1:] + " page" and root == []
    followed = (hops + moved)[1:]
    assert [(r.path, r.query_string) for r in followed] == [(path, query)]
    assert all(r.get_data() == (b"month=3" if method == "POST" else b"") for r in hops + moved)


def test_the_asked_url_in_another_spelling_of_a_routed_origin_is_routed(portal):
    counting(portal, "/page", Response("routed"))
    assert fetchers.fetch_html("HTTPS://DPS.PSX.COM.PK:443/page", timeout=5.0, ttl=None) == "routed"


def test_redirect_loop_ends_in_an_http_error(portal):
    hits = counting(portal, "/loop", Response("", status=302, headers={"Location": "/loop"}))
    with pytest.raises(PSXHTTPError, match=r"^HTTP 302 \(https://dps.psx.com.pk/loop\): more than 5 redirects$"):
        fetchers.fetch_html(PSX + "/loop", timeout=5.0, ttl=None)
    assert len(hits) == 6


@pytest.fixture
def release():
    ev = threading.Event()
    yield ev
    ev.set()


def test_timeout_raises_psx_timeout_and_is_not_retried(portal, release):
    hits = []

    def slow(request):
        hits.append(request)
        release.wait(5)
        return Response("late")
    portal.expect_request("/slow").respond_with_handler(slow)
    with pytest.raises(PSXTimeoutError) as err:
        fetchers.fetch_html(PSX + "/slow", timeout=0.3, ttl=None)
    assert "0.3" in str(err.value) and PSX + "/slow" in str(err.value)
    assert len(hits) == 1


@pytest.mark.parametrize("replies, outcome", [
    (["wrong_length", "ok"], "ok"),
    (["close_mid_response", "ok"], "ok"),
    (["no_reply", "ok"], "ok"),
    (["wrong_length"], PSXHTTPError),
    (["close_mid_response"], PSXHTTPError),
    (["no_reply"], PSXHTTPError),
    (["drip"], PSXTimeoutError),
])
def test_socket_level_faults(raw_portal, replies, outcome):
    made = [raw_portal.ok("ok") if r == "ok" else getattr(raw_portal, r)() for r in replies]
    raw_portal.route("/x", *made)
    if isinstance(outcome, str):
        assert fetchers.fetch_html(raw_portal.url("/x"), timeout=10.0, ttl=None) == outcome
        assert raw_portal.hits["/x"] == 2
    else:
        with pytest.raises(outcome) as err:
            fetchers.fetch_html(raw_portal.url("/x"), timeout=1.0 if replies == ["drip"] else 10.0,
                                ttl=None)
        assert raw_portal.url("/x") in str(err.value)
        assert raw_portal.hits["/x"] == (1 if replies == ["drip"] else 3)


def test_connection_refused_is_an_http_error():
    import socket
    # A port bound but not listening refuses connections, and stays ours (a port
    # closed again could be taken by another process before the fetch).
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        with pytest.raises(PSXHTTPError, match="onnect"):
            fetchers.fetch_html(f"http://127.0.0.1:{port}/", timeout=5.0, ttl=None)


@pytest.mark.parametrize("call, exc", [
    (lambda: fetchers.fetch_html(PSX + "/", timeout=0, ttl=None), ValueError),
    (lambda: fetchers.fetch_html(PSX + "/", timeout=float("nan"), ttl=None), ValueError),
    (lambda: fetchers.fetch_html(PSX + "/\x00x", timeout=1.0, ttl=None), ValueError),
    (lambda: fetchers.fetch_html("file:///etc/hostname", timeout=1.0, ttl=None), PSXHTTPError),
    (lambda: fetchers.fetch_post(PSX + "/", data=[("a", 1)]), TypeError),
    (lambda: fetchers.fetch_post(PSX + "/", kind="bytes"), ValueError),
])
def test_bad_arguments(portal, call, exc):
    with pytest.raises(exc):
        call()


# ------------------------------------------------------------------ text and JSON

@pytest.mark.parametrize("body, content_type, text", [
    ("Rs. 1,234 – Ü".encode("utf-8"), "text/html; charset=utf-8", "Rs. 1,234 – Ü"),
    ("Rs. 1,234 – Ü".encode("utf-8"), "text/html", "Rs. 1,234 – Ü"),
    ("Café".encode("cp1252"), "text/html; charset=windows-1252", "Café"),
    (b"bad \xff byte", "text/html", "bad \ufffd byte"),
    # the labels of the web's encodings, as browsers read them
    (b"Caf\xe9 \x80", "text/html; charset= ISO-8859-1 ", "Café €"),      # latin1 labels read as windows-1252
    (b"\x80", "text/html; charset=US-ASCII", "€"),
    ("株価".encode("cp932"), 'text/html; charset="Shift_JIS"', "株価"),
    ("价格".encode("gb18030"), "text/html;charset=GB2312", "价格"),
    ("Rs".encode("utf-16-le"), "text/html; charset=utf-16", "Rs"),
    (b"a\x80\xff", "text/html; charset=x-user-defined", "a\uf780\uf7ff"),
    (b"anything", "text/html; charset=iso-2022-kr", "\ufffd"),
    # any other label (more in test_reliability) is not honoured: the body is read as UTF-8
    (b"abc", "text/html; charset=rot13", "abc"),
    ("Ü \xff".encode("utf-8"), "text/html; charset=no-such-charset", "Ü \xff"),
    (b"\xff", "text/html; boundary=charset=latin1", "\ufffd"),             # no charset parameter
    # a byte-order mark decides the encoding over the label and is removed
    (b"\xef\xbb\xbf" + "Rs Ü".encode("utf-8"), "text/html; charset=utf-8", "Rs Ü"),
    (b"\xef\xbb\xbf" + "Café".encode("utf-8"), "text/html; charset=windows-1252", "Café"),
    (b"\xef\xbb\xbfx", "text/html; charset=iso-2022-kr", "x"),
    (b"\xef\xbb\xbf\xef\xbb\xbfx", "text/html", "\ufeffx"),                 # one mark is removed
    (b"\xef\xbb\xbf", "text/html", ""),
    (b"\xff\xfe" + "Rs Ü".encode("utf-16-le"), "text/html; charset=utf-8", "Rs Ü"),
    (b"\xfe\xff" + "Rs Ü".encode("utf-16-be"), "text/html; charset=utf-16", "Rs Ü"),
    (b"\xfe\xff" + "Rs".encode("utf-16-be"), "text/html; charset=x-user-defined", "Rs"),
    (b"\xff\xfe" + "R".encode("utf-16-le") + b"s", "text/html", "R\ufffd"),     # odd length
])
def test_text_decoding(portal, body, content_type, text):
    counting(portal, "/page", Response(body, content_type=content_type))
    assert fetchers.fetch_html(PSX + "/page", timeout=5.0, ttl=None) == text


def test_fetch_json_decodes_and_caches_text(portal):
    hits = counting(portal, "/timeseries/eod/OGDC",
                    Response('{"status": 1, "data": [[1700000000, 101.5, 2000]]}',
                             content_type="application/json"))
    url = PSX + "/timeseries/eod/OGDC"
    first = fetchers.fetch_json(url, timeout=5.0, ttl=3600)
    assert first == {"status": 1, "data": [[1700000000, 101.5, 2000]]}
    first["data"].clear()                                   # the caller's copy only
    assert fetchers.fetch_json(url, timeout=5.0, ttl=3600)["data"] == [[1700000000, 101.5, 2000]]
    assert len(hits) == 1


@pytest.mark.parametrize("mark, codec", [(b"\xef\xbb\xbf", "utf-8"), (b"\xff\xfe", "utf-16-le"),
                                         (b"\xfe\xff", "utf-16-be")])
@pytest.mark.parametrize("call", ["fetch_html", "get_html", "fetch_json", "fetch_post"])
def test_pages_and_feeds_with_a_byte_order_mark(portal, mark, codec, call):
    import tickora.core.fetch as fetch
    url = PSX + "/feed"
    json_call = call in ("fetch_json", "fetch_post")
    text = '{"status": 1, "data": [[1, "Ü"]]}' if json_call else "<p>Rs Ü</p>"
    counting(portal, "/feed", Response(mark + text.encode(codec), content_type="application/json; charset=utf-8"),
             method="POST" if call == "fetch_post" else "GET")
    got = {"fetch_html": lambda: fetchers.fetch_html(url, timeout=5.0, ttl=60),
           "get_html": lambda: str(fetch.get_html(url)),
           "fetch_json": lambda: fetchers.fetch_json(url, timeout=5.0, ttl=60),
           "fetch_post": lambda: fetchers.fetch_post(url, data={"a": 1}, kind="json", timeout=5.0)}[call]
    for _ in range(2):                                      # fetched, then (but for the post) cached
        assert got() == ({"status": 1, "data": [[1, "Ü"]]} if json_call else text)


@pytest.mark.parametrize("body, words", [
    ("<!DOCTYPE html><html><body>Maintenance</body></html>", "HTML page"),
    ("   \n", "empty"),
    ("{'status': 1", "not valid JSON"),
])
def test_non_json_body_is_a_clear_http_error(portal, body, words):
    counting(portal, "/feed", Response(body, content_type="text/html"))
    with pytest.raises(PSXHTTPError) as err:
        fetchers.fetch_json(PSX + "/feed", timeout=5.0, ttl=None)
    assert words in str(err.value) and PSX + "/feed" in str(err.value)
    assert err.value.__context__ is None and err.value.__cause__ is None


@pytest.mark.parametrize("method", ["GET", "POST"])
def test_a_feed_answered_by_a_page_is_not_cached(portal, method):
    hits = counting(portal, "/feed", Response("<html>Maintenance</html>"), Response('{"ok": 1}'),
                    method=method)
    if method == "GET":
        call = lambda: fetchers.fetch_json(PSX + "/feed", timeout=5.0, ttl=3600)  # noqa: E731
    else:
        call = lambda: fetchers.fetch_post(PSX + "/feed", data={"a": 1}, kind="json",  # noqa: E731
                                           timeout=5.0, ttl=3600)
    with pytest.raises(PSXHTTPError, match="HTML page"):
        call()
    assert call() == {"ok": 1}
    assert call() == {"ok": 1}
    assert len(hits) == 2


# ------------------------------------------------------------------ POST forms

@pytest.mark.parametrize("data, body", [
    ({"month": 3, "year": 2024, "symbol": "OGDC"}, "month=3&year=2024&symbol=OGDC"),
    ({"symbol": "A B&C=D/é"}, "symbol=A%20B%26C%3DD%2F%C3%A9"),
    (None, ""),
])
def test_post_form_body(portal, data, body):
    portal.expect_request("/historical", method="POST", data=body).respond_with_data("<table/>")
    assert fetchers.fetch_post(PSX + "/historical", data=data, kind="text", timeout=5.0,
                               ttl=None) == "<table/>"
    req = portal.log[-1][0]
    if data:
        assert req.headers["Content-Type"] == "application/x-www-form-urlencoded"


def test_post_kind_json_and_cache_by_body(portal):
    hits = counting(portal, "/form", Response('{"n": 1}'), Response('{"n": 2}'), method="POST")
    assert fetchers.fetch_post(PSX + "/form", data={"a": 1}, kind="json", timeout=5.0, ttl=60) == {"n": 1}
    assert fetchers.fetch_post(PSX + "/form", data={"a": 1}, kind="json", timeout=5.0, ttl=60) == {"n": 1}
    assert fetchers.fetch_post(PSX + "/form", data={"a": 2}, kind="json", timeout=5.0, ttl=60) == {"n": 2}
    assert len(hits) == 2


def test_post_runs_in_parallel_and_each_caller_gets_its_answer(portal):
    workers = 5
    cond = threading.Condition()
    state = {"active": 0, "peak": 0}

    def handler(request):
        with cond:
            state["active"] += 1
            state["peak"] = max(state["peak"], state["active"])
            cond.notify_all()
            cond.wait_for(lambda: state["peak"] >= workers, timeout=5)
            state["active"] -= 1
        return Response("rows of " + request.form["symbol"])
    portal.expect_request("/historical", method="POST").respond_with_handler(handler)

    results = {}

    def call(sym):
        results[sym] = fetchers.fetch_post(PSX + "/historical",
                                           data={"month": 1, "year": 2024, "symbol": sym},
                                           kind="text", timeout=20.0, ttl=None)
    symbols = [f"S{i}" for i in range(workers)]
    threads = [threading.Thread(target=call, args=(s,)) for s in symbols]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == {s: "rows of " + s for s in symbols}
    assert state["peak"] == workers


def test_transfer_releases_the_gil(portal):
    arrived, go = threading.Event(), threading.Event()

    def handler(request):
        arrived.set()
        go.wait(10)
        return Response("done")
    portal.expect_request("/slow").respond_with_handler(handler)
    progressed = []

    def other():
        # Runs Python code while the main thread is inside fetch_html.
        if arrived.wait(10):
            progressed.append(sum(range(1000)))
        go.set()
    t = threading.Thread(target=other)
    t.start()
    assert fetchers.fetch_html(PSX + "/slow", timeout=15.0, ttl=None) == "done"
    t.join()
    assert progressed == [499500]


def test_signatures_are_documented():
    assert fetchers.fetch_html.__doc__.startswith("fetch_html(url, timeout=30.0, ttl=60)")
    assert fetchers.fetch_json.__doc__.startswith("fetch_json(url, timeout=30.0, ttl=60)")
    assert fetchers.fetch_post.__doc__.startswith(
        "fetch_post(url, data=None, kind='text', timeout=30.0, ttl=None)")
    assert fetchers.ORIGIN_MAP == {}
