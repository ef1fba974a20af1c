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


class CopiedColumns(pd.DataFrame):
    """A frame that hands out copies of its columns' arrays."""

    @property
    def _constructor(self):
        return type(self)

    def _get_column_array(self, i):
        return super()._get_column_array(i).copy()


class ReadOnlyColumns(CopiedColumns):
    """A frame that hands out its columns' arrays read-only."""

    def _get_column_array(self, i):
        values = pd.DataFrame._get_column_array(self, i).view()
        values.flags.writeable = False
        return values


@pytest.mark.parametrize("kind", ["frame", "without column arrays", "copied columns", "read-only columns"])
def test_lists_in_cells_are_the_stores_own(monkeypatch, kind):
    if kind == "without column arrays":
        monkeypatch.delattr(pd.DataFrame, "_get_column_array")
    make = {"copied columns": CopiedColumns, "read-only columns": ReadOnlyColumns}.get(kind, pd.DataFrame)
    df = make({"CODES": [["A", "B"], [], "text", None], "N": [1, 2, 3, 4],
               "MORE": pd.Series([[1], [2], [3], [4]], dtype=object)})
    cache.set_cached_cleanroster(df)
    df.loc[0, "CODES"].append("caller")
    df.loc[3, "MORE"].append("caller")
    got = cache.get_cached_cleanroster()
    assert got["CODES"].tolist() == [["A", "B"], [], "text", None] and got["MORE"].tolist() == [[1], [2], [3], [4]]
    got.loc[1, "CODES"].append("caller")
    got.loc[0, "MORE"].append("caller")
    again = cache.get_cached_cleanroster()
    assert again["CODES"].tolist() == [["A", "B"], [], "text", None] and again["MORE"][0] == [1]
    assert again.loc[0, "CODES"] is not got.loc[0, "CODES"]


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
