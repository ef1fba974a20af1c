"""Company quote (REG statistics, bid/ask, further metrics) and batch quotes."""

import threading

import pandas as pd
import pytest
from bs4 import BeautifulSoup
from fuzz_readers import parsed
from werkzeug.wrappers import Response

import tickora
import tickora.core.fetch as fetch
import tickora.endpoints.company as co
import tickora.endpoints.snapshot as sn

BASE = "https://dps.psx.com.pk"
NONE4 = {"BID_PRICE": None, "ASK_PRICE": None, "BID_VOLUME": None, "ASK_VOLUME": None}


def soup_of(html):
    return BeautifulSoup(html, "html.parser")


def stats_item(label, value):
    return (f'<div class="stats_item"><div class="stats_label">{label}</div>'
            f'<div class="stats_value">{value}</div></div>')


@pytest.fixture
def company_page(portal, page):
    """The OGDC company page on the loopback portal."""
    portal.expect_request("/company/OGDC").respond_with_data(page("company_ogdc.html"),
                                                             content_type="text/html")
    return portal


@pytest.fixture
def html(monkeypatch):
    """Makes the module's get_html answer a document of the given text; returns the URLs asked."""
    urls = []

    def serve(text):
        def fake(url):
            urls.append(url)
            return text if not isinstance(text, str) else soup_of(text)
        monkeypatch.setattr(co, "get_html", fake)
        return urls
    return serve


# ---------------------------------------------------------------- main paths

def test_quote_of_the_company_page(company_page, logs):
    df = co.get_quote("ogdc")
    assert isinstance(df, pd.DataFrame) and df.index.name == "SYMBOL" and list(df.index) == ["OGDC"]
    # REG statistics in page order, then bid/ask, then the further metrics; "Free Float" ("-")
    # and the items of the other tabs are not part of the quote.
    assert list(df.columns) == [
        "OPEN", "HIGH", "LOW", "VOLUME", "LDCP", "CHANGE", "CHANGE %", "CIRCUIT BREAKER", "DAY RANGE",
        "52-WEEK RANGE", "BID PRICE", "ASK PRICE", "P/E RATIO (TTM)", "VAR", "HAIRCUT", "1-YEAR CHANGE",
        "MARKET", "BID_PRICE", "ASK_PRICE", "BID_VOLUME", "ASK_VOLUME", "YTD", "52W RANGE", "STATUS",
        "MARKET CAP (000'S)"]
    row = df.loc["OGDC"]
    assert (row["OPEN"], row["VOLUME"], row["CHANGE"], row["CHANGE %"]) == (105.0, 5823010, 1.25, 1.18)
    assert row["DAY RANGE"] == (104.01, 106.99) and row["52-WEEK RANGE"] == (82.0, 114.0)
    assert row["1-YEAR CHANGE"] == -4.35 and row["MARKET"] == "Open"
    # bid from the REG statistics, ask price from the table row (later than the statistic),
    # bid volume from a header cell
    assert (row["BID_PRICE"], row["ASK_PRICE"], row["BID_VOLUME"], row["ASK_VOLUME"]) == (
        106.5, 107.0, 5233000.0, 1000.0)
    # further metrics: the section's P/E overrides the statistic; a range there is no number
    assert row["P/E RATIO (TTM)"] == 6.3 and row["YTD"] == 6.0 and row["52W RANGE"] is None
    assert row["STATUS"] == "Open" and row["MARKET CAP (000'S)"] == 459162240.0
    assert logs == [("INFO", "Fetching quote data for OGDC"), ("INFO", "Successfully fetched quote data for OGDC")]
    assert [r.path for r, _ in company_page.log] == ["/company/OGDC"]


def test_quote_as_json_records_keyed_by_symbol(company_page):
    records = co.get_quote("OGDC", "json")
    assert len(records) == 1
    rec = records[0]
    assert list(rec)[:3] == ["SYMBOL", "OPEN", "HIGH"] and rec["SYMBOL"] == "OGDC"
    assert rec["DAY RANGE"] == [104.01, 106.99] and rec["52W RANGE"] is None
    assert rec["BID_VOLUME"] == 5233000.0
    # only "json" exactly asks for records
    assert isinstance(co.get_quote("OGDC", "JSON"), pd.DataFrame)
    assert isinstance(co.get_quote("OGDC", None), pd.DataFrame)


def test_entry_module_reexports_the_company_functions():
    import tickora.endpoints.snapshot as sn
    assert tickora.get_quote is co.get_quote and tickora.get_quote_batch is co.get_quote_batch
    assert tickora.get_snapshot is sn.get_snapshot
    assert co.get_quote.__doc__.startswith(
        "get_quote(symbol: str, format: str = 'dataframe') -> Optional[Union[pd.DataFrame, Dict[str, Any]]]")
    assert co.get_quote_batch.__doc__.startswith("get_quote_batch(symbols: list, format: str = 'dataframe')")


def test_url_is_built_from_the_normalised_symbol_as_one_segment(html, monkeypatch):
    urls = html("<html></html>")
    co.get_quote(" ogdc ")
    monkeypatch.setattr(co, "validate_symbol", lambda s: "../market-watch?x=1#f")
    co.get_quote("whatever")
    assert urls == [BASE + "/company/OGDC", BASE + "/company/..%2Fmarket-watch%3Fx%3D1%23f"]


# ---------------------------------------------------------------- the quote record

def test_later_sources_override_earlier_ones(monkeypatch):
    monkeypatch.setattr(co, "extract_stats_items", lambda soup: {"Open": 1.0, "BID_PRICE": 9.0, "Status": "a"})
    monkeypatch.setattr(co, "_extract_bid_ask_data", lambda soup: {"ASK_PRICE": 2.0, "BID_PRICE": 3.0})
    monkeypatch.setattr(co, "_extract_additional_quote_data", lambda soup: {"Status": "b", "Open": 4.0, "YTD": 5.0})
    record = co._extract_comprehensive_quote_data(object(), "OGDC")
    assert list(record.items()) == [("SYMBOL", "OGDC"), ("Open", 4.0), ("BID_PRICE", 3.0), ("Status", "b"),
                                    ("ASK_PRICE", 2.0), ("YTD", 5.0)]


@pytest.mark.parametrize("stats, bid_ask, additional, found", [
    ({}, NONE4, None, False),                              # an error or "not found" page
    ({}, None, None, False),                               # the bid/ask reader failed as well
    ({}, {"BID_PRICE": None}, {"52W RANGE": None}, False), # labels found, nothing readable
    ({}, {"BID_PRICE": None, "ASK_PRICE": 0.0}, None, True),
    ({"Market": "Open"}, NONE4, None, True),
    ({}, NONE4, {"YTD": 6.0}, True),
])
def test_a_quote_counts_only_with_a_value_read(monkeypatch, stats, bid_ask, additional, found):
    monkeypatch.setattr(co, "extract_stats_items", lambda soup: stats)
    monkeypatch.setattr(co, "_extract_bid_ask_data", lambda soup: bid_ask)
    monkeypatch.setattr(co, "_extract_additional_quote_data", lambda soup: additional)
    record = co._extract_comprehensive_quote_data(object(), "OGDC")
    assert (record is not None) == found


@pytest.fixture(params=["document reader", "documented", "documented on a browser's tree"])
def served(request, monkeypatch):
    """Serves page texts through the fetch layer; the documented path rebinds get_html (and,
    on a browser's tree, parses with html5lib)."""
    def serve(text):
        monkeypatch.setattr(fetch, "fetch_html", lambda url, timeout, ttl: text)
        if request.param != "document reader":
            monkeypatch.setattr(co, "get_html", lambda url: fetch.get_html(url))
        if request.param == "documented on a browser's tree":
            monkeypatch.setattr(fetch, "BeautifulSoup", lambda html, _: parsed(html, "html5lib"))
    return serve


REG_OPEN = ('<div class="tabs__panel" data-name="REG"><div class="stats">' + stats_item("Open", "105")
            + stats_item("Volume", "1,000") + "{extra}</div></div>")
MARKET_OPEN = ('<div class="market-data"><div class="metric"><span class="label">OPEN</span>'
               '<span class="value">106.5</span></div></div>')


def test_labels_that_tidy_alike_are_one_field_the_later_source_winning(served, logs):
    served(REG_OPEN.format(extra="") + MARKET_OPEN)
    df = co.get_quote("OGDC")
    assert list(df.columns) == ["OPEN", "VOLUME", "BID_PRICE", "ASK_PRICE", "BID_VOLUME", "ASK_VOLUME"]
    assert df.loc["OGDC", "OPEN"] == 106.5 and df.loc["OGDC", "VOLUME"] == 1000
    assert logs[-1] == ("INFO", "Successfully fetched quote data for OGDC")


@pytest.mark.parametrize("label", ["Symbol", "SYMBOL", "symbol", " sYmbol "])
def test_symbol_is_always_the_requested_one(served, label):
    served(REG_OPEN.format(extra=stats_item(label, "PPL")))
    assert co.get_quote("ogdc", "json")[0]["SYMBOL"] == "OGDC"
    df = co.get_quote("OGDC")
    assert list(df.index) == ["OGDC"] and "SYMBOL" not in df.columns
    batch = co.get_quote_batch(["ogdc"], "json")
    assert batch["ogdc"][0]["SYMBOL"] == "OGDC"


def test_record_fields_by_tidy_name(monkeypatch):
    monkeypatch.setattr(co, "extract_stats_items", lambda soup: {"Open": 1.0, "Symbol": "PPL", "Bid_Price": 9.0})
    monkeypatch.setattr(co, "_extract_bid_ask_data", lambda soup: {"BID_PRICE": 3.0})
    monkeypatch.setattr(co, "_extract_additional_quote_data", lambda soup: {"OPEN": 4.0, "SYMBOL": "X", "open": 5.0})
    record = co._extract_comprehensive_quote_data(object(), "OGDC")
    assert list(record.items()) == [("SYMBOL", "OGDC"), ("Open", 5.0), ("Bid_Price", 3.0)]
    # only a symbol read off the page is no quote
    monkeypatch.setattr(co, "extract_stats_items", lambda soup: {"Symbol": "PPL"})
    monkeypatch.setattr(co, "_extract_bid_ask_data", lambda soup: NONE4)
    monkeypatch.setattr(co, "_extract_additional_quote_data", lambda soup: None)
    assert co._extract_comprehensive_quote_data(object(), "OGDC") is None


def test_a_replaced_record_builder_still_gives_one_field_per_name(monkeypatch, html):
    html("<html></html>")
    monkeypatch.setattr(co, "_extract_comprehensive_quote_data",
                        lambda soup, symbol: {"SYMBOL": "PPL", "Open": 1.0, "OPEN": 2.0, "symbol": "X"})
    df = co.get_quote("OGDC")
    assert list(df.index) == ["OGDC"] and list(df.columns) == ["OPEN"] and df.loc["OGDC", "OPEN"] == 2.0


# ---------------------------------------------------------------- bid/ask reader

@pytest.mark.parametrize("label, value, expected", [
    ("Bid Price", "106.5", {"BID_PRICE": 106.5}),
    ("Bid Volume", "5,233,000", {"BID_VOLUME": 5233000.0}),
    ("ASK VOLUME", "1,000", {"ASK_VOLUME": 1000.0}),
    ("Ask Price", "106.90", {"ASK_PRICE": 106.9}),
    ("Bid/Ask Price", "7", {"BID_PRICE": 7.0}),             # the first test that holds decides
    ("Basket Price", "7", {"ASK_PRICE": 7.0}),              # plain substring tests
    ("Bid Price", "N/A", {"BID_PRICE": None}),              # a label found counts; the rest stay absent
    ("Offer Price", "7", NONE4),
    ("Bid", "7", NONE4),
    ("Bid Price", "-", NONE4),                              # a dash is no value
    ("  ", "7", NONE4),
])
@pytest.mark.parametrize("where", ["stats", "table"])
def test_bid_ask_label_classification(label, value, expected, where):
    if where == "stats":
        doc = f"<div>{stats_item(label, value)}</div>"
    else:
        doc = f"<table><tr><th>{label}</th><td>{value}</td><td>ignored</td></tr></table>"
    result = co._extract_bid_ask_data(soup_of(doc))
    assert result == expected and list(result) == list(expected)


def test_bid_ask_table_rows_come_after_statistics_and_the_last_pair_wins():
    doc = ("<table><tr><td>Ask Price</td><td>3</td></tr><tr><td>Bid Price</td></tr></table>"
           + stats_item("Ask Price", "1") + stats_item("Bid Price", "5")
           + "<table><tr><td>Ask Price</td><td>4</td></tr></table>")
    assert co._extract_bid_ask_data(soup_of(doc)) == {"ASK_PRICE": 4.0, "BID_PRICE": 5.0}


# ---------------------------------------------------------------- further metrics reader

def metric(label, value):
    return f'<div class="metric"><span class="label">{label}</span><span class="value">{value}</span></div>'


@pytest.mark.parametrize("label, value, expected", [
    ("YTD", "6%", 6.0),
    ("52W RANGE", "82 - 114", None),       # a digit but no plain number
    ("Status", "Open", "Open"),
    ("Yield", "N/A%", None),
    ("Volume", "1,250", 1250.0),
    ("Price", "\u0661\u0662\u0663", 123.0),  # digits of another script
])
def test_additional_metric_values(label, value, expected):
    doc = f'<div class="trading-info">{metric(label, value)}</div>'
    assert co._extract_additional_quote_data(soup_of(doc)) == {label: expected}


def test_additional_metrics_from_every_section_kind_later_labels_winning():
    doc = ('<div class="quote-section"><div class="data-item"><span class="metric-label">A</span>'
           '<span class="metric-value">1</span></div></div>'
           '<div class="market-data"><div class="stat"><b class="stat-label">B</b><b class="stat-value">x</b></div>'
           + metric("A", "2") + metric("C", "-") + '<div class="metric"><span class="label">D</span></div></div>')
    assert co._extract_additional_quote_data(soup_of(doc)) == {"A": 2.0, "B": "x"}
    assert co._extract_additional_quote_data(soup_of(metric("A", "1"))) is None   # outside any section


# ---------------------------------------------------------------- failure paths

@pytest.mark.parametrize("symbol", [None, "", "OG DC", "OGDC/../x", 42, "-OGDC"])
def test_invalid_symbol_fetches_nothing(html, logs, symbol):
    urls = html("<html></html>")
    assert co.get_quote(symbol) is None
    assert urls == [] and logs == [("ERROR", f"Invalid symbol: {symbol}")]


@pytest.fixture
def release():
    ev = threading.Event()
    yield ev
    ev.set()


@pytest.mark.parametrize("fault", ["404", "slow"])
def test_fetch_failure_through_the_fetch_layer(portal, logs, monkeypatch, release, fault):
    if fault == "slow":                       # the fetch layer's own time-out ends the call
        monkeypatch.setattr(fetch, "GET_HTML_TIMEOUT", 0.3)
        portal.expect_request("/company/OGDC").respond_with_handler(lambda r: release.wait(5) or Response("late"))
    else:
        portal.expect_request("/company/OGDC").respond_with_data("gone", status=404)
    assert co.get_quote("ogdc") is None
    assert logs[-1] == ("ERROR", "Failed to fetch HTML for OGDC")


UNREADABLE = "the page is too large or too deeply nested to read"
NOT_FETCHED = ("ERROR", "Failed to fetch HTML for OGDC")


def raising(error):
    def fail(*args, **kwargs):
        raise error
    return fail


@pytest.mark.parametrize("call, what", [(co.get_quote, "quote"), (sn.get_snapshot, "snapshot")],
                         ids=["quote", "snapshot"])
@pytest.mark.parametrize("fetch_html, soup, messages", [
    (lambda url, timeout, ttl: "<div>" * 300, None, [("ERROR", "Error fetching {what} for ogdc: " + UNREADABLE)]),
    (lambda url, timeout, ttl: "<p " + " ".join(f"a{i}=1" for i in range(300)) + ">", None,
     [("ERROR", "Error fetching {what} for ogdc: " + UNREADABLE)]),
    (lambda url, timeout, ttl: None, None, [NOT_FETCHED]),
    (raising(RuntimeError("boom")), None, [("WARNING", f"Could not fetch {BASE}/company/OGDC: boom"), NOT_FETCHED]),
    # a page left to BeautifulSoup (no node at all), which fails on it: no page
    (lambda url, timeout, ttl: "", raising(RuntimeError("bad markup")),
     [("WARNING", f"Could not fetch {BASE}/company/OGDC: bad markup"), NOT_FETCHED]),
], ids=["past the depth bound", "past the attribute bound", "no page", "fetch raising", "BeautifulSoup raising"])
def test_a_fetched_page_past_the_readers_bounds_is_no_fetch_failure(monkeypatch, logs, call, what, fetch_html, soup,
                                                                   messages):
    monkeypatch.setattr(fetch, "fetch_html", fetch_html)
    if soup:
        monkeypatch.setattr(fetch, "BeautifulSoup", soup)
    assert call("ogdc") is None
    assert logs[1:] == [(level, text.format(what=what)) for level, text in messages]


def test_page_without_any_figures_is_no_quote(portal, logs):
    portal.expect_request("/company/NOPE").respond_with_data(
        "<html><body><h1>Page not found</h1><table><tr><td>Symbol</td><td>NOPE</td></tr></table></body></html>",
        content_type="text/html")
    assert co.get_quote("nope") is None
    assert logs[-1] == ("WARNING", "No quote data found for NOPE")


class Unsearchable:
    """A document whose every search fails."""

    def select(self, *a):
        raise RuntimeError("cannot search")

    select_one = select


def test_failing_readers_are_logged_and_give_no_quote(html, logs):
    html(Unsearchable())
    assert co.get_quote("OGDC") is None
    assert [m for m in logs if m[0] != "INFO"] == [
        ("ERROR", "Error extracting stats items: cannot search"),
        ("ERROR", "Error extracting bid/ask data: cannot search"),
        ("ERROR", "Error extracting additional quote data: cannot search"),
        ("WARNING", "No quote data found for OGDC"),
    ]


def test_exception_inside_the_record_builder(html, logs, monkeypatch):
    html("<html></html>")
    monkeypatch.setattr(co, "extract_stats_items", lambda soup: 1 / 0)
    assert co.get_quote("OGDC") is None
    assert logs[-2:] == [("ERROR", "Error extracting comprehensive quote data: division by zero"),
                         ("WARNING", "No quote data found for OGDC")]


@pytest.mark.parametrize("error, message", [
    (ValueError("bad page"), "Invalid symbol ogdc: bad page"),
    (RuntimeError("boom"), "Error fetching quote for ogdc: boom"),
])
def test_errors_after_validation_name_the_symbol_as_given(monkeypatch, logs, error, message):
    def fake(url):
        raise error
    monkeypatch.setattr(co, "get_html", fake)
    assert co.get_quote("ogdc") is None
    assert logs[-1] == ("ERROR", message)


# ---------------------------------------------------------------- batch

@pytest.fixture
def quotes(monkeypatch):
    """Replaces get_quote with a fake answering (item, format); 'BAD' raises. Returns the calls."""
    calls = []

    def fake(symbol, format):
        calls.append((symbol, format))
        if symbol == "BAD":
            raise RuntimeError("boom")
        return (symbol, format, len(calls))
    monkeypatch.setattr(co, "get_quote", fake)
    return calls


@pytest.mark.parametrize("symbols, expected, called", [
    ([], {}, []),
    (["OGDC", "ogdc", "OGDC"], {"OGDC": ("OGDC", "json", 3), "ogdc": ("ogdc", "json", 2)},
     ["OGDC", "ogdc", "OGDC"]),
    ("OGDC", {"OGDC": ("OGDC", "json", 1)}, ["OGDC"]),                        # a string is one symbol
    ((s for s in ["PSO", "HBL"]), {"PSO": ("PSO", "json", 1), "HBL": ("HBL", "json", 2)}, ["PSO", "HBL"]),
    ([["OGDC"], "PSO"], {"['OGDC']": None, "PSO": ("PSO", "json", 1)}, ["PSO"]),
    (["HBL", "BAD", "PSO"], {"HBL": ("HBL", "json", 1), "BAD": None, "PSO": ("PSO", "json", 3)},
     ["HBL", "BAD", "PSO"]),
])
def test_batch(quotes, logs, symbols, expected, called):
    results = co.get_quote_batch(symbols, "json")
    assert results == expected and list(results) == list(expected)
    assert quotes == [(s, "json") for s in called]
    errors = [m for _, m in logs]
    if "['OGDC']" in expected:
        assert errors == ["Error fetching quote for ['OGDC']: unhashable type: 'list'"]
    elif "BAD" in expected:
        assert errors == ["Error fetching quote for BAD: boom"]
    else:
        assert errors == []


def test_batch_through_the_portal(company_page, logs):
    results = co.get_quote_batch(["OGDC", "bad sym"], "json")
    assert list(results) == ["OGDC", "bad sym"]
    assert results["OGDC"][0]["SYMBOL"] == "OGDC" and results["bad sym"] is None
    assert ("ERROR", "Invalid symbol: bad sym") in logs
    frames = co.get_quote_batch(["ogdc"])
    assert isinstance(frames["ogdc"], pd.DataFrame) and list(frames["ogdc"].index) == ["OGDC"]


# ---------------------------------------------------------------- module set-up

def test_fallback_logger_and_single_initialisation(python):
    r = python("""
        import ctypes, types, loguru
        def broken(self, *a, **k):
            raise RuntimeError("no sinks today")
        type(loguru.logger).remove = broken
        import tickora.endpoints.company as co, tickora.endpoints.snapshot as sn
        for m in (co, sn):
            assert isinstance(m.logger, m._N) and m.logger.error("x", k=1) is None
            api = ctypes.pythonapi
            api.PyModule_GetDef.restype = ctypes.c_void_p
            api.PyModule_GetDef.argtypes = [ctypes.py_object]
            api.PyModule_ExecDef.argtypes = [ctypes.py_object, ctypes.c_void_p]
            try:
                api.PyModule_ExecDef(types.ModuleType(m.__name__), api.PyModule_GetDef(m))
                raise SystemExit("initialised twice")
            except RuntimeError as e:
                assert "Re-initialisation is not supported" in str(e)
        co.get_html = sn.get_html = lambda url: None
        assert co.get_quote("OGDC") is None and sn.get_snapshot("OGDC") is None
    """)
    assert r.returncode == 0, r.stderr
