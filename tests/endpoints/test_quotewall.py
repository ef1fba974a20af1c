"""tickora.endpoints.quotewall: the quote table and one symbol's quote."""

import math

import pandas as pd
import pytest

import tickora.endpoints.quotewall as qw
from tickora.core.errors import PSXHTTPError, PSXTimeoutError
from tickora.endpoints.constants import QUOTEWALL_URL

COLUMNS = ["Sector", "Listed In", "LDCP", "Open", "High", "Low", "Current", "Change", "Change %", "Volume"]
HEADER = "".join(f"<th>{h}</th>" for h in ["SYMBOL", "SECTOR", "LISTED IN", "LDCP", "OPEN", "HIGH", "LOW",
                                            "CURRENT", "CHANGE", "CHANGE (%)", "VOLUME"])


def small_page(*symbols):
    rows = "".join(f'<tr><td><a href="/company/{s}">{s}</a></td><td>CEMENT</td><td>KSE100</td>'
                   + "<td>10.00</td>" * 7 + "<td>1,000</td></tr>" for s in symbols)
    return f"<table><thead><tr>{HEADER}</tr></thead><tbody>{rows}</tbody></table>"


@pytest.fixture
def serve(monkeypatch):
    """Swaps the module's fetch_html for one answering `text` (or raising it); records the calls."""
    calls = []

    def install(text):
        def fake(*args, **kwargs):
            calls.append((args, kwargs))
            if isinstance(text, BaseException):
                raise text
            return text
        monkeypatch.setattr(qw, "fetch_html", fake)
        return calls
    return install


@pytest.fixture
def market_page(page):
    return page("market_watch.html")


def test_module_globals_in_order():
    names = [n for n in vars(qw) if not n.startswith("__")]
    assert names == ["pd", "Optional", "Dict", "Any", "Union", "fetch_html", "parse_quotewall_html",
                     "QUOTEWALL_URL", "to_json", "get_sector_code_to_name_map", "get_quotewall",
                     "_parse_quotewall_data", "get_symbol_quote"]
    assert qw.get_quotewall.__doc__.startswith("get_quotewall(format: str = 'dataframe')")
    assert qw.get_symbol_quote.__doc__.startswith("get_symbol_quote(symbol: str, format: str = 'dataframe')")
    assert qw._parse_quotewall_data.__doc__.startswith("_parse_quotewall_data(data: Dict[str, Any])")


def test_get_quotewall_fetches_the_market_watch_page(serve, market_page):
    calls = serve(market_page)
    df = qw.get_quotewall()
    assert calls == [((QUOTEWALL_URL,), {"timeout": 30.0, "ttl": 30})]
    assert QUOTEWALL_URL.endswith("/market-watch")
    assert isinstance(df, pd.DataFrame) and len(df) == 650
    assert df.index.name == "Symbol" and list(df.columns) == COLUMNS
    assert df.loc["OGDC", "Current"] == 235.12


@pytest.mark.parametrize("fmt, is_frame", [
    ("dataframe", True), ("JSON", True), ("dict", True), (None, True), (1, True), ("json", False),
])
def test_only_exact_json_gives_records(serve, fmt, is_frame):
    serve(small_page("AAA", "BBB"))
    out = qw.get_quotewall(fmt)
    assert isinstance(out, pd.DataFrame) is is_frame
    if not is_frame:
        assert isinstance(out, list) and len(out) == 2
        # The row key leads each record, then the columns.
        assert list(out[0]) == ["Symbol"] + COLUMNS
        assert out[0]["Symbol"] == "AAA" and out[0]["Volume"] == 1000.0


def test_json_records_have_null_for_missing_numbers(serve, market_page):
    serve(market_page)
    records = qw.get_quotewall(format="json")
    dead = [r for r in records if r["Symbol"] == "DEAD"]
    assert dead and dead[0]["Current"] is None and dead[0]["LDCP"] == 12.5


@pytest.mark.parametrize("answer", [
    PSXHTTPError("HTTP 503 for https://dps.psx.com.pk/market-watch"),
    PSXTimeoutError("timed out"),
    ValueError("anything else"),
    "<html><body>maintenance</body></html>",          # no quote table
    small_page(),                                      # a table without rows
    None,                                              # the parser raises on a non-text answer
])
def test_get_quotewall_failures_give_none(serve, answer):
    serve(answer)
    assert qw.get_quotewall() is None
    assert qw.get_quotewall("json") is None


def test_parser_swapped_none_or_empty(monkeypatch, serve):
    serve("page")
    for result in (None, pd.DataFrame()):
        monkeypatch.setattr(qw, "parse_quotewall_html", lambda text, r=result: r)
        assert qw.get_quotewall() is None


def test_keyboard_interrupt_is_not_swallowed(serve):
    serve(KeyboardInterrupt())
    with pytest.raises(KeyboardInterrupt):
        qw.get_quotewall()


@pytest.mark.parametrize("symbol, found", [
    ("OGDC", "OGDC"), ("ogdc", "OGDC"), ("Hubc", "HUBC"),
    (" OGDC", None),      # not stripped
    ("NOPE", None),
    (None, None),         # looked up as "NONE"
    (123, None),
])
def test_get_symbol_quote(serve, market_page, symbol, found):
    serve(market_page)
    out = qw.get_symbol_quote(symbol)
    if found is None:
        assert out is None
    else:
        assert list(out.index) == [found] and list(out.columns) == COLUMNS


def test_get_symbol_quote_json_and_duplicates(serve):
    serve(small_page("AAA", "BBB", "AAA"))
    assert len(qw.get_symbol_quote("aaa")) == 2
    records = qw.get_symbol_quote("BBB", "json")
    assert isinstance(records, list) and len(records) == 1 and records[0]["Symbol"] == "BBB"
    assert isinstance(qw.get_symbol_quote("BBB", "JSON"), pd.DataFrame)


def test_get_symbol_quote_goes_through_get_quotewall(monkeypatch):
    seen = []
    table = pd.DataFrame({"Current": [1.0]}, index=pd.Index(["NONE"], name="Symbol"))
    monkeypatch.setattr(qw, "get_quotewall", lambda *a, **k: seen.append((a, k)) or table)
    assert list(qw.get_symbol_quote(None).index) == ["NONE"]
    assert seen == [(("dataframe",), {})]
    for broken in (None, pd.DataFrame(), RuntimeError("boom")):
        def fake(*a, b=broken):
            if isinstance(b, Exception):
                raise b
            return b
        monkeypatch.setattr(qw, "get_quotewall", fake)
        assert qw.get_symbol_quote("OGDC") is None


def test_parse_quotewall_data_empty_rows():
    df = qw._parse_quotewall_data({"data": []})
    assert isinstance(df, pd.DataFrame) and df.empty
    assert df.index.name == "SYMBOL"
    assert list(df.columns) == ["CURRENT", "OPEN", "HIGH", "LOW", "VOLUME"]


def test_parse_quotewall_data_fills_missing_columns():
    df = qw._parse_quotewall_data({"data": [{"SYMBOL": "OGDC", "CURRENT": 1.0, "NAME": "Oil"}]})
    assert list(df.index) == ["OGDC"]
    assert list(df.columns) == ["CURRENT", "NAME", "OPEN", "HIGH", "LOW", "VOLUME"]
    assert df.loc["OGDC", "CURRENT"] == 1.0 and df.loc["OGDC", "NAME"] == "Oil"
    assert all(df.loc["OGDC", c] is None for c in ["OPEN", "HIGH", "LOW", "VOLUME"])


def test_parse_quotewall_data_column_mapping():
    df = qw._parse_quotewall_data({"data": {"SYMBOL": ["A", "B"], "VOLUME": [1, 2]}})
    assert list(df.index) == ["A", "B"] and list(df.columns) == ["VOLUME", "CURRENT", "OPEN", "HIGH", "LOW"]


@pytest.mark.parametrize("data", [{"rows": []}, None, 5, {"data": 5}, {"data": "text"}])
def test_parse_quotewall_data_unreadable_gives_none(data):
    assert qw._parse_quotewall_data(data) is None


def test_end_to_end_through_the_fetch_layer(portal, market_page):
    portal.expect_request("/market-watch").respond_with_data(market_page, content_type="text/html")
    df = qw.get_quotewall()
    assert len(df) == 650 and df.loc["HUBC", "Volume"] == 4567890.0
    # The second call within the lifetime is served from the page cache.
    assert len(qw.get_symbol_quote("pso")) == 1
    assert len(portal.log) == 1


def test_end_to_end_portal_error_gives_none(portal):
    portal.expect_request("/market-watch").respond_with_data("down", status=404)
    assert qw.get_quotewall() is None


def test_module_has_no_logger_and_leaves_sinks_alone(python):
    r = python("""
        from loguru import logger
        import sys
        sink = logger.add(sys.stdout, format="{message}")
        import tickora.endpoints.quotewall as qw
        assert not hasattr(qw, "logger")
        logger.info("still here")
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "still here"


def test_top_level_export(python):
    r = python("""
        import sys, tickora
        assert tickora.get_quotewall is __import__("tickora.endpoints.quotewall", fromlist=["x"]).get_quotewall
        assert "matplotlib" not in sys.modules and "seaborn" not in sys.modules
    """)
    assert r.returncode == 0, r.stderr


def test_demo_falls_back_to_the_fixture_portal(monkeypatch, capsys):
    import importlib.util
    from pathlib import Path

    import tickora.core.fetchers as fetchers
    path = Path(__file__).parents[2] / "examples" / "demo.py"
    spec = importlib.util.spec_from_file_location("tickora_demo", path)
    demo = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(demo)
    monkeypatch.setattr(demo, "live_portal_reachable", lambda: False)  # never touch the internet
    fetchers.cache_clear()
    try:
        assert demo.main("hubc") == 0
    finally:
        fetchers.cache_clear()
    out = capsys.readouterr().out
    assert "bundled fixture portal" in out and "Quote table: 650 symbols" in out
    assert "Quote of HUBC:" in out and '"Symbol": "HUBC"' in out
    assert fetchers.ORIGIN_MAP == {}
