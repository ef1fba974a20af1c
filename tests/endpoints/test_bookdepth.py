"""Order book and symbol list from the order-book page."""

import pandas as pd
import pytest

from tickora.core.errors import PSXHTTPError
from tickora.endpoints import bookdepth

BOOKDEPTH_URL = "https://dps.psx.com.pk/order-book"
BOOK_COLUMNS = ["BID_PRICE", "BID_VOLUME", "ASK_PRICE", "ASK_VOLUME", "SPREAD"]


@pytest.fixture
def serve(monkeypatch, page):
    """serve(text) makes fetch_html return text; the fixture page by default."""
    calls = []

    def install(text=None):
        body = page("order_book.html") if text is None else text

        def fake(url, **kw):
            calls.append((url, kw))
            return body

        monkeypatch.setattr(bookdepth, "fetch_html", fake)
        return calls

    install()
    return install


def at(logs, level):
    return [m for lvl, m in logs if lvl == level]


# ----------------------------------------------------------------- get_orderbook

@pytest.mark.parametrize("symbol", [None, ""])
def test_whole_board(serve, logs, symbol):
    df = bookdepth.get_orderbook(symbol)
    assert df.index.name == "SYMBOL" and list(df.columns) == BOOK_COLUMNS
    assert df.index.tolist() == ["OGDC", "PPL", "KEL", "NESTLE", "DGKC", "HBL", "KEL"]
    assert serve()[-1] == (BOOKDEPTH_URL, {"timeout": 30.0, "ttl": 30})
    assert at(logs, "INFO") == ["Fetching trading board data", "Successfully fetched trading board data: 7 entries"]


def test_symbol_filter(serve, logs):
    df = bookdepth.get_orderbook("kel")
    assert df.index.tolist() == ["KEL", "KEL"]
    assert df["BID_PRICE"].tolist() == [5.61, 5.60]
    assert at(logs, "INFO")[-1] == "Successfully fetched trading board data: 2 entries"
    pd.testing.assert_frame_equal(bookdepth.get_symbol_orderbook("KEL"), df)
    assert len(bookdepth.get_symbol_orderbook("")) == 7


def test_json_form(serve):
    assert bookdepth.get_orderbook("ogdc", "json") == [
        {"SYMBOL": "OGDC", "BID_PRICE": 225.85, "BID_VOLUME": 12500, "ASK_PRICE": 225.9, "ASK_VOLUME": 8000,
         "SPREAD": 0.05}]
    dgkc = bookdepth.get_symbol_orderbook("DGKC", "json")[0]
    assert dgkc["BID_PRICE"] is None and dgkc["BID_VOLUME"] is None and dgkc["SPREAD"] is None
    assert isinstance(bookdepth.get_orderbook("OGDC", "JSON"), pd.DataFrame)


@pytest.mark.parametrize("symbol", ["ZZZ", " kel "])
def test_symbol_not_on_the_board(serve, logs, symbol):
    assert bookdepth.get_orderbook(symbol) is None
    assert at(logs, "WARNING") == [f"No order book data found for symbol {symbol}"]


def test_orderbook_failures(monkeypatch, serve, logs):
    assert bookdepth.get_orderbook(123) is None
    assert at(logs, "ERROR") == ["Error fetching trading board data: 'int' object has no attribute 'upper'"]

    serve("<html><body><p>Market closed</p></body></html>")
    assert bookdepth.get_orderbook() is None
    assert at(logs, "WARNING") == ["No trading board data parsed"]

    def boom(url, **kw):
        raise PSXHTTPError("HTTP 502 from portal")

    monkeypatch.setattr(bookdepth, "fetch_html", boom)
    assert bookdepth.get_symbol_orderbook("OGDC") is None
    assert at(logs, "ERROR")[-1] == "Error fetching trading board data: HTTP 502 from portal"


def test_value_error_while_filtering_is_an_invalid_symbol(monkeypatch, serve, logs):
    class Odd(str):
        def upper(self):
            raise ValueError("not a symbol")

    assert bookdepth.get_orderbook(Odd("x")) is None
    assert at(logs, "ERROR") == ["Invalid symbol x: not a symbol"]


# ------------------------------------------------------------------- get_symbols

def test_symbol_list(serve, logs):
    df = bookdepth.get_symbols()
    assert list(df.columns) == ["Symbol", "Name", "Tag"]
    # The row without a symbol leaves a gap in the numbering.
    assert df.index.tolist() == [0, 1, 2, 3, 4, 5, 7]
    assert df.loc[0].tolist() == ["OGDC", "Oil & Gas Development Company Limited", ""]
    assert df.loc[4].tolist() == ["DGKC", "D.G. Khan Cement Company Limited", "XD,NC"]
    assert df.loc[5, "Name"] == "Habib Bank Limited"
    assert serve()[-1] == (BOOKDEPTH_URL, {"timeout": 30.0, "ttl": 300})
    assert at(logs, "INFO") == ["Successfully extracted 7 symbols from trading board"]


def test_symbol_names_from_second_cell(serve):
    serve("""<table>
        <tr><td>ignored</td><td>first row</td></tr>
        <tr><td><a href="/company/ogdc" data-title="  ">OGDC</a></td><td> Oil  Gas </td></tr>
        <tr><td><a href="/company/ppl">PPL</a></td></tr>
        <tr><td>KEL XD</td><td>K-Electric</td></tr>
        <tr><th>no cells</th></tr>
    </table>""")
    df = bookdepth.get_symbols()
    assert df.values.tolist() == [["OGDC", "Oil  Gas", ""], ["PPL", "", ""], ["KEL", "K-Electric", "XD"]]


@pytest.mark.parametrize("html, level, message", [
    ("<p>no table</p>", "WARNING", "No table found in trading board HTML"),
    ("<table><tr><th>SYMBOL</th></tr><tr><th>x</th></tr></table>", "ERROR",
     "Error fetching symbols from trading board: 'Symbol'"),
])
def test_symbol_list_failures(serve, logs, html, level, message):
    serve(html)
    df = bookdepth.get_symbols()
    assert df.empty and list(df.columns) == ["Symbol", "Name", "Tag"]
    assert at(logs, level) == [message]


def test_symbol_list_fetch_failure(monkeypatch, logs):
    def boom(url, **kw):
        raise PSXHTTPError("HTTP 500")

    monkeypatch.setattr(bookdepth, "fetch_html", boom)
    df = bookdepth.get_symbols()
    assert df.empty and list(df.columns) == ["Symbol", "Name", "Tag"]
    assert at(logs, "ERROR") == ["Error fetching symbols from trading board: HTTP 500"]


def test_against_loopback_portal(portal, page):
    portal.expect_request("/order-book").respond_with_data(page("order_book.html"), content_type="text/html")
    assert bookdepth.get_orderbook("PPL")["ASK_VOLUME"].tolist() == [10500]
    assert len(bookdepth.get_symbols()) == 7


@pytest.mark.parametrize("charset", ["utf-8", "utf-16"])
@pytest.mark.parametrize("mark, codec", [(b"\xff\xfe", "utf-16-le"), (b"\xfe\xff", "utf-16-be"),
                                         (b"\xef\xbb\xbf", "utf-8")])
def test_page_with_a_byte_order_mark_from_the_loopback_portal(portal, page, monkeypatch, charset, mark, codec):
    portal.expect_request("/order-book").respond_with_data(mark + page("order_book.html").encode(codec),
                                                           content_type=f"text/html; charset={charset}")
    assert bookdepth.get_orderbook("PPL")["ASK_VOLUME"].tolist() == [10500]
    board = bookdepth.get_orderbook()
    monkeypatch.setattr(bookdepth, "fetch_html", lambda url, **kw: page("order_book.html"))
    pd.testing.assert_frame_equal(board, bookdepth.get_orderbook())
