"""Company profile and fundamentals from the company page."""

import pandas as pd
import pytest
from bs4 import BeautifulSoup
from bs4.element import Tag

import tickora.core.fetchers as fetchers
import tickora.endpoints.firmratios as fr

PAGE = "company_profile_ogdc.html"


def serve(portal, text, path="/company/OGDC", status=200):
    portal.expect_request(path).respond_with_data(text, status=status, content_type="text/html")


def parse(html, symbol="OGDC"):
    return fr._parse_fundamentals_html(BeautifulSoup(html, "html.parser"), symbol)


def test_fundamentals_from_the_loopback_portal(portal, page, logs):
    serve(portal, page(PAGE))
    df = fr.get_firmratios("ogdc")
    assert list(df.index.names) == ["SYMBOL", "CATEGORY", "METRIC"]
    assert list(df.columns) == ["VALUE"]
    assert set(df.index.get_level_values("SYMBOL")) == {"OGDC"}
    rows = [(c, m) for _, c, m in df.index]
    assert rows == [
        ("Profile", "Business Description"),
        ("Governance", "Ahmed Hayat Lak"), ("Governance", "Zafar Masud"),   # rows without a name or a
        ("Profile", "Address"), ("Profile", "Website"),                     # position are left out
        ("Equity Profile", "Market Cap (000's)"), ("Equity Profile", "Shares"), ("Equity Profile", "Free Float"),
        ("Financials Annual", "Sales"), ("Financials Annual", "Profit after Taxation"),
        ("Financials Annual", "EPS"),
        ("Financials Quarterly", "Sales"), ("Financials Quarterly", "EPS"),
        ("Ratios", "Gross Profit Margin (%)"), ("Ratios", "Net Profit Margin (%)"), ("Ratios", "PEG"),
    ]
    values = dict(zip(rows, df["VALUE"]))
    assert values[("Governance", "Ahmed Hayat Lak")] == "CEO"
    assert values[("Profile", "Address")] == "OGDCL House, Plot No 3, F-6/G-6, Blue Area, Islamabad"
    assert values[("Profile", "Website")] == "https://www.ogdcl.com"      # as the page writes it
    assert values[("Financials Annual", "Sales")] == "458,976,543 | 462,118,004 | 413,578,201"
    assert values[("Financials Annual", "Profit after Taxation")] == "181,234,567 |  | 224,649,876"
    assert values[("Financials Quarterly", "EPS")] == "9.52 | 10.11"
    assert values[("Ratios", "PEG")] == "(0.63) | 1.12"
    assert [r.path for r, _ in portal.log] == ["/company/OGDC"]
    assert logs[0] == ("INFO", "Fetching company fundamentals data for ogdc")
    assert logs[-1] == ("INFO", "Successfully fetched company fundamentals data for ogdc: 16 data points")

    records = fr.get_firmratios("OGDC", format="json")
    assert len(records) == 16
    assert records[4] == {"SYMBOL": "OGDC", "CATEGORY": "Profile", "METRIC": "Website",
                          "VALUE": "https://www.ogdcl.com"}
    assert isinstance(fr.get_firmratios("OGDC", "JSON"), pd.DataFrame)


DESCRIPTION = "<div class='profile__item--decription'><p>About</p></div>"


@pytest.mark.parametrize("profile, outside, website", [
    pytest.param("", "<nav><a href='https://www.psx.com.pk'>PSX</a></nav>"
                     "<footer><a href='http://facebook.com/psx'>fb</a></footer>",
                 None, id="navigation-and-footer-links-are-not-the-website"),
    pytest.param("<div class='profile__item'><p>Visit https://www.ogdcl.com today</p></div>",
                 "<footer><a href='https://www.psx.com.pk'>PSX</a></footer>",
                 "https://www.ogdcl.com", id="profile-text-beats-a-footer-link"),
    pytest.param("<a href='https://first.example'>x</a>"
                 "<div class='profile__items'><div class='profile__item'>"
                 "<a href='http://www.ogdcl.com'>site</a></div></div>",
                 "", "http://www.ogdcl.com", id="profile-item-anchor-has-priority"),
    pytest.param("<div class='profile__items'><div class='profile__item'>"
                 "<a href='/company/OGDC'>r</a><a href='mailto:ir@ogdcl.com'>m</a>"
                 "<a href='www.ogdcl.com/ir'>w</a><a href='https://www.ogdcl.com/ir'>s</a></div></div>",
                 "", "www.ogdcl.com/ir", id="relative-and-mail-links-passed-over-a-www-link-taken"),
    pytest.param("<div class='profile__item'><p>See the http pages</p></div>"
                 "<div class='profile__item'><p>Site:https://www.ogdcl.com,Islamabad</p></div>",
                 "", "https://www.ogdcl.com,Islamabad", id="text-address-runs-to-white-space"),
    pytest.param("<div class='profile__item'><p>Visit www.ogdcl.com today</p></div>",
                 "", "www.ogdcl.com", id="text-address-without-a-scheme-kept"),
    pytest.param("<div class='profile__item'><p>Visit www.ogdcl.com\\ir or https://www.ogdcl.com/ir</p></div>"
                 "<div class='profile__item'><p>Web: www.ogdcl.com:8080/ir?a=1#top</p></div>",
                 "", "www.ogdcl.com:8080/ir?a=1#top", id="text-address-not-written-plainly-passed-over"),
    pytest.param("<div class='profile__item'><p>No site</p></div>",
                 "<a href='https://www.ogdcl.com'>elsewhere</a>", None, id="no-website-in-profile"),
])
def test_website_is_read_from_the_profile_only(profile, outside, website):
    df = parse(f"<body>{outside}<section id='profile'>{DESCRIPTION}{profile}</section>{outside}</body>")
    found = [v for (_, c, m), v in zip(df.index, df["VALUE"]) if m == "Website"]
    assert found == ([website] if website else [])


def test_page_without_a_profile_gives_no_website_row():
    df = parse("<a href='https://www.psx.com.pk'>PSX</a>"
               "<div class='company__ratios'><table class='tbl'><tbody><tr><td>PE</td><td>4.1</td></tr>"
               "</tbody></table></div>")
    assert [(c, m, v) for (_, c, m), v in zip(df.index, df["VALUE"])] == [("Ratios", "PE", "4.1")]


def test_only_the_exact_description_class_gives_the_description():
    df = parse("<div id='profile'><div class='profile__item--description'><p>Typo fixed</p></div>"
               "<div class='profile__item--decription'><p>Portal spelling</p></div></div>")
    assert df["VALUE"].tolist() == ["Portal spelling"]


def test_a_failing_row_is_left_out_and_a_failing_section_drops_everything(page, monkeypatch, logs):
    text = page(PAGE)
    real = Tag.get_text

    def get_text(self, *a, **k):
        out = real(self, *a, **k)
        if "Zafar" in out or out == "Shares" or out == "EPS" or out.startswith("PEG"):
            raise RuntimeError(f"unreadable {out[:5]}")
        return out
    monkeypatch.setattr(Tag, "get_text", get_text)
    df = parse(text)
    metrics = [m for _, _, m in df.index]
    assert "Zafar Masud" not in metrics and "Shares" not in metrics and "EPS" not in metrics
    assert "PEG" not in metrics and "Sales" in metrics and len(df) == 11
    warnings = [m for level, m in logs if level == "WARNING"]
    assert warnings == ["Error parsing key people row: unreadable Zafar",
                        "Error parsing equity profile item: unreadable Share",
                        "Error parsing annual financials row: unreadable EPS",
                        "Error parsing quarterly financials row: unreadable EPS",
                        "Error parsing ratios row: unreadable PEG"]

    logs.clear()
    assert parse(text.replace("OGDCL House", "Zafar House")) is None   # the address has no row guard
    assert logs[-1][0] == "ERROR" and logs[-1][1].startswith("Error parsing company fundamentals HTML: ")


@pytest.mark.parametrize("symbol, respond, messages", [
    ("OG/DC", None, [("ERROR", "Error fetching company fundamentals data for OG/DC: Invalid symbol")]),
    ("OGDC", (404, "gone"), [("ERROR", "Failed to fetch company fundamentals data for OGDC")]),
    ("OGDC", (200, "<html><body><p>Down for maintenance</p></body></html>"),
     [("WARNING", "No valid fundamentals data extracted"), ("WARNING", "No fundamentals data parsed for OGDC")]),
])
def test_failures(portal, logs, symbol, respond, messages):
    if respond:
        serve(portal, respond[1], status=respond[0])
    assert fr.get_firmratios(symbol) is None
    mine = [(level, m) for level, m in logs if level in ("WARNING", "ERROR") and not m.startswith("Could not fetch")]
    assert [(level, "".join(m.partition(": Invalid symbol")[:2])) for level, m in mine] == messages
    assert len(portal.log) == (1 if respond else 0)


def test_a_false_validation_result_fetches_nothing(portal, monkeypatch, logs):
    monkeypatch.setattr(fr, "validate_symbol", lambda s: "")
    assert fr.get_firmratios("OGDC") is None
    assert logs == [("ERROR", "Invalid symbol: OGDC")]
    assert portal.log == []


def test_signatures_are_documented():
    assert fr.get_firmratios.__doc__.startswith(
        "get_firmratios(symbol: str, format: str = 'dataframe') -> Optional[Union[pd.DataFrame, Dict[str, Any]]]")
    assert "Get comprehensive company fundamentals data." in fr.get_firmratios.__doc__
    assert fr._parse_fundamentals_html.__doc__.startswith("_parse_fundamentals_html(soup, symbol: str)")
    with pytest.raises(TypeError):
        fr.get_firmratios()
    with pytest.raises(TypeError):
        fr.get_firmratios("OGDC", "json", 1)


# A profile link is the website when it is a plain http, https or "www." address (kept as
# written) or an absolute http(s) URL that a browser normalises (written out as the browser does).
WEBSITES = [
    ("javascript:alert('http')", None),
    ("data:text/html,<b>x</b>#http", None),
    ("java\tscript:alert('http')", None),
    ("file:///etc/passwd#http", None),
    ("www.ogdcl.com", "www.ogdcl.com"),
    ("https://www.ogdcl.com", "https://www.ogdcl.com"),
    (" \n https://www.ogdcl.com/ir?a=1&b=[2]#top\t", "https://www.ogdcl.com/ir?a=1&b=[2]#top"),
    ("https://WWW.OGDCL.COM/IR", "https://WWW.OGDCL.COM/IR"),
    ("WWW.ogdcl.com:8080/ir?a#b", "WWW.ogdcl.com:8080/ir?a#b"),
    ("www.ogdcl.com.", "www.ogdcl.com."),
    ("www.ogdcl.com@evil.example", None),
    ("www.og\tdcl.com", None),
    ("www.ogdcl.com\\ir", None),
    ("www.ogdcl.com/a b", None),
    ("www.ogdcl.com:http", None),
    ("Https://www.ogdcl.com", "https://www.ogdcl.com/"),
    ("https://www.ogdcl.com/a\"b<c>", "https://www.ogdcl.com/a%22b%3Cc%3E"),
    ("https://www.ogdcl.com/\u202eexe.moc", "https://www.ogdcl.com/%E2%80%AEexe.moc"),
    ("//www.ogdcl.com/", None),
    ("https://user:pw@www.ogdcl.com/", None),
    ("https://www.ogdcl.com/\x00x", None),
    ("https://www.ogdcl.com/\x7fx", None),
    ("https:///", None),
    ("https://[::1]/", None),
    ("https://b\u00fccher.example/", None),
    ("https://256.256.256.256/", None),
    ("https://www.ogdcl.com:99999/", None),
    (" \n\tHTTPS://WWW.OGDCL.COM \x01", "https://www.ogdcl.com/"),
    ("https:\\\\www.ogdcl.com\\ir\\..\\about", "https://www.ogdcl.com/about"),
    ("http:www.ogdcl.com", "http://www.ogdcl.com/"),
    ("https://www.og\ndcl.com/i\tr", "https://www.ogdcl.com/ir"),
    ("http://www.ogdcl.com:80/", "http://www.ogdcl.com:80/"),
    ("https://www.ogdcl.com:08443/a b", "https://www.ogdcl.com:8443/a%20b"),
    ("https://0x7f.1/", "https://127.0.0.1/"),
    ("http://www.ogdcl.com/%2e%2E/x/./y?q=<a b>#f g", "http://www.ogdcl.com/x/y?q=%3Ca%20b%3E#f%20g"),
    ("https://www.ogdcl.com/\u00e9t\u00e9", "https://www.ogdcl.com/%C3%A9t%C3%A9"),
]


@pytest.mark.parametrize("href, website", WEBSITES)
def test_planted_profile_links_are_no_website(monkeypatch, href, website):
    import html
    import tickora.core.fetch as fetch
    page = (f"<section id='profile'>{DESCRIPTION}<div class='profile__items'><div class='profile__item'>"
            f"<a href=\"{html.escape(href, quote=True)}\">site</a></div></div></section>")
    documented = parse(page)
    monkeypatch.setattr(fetch, "fetch_html", lambda url, timeout, ttl: page)
    read_in_cpp = fr.get_firmratios("OGDC")
    for df in (documented, read_in_cpp):
        found = [v for (_, c, m), v in zip(df.index, df["VALUE"]) if m == "Website"]
        assert found == ([website] if website else [])


def test_a_planted_link_is_passed_over_for_the_next_one():
    df = parse("<section id='profile'><div class='profile__items'><div class='profile__item'>"
               "<a href=\"javascript:alert('http://www.ogdcl.com')\">a</a></div></div>"
               "<a href='https://www.ogdcl.com'>b</a>"
               "<div class='profile__item'><p>file:///etc/passwd#http https://second.example</p></div></section>")
    assert [v for (_, c, m), v in zip(df.index, df["VALUE"]) if m == "Website"] == ["https://www.ogdcl.com"]


def test_a_deep_page_with_a_script_as_a_value_is_read_as_the_plain_page(portal, page, logs):
    # A script as a value is read as BeautifulSoup reads it (its own text), however deep
    # the page nests within the reader's bounds.
    body = page("company_profile_ogdc.html").replace(
        '<div class="stats_value">1,153,245,678.00</div>', '<script class="stats_value">var x = 1;</script>', 1)
    assert "<script" in body
    serve(portal, "<div>" * 5 + body + "</div>" * 5)
    plain = fr.get_firmratios("OGDC")
    fetchers.cache_clear()
    portal.clear()
    serve(portal, "<div>" * 40 + body + "</div>" * 40)
    deep = fr.get_firmratios("OGDC")
    pd.testing.assert_frame_equal(deep, plain)
    assert "var x = 1;" in plain["VALUE"].tolist()
