"""The cache module: page-cache entries and the three listings frames."""

import pandas as pd
import pytest
from werkzeug.wrappers import Response

import tickora.core.cache as cache
import tickora.core.fetchers as fetchers

PSX = "https://dps.psx.com.pk"
PAIRS = [
    (cache.get_cached_cleanroster, cache.set_cached_cleanroster),
    (cache.get_cached_flaggedroster, cache.set_cached_flaggedroster),
    (cache.get_cached_combined_listings, cache.set_cached_combined_listings),
]


@pytest.fixture(autouse=True)
def empty_store(monkeypatch):
    monkeypatch.setattr(cache, "_LISTINGS", {})


def frame(n=3):
    return pd.DataFrame({"NAME": [f"Co {i}" for i in range(n)], "SHARES": range(n)},
                        index=pd.Index([f"S{i}" for i in range(n)], name="SYMBOL"))


@pytest.mark.parametrize("get, put", PAIRS)
def test_listings_get_set(get, put):
    assert get() is None
    df = frame()
    put(df)
    got = get()
    pd.testing.assert_frame_equal(got, df)
    # The caller's frame and the returned frames are the caller's own to change.
    df.loc["S0", "NAME"] = "changed"
    got["SHARES"] = -1
    pd.testing.assert_frame_equal(get(), frame())


def test_listings_are_kept_apart():
    put_clean, put_flagged = PAIRS[0][1], PAIRS[1][1]
    put_clean(frame(2))
    assert cache.get_cached_flaggedroster() is None and cache.get_cached_combined_listings() is None
    put_flagged(frame(5))
    assert len(cache.get_cached_cleanroster()) == 2 and len(cache.get_cached_flaggedroster()) == 5


@pytest.mark.parametrize("get, put", PAIRS)
def test_listings_expire(monkeypatch, get, put):
    monkeypatch.setattr(cache, "LISTINGS_TTL", 0)
    put(frame())
    assert get() is None


def test_cache_delete_drops_a_page_entry(portal):
    texts = iter(["first", "second"])
    portal.expect_request("/indices/KSE100").respond_with_handler(lambda r: Response(next(texts)))
    url = PSX + "/indices/KSE100"
    assert fetchers.fetch_html(url, timeout=5.0, ttl=60) == "first"
    assert fetchers.fetch_html(url, timeout=5.0, ttl=60) == "first"
    assert cache.cache_delete("GET::text::" + url) is None
    assert fetchers.fetch_html(url, timeout=5.0, ttl=60) == "second"
