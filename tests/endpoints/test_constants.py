"""Portal URLs and their builders: caller input stays inside one path segment."""

import pytest

from tickora.endpoints import constants as c

BASE = "https://dps.psx.com.pk"


def test_page_urls_share_the_portal_origin():
    for name in ("QUOTEWALL_URL", "PERFORMERS_URL", "SECTOR_SUMMARY_URL", "BOOKDEPTH_URL",
                 "INDICES_OVERVIEW_URL"):
        assert getattr(c, name).startswith(BASE + "/")


@pytest.mark.parametrize("code, segment", [
    ("KSE100", "KSE100"),
    ("BKTi", "BKTi"),
    ("KSE 100", "KSE%20100"),
    ("../market-watch", "..%2Fmarket-watch"),
    ("..", "%2E%2E"),
    (".", "%2E"),
    ("A?x=1#f", "A%3Fx%3D1%23f"),
    ("é", "%C3%A9"),
])
@pytest.mark.parametrize("builder, prefix", [
    (c.get_index_url, "/indices/"),
    (c.get_pricetrail_intraday_url, "/timeseries/int/"),
    (c.get_pricetrail_eod_url, "/timeseries/eod/"),
    (c.get_company_url, "/company/"),
    (c.get_company_reports_url, "/company/reports/"),
    (c.get_announcement_image_url, "/download/image/"),
])
def test_builders_quote_one_segment(builder, prefix, code, segment):
    assert builder(code) == BASE + prefix + segment


@pytest.mark.parametrize("symbol, url", [
    ("OGDC", "https://stockanalysis.com/quote/psx/OGDC/dividend/"),
    ("../../x", "https://stockanalysis.com/quote/psx/..%2F..%2Fx/dividend/"),
])
def test_dividend_page_url(symbol, url):
    assert c.DIVIDEND_BASE_URL == "https://stockanalysis.com"
    assert c.get_dividend_url(symbol) == url
