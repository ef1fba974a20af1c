"""Non-compliant listings: the fetcher, the combined listing of both tables, the
compliance summary and the companies by reason."""

import logging
import math

import pandas as pd
import pytest
from werkzeug.wrappers import Response

import tickora
import tickora.core.cache as cache
from tickora.endpoints import cleanroster, flaggedroster

NC_PATH = "/listings-table/main/nc"
DC_PATH = "/listings-table/main/dc"
FLAGGED_COLUMNS = ["NAME", "SECTOR", "NON_COMPLIANCE", "CLEARING_TYPE", "SHARES", "FREE_FLOAT", "LISTED_IN",
                   "INDEX_MEMBERSHIPS", "FREE_FLOAT_PERCENTAGE", "MARKET_CAP_CATEGORY", "COMPLIANCE_STATUS"]
COMBINED_COLUMNS = ["NAME", "SECTOR", "CLEARING_TYPE", "SHARES", "FREE_FLOAT", "LISTED_IN", "INDEX_MEMBERSHIPS",
                    "FREE_FLOAT_PERCENTAGE", "MARKET_CAP_CATEGORY", "COMPLIANCE_STATUS", "NON_COMPLIANCE"]


@pytest.fixture(autouse=True)
def empty_listings_cache(monkeypatch):
    monkeypatch.setattr(cache, "_LISTINGS", {})


@pytest.fixture
def messages(caplog):
    """(level, text) of what flaggedroster logs."""
    caplog.set_level(logging.INFO, logger="tickora.endpoints.flaggedroster")

    def read():
        return [(r.levelname, r.getMessage()) for r in caplog.records if r.name == "tickora.endpoints.flaggedroster"]
    return read


@pytest.fixture
def both_pages(portal, page):
    portal.expect_request(NC_PATH).respond_with_data(page("listings_compliant.html"), content_type="text/html")
    portal.expect_request(DC_PATH).respond_with_data(page("listings_noncompliant.html"), content_type="text/html")
    return portal


def test_noncompliant_listings_through_the_fetch_layer(both_pages, messages):
    df = flaggedroster.get_flaggedroster()
    assert df.index.name == "SYMBOL" and list(df.columns) == FLAGGED_COLUMNS and len(df) == 17
    absn = df.loc["ABSN"]
    assert absn["NON_COMPLIANCE"] == "5.11.1.(a,b,c),5.11.2(a)" and absn["NAME"] == "Abson Industries, Limited"
    assert absn["SHARES"] == 11000000 and absn["FREE_FLOAT_PERCENTAGE"] == 25.0
    assert df.loc["PAPR", "SECTOR"] == "Paper Board and Packaging"
    assert df.loc["CLEF", "SECTOR"] == "Close-End Mutual Fund" and math.isnan(df.loc["CLEF", "FREE_FLOAT_PERCENTAGE"])
    assert set(df["COMPLIANCE_STATUS"]) == {"Non-Compliant"}
    records = flaggedroster.get_flaggedroster("json")
    assert records[0]["SYMBOL"] == "ABSN" and records[0]["COMPLIANCE_STATUS"] == "Non-Compliant"
    assert [r.path for r, _ in both_pages.log] == [DC_PATH]
    assert messages() == []
    assert tickora.get_flaggedroster is flaggedroster.get_flaggedroster


def test_combined_listing(both_pages, messages):
    df = flaggedroster.get_all_listings_combined()
    assert df.index.name == "SYMBOL" and list(df.columns) == COMBINED_COLUMNS
    assert len(df) == 35 + 17 and df.index.is_monotonic_increasing
    both = df.loc["BOTH"]
    assert both["COMPLIANCE_STATUS"].tolist() == ["Compliant", "Non-Compliant"]
    assert both["NON_COMPLIANCE"].tolist() == [None, "5.6.1(a)"]
    assert df.loc["OGDC", "NON_COMPLIANCE"] is None and df.loc["ABSN", "COMPLIANCE_STATUS"] == "Non-Compliant"
    assert messages() == [
        ("INFO", "Fetching combined listings data (Compliant + Non-Compliant)"),
        ("INFO", "Successfully created combined listings: 52 companies"),
        ("INFO", "  Compliant: 35 companies"),
        ("INFO", "  Non-Compliant: 17 companies"),
    ]
    # The compliant listing is left as it was.
    assert list(cleanroster.get_cleanroster().columns) == COMBINED_COLUMNS[:9]

    records = flaggedroster.get_all_listings_combined("json")  # from the cache, no page read
    assert len(records) == 52 and records[0]["SYMBOL"] == df.index[0]
    assert messages()[-2:] == [("INFO", "Fetching combined listings data (Compliant + Non-Compliant)"),
                               ("INFO", "Using cached combined listings data")]
    assert sorted(r.path for r, _ in both_pages.log) == [DC_PATH, NC_PATH]


def test_combined_listing_of_a_partly_cleaned_listing_is_not_kept(portal, page, messages, logs):
    """A compliant page without its "Listed In" column: the combined views answer from the
    partial listing but keep nothing, so the repaired page is read on the next call."""
    pages = [page("listings_compliant.html").replace("<th>Listed In</th>", "<th>Listed On</th>")] * 2 + [
        page("listings_compliant.html")]
    served = []
    portal.expect_request(NC_PATH).respond_with_handler(
        lambda r: served.append(r) or Response(pages[len(served) - 1], content_type="text/html"))
    portal.expect_request(DC_PATH).respond_with_data(page("listings_noncompliant.html"), content_type="text/html")

    partial = flaggedroster.get_all_listings_combined()
    assert len(partial) == 52 and partial.loc["OGDC", "INDEX_MEMBERSHIPS"] is None
    assert cache.get_cached_combined_listings() is None
    assert flaggedroster.get_compliance_summary() is not None and len(served) == 2
    assert [m for level, m in logs if level == "WARNING"] == [
        "Cleaning of the compliant listings stopped at the index memberships: KeyError('LISTED_IN')"] * 2

    full = flaggedroster.get_all_listings_combined()
    assert full.loc["OGDC", "INDEX_MEMBERSHIPS"][:2] == ["ALLSHR", "KSE100"]
    pd.testing.assert_frame_equal(flaggedroster.get_all_listings_combined(), full)
    assert messages()[-1] == ("INFO", "Using cached combined listings data")
    assert len(served) == 3 and [r.path for r, _ in portal.log].count(DC_PATH) == 1


def test_combined_listing_when_a_table_is_missing(monkeypatch, messages):
    listing = pd.DataFrame({"NAME": ["x"]}, index=pd.Index(["A"], name="SYMBOL"))
    for compliant, flagged, error in [(None, listing, "Failed to get compliant listings data"),
                                      (pd.DataFrame(), listing, "Failed to get compliant listings data"),
                                      (listing, None, "Failed to get non-compliant listings data")]:
        monkeypatch.setattr(cleanroster, "get_cleanroster", lambda format="dataframe": compliant)
        monkeypatch.setattr(flaggedroster, "get_flaggedroster", lambda format="dataframe": flagged)
        assert flaggedroster.get_all_listings_combined() is None
        assert messages()[-1] == ("ERROR", error)
    assert cache.get_cached_combined_listings() is None


def test_combined_listing_fills_columns_either_side_lacks(monkeypatch):
    compliant = pd.DataFrame({"NAME": ["b"], "EXTRA": [1]}, index=pd.Index(["B"], name="SYMBOL"))
    flagged = pd.DataFrame({"NAME": ["a"], "NON_COMPLIANCE": ["5.6.1(a)"], "COMPLIANCE_STATUS": ["Non-Compliant"],
                            "ONLY": ["z"]}, index=pd.Index(["A"], name="SYMBOL"))
    monkeypatch.setattr(cleanroster, "get_cleanroster", lambda format="dataframe": compliant)
    monkeypatch.setattr(flaggedroster, "get_flaggedroster", lambda format="dataframe": flagged)
    df = flaggedroster.get_all_listings_combined()
    assert list(df.columns) == ["NAME", "EXTRA", "COMPLIANCE_STATUS", "NON_COMPLIANCE", "ONLY"]
    assert df.index.tolist() == ["A", "B"]
    assert df.loc["A", "EXTRA"] is None and df.loc["B", "ONLY"] is None
    assert list(compliant.columns) == ["NAME", "EXTRA"] and list(flagged.columns)[-1] == "ONLY"


def test_compliance_summary(both_pages, messages):
    df = flaggedroster.get_compliance_summary()
    assert df.index.name == "COMPLIANCE_STATUS" and df.index.tolist() == ["Compliant", "Non-Compliant"]
    assert df["COMPANIES_COUNT"].tolist() == [35, 17]
    assert df.loc["Non-Compliant", "MARKET_CAP_DISTRIBUTION"]["Unknown"] == 1
    assert all(math.isfinite(v) for v in df["AVG_FREE_FLOAT_PCT"])
    assert messages()[0] == ("INFO", "Creating compliance summary")
    assert messages()[-1] == ("INFO", "Created compliance summary for 2 compliance statuses")
    records = flaggedroster.get_compliance_summary("json")
    assert [r["COMPLIANCE_STATUS"] for r in records] == ["Compliant", "Non-Compliant"]
    assert records[0]["COMPANIES_COUNT"] == 35 and isinstance(records[0]["MARKET_CAP_DISTRIBUTION"], dict)


def test_compliance_summary_of_an_empty_cached_listing(monkeypatch, messages):
    monkeypatch.setattr(cleanroster, "get_cleanroster", lambda format="dataframe": pytest.fail("table read"))
    cache.set_cached_combined_listings(pd.DataFrame())
    assert flaggedroster.get_all_listings_combined().empty
    assert flaggedroster.get_compliance_summary() is None
    assert messages()[-1] == ("ERROR", "Failed to get combined listings data")
    cache.set_cached_combined_listings(pd.DataFrame({"NAME": ["x"]}))  # no status to group by
    assert flaggedroster.get_compliance_summary() is None


@pytest.fixture
def flagged(monkeypatch):
    raw = pd.DataFrame([
        ["ABSN", "Abson", "TEXTILE SPINNING", "5.11.1.(a,b,c),5.11.2(a)", "NC", "11,000,000", "2,750,000", "ALLSHR"],
        ["CLEF", "Close End", "CLOSE - END MUTUAL FUND", "5.11.1.(a)", "NC", "0", "10", "ALLSHR"],
        ["DFLT", "Defaulting", "CEMENT", "Default in payment of dues", "NC", None, None, None],
        ["NORE", "No reason", "CEMENT", None, "NC", "5", "1", ""],
    ], columns=["Symbol", "Name", "Sector", "Non-Compliance of PSX Regulations", "ClearingType", "Shares",
                "Free Float", "Listed In"])
    df = flaggedroster._clean_flaggedroster_data(raw).set_index("SYMBOL")
    monkeypatch.setattr(flaggedroster, "get_flaggedroster", lambda format="dataframe": df)
    return df


@pytest.mark.parametrize("reason, symbols", [
    ("5.11.1", ["ABSN", "CLEF"]),
    ("5.11.1.(a)", ["CLEF"]),                     # the portal's own code matches itself
    ("5.11.1.(a,b,c)", ["ABSN"]),
    ("5.11.1.(a", ["ABSN", "CLEF"]),               # literal text, never a pattern
    ("DEFAULT IN", ["DFLT"]),
    ("5.11.1.(abc)", None),
    ("5.6", None),
    (5, None),
    (None, None),
])
def test_non_compliant_by_reason(flagged, messages, reason, symbols):
    df = flaggedroster.get_non_compliant_by_reason(reason)
    assert (None if df is None else df.index.tolist()) == symbols
    logged = [("INFO", f"Getting non-compliant companies by reason: {reason}")]
    if symbols:
        logged.append(("INFO", f"Found {len(symbols)} non-compliant companies for reason: {reason}"))
    assert messages() == logged


def test_non_compliant_by_reason_json_and_failures(flagged, monkeypatch, messages):
    records = flaggedroster.get_non_compliant_by_reason("5.11.1.(a)", "json")
    assert [(r["SYMBOL"], r["NON_COMPLIANCE"]) for r in records] == [("CLEF", "5.11.1.(a)")]
    monkeypatch.setattr(flaggedroster, "get_flaggedroster", lambda format="dataframe": None)
    assert flaggedroster.get_non_compliant_by_reason("5.11.1") is None
    assert messages()[-1] == ("ERROR", "Failed to get non-compliant listings data")
    no_reasons = flagged.drop(columns=["NON_COMPLIANCE"])
    monkeypatch.setattr(flaggedroster, "get_flaggedroster", lambda format="dataframe": no_reasons)
    assert flaggedroster.get_non_compliant_by_reason("5.11.1") is None
    assert messages()[-1][0] == "INFO"
