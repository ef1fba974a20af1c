"""Financial reports from the company reports page; document links of reports and announcements."""

import pandas as pd
import pytest
from bs4 import BeautifulSoup

import tickora.endpoints.announcements as an
import tickora.endpoints.reports as rp

BASE = "https://dps.psx.com.pk"


def serve(portal, text, status=200):
    portal.expect_request("/company/reports/OGDC").respond_with_data(text, status=status,
                                                                     content_type="text/html")


def test_reports_from_the_loopback_portal(portal, page, logs):
    serve(portal, page("company_reports_ogdc.html"))
    df = rp.get_reports("ogdc")
    assert list(df.index.names) == ["SYMBOL", "REPORT_TYPE"]
    assert list(df.columns) == ["PERIOD_ENDED", "POSTING_DATE", "PDF_LINK"]
    got = df.reset_index().astype(object).where(df.reset_index().notna(), None).values.tolist()
    assert got == [
        ["OGDC", "Quarterly", "2025-09-30", "2025-10-28", BASE + "/download/document/264101.pdf"],
        ["OGDC", "Annual", "2025-06-30", "2025-09-25", BASE + "/download/document/262042.pdf"],
        ["OGDC", "Half Yearly", "2024-12-31", "2025-02-27", BASE + "/download/document/254400.pdf"],
        ["OGDC", "Annual", "2024-06-30", "2024-09-26", None],         # a document on another host
        ["OGDC", "Quarterly", "2024-03-31", "2024-04-25", None],      # (the blank posting date is skipped)
    ]
    assert [r.path for r, _ in portal.log] == ["/company/reports/OGDC"]
    assert logs[0] == ("INFO", "Fetching reports data for ogdc")
    assert logs[-1] == ("INFO", "Successfully fetched reports data for ogdc: 5 reports")

    records = rp.get_reports("OGDC", "json")
    assert records[1] == {"SYMBOL": "OGDC", "REPORT_TYPE": "Annual", "PERIOD_ENDED": "2025-06-30",
                          "POSTING_DATE": "2025-09-25", "PDF_LINK": BASE + "/download/document/262042.pdf"}
    assert isinstance(rp.get_reports("OGDC", "Json"), pd.DataFrame)


def report_link(href):
    row = f"<tr><td>Annual</td><td>2025-06-30</td><td>2025-09-25</td><td><a href='{href}'>PDF</a></td></tr>"
    df = rp._parse_reports_html(BeautifulSoup(f"<table class='tbl'><tbody>{row}</tbody></table>",
                                              "html.parser"), "OGDC")
    return df["PDF_LINK"].astype(object).where(df["PDF_LINK"].notna(), None).iloc[0]


def announcement_link(href):
    row = f"<tr><td>Jan 2, 2025</td><td>Notice</td><td><a href='{href}' target='_blank'>PDF</a></td></tr>"
    df = an._parse_announcements_html(BeautifulSoup(
        f"<div class='tabs__panel'><table class='tbl'><tbody>{row}</tbody></table></div>", "html.parser"), "OGDC")
    return df["PDF_LINK"].astype(object).where(df["PDF_LINK"].notna(), None).iloc[0]


LINKS = [
    ("/download/document/7.pdf", BASE + "/download/document/7.pdf"),
    ("download/document/7.pdf", BASE + "/download/document/7.pdf"),
    ("https://dps.psx.com.pk/download/document/7.pdf", BASE + "/download/document/7.pdf"),
    ("http://dps.psx.com.pk/download/document/7.pdf", "http://dps.psx.com.pk/download/document/7.pdf"),
    ("@other.host/x.pdf", BASE + "/@other.host/x.pdf"),
    ("https://other.host/x.pdf", None),
    ("//other.host/x.pdf", None),
    ("https://dps.psx.com.pk@other.host/x.pdf", None),
    ("https://dps.psx.com.pk.other.host/x.pdf", None),
    ("javascript:alert(1)", None),
    ("mailto:ir@ogdcl.com", None),
    ("http://[::1/x.pdf", None),
    # read as a browser reads them: a backslash is a slash, user info and control characters are refused
    ("https://evil.example\\@dps.psx.com.pk/x.pdf", None),
    ("\\\\evil.example/x.pdf", None),
    ("/\\evil.example/x.pdf", None),
    ("https://user@dps.psx.com.pk/x.pdf", None),
    ("https://dps.psx.com.pk:@dps.psx.com.pk/x.pdf", None),
    ("/download/\x00document/7.pdf", None),
    ("/download/\x1bdocument/7.pdf", None),
    ("/download/\x85document/7.pdf", None),
    ("http:evil.example/x.pdf", None),
    ("https://dps.psx.com.pk%2eevil.example/x.pdf", None),
    ("https://dps.psx.com.pk:8443/x.pdf", None),
    ("https:\\\\dps.psx.com.pk\\download\\document\\7.pdf", BASE + "/download/document/7.pdf"),
    ("https:download/document/7.pdf", BASE + "/download/document/7.pdf"),
    ("HTTPS://DPS.PSX.COM.PK:443/download/document/7.pdf", BASE + "/download/document/7.pdf"),
    (" \n/download/doc\tument/../document/./7 8.pdf?a=<1>#p 2\n", BASE + "/download/document/7%208.pdf?a=%3C1%3E#p%202"),
    ("/download/document/%2e%2E/%2e/7.pdf", BASE + "/download/7.pdf"),
]


@pytest.mark.parametrize("href, link", LINKS)
@pytest.mark.parametrize("read", [report_link, announcement_link], ids=["report", "announcement"])
def test_document_links_are_resolved_on_the_portal_only(read, href, link):
    assert read(href) == link


def test_document_links_read_in_cpp_are_read_alike(monkeypatch):
    import html
    import tickora.core.fetch as fetch

    def first_link(call, column, anchor):
        page = (f"<div class='tabs__panel'><table class='tbl'><tbody><tr><td>Annual</td><td>2025-06-30</td>"
                f"<td>{anchor}</td></tr></tbody></table></div>")
        monkeypatch.setattr(fetch, "fetch_html", lambda url, timeout, ttl: page)
        df = call("OGDC")
        return df[column].astype(object).where(df[column].notna(), None).iloc[0]

    for href, link in LINKS:
        quoted = html.escape(href, quote=True)
        # a report row needs a third text cell; the anchor's text gives it one
        assert first_link(rp.get_reports, "PDF_LINK", f'<a href="{quoted}">2025-09-25</a>') == link, href
        assert first_link(an.get_announcements, "PDF_LINK", f'<a href="{quoted}" target="_blank">P</a>') == link, href


def test_the_first_anchor_of_the_row_gives_the_link():
    df = rp._parse_reports_html(BeautifulSoup(
        "<table class='tbl'><tbody>"
        "<tr><td><a href='/download/document/1.pdf'>Annual</a></td><td>2025</td><td>2025-09-25</td>"
        "<td><a href='/download/document/9.pdf'>PDF</a></td></tr>"
        "<tr><td>Annual</td><td>2024</td><td>2024-09-25</td><td><a>PDF</a><a href='/download/document/2.pdf'>"
        "</a></td></tr>"
        "</tbody></table>", "html.parser"), "OGDC")
    assert df["PDF_LINK"].iloc[0] == BASE + "/download/document/1.pdf"
    assert pd.isna(df["PDF_LINK"].iloc[1])


@pytest.mark.parametrize("symbol, body, messages", [
    ("OGDC;", None, [("ERROR", "Error fetching reports data for OGDC;: Invalid symbol")]),
    ("OGDC", (404, "missing"), [("ERROR", "Failed to fetch reports data for OGDC")]),
    ("OGDC", (200, "<html><body><p>No reports</p></body></html>"),
     [("WARNING", "No reports table found in HTML"), ("WARNING", "No reports data parsed for OGDC")]),
    ("OGDC", (200, "<table class='tbl'><tbody><tr><td>Annual</td><td>2025-06-30</td></tr></tbody></table>"),
     [("WARNING", "No valid report data extracted"), ("WARNING", "No reports data parsed for OGDC")]),
])
def test_failures(portal, logs, symbol, body, messages):
    if body:
        serve(portal, body[1], status=body[0])
    assert rp.get_reports(symbol) is None
    assert rp.get_reports(symbol, "json") is None
    mine = [(level, "".join(m.partition(": Invalid symbol")[:2])) for level, m in logs
            if level in ("WARNING", "ERROR") and not m.startswith("Could not fetch")]
    assert mine == messages * 2
    if not body:
        assert portal.log == []


def test_signatures_are_documented():
    assert rp.get_reports.__doc__.startswith(
        "get_reports(symbol: str, format: str = 'dataframe') -> Optional[Union[pd.DataFrame, Dict[str, Any]]]")
    assert "Get financial reports for a company." in rp.get_reports.__doc__
    assert rp._parse_reports_html.__doc__.startswith("_parse_reports_html(soup, symbol: str)")


def test_document_links_read_back_to_themselves_on_the_portal():
    # Seeded hrefs made of the pieces that links are planted with: whatever is kept is a URL on
    # the portal's host that reads back to itself and that urllib splits the same way.
    import random
    from urllib.parse import urlsplit
    pieces = ["/", "\\", ".", "..", "%2e", "%2E%2e", "@", ":", "?", "#", " ", "\t", "\n", "\x00", "\x7f", "\u00e9",
              "\u2028", "http:", "https:", "HTTPS:", "//", "dps.psx.com.pk", "DPS.psx.COM.pk", "evil.example",
              "0x7f.1", "1", "[", "]", "'", "<", "%", "%41", "80", "443", "x.pdf", "download", "user:pw"]
    rng = random.Random("20261217:links")
    kept = 0
    for _ in range(400):
        href = "".join(rng.choice(pieces) for _ in range(rng.randrange(1, 9)))
        link = report_link(href)
        if link is None:
            continue
        kept += 1
        parts = urlsplit(link)
        assert parts.scheme in ("http", "https") and parts.hostname == "dps.psx.com.pk" and parts.port is None, href
        assert "@" not in parts.netloc and all(" " < c < "\x7f" for c in link), href
        assert report_link(link) == link, href
    assert kept > 100

