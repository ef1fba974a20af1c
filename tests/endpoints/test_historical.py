"""Daily history: month keys, one month's form post and table, combining, and the public calls."""

import concurrent.futures
import threading
import time
from datetime import date, datetime

import pandas as pd
import pytest
from bs4 import BeautifulSoup
from fuzz_readers import parsed, reads_alike

import tickora.endpoints.historical as hist
from tickora.core.errors import PSXHTTPError, PSXNotFoundError

MONTH_PAGES = {1: "history_2025_01.html", 2: "history_2025_02.html", 3: "history_2025_03.html"}


def month_frame(rows):
    """A monthly frame from {date text: close}."""
    idx = pd.DatetimeIndex(pd.to_datetime(list(rows)), name="TIME")
    closes = list(rows.values())
    return pd.DataFrame({"OPEN": closes, "HIGH": closes, "LOW": closes, "CLOSE": closes,
                         "VOLUME": [1] * len(rows)}, index=idx)


@pytest.fixture
def portal_pages(monkeypatch, page):
    """fetch_post answering each month of 2025 from the fixture pages; records every call."""
    calls = []

    def fake_fetch_post(url, **kw):
        calls.append((url, kw))
        month = kw["data"]["month"]
        if month not in MONTH_PAGES:
            return page("history_empty.html")
        return page(MONTH_PAGES[month])

    monkeypatch.setattr(hist, "fetch_post", fake_fetch_post)
    return calls


# ---------------------------------------------------------------- month keys

@pytest.mark.parametrize("start, end, months", [
    (date(2024, 11, 30), date(2025, 2, 1), ["2024-11", "2024-12", "2025-01", "2025-02"]),
    (date(2025, 1, 15), date(2025, 3, 20), ["2025-01", "2025-02", "2025-03"]),
    (date(2025, 3, 20), date(2025, 3, 5), ["2025-03"]),
    (date(2025, 4, 1), date(2025, 3, 31), []),
    (datetime(2025, 12, 31, 23, 59), datetime(2026, 1, 1), ["2025-12", "2026-01"]),
])
def test_generate_date_range(start, end, months):
    keys = hist._generate_date_range(start, end)
    assert [k.strftime("%Y-%m") for k in keys] == months
    assert all(type(k) is date and k.day == 1 for k in keys)


# ---------------------------------------------------------------- one month

def test_month_post_carries_exactly_the_form_fields(portal_pages):
    df = hist._download_data("ogdc", date(2025, 3, 1))
    (url, kw), = portal_pages
    assert url == "https://dps.psx.com.pk/historical"
    assert list(kw) == ["data", "kind", "timeout", "ttl"]
    assert list(kw["data"].items()) == [("month", 3), ("year", 2025), ("symbol", "ogdc")]
    assert type(kw["data"]["month"]) is int and type(kw["data"]["year"]) is int
    assert kw["kind"] == "text" and kw["timeout"] == 30.0 and kw["ttl"] is None
    assert len(df) == 22


@pytest.mark.parametrize("error, message", [
    (PSXHTTPError("HTTP 503 from portal"), "HTTP error fetching ogdc for 3/2025: HTTP 503 from portal"),
    (TimeoutError("timed out"), "Error fetching ogdc for 3/2025: timed out"),
])
def test_failed_month_is_logged_and_empty(monkeypatch, logs, error, message):
    def failing(url, **kw):
        raise error

    monkeypatch.setattr(hist, "fetch_post", failing)
    df = hist._download_data("ogdc", date(2025, 3, 14))
    assert df.empty and list(df.columns) == [] and df.index.name is None
    assert logs == [("WARNING", message)]


def test_failing_parser_is_logged_and_interrupt_passes(monkeypatch, logs, portal_pages):
    monkeypatch.setattr(hist, "HEADERS", None)
    assert hist._download_data("PPL", date(2025, 1, 1)).empty
    assert logs == [("WARNING", "Error fetching PPL for 1/2025: object of type 'NoneType' has no len()")]

    def interrupted(url, **kw):
        raise KeyboardInterrupt

    monkeypatch.setattr(hist, "fetch_post", interrupted)
    with pytest.raises(KeyboardInterrupt):
        hist._download_data("PPL", date(2025, 1, 1))


ODD_ROWS = ("<table><tr><td>{}</td><td>1</td><td>2</td><td>3</td><td>4</td><td>5</td></tr>"
            "<tr><td>{}</td><td> 1.5 </td><td>1e3</td><td>0x10</td><td>+7</td><td>n/a</td></tr></table>")
# Rows outside any table: a browser ignores those tags ("html.parser"'s tree keeps them).
STRAY_ROWS = "".join(f"<tr><td>2025-03-0{d}</td><td>{d}</td><td>1</td><td>1</td><td>1</td><td>1</td></tr>"
                     for d in (4, 3))


@pytest.mark.filterwarnings("ignore:Could not infer format")
@pytest.mark.parametrize("html", [
    "history_2025_01.html", "history_2025_03.html", "history_empty.html",
    ODD_ROWS.format("2025-03-04", "2025-03-03"),
    ODD_ROWS.format("Mar 4, 2025", "2025-03-03"),      # mixed forms
    ODD_ROWS.format("4 March 2025", "not a date"),
    ODD_ROWS.format("feb 30, 2025", "FEB 3, 2025"),
    "<table><tr><td>2025-03-03</td><td>1</td><td>2</td><td>3</td><td>4</td></tr></table>",
    "<table>" + "".join(f"<tr><td>Mar {d}, 2025</td><td>{d}</td><td>1</td><td>1</td><td>1</td><td>1</td></tr>"
                        for d in (3, 5, 4, 10, 6)) + "</table>",          # out of order
    "<table>" + "".join(f"<tr><td>2025-03-0{d}</td><td>{d}</td><td>1</td><td>1</td><td>1</td><td>1</td></tr>"
                        for d in (3, 4, 5)) + "</table>",                 # already ascending
    STRAY_ROWS,
    "<table><tr><td>2025-03-03</td><td><span>1</span> <span>234</span></td><td>5<br>6</td>"
    "<td>\u00a0 7\u2003</td><td>8<!-- 9 --></td><td>1</td></tr></table>",  # text pieces stripped, joined
    "<table><tr><td><table><tr><td>x</td></tr></table>2025-03-03</td><td>1</td><td>2</td><td>3</td>"
    "<td>4</td><td>5</td></tr></table>",                                 # a table nested in a cell
    # references of the whole table, legacy names without ';' among them
    "<table><tr><td>2025-03-03</td><td>132&period;00</td><td>1&comma;200</td><td>&NewLine;7</td>"
    "<td>8&NonBreakingSpace;</td><td>1,031,001&nbsp</td></tr></table>",
    # a page cut short inside a tag: the tag is no tag, no row is added
    "<table><tr><td>2025-03-03</td><td>1</td><td>2</td><td>3</td><td>4</td><td>5</td></tr>"
    "<tr><td>2025-03-04</td><td>1</td><td>2</td><td>3</td><td>4</td><td>131.00</td><td",
])
def test_answer_is_read_as_the_table_parser_reads_it(monkeypatch, page, html):
    """A month's answer read in C++ gives the frame that _parse_html_table gives for the tree a
    browser builds of the page (BeautifulSoup with "html5lib"), and for "html.parser"'s tree
    where the two parsers build the same one."""
    text = page(html) if html.endswith(".html") else html
    monkeypatch.setattr(hist, "fetch_post", lambda url, **kw: text)
    fast = hist._download_data("OGDC", date(2025, 3, 1))
    for parser in ["html5lib"] + (["html.parser"] if reads_alike(text) else []):
        pd.testing.assert_frame_equal(fast, hist._parse_html_table(parsed(text, parser)))


def test_references_and_cut_pages_keep_their_figures(monkeypatch):
    page = ("<table><tr><td>2025-03-03</td><td>132&period;00</td><td>1</td><td>1</td><td>1</td>"
            "<td>1,031,001&nbsp</td></tr><tr><td>2025-03-04</td><td>1</td><td>1</td><td>1</td><td>131.00</td>"
            "<td>7</td></tr><td")
    monkeypatch.setattr(hist, "fetch_post", lambda url, **kw: page)
    df = hist._download_data("OGDC", date(2025, 3, 1))
    assert len(df) == 2 and df.iloc[0, 0] == 132.0
    assert df["VOLUME"].dtype == "int64" and list(df["VOLUME"]) == [1031001, 7]


def test_month_page_becomes_sorted_numeric_frame(page):
    df = hist._parse_html_table(BeautifulSoup(page("history_2025_03.html"), "html.parser"))
    assert list(df.columns) == ["OPEN", "HIGH", "LOW", "CLOSE", "VOLUME"]
    assert df.index.name == "TIME" and df.index.is_monotonic_increasing
    assert len(df) == 22  # 21 trading days and the Saturday session; the colspan note is skipped
    assert df.loc["2025-03-03"].tolist() == [303.0, 305.5, 301.75, 304.0, 1003003]
    sat = df.loc["2025-03-29"]  # seven cells: the first six are read, "-" and "" become NaN
    assert sat["OPEN"] == 329.0 and pd.isna(sat["HIGH"]) and pd.isna(sat["LOW"])
    assert sat["VOLUME"] == 1029003
    for col in df.columns:
        assert pd.api.types.is_numeric_dtype(df[col])


@pytest.mark.parametrize("html", [
    "<p>Service unavailable</p>",
    "<table><tr><th>DATE</th><th>OPEN</th></tr></table>",
    "<table><tr><td>Mar 3, 2025</td><td>1</td><td>2</td><td>3</td><td>4</td></tr></table>",
])
def test_page_without_data_rows_is_empty(page, html):
    assert hist._parse_html_table(BeautifulSoup(html, "html.parser")).empty
    assert hist._parse_html_table(BeautifulSoup(page("history_empty.html"), "html.parser")).empty


@pytest.mark.filterwarnings("ignore:Could not infer format")
def test_unreadable_date_and_numbers_stay_as_missing():
    html = ("<table><tr><td>not a date</td><td>1</td><td>2</td><td>3</td><td>4</td><td>5</td></tr>"
            "<tr><td>2025-03-03</td><td>n/a</td><td>2</td><td>3</td><td>4</td><td>5</td></tr></table>")
    df = hist._parse_html_table(BeautifulSoup(html, "html.parser"))
    assert len(df) == 2 and pd.isna(df.index[-1]) and pd.isna(df["OPEN"].iloc[0])


# ---------------------------------------------------------------- combining

def test_later_frame_wins_a_shared_date():
    a = month_frame({"2025-01-30": 1.0, "2025-01-31": 2.0})
    b = month_frame({"2025-01-31": 9.0, "2025-01-02": 3.0})
    out = hist._preprocess_data([a, pd.DataFrame(), b])
    assert out["CLOSE"].tolist() == [3.0, 1.0, 9.0]
    assert hist._preprocess_data([b, a])["CLOSE"].tolist() == [3.0, 1.0, 2.0]


@pytest.mark.parametrize("data", [[], None, [pd.DataFrame(), pd.DataFrame()]])
def test_nothing_to_combine_is_empty(data):
    out = hist._preprocess_data(data)
    assert out.empty and list(out.columns) == []


# ---------------------------------------------------------------- get_historical_data

def test_range_is_fetched_by_month_and_cut_to_the_dates(portal_pages, logs):
    df = hist.get_historical_data(" ogdc", "2025-01-15", "2025-03-20", show_progress=False)
    assert sorted(kw["data"]["month"] for _, kw in portal_pages) == [1, 2, 3]
    assert {kw["data"]["symbol"] for _, kw in portal_pages} == {"OGDC"}  # normalised before posting
    assert df.index[0] == pd.Timestamp("2025-01-15") and df.index[-1] == pd.Timestamp("2025-03-20")
    assert df.index.is_unique and df.index.is_monotonic_increasing
    assert list(df.columns) == ["OPEN", "HIGH", "LOW", "CLOSE", "VOLUME"]
    assert len(df) == 13 + 20 + 14
    assert logs == [("INFO", "Fetching historical data for OGDC (3 months)"),
                    ("INFO", f"Successfully fetched {len(df)} rows for OGDC")]


def test_default_dates_cover_the_last_thirty_days(monkeypatch, portal_pages):
    class FixedDate(date):
        @classmethod
        def today(cls):
            return cls(2025, 3, 1)

    monkeypatch.setattr(hist, "date", FixedDate)
    df = hist.get_historical_data("OGDC", show_progress=False)
    assert sorted(kw["data"]["month"] for _, kw in portal_pages) == [1, 2, 3]
    assert df.index[0] == pd.Timestamp("2025-01-30")
    assert df.index[-1] == pd.Timestamp("2025-02-28")  # March 1 is a Saturday


@pytest.mark.parametrize("order, close", [(reversed, 1.0), (list, 2.0)])
def test_months_combine_in_completion_order(monkeypatch, order, close):
    """The month that completes last wins a date that two months return."""
    def download(symbol, month):
        if month.month == 1:
            return month_frame({"2025-01-31": 1.0, "2025-01-30": 1.5})
        return month_frame({"2025-01-31": 2.0, "2025-02-03": 2.5})

    def completion(fs, **kw):
        fs = list(fs)  # submitted in month order
        concurrent.futures.wait(fs)
        yield from order(fs)

    monkeypatch.setattr(hist, "_download_data", download)
    monkeypatch.setattr(hist, "as_completed", completion)
    df = hist.get_historical_data("OGDC", date(2025, 1, 1), date(2025, 2, 28), max_workers=2,
                                  show_progress=False)
    assert df["CLOSE"].tolist() == [1.5, close, 2.5]


def test_failing_month_is_logged_and_left_out(monkeypatch, page, logs):
    def fetch(url, **kw):
        if kw["data"]["month"] == 2:
            raise PSXHTTPError("HTTP 502")
        return page(MONTH_PAGES[kw["data"]["month"]])

    monkeypatch.setattr(hist, "fetch_post", fetch)
    df = hist.get_historical_data("OGDC", "2025-01-01", "2025-03-31", show_progress=False)
    assert set(df.index.month) == {1, 3}
    assert ("WARNING", "HTTP error fetching OGDC for 2/2025: HTTP 502") in logs


@pytest.mark.parametrize("start, end", [("2025-06-01", "2025-07-31"),   # every month empty
                                        ("2025-03-22", "2025-03-23")])  # only a weekend asked for
def test_no_rows_raises_not_found(monkeypatch, portal_pages, start, end):
    with pytest.raises(PSXNotFoundError, match="^No historical data found for OGDC$"):
        hist.get_historical_data("OGDC", start, end, show_progress=False)


def test_all_months_failing_raises_http_error(monkeypatch, logs):
    def fetch(url, **kw):
        raise PSXHTTPError("HTTP 500")

    monkeypatch.setattr(hist, "fetch_post", fetch)
    with pytest.raises(PSXHTTPError, match="^Could not fetch historical data for OGDC: no month was answered "
                                           r"\(last error: HTTP 500\)$"):
        hist.get_historical_data("OGDC", "2025-01-01", "2025-02-28", show_progress=False)
    assert sum(level == "WARNING" for level, _ in logs) == 2


def test_dates_are_checked_before_any_request(portal_pages, logs):
    with pytest.raises(ValueError):
        hist.get_historical_data("OGDC", "2025-01-01", "2025/03/20")
    out = hist.get_historical_data("OGDC", "2025-04-01", "2025-03-31")
    assert out.empty and list(out.columns) == []
    assert portal_pages == []
    assert logs == [("WARNING", "No date range generated for OGDC")]


def test_refused_worker_count_reaches_caller(portal_pages):
    with pytest.raises(ValueError):
        hist.get_historical_data("OGDC", "2025-01-01", "2025-01-31", max_workers=0)


STARVED = """
import threading
import pandas as pd
import tickora.endpoints.historical as hist

hist._download_data = lambda symbol, month: pd.DataFrame(
    {"CLOSE": [float(month.month)]}, index=pd.DatetimeIndex([f"2025-{month.month:02d}-03"], name="TIME"))
start = threading.Thread.start
for allowed in (0, 1, 2):
    left = [allowed]
    def starved(thread):
        if left[0] <= 0:
            raise RuntimeError("can't start new thread")
        left[0] -= 1
        start(thread)
    threading.Thread.start = starved
    try:
        df = hist.get_historical_data("OGDC", "2025-01-01", "2025-04-30", max_workers=3, show_progress=False)
        print(allowed, df["CLOSE"].tolist())
    except Exception as e:
        print(allowed, type(e).__name__, e)
    finally:
        threading.Thread.start = start
"""


def test_threads_the_system_refuses(python):
    """Under memory pressure: the workers that started take every month; none at all is
    the documented HTTP error, never a RuntimeError or a hang."""
    r = python(STARVED, timeout=60)
    assert r.returncode == 0, r.stderr[-2000:]
    assert r.stdout.splitlines() == [
        "0 PSXHTTPError Could not fetch historical data for OGDC: no worker thread could be started "
        "(can't start new thread)",
        "1 [1.0, 2.0, 3.0, 4.0]",
        "2 [1.0, 2.0, 3.0, 4.0]",
    ]


def test_interrupt_in_a_month_reaches_caller_after_pool_joins(monkeypatch):
    finished = []

    def download(symbol, month):
        if month.month == 1:
            raise KeyboardInterrupt
        time.sleep(0.05)
        finished.append(month.month)
        return month_frame({f"2025-{month.month:02d}-03": 1.0})

    monkeypatch.setattr(hist, "_download_data", download)
    with pytest.raises(KeyboardInterrupt):
        hist.get_historical_data("OGDC", "2025-01-01", "2025-03-31", max_workers=3,
                                 show_progress=False)
    assert sorted(finished) == [2, 3]


# ---------------------------------------------------------------- get_multiple_symbols

def test_multiple_symbols_stack_by_symbol_and_report_failures(monkeypatch, page, logs):
    def fetch(url, **kw):
        if kw["data"]["symbol"] == "BAD":
            raise PSXHTTPError("HTTP 404")
        return page(MONTH_PAGES[kw["data"]["month"]])

    monkeypatch.setattr(hist, "fetch_post", fetch)
    df = hist.get_multiple_symbols(["ppl", "BAD", "OGDC"], "2025-03-03", "2025-03-04",
                                   show_progress=False)
    assert list(df.index.names) == ["Symbol", "TIME"]
    assert df.index.get_level_values("Symbol").tolist() == ["OGDC", "OGDC", "ppl", "ppl"]
    assert df.loc[("ppl", pd.Timestamp("2025-03-04")), "CLOSE"] == 305.0
    warnings = [text for level, text in logs if level == "WARNING"]
    assert warnings[-2:] == ["Error fetching data for BAD: Could not fetch historical data for BAD: "
                             "no month was answered (last error: HTTP 404)",
                             "1 symbol(s) failed: ['BAD']"]


def test_multiple_symbols_without_rows(portal_pages, logs):
    assert hist.get_multiple_symbols([]).empty
    assert logs == []
    out = hist.get_multiple_symbols(["A", "B"], "2025-01-01", "2025/01/31", show_progress=False)
    assert out.empty and portal_pages == []
    assert [t for _, t in logs][-1] == "2 symbol(s) failed: ['A', 'B']"


# ---------------------------------------------------------------- progress bar

PROGRESS_RUN = """
    import sys
    {block}
    import tickora.endpoints.historical as hist
    page = ('<table><tr><td>2025-03-03</td><td>1</td><td>2</td><td>3</td><td>4</td><td>5</td></tr>'
            '</table>')
    hist.fetch_post = lambda url, **kw: page
    print(getattr(hist.tqdm, '__module__', ''), file=sys.stdout)
    hist.get_historical_data('OGDC', '2025-01-01', '2025-03-31', show_progress={show})
    hist.get_multiple_symbols(['PPL'], '2025-03-01', '2025-03-31', show_progress={show})
"""


@pytest.mark.parametrize("tqdm_present", [True, False])
@pytest.mark.parametrize("show", [True, False])
def test_progress_bar(python, tqdm_present, show):
    block = "" if tqdm_present else "sys.modules['tqdm'] = None"
    r = python(PROGRESS_RUN.format(block=block, show=show))
    assert r.returncode == 0, r.stderr
    shown = tqdm_present and show
    assert ("OGDC months" in r.stderr) is shown
    assert ("Fetching symbols" in r.stderr) is shown
    assert ("PPL months" in r.stderr) is False
    assert ("3/3" in r.stderr) is shown
    if tqdm_present:
        assert r.stdout.strip().startswith("tqdm")
    else:
        assert r.stdout.strip() == "tickora.endpoints.historical"
        assert r.stderr == ""


def test_passthrough_tqdm_without_the_package(python):
    r = python("""
        import sys
        sys.modules['tqdm'] = None
        import tickora.endpoints.historical as hist
        it = iter([1, 2])
        assert hist.tqdm(it, total=2, desc='x') is it
        print(hist.tqdm.__doc__.splitlines()[0])
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "tqdm(x, **kwargs)"


def test_module_set_up(python):
    r = python("""
        import tickora.endpoints.historical as hist
        for name in ['pd', 'Optional', 'List', 'Dict', 'Any', 'Union', 'date', 'datetime',
                     'timedelta', 'ThreadPoolExecutor', 'as_completed', 'tqdm', 'BeautifulSoup',
                     'StringIO', 'logger', 'fetch_post', 'PSXHTTPError', 'PSXNotFoundError']:
            assert hasattr(hist, name), name
        print(hist.HEADERS)
        print(hist.get_multiple_symbols.__doc__.splitlines()[0])
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == [
        "['TIME', 'OPEN', 'HIGH', 'LOW', 'CLOSE', 'VOLUME']",
        "get_multiple_symbols(symbols: List[str], start_date: Optional[Union[date, str]] = None, "
        "end_date: Optional[Union[date, str]] = None, max_workers: int = 5, "
        "show_progress: bool = True) -> pd.DataFrame"]


# ---------------------------------------------------------------- through the real fetch layer

@pytest.fixture
def loopback(monkeypatch):
    """A threaded loopback portal that answers the history form; the portal origin is routed to it."""
    from pytest_httpserver import HTTPServer
    from werkzeug import Response

    import tickora.core.fetchers as fetchers

    server = HTTPServer(host="127.0.0.1", port=0, threaded=True)
    server.start()
    state = {"in_flight": 0, "most": 0, "bodies": [], "fail": set(), "redirect": {}}
    lock = threading.Lock()

    def answer(request):
        form = request.form
        month, year = int(form["month"]), int(form["year"])
        with lock:
            state["bodies"].append(request.get_data(as_text=True))
            state["in_flight"] += 1
            state["most"] = max(state["most"], state["in_flight"])
        try:
            time.sleep(0.15)
            if month in state["fail"]:
                return Response("not here", status=404)
            if month in state["redirect"] and "again" not in request.args:
                return Response("", status=state["redirect"][month], headers={"Location": "/historical?again=1"})
            # one row on the 10th, its close naming the month it answers
            row = (f"<tr><td>{year}-{month:02d}-10</td><td>1</td><td>2</td><td>0.5</td>"
                   f"<td>{year * 100 + month}</td><td>7</td></tr>")
            return Response(f"<table><tr><th>DATE</th></tr>{row}</table>", content_type="text/html")
        finally:
            with lock:
                state["in_flight"] -= 1

    server.expect_request("/historical", method="POST").respond_with_handler(answer)
    # the form's page without a form: another month's table
    server.expect_request("/historical", method="GET").respond_with_data(
        "<table><tr><td>2024-12-10</td><td>1</td><td>2</td><td>0.5</td><td>999</td><td>7</td></tr></table>",
        content_type="text/html")
    monkeypatch.setitem(fetchers.ORIGIN_MAP, "https://dps.psx.com.pk", server.url_for("/").rstrip("/"))
    yield state
    server.clear()
    server.stop()


def test_concurrent_posts_get_their_own_month(loopback):
    from tickora.core.fetchers import fetch_post

    months = [(y, m) for y in (2024, 2025) for m in range(1, 13)]

    def post(ym):
        y, m = ym
        return fetch_post("https://dps.psx.com.pk/historical", data={"month": m, "year": y, "symbol": "OGDC"},
                          kind="text", timeout=30.0, ttl=None)

    with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
        texts = list(pool.map(post, months))
    for (y, m), text in zip(months, texts):
        assert f"<td>{y * 100 + m}</td>" in text
    assert loopback["most"] > 1


def test_history_through_the_fetch_layer(loopback, logs):
    loopback["fail"].add(2)
    df = hist.get_historical_data("OGDC", "2024-11-01", "2025-04-30", show_progress=False)
    assert [(t.strftime("%Y-%m-%d"), c) for t, c in df["CLOSE"].items()] == [
        ("2024-11-10", 202411), ("2024-12-10", 202412), ("2025-01-10", 202501),
        ("2025-03-10", 202503), ("2025-04-10", 202504)]
    assert "month=3&year=2025&symbol=OGDC" in loopback["bodies"]
    assert len(loopback["bodies"]) == 6
    assert 1 < loopback["most"] <= 5
    warnings = [t for level, t in logs if level == "WARNING"]
    assert len(warnings) == 1 and warnings[0].startswith("HTTP error fetching OGDC for 2/2025: ")


REDIRECTED = ("HTTP error fetching OGDC for {m}/2025: HTTP {status} (https://dps.psx.com.pk/historical): "
              "the form post was redirected; it is not sent again as a GET")


@pytest.mark.parametrize("status", [301, 302, 303, 307, 308])
def test_a_month_whose_form_post_is_redirected(loopback, logs, status):
    loopback["redirect"][2] = status
    df = hist.get_historical_data("OGDC", "2024-12-01", "2025-03-31", show_progress=False)
    warnings = [t for level, t in logs if level == "WARNING"]
    if status in (307, 308):                                # the form is sent again: the month is read
        assert df["CLOSE"].tolist() == [202412, 202501, 202502, 202503] and warnings == []
    else:                                                   # a failed month, never another month's rows
        assert df["CLOSE"].tolist() == [202412, 202501, 202503]
        assert warnings == [REDIRECTED.format(m=2, status=status)]


@pytest.mark.parametrize("status", [301, 302, 303])
def test_every_month_redirected_is_no_month_answered(loopback, logs, status):
    loopback["redirect"].update({1: status, 2: status})
    with pytest.raises(PSXHTTPError, match="^Could not fetch historical data for OGDC: no month was answered "):
        hist.get_historical_data("OGDC", "2025-01-01", "2025-02-28", show_progress=False)
    assert sorted(t for level, t in logs if level == "WARNING") == [
        REDIRECTED.format(m=m, status=status) for m in (1, 2)]
