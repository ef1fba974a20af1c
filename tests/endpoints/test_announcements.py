"""Company announcements from the announcement tables of the company page."""

import pandas as pd
import pytest
from bs4 import BeautifulSoup
from bs4.element import Tag

import tickora.endpoints.announcements as an

BASE = "https://dps.psx.com.pk"
COLUMNS = ["TITLE", "SECTION", "IMAGE_LINK", "PDF_LINK"]


def serve(portal, text, status=200):
    portal.expect_request("/company/OGDC").respond_with_data(text, status=status, content_type="text/html")


def table(*rows):
    body = "".join(f"<tr><td>{d}</td><td>{t}</td><td>{links}</td></tr>" for d, t, links in rows)
    return f"<div class='tabs__panel'><table class='tbl'><tbody>{body}</tbody></table></div>"


def test_announcements_from_the_loopback_portal(portal, page, logs):
    serve(portal, page("company_profile_ogdc.html"))
    df = an.get_announcements("ogdc")
    assert list(df.index.names) == ["SYMBOL", "DATE"] and list(df.columns) == COLUMNS
    # The financials panels that follow the three announcement tables are never read.
    assert [(d, s) for (_, d), s in zip(df.index, df["SECTION"])] == [
        ("Oct 28, 2025", "Financial Results"), ("Sep 18, 2025", "Financial Results"),
        ("Oct 20, 2025", "Board Meetings"), ("Oct 20, 2025", "Others")]
    assert set(df.index.get_level_values("SYMBOL")) == {"OGDC"}
    links = df[["IMAGE_LINK", "PDF_LINK"]].astype(object).where(df[["IMAGE_LINK", "PDF_LINK"]].notna(), None)
    assert links.values.tolist() == [
        [BASE + "/download/image/264101-1.gif", BASE + "/download/document/264101.pdf"],
        [None, BASE + "/download/document/262042.pdf"],
        [BASE + "/download/image/Board%20notice%202025.jpg", None],
        [None, None],                                   # a document on another host is no portal link
    ]
    assert [r.path for r, _ in portal.log] == ["/company/OGDC"]
    assert logs[0] == ("INFO", "Fetching announcements data for ogdc")
    assert logs[-1] == ("INFO", "Successfully fetched announcements data for ogdc: 4 announcements")

    records = an.get_announcements("OGDC", "json")
    assert records[2] == {"SYMBOL": "OGDC", "DATE": "Oct 20, 2025",
                          "TITLE": "Board Meeting to Consider Quarterly Accounts", "SECTION": "Board Meetings",
                          "IMAGE_LINK": BASE + "/download/image/Board%20notice%202025.jpg", "PDF_LINK": None}
    assert isinstance(an.get_announcements("OGDC", "JSON"), pd.DataFrame)


@pytest.mark.parametrize("name, link", [
    ("abc.jpg", "/download/image/abc.jpg"),
    ("scan 1 of 2.jpg", "/download/image/scan%201%20of%202.jpg"),
    ("../../market-watch", "/download/image/..%2F..%2Fmarket-watch"),
    ("..", None),                                    # a browser reads %2E%2E as ".."
    (".", None),
    ("a.jpg?x=1#top", "/download/image/a.jpg%3Fx%3D1%23top"),
    ("@other.host", "/download/image/%40other.host"),
])
def test_image_names_are_quoted_into_one_segment(name, link):
    df = an._parse_announcements_html(BeautifulSoup(
        table(("Jan 2, 2025", "Notice", f"<a href='#' data-images='{name}'>View</a>")), "html.parser"), "OGDC")
    assert df["IMAGE_LINK"].astype(object).where(df["IMAGE_LINK"].notna(), None).tolist() == [
        BASE + link if link else None]


def test_document_anchor_needs_an_href_and_a_blank_target():
    df = an._parse_announcements_html(BeautifulSoup(table(
        ("d1", "no target", "<a href='/download/document/1.pdf'>PDF</a>"),
        ("d2", "other target", "<a href='/download/document/2.pdf' target='_self'>PDF</a>"),
        ("d3", "no href", "<a target='_blank'>PDF</a>"),
        ("d4", "second anchor", "<a href='/x'>a</a><a href='/download/document/4.pdf' target='_blank'>PDF</a>"),
    ), "html.parser"), "OGDC")
    assert df["PDF_LINK"].isna().tolist() == [True, True, True, False]
    assert df["PDF_LINK"].iloc[3] == BASE + "/download/document/4.pdf"


def test_rows_that_are_no_announcements_are_skipped():
    df = an._parse_announcements_html(BeautifulSoup(
        "<div class='tabs__panel'><table class='tbl'><thead><tr><th>Date</th></tr></thead><tbody>"
        "<tr><th>Date</th><th>Title</th><th>Links</th></tr>"
        "<tr><td colspan='3'>No data available</td></tr>"
        "<tr><td> </td><td>Undated</td><td></td></tr>"
        "<tr><td>Jan 2, 2025</td><td></td><td></td></tr>"
        "<tr><td>Jan 3, 2025</td><td>Kept</td><td></td><td>extra</td></tr>"
        "</tbody></table></div>", "html.parser"), "ogdc")
    assert [(s, d, t) for (s, d), t in zip(df.index, df["TITLE"])] == [("OGDC", "Jan 3, 2025", "Kept")]


@pytest.mark.parametrize("body", [
    pytest.param("<p>No announcements section</p>", id="no-tables"),
    pytest.param(table(("", "", "")), id="no-qualifying-row"),
])
def test_a_page_without_announcements_gives_the_empty_result(portal, logs, body):
    serve(portal, f"<html><body>{body}</body></html>")
    empty = an.get_announcements("OGDC")
    assert empty.empty and list(empty.columns) == COLUMNS and empty.index.name == "SYMBOL"
    assert an.get_announcements("OGDC", "json") == []
    assert an.get_announcements("OGDC", "other") == []
    assert logs[-1] == ("WARNING", "No announcements data found for OGDC")
    assert logs[-2][0] == "WARNING" and logs[-2][1] in ("No announcement tables found in HTML",
                                                         "No valid announcement data extracted")


def test_a_page_that_cannot_be_read_gives_none_not_an_empty_result(page, monkeypatch, logs):
    class Broken:
        def select(self, selector):
            raise RuntimeError("parser gave up")
    monkeypatch.setattr(an, "get_html", lambda url: Broken())
    assert an.get_announcements("OGDC") is None
    assert an.get_announcements("OGDC", "json") is None
    assert logs[-2:] == [("ERROR", "Error parsing announcements HTML: parser gave up"),
                         ("WARNING", "No announcements data found for OGDC")]

    # Every row failing is no proof that there are none either.
    logs.clear()
    def get_text(self, *a, **k):
        raise RuntimeError("unreadable cell")
    monkeypatch.setattr(Tag, "get_text", get_text)
    soup = BeautifulSoup(page("company_profile_ogdc.html"), "html.parser")
    monkeypatch.setattr(an, "get_html", lambda url: soup)
    assert an.get_announcements("OGDC") is None
    assert logs.count(("WARNING", "Error parsing announcement row: unreadable cell")) == 5   # rows of three cells or more
    assert logs[-2:] == [("WARNING", "No valid announcement data extracted"),
                         ("WARNING", "No announcements data found for OGDC")]


@pytest.mark.parametrize("symbol, respond, messages", [
    ("OGDC'", None, [("ERROR", "Error fetching announcements data for OGDC': Invalid symbol")]),
    ("OGDC", (500, "oops"), [("ERROR", "Failed to fetch announcements data for OGDC")]),
])
def test_failures(portal, logs, symbol, respond, messages):
    if respond:
        serve(portal, respond[1], status=respond[0])
    assert an.get_announcements(symbol) is None
    mine = [(level, "".join(m.partition(": Invalid symbol")[:2])) for level, m in logs
            if level in ("WARNING", "ERROR") and not m.startswith("Could not fetch")]
    assert mine == messages
    if not respond:
        assert portal.log == []


def test_signatures_are_documented():
    assert an.get_announcements.__doc__.startswith(
        "get_announcements(symbol: str, format: str = 'dataframe') -> Optional[Union[pd.DataFrame, Dict[str, Any]]]")
    assert "Get company announcements data." in an.get_announcements.__doc__
    assert an._parse_announcements_html.__doc__.startswith("_parse_announcements_html(soup, symbol: str)")


def test_logger_set_up_at_import(python):
    r = python("""
        from loguru import logger
        import tickora.endpoints.firmratios, tickora.endpoints.dividends
        # loguru's own sink gives way to one that drops the library's records
        assert 0 not in logger._core.handlers and len(logger._core.handlers) == 1
        import tickora.endpoints.announcements, tickora.endpoints.reports
        assert 0 not in logger._core.handlers and len(logger._core.handlers) == 1
    """)
    assert r.returncode == 0, r.stderr
    r = python("""
        import loguru
        def broken(self, *a, **k):
            raise RuntimeError("no sinks today")
        type(loguru.logger).remove = broken
        import tickora.endpoints.announcements as an, tickora.endpoints.reports as rp
        for m in (an, rp):
            assert type(m.logger).__name__ == "_N" and m.logger.warning("x", k=1) is None
        an.get_html = rp.get_html = lambda url: None
        assert an.get_announcements("OGDC") is None and rp.get_reports("OGDC") is None
    """)
    assert r.returncode == 0, r.stderr
