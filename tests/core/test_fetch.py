"""get_html: a parsed document through the fetch layer, or None with a warning."""

import threading

import pytest
from werkzeug.wrappers import Response

import tickora.core.fetch as fetch

PSX = "https://dps.psx.com.pk"


def test_get_html_returns_a_soup(portal):
    portal.expect_request("/company/OGDC").respond_with_data(
        "<html><div class='quote__close'>Rs.123.45</div><a class='x' href='/y'>A</a></html>",
        content_type="text/html")
    soup = fetch.get_html(PSX + "/company/OGDC")
    assert type(soup).__name__ == "BeautifulSoup"
    assert soup.select_one(".quote__close").get_text() == "Rs.123.45"
    assert [a["href"] for a in soup.find_all("a", class_="x")] == ["/y"]


@pytest.fixture
def release():
    ev = threading.Event()
    yield ev
    ev.set()


@pytest.mark.parametrize("fault", ["404", "503", "slow"])
def test_get_html_failure_is_none_and_logged(portal, logs, monkeypatch, release, fault):
    if fault == "slow":
        monkeypatch.setattr(fetch, "GET_HTML_TIMEOUT", 0.3)

        def slow(request):
            release.wait(5)
            return Response("late")
        portal.expect_request("/company/XYZ").respond_with_handler(slow)
    else:
        portal.expect_request("/company/XYZ").respond_with_data("nope", status=int(fault))
    assert fetch.get_html(PSX + "/company/XYZ") is None
    warnings = [text for level, text in logs if level == "WARNING"]
    assert len(warnings) == 1
    assert PSX + "/company/XYZ" in warnings[0]
    assert ("timed out" in warnings[0]) if fault == "slow" else (fault in warnings[0])


def test_get_html_uses_the_swappable_fetcher(monkeypatch):
    calls = []

    def fake(url, timeout, ttl):
        calls.append((url, timeout, ttl))
        return "<p>hi</p>"
    monkeypatch.setattr(fetch, "fetch_html", fake)
    assert fetch.get_html("https://stockanalysis.example/quote/psx/OGDC/dividend/").p.text == "hi"
    assert calls == [("https://stockanalysis.example/quote/psx/OGDC/dividend/",
                      fetch.GET_HTML_TIMEOUT, fetch.GET_HTML_TTL)]
    assert 0 < fetch.GET_HTML_TIMEOUT <= 30
    assert fetch.get_html.__doc__.startswith("get_html(url)")


def test_get_html_lets_interrupts_through(monkeypatch):
    def interrupted(url, timeout, ttl):
        raise KeyboardInterrupt
    monkeypatch.setattr(fetch, "fetch_html", interrupted)
    with pytest.raises(KeyboardInterrupt):
        fetch.get_html(PSX + "/company/OGDC")
