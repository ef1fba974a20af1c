"""Constituents of one index, with a refresh past the page cache."""

import pandas as pd
import pytest

import tickora.endpoints.basketmembers as bm
from tickora.core.errors import PSXTimeoutError

BASE = "https://dps.psx.com.pk"
URL = BASE + "/indices/KSE100"


@pytest.fixture
def calls(page, monkeypatch):
    """Records the calls to the cache and the fetch layer, in order."""
    seen = []

    def fetch(url, timeout, ttl):
        seen.append(("fetch", url, timeout, ttl))
        return page("index_kse100.html")
    monkeypatch.setattr(bm, "fetch_html", fetch)
    monkeypatch.setattr(bm, "cache_delete", lambda key: seen.append(("delete", key)))
    return seen


def test_constituents_from_the_loopback_portal(portal, page):
    portal.expect_request("/indices/KSE100").respond_with_data(page("index_kse100.html"),
                                                                 content_type="text/html")
    df = bm.get_basketmembers("KSE100")
    assert df.index.name == "SYMBOL" and list(df.index) == ["OGDC", "HUBC", "ENGRO"]
    assert list(df.columns) == ["NAME", "LDCP", "CURRENT", "CHANGE", "%CHANGE", "IDX_WTG", "IDX_POINT",
                                "VOLUME", "FREE_FLOAT", "MARKET_CAP"]
    assert df.loc["HUBC", "LDCP"] == 1150.0 and df.loc["HUBC", "IDX_WTG"] == 4.5
    assert df.loc["OGDC", "VOLUME"] == 12345678
    assert pd.isna(df.loc["ENGRO", "CURRENT"])          # "-" on the page is no price
    records = bm.get_basketmembers("KSE100", "json")
    assert records[0]["SYMBOL"] == "OGDC" and records[0]["MARKET_CAP"] == 1161712.3
    assert len(portal.log) == 1                        # the second call was served from the cache


def test_force_refresh_drops_the_cached_page(portal, page):
    portal.expect_request("/indices/KSE100").respond_with_data(page("index_kse100.html"),
                                                                 content_type="text/html")
    bm.get_basketmembers("KSE100")
    bm.get_basketmembers("KSE100")
    assert len(portal.log) == 1
    bm.get_basketmembers("KSE100", force_refresh=True)
    assert len(portal.log) == 2
    bm.get_basketmembers("KSE100")                       # the refresh kept nothing behind
    bm.get_basketmembers("KSE100")
    assert len(portal.log) == 3


@pytest.mark.parametrize("flag", [True, "yes", 1, [0]])
def test_a_true_force_refresh_deletes_the_entry_before_a_live_fetch(calls, flag):
    assert bm.get_basketmembers("KSE100", "dataframe", flag) is not None
    assert calls == [("delete", "GET::text::" + URL), ("fetch", URL, 30.0, None)]


@pytest.mark.parametrize("flag", [False, 0, "", None])
def test_an_ordinary_call_uses_the_module_lifetime(calls, monkeypatch, flag):
    bm.get_basketmembers("KSE100", force_refresh=flag)
    assert calls == [("fetch", URL, 30.0, 60)]
    monkeypatch.setattr(bm, "BASKETMEMBERS_TTL", 5)
    bm.get_basketmembers("KSE100")
    assert calls[-1] == ("fetch", URL, 30.0, 5)


@pytest.mark.parametrize("fmt, is_frame", [
    ("dataframe", True), ("json", False), ("Dataframe", False), ("JSON", False), (None, False),
])
def test_only_dataframe_returns_the_frame(calls, fmt, is_frame):
    got = bm.get_basketmembers("KSE100", fmt)
    assert isinstance(got, pd.DataFrame) is is_frame
    if not is_frame:
        assert isinstance(got, list) and [r["SYMBOL"] for r in got] == ["OGDC", "HUBC", "ENGRO"]


@pytest.mark.parametrize("parsed", [None, pd.DataFrame()])
def test_nothing_parsed(calls, monkeypatch, logs, parsed):
    tidied = []
    monkeypatch.setattr(bm, "parse_basketmembers_html", lambda html: parsed)
    monkeypatch.setattr(bm, "beautify_dataframe", lambda df: tidied.append(df) or df)
    assert bm.get_basketmembers("KSE100") is None
    assert tidied == []
    assert logs == [("ERROR", "Failed to parse constituents for KSE100")]


def test_fetch_failure(monkeypatch, logs):
    def timeout(url, timeout, ttl):
        raise PSXTimeoutError("timed out after 30.0 s")
    monkeypatch.setattr(bm, "fetch_html", timeout)
    assert bm.get_basketmembers("KSE100") is None
    assert logs == [("ERROR", "Error getting constituents for KSE100: timed out after 30.0 s")]


def test_a_lower_case_code_reaches_the_url_unchanged(calls):
    bm.get_basketmembers("kse100")
    assert calls == [("fetch", BASE + "/indices/kse100", 30.0, 60)]


@pytest.mark.parametrize("code", [
    "../market-watch", "KSE100/../../admin", "KSE100?x=1", "KSE 100", "KSE100#top", "", None, 30,
])
def test_a_malformed_code_fetches_nothing(calls, logs, code):
    assert bm.get_basketmembers(code, force_refresh=True) is None
    assert calls == []                                   # no cache entry dropped, nothing fetched
    level, text = logs[-1]
    assert level == "ERROR" and text.startswith(f"Error getting constituents for {code}: ")


def test_arguments_are_bound_like_python():
    with pytest.raises(TypeError):
        bm.get_basketmembers()
    with pytest.raises(TypeError):
        bm.get_basketmembers("KSE100", "json", False, 1)
    assert bm.BASKETMEMBERS_TTL == 60
    assert bm.get_basketmembers.__doc__.startswith(
        "get_basketmembers(index_code: str, format: str = 'dataframe', force_refresh: bool = False)")
