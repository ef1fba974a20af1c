"""Compliant listings: the cleaning helpers of both listings modules, the fetchers
and the table reading, and the views by sector, by index, of large caps and per sector."""

import math

import numpy as np
import pandas as pd
import pytest
from bs4 import BeautifulSoup
from fuzz_readers import parsed, reads_alike

import tickora
import tickora.core.cache as cache
from tickora.core.errors import PSXHTTPError, PSXTimeoutError
from tickora.endpoints import cleanroster, flaggedroster

NC_PATH = "/listings-table/main/nc"
DC_PATH = "/listings-table/main/dc"
RAW_HEADERS = ["Symbol", "Name", "Sector", "ClearingType", "Shares", "Free Float", "Listed In"]
COLUMNS = ["NAME", "SECTOR", "CLEARING_TYPE", "SHARES", "FREE_FLOAT", "LISTED_IN", "INDEX_MEMBERSHIPS",
           "FREE_FLOAT_PERCENTAGE", "MARKET_CAP_CATEGORY"]
BOTH = [cleanroster, flaggedroster]


@pytest.fixture(autouse=True)
def empty_listings_cache(monkeypatch):
    monkeypatch.setattr(cache, "_LISTINGS", {})


def warnings_of(logs):
    return [m for lvl, m in logs if lvl == "WARNING"]


# ------------------------------------------------------------------ per-value helpers

@pytest.mark.parametrize("mod", BOTH, ids=["clean", "flagged"])
@pytest.mark.parametrize("text, codes", [
    ("ALLSHRKMIALLSHR", ["ALLSHR", "KMIALLSHR"]),
    ("KMIALLSHR", ["ALLSHR", "KMIALLSHR"]),
    ("KSE100PR", ["KSE100", "KSE100PR"]),
    ("KMI30KSE30MII30KMIALLSHRKSE100PRKSE100ALLSHR",
     ["ALLSHR", "KSE100", "KSE100PR", "KMIALLSHR", "MII30", "KSE30", "KMI30"]),
    ("ALLSHR\n   KSE30", ["ALLSHR", "KSE30"]),
    ("allshr", []),
    ("", []),
    (None, []),
    (float("nan"), []),
])
def test_index_memberships(mod, text, codes):
    first = mod._parse_index_memberships(text)
    assert first == codes
    assert mod._parse_index_memberships(text) is not first  # a new list each call


@pytest.mark.parametrize("mod", BOTH, ids=["clean", "flagged"])
@pytest.mark.parametrize("shares, label", [
    (1_000_000_000, "Large Cap"), (999_999_999, "Mid Cap"), (100_000_000, "Mid Cap"),
    (10_000_000, "Small Cap"), (9_999_999, "Micro Cap"), (0, "Micro Cap"), (2.5e9, "Large Cap"),
    (np.int64(10_000_000), "Small Cap"), (9_999_999.5, "Micro Cap"), (float("nan"), "Unknown"),
    (None, "Unknown"), (pd.NA, "Unknown"),
])
def test_market_cap_classes(mod, shares, label):
    assert mod._categorize_market_cap(shares) == label


@pytest.mark.parametrize("mod, sector, name", [
    (cleanroster, "OIL & GAS MARKETING", "Oil and Gas Marketing"),
    (cleanroster, "INV. BANKS / INV. COS. / SECURITIES COS.", "Investment Banks and Securities"),
    (flaggedroster, "INV. BANKS / INV. COS. / SECURITIES COS.", "Investment Banks and Securities"),
    (cleanroster, "CLOSE - END MUTUAL FUND", "Close - End Mutual Fund"),
    (flaggedroster, "CLOSE - END MUTUAL FUND", "Close-End Mutual Fund"),
    (cleanroster, "PAPER, BOARD & PACKAGING", "Paper, Board and Packaging"),
    (flaggedroster, "PAPER, BOARD & PACKAGING", "Paper Board and Packaging"),
    (flaggedroster, "PAPER BOARD & PACKAGING", "Paper Board and Packaging"),
    (flaggedroster, "MISCELLANEOUS", "Miscellaneous"),
    (cleanroster, "MISCELLANEOUS", "Miscellaneous"),
    (cleanroster, "Oil & Gas Marketing", "Oil and Gas Marketing"),
    (cleanroster, "AUTOMOBILE  ASSEMBLER", "Automobile Assembler"),
    (cleanroster, "A&B", "A&B"),
    (cleanroster, "  food  &  care / x /y  ", " Food and Care / X /Y "),
    (cleanroster, "3RD IT'S", "3Rd It'S"),
    (cleanroster, "ÉNERGIE  &\u00a0ÉLAN", "Énergie and Élan"),
    (cleanroster, "TEXTILE\tWEAVING", "Textile Weaving"),
    (cleanroster, "", "Unknown"),
    (flaggedroster, None, "Unknown"),
    (cleanroster, float("nan"), "Unknown"),
])
def test_sector_normalisers(mod, sector, name):
    assert mod._normalize_sector_name(sector) == name


@pytest.mark.parametrize("call", [
    lambda m: m._normalize_sector_name(5),
    lambda m: m._parse_index_memberships(5),
    lambda m: m._categorize_market_cap("many"),
])
def test_per_value_helpers_raise_for_values_they_cannot_read(call):
    for mod in BOTH:
        with pytest.raises((TypeError, AttributeError)):
            call(mod)


# ------------------------------------------------------------------ cleaning

def raw_frame(rows, headers=RAW_HEADERS):
    return pd.DataFrame(rows, columns=headers)


RAW = [
    ["OGDC", " Oil, Gas Co ", "OIL & GAS EXPLORATION", "NC", "4,300,928,400", "430,092,840", "ALLSHRKSE100"],
    ["LUCK", "Lucky", "CEMENT", "NC", "1000", "350", "KMIALLSHR"],
    ["ZERO", "Zero", "CEMENT", "NC", "0", "0", "ALLSHR"],
    ["ZFLT", "Zero float", "CEMENT", "NC", "0", "15", "ALLSHR"],
    ["NASH", "No count", "CEMENT", "NC", "N/A", "1,000", None],
]


def test_cleaning_reads_numbers_and_adds_the_derived_columns():
    raw = raw_frame(RAW)
    before = raw.copy()
    df = cleanroster._clean_cleanroster_data(raw)
    pd.testing.assert_frame_equal(raw, before)  # the caller's frame is unchanged
    assert list(df.columns) == ["SYMBOL"] + COLUMNS
    assert df["NAME"].tolist()[:1] == ["Oil, Gas Co"]            # text keeps its commas
    assert df["SECTOR"].tolist()[:2] == ["Oil and Gas Exploration", "Cement"]
    assert df["SHARES"].tolist()[:4] == [4300928400, 1000, 0, 0] and math.isnan(df["SHARES"][4])
    assert df["FREE_FLOAT"].tolist() == [430092840, 350, 0, 15, 1000]
    assert df["INDEX_MEMBERSHIPS"].tolist() == [["ALLSHR", "KSE100"], ["ALLSHR", "KMIALLSHR"], ["ALLSHR"],
                                                ["ALLSHR"], []]
    pct = df["FREE_FLOAT_PERCENTAGE"].tolist()
    assert pct[:2] == [10.0, 35.0]
    assert all(math.isnan(p) for p in pct[2:])                  # no share count, no percentage
    assert df["MARKET_CAP_CATEGORY"].tolist() == ["Large Cap", "Micro Cap", "Micro Cap", "Micro Cap", "Unknown"]


def test_flagged_cleaning_keeps_reasons_and_marks_status():
    headers = RAW_HEADERS[:3] + ["Non-Compliance of PSX Regulations"] + RAW_HEADERS[3:] + ["Market Cap"]
    raw = raw_frame([["ABSN", "Abson", "PAPER, BOARD & PACKAGING", "5.11.1.(a,b,c),5.11.2(a)", "NC", "11,000,000",
                      "2,750,000", "ALLSHR", "1,234"]], headers)
    df = flaggedroster._clean_flaggedroster_data(raw)
    assert list(df.columns) == ["SYMBOL", "NAME", "SECTOR", "NON_COMPLIANCE", "CLEARING_TYPE", "SHARES",
                                "FREE_FLOAT", "LISTED_IN", "Market Cap", "INDEX_MEMBERSHIPS",
                                "FREE_FLOAT_PERCENTAGE", "MARKET_CAP_CATEGORY", "COMPLIANCE_STATUS"]
    row = df.iloc[0]
    assert row["NON_COMPLIANCE"] == "5.11.1.(a,b,c),5.11.2(a)" and row["Market Cap"] == "1,234"
    assert row["SECTOR"] == "Paper Board and Packaging" and row["FREE_FLOAT_PERCENTAGE"] == 25.0
    assert row["COMPLIANCE_STATUS"] == "Non-Compliant"


@pytest.mark.parametrize("drop, last, step", [
    ("Sector", "LISTED_IN", "the sector names"),
    ("Name", "LISTED_IN", "the company names"),
    ("Listed In", "FREE_FLOAT", "the index memberships"),
    ("Shares", "INDEX_MEMBERSHIPS", "the free-float percentages"),
    ("Free Float", "INDEX_MEMBERSHIPS", "the free-float percentages"),
])
def test_partial_cleaning_stops_at_the_failing_step_and_warns(logs, caplog, drop, last, step):
    raw = raw_frame(RAW).drop(columns=[drop])
    for mod, clean in [(cleanroster, cleanroster._clean_cleanroster_data),
                       (flaggedroster, flaggedroster._clean_flaggedroster_data)]:
        df = clean(raw)
        assert df.columns[-1] == last
        assert "MARKET_CAP_CATEGORY" not in df.columns and "COMPLIANCE_STATUS" not in df.columns
    assert warnings_of(logs)[0].startswith(f"Cleaning of the compliant listings stopped at {step}: ")
    flagged = [r.getMessage() for r in caplog.records if r.name == "tickora.endpoints.flaggedroster"]
    assert flagged[0].startswith(f"Cleaning of the non-compliant listings stopped at {step}: ")


def test_partial_cleaning_keeps_the_steps_before_the_failure(logs):
    df = cleanroster._clean_cleanroster_data(raw_frame(RAW).drop(columns=["Listed In"]))
    assert df["SECTOR"].iloc[0] == "Oil and Gas Exploration" and df["NAME"].iloc[0] == "Oil, Gas Co"
    assert df["SHARES"].iloc[0] == 4300928400
    # A value the step cannot read ends the cleaning there too.
    df = cleanroster._clean_cleanroster_data(raw_frame([["X", "x", 7, "NC", "1", "1", "ALLSHR"]]))
    assert df["SECTOR"].tolist() == [7] and "INDEX_MEMBERSHIPS" not in df.columns
    assert warnings_of(logs)[-1].startswith("Cleaning of the compliant listings stopped at the sector names: ")


# ------------------------------------------------------------------ reading the page

def soup_listings(text, parser="html.parser"):
    """The listings page read with BeautifulSoup (`parser`), step by step."""
    soup = parsed(text, parser)
    table = soup.find("table", class_="tbl")
    head = table.find("thead") if table else None
    body = table.find("tbody") if table else None
    if head is None or body is None:
        return None
    headers = [th.get_text(strip=True) for th in head.find_all("th")]
    rows = [[c.get_text(strip=True) for c in tr.find_all(["td", "th"])] for tr in body.find_all("tr")]
    if not rows or max(map(len, rows)) != len(headers):
        return None
    return pd.DataFrame([r + [None] * (len(headers) - len(r)) for r in rows], columns=headers)


def page_with(body_rows, headers="".join(f"<th>{h}</th>" for h in RAW_HEADERS), cls="tbl"):
    return f"<table class='{cls}'><thead><tr>{headers}</tr></thead><tbody>{body_rows}</tbody></table>"


ROW = "<tr><td>{}</td><td>Name</td><td>CEMENT</td><td>NC</td><td>1,000</td><td>100</td><td>ALLSHR</td></tr>"
TRICKY = [
    page_with(ROW.format("A") + "<tr><td>B</td><td>Short</td></tr>" + "<tr></tr>" + ROW.format("C")),  # ragged
    page_with("<tr><td><a href='/company/X'><b>X</b></a></td><td>  Pak <i>Oil</i>,\n  Ltd  </td>"
              "<td>OIL &amp; GAS\u00a0MARKETING</td><td>NC</td><td><span>1,</span><span>000</span></td>"
              "<td>&#49;0</td><td><div>ALLSHR</div>\n<div>KSE100</div><!-- KMI30 --></td></tr>"),  # nested, entities
    page_with("<tr><th>Y</th><td>Caf&eacute; &lt;Co&gt;</td><td>CEMENT</td><td>NC</td><td>5</td><td>1</td>"
              "<td>KSE30<script>var x = 'KMI30';</script></td></tr>"),                      # th cells, script
    page_with(ROW.format("T") + "<tr><td><table><tr><td>in</td></tr></table>Z</td><td>n</td><td>CEMENT</td>"
              "<td>NC</td><td>1</td><td>1</td></tr>"),                                    # table in a cell
    "<table class='layout'><tr><td>x</td></tr></table>" + page_with(ROW.format("Q"), cls="wide tbl dark"),
    page_with(ROW.format("D"), headers="<th> Symbol </th><th>Name</th><th>Sec<b>tor</b></th><th>ClearingType</th>"
                                       "<th>Shares</th><th>Free Float</th><th>Listed In</th>"),
]


@pytest.mark.parametrize("mod", BOTH, ids=["clean", "flagged"])
@pytest.mark.parametrize("text", ["listings_compliant.html", "listings_noncompliant.html"] + TRICKY)
def test_page_is_read_as_beautifulsoup_reads_it(monkeypatch, page, mod, text):
    """The fetchers read the page in C++; the frame equals the one from BeautifulSoup's reading
    (on a browser's tree too, where html5lib builds the reader's)."""
    html = page(text) if text.endswith(".html") else text
    monkeypatch.setattr(mod, "fetch_html", lambda url, **kw: html)
    fetcher = mod.get_cleanroster if mod is cleanroster else mod.get_flaggedroster
    cleaner = mod._clean_cleanroster_data if mod is cleanroster else mod._clean_flaggedroster_data
    fast = fetcher()
    for parser in ["html.parser"] + (["html5lib"] if reads_alike(html, "html5lib") else []):
        expected = mod.beautify_dataframe(cleaner(soup_listings(html, parser)).set_index("SYMBOL"))
        pd.testing.assert_frame_equal(fast, expected)


@pytest.mark.parametrize("sep", [" ", "\t", "\n", "\f", "\r", " \f\r\n "], ids=repr)
def test_class_names_are_split_at_html_white_space(monkeypatch, page, sep):
    # A form feed separates class names as a blank does (BeautifulSoup reads "tbl" in "tbl\fwide").
    text = page("listings_compliant.html").replace("class='tbl table-striped listings'", f"class='tbl{sep}wide'")
    monkeypatch.setattr(cleanroster, "fetch_html", lambda url, **kw: text)
    assert BeautifulSoup(text, "html.parser").find("table", class_="tbl") is not None
    df = cleanroster.get_cleanroster()
    assert df is not None and len(df) == 35 and df.loc["OGDC", "SHARES"] == 4300928400


def test_omitted_end_tags_are_read_as_a_browser_reads_them(monkeypatch):
    # html.parser would nest each cell in the one before; the page reader closes them.
    text = page_with("<tr><td>A<td>Name<td>CEMENT<td>NC<td>1,000<td>10<td>ALLSHR<tr><td>B<td>n<td>JUTE<td>NC"
                     "<td>5<td>1<td>KSE30</tbody>")
    monkeypatch.setattr(cleanroster, "fetch_html", lambda url, **kw: text)
    df = cleanroster.get_cleanroster()
    assert df.index.tolist() == ["A", "B"] and df["SECTOR"].tolist() == ["Cement", "Jute"]
    assert df["FREE_FLOAT_PERCENTAGE"].tolist() == [1.0, 20.0]


def test_compliant_listings_through_the_fetch_layer(portal, page):
    portal.expect_request(NC_PATH).respond_with_data(page("listings_compliant.html"), content_type="text/html")
    df = cleanroster.get_cleanroster()
    assert df.index.name == "SYMBOL" and list(df.columns) == COLUMNS and len(df) == 35
    ogdc = df.loc["OGDC"]
    assert ogdc["NAME"] == "Oil & Gas Development Company Limited" and ogdc["SECTOR"] == "Oil and Gas Exploration"
    assert ogdc["SHARES"] == 4300928400 and ogdc["FREE_FLOAT_PERCENTAGE"] == 25.0
    assert ogdc["LISTED_IN"] == "ALLSHRKSE100KSE30KMIALLSHRKMI30"
    assert ogdc["INDEX_MEMBERSHIPS"] == ["ALLSHR", "KSE100", "KMIALLSHR", "KSE30", "KMI30"]
    assert df.loc["ENGRO", "NAME"] == "Engro Corporation, Limited"
    assert df.loc["TINY", "NAME"] == "Tiny   Textiles  Limited"
    assert df.loc["FCCL", "INDEX_MEMBERSHIPS"] == ["ALLSHR", "KSE100", "KSE100PR"]
    assert df.loc["SHRT", "CLEARING_TYPE"] == "NC" and math.isnan(df.loc["SHRT", "FREE_FLOAT"])
    assert df.loc["SHRT", "INDEX_MEMBERSHIPS"] == []
    assert math.isnan(df.loc["ZFLT", "FREE_FLOAT_PERCENTAGE"]) and df.loc["NASH", "MARKET_CAP_CATEGORY"] == "Unknown"

    records = cleanroster.get_cleanroster("json")  # served from the listings cache
    assert len(portal.log) == 1
    assert records[0]["SYMBOL"] == "OGDC" and records[0]["INDEX_MEMBERSHIPS"][:2] == ["ALLSHR", "KSE100"]
    assert records[10]["SYMBOL"] == "ZFLT" and records[10]["FREE_FLOAT_PERCENTAGE"] is None
    assert isinstance(cleanroster.get_cleanroster("JSON"), pd.DataFrame)
    assert tickora.get_cleanroster is cleanroster.get_cleanroster


def test_results_are_copies_of_the_cached_frame(monkeypatch, page):
    monkeypatch.setattr(cleanroster, "fetch_html", lambda url, **kw: page("listings_compliant.html"))
    first = cleanroster.get_cleanroster()
    first.loc["OGDC", "SECTOR"] = "Changed"
    first["INDEX_MEMBERSHIPS"].iloc[0].append("X")
    del first["NAME"]
    second = cleanroster.get_cleanroster()
    second["INDEX_MEMBERSHIPS"].iloc[0].append("Y")
    third = cleanroster.get_cleanroster()
    assert third.loc["OGDC", "SECTOR"] == "Oil and Gas Exploration" and "NAME" in third.columns
    assert third.loc["OGDC", "INDEX_MEMBERSHIPS"] == ["ALLSHR", "KSE100", "KMIALLSHR", "KSE30", "KMI30"]
    assert third is not second


def test_stored_frame_is_served_without_reading_the_page(monkeypatch):
    monkeypatch.setattr(cleanroster, "fetch_html", lambda url, **kw: pytest.fail("page read"))
    cache.set_cached_cleanroster(pd.DataFrame())
    assert cleanroster.get_cleanroster().empty and cleanroster.get_cleanroster("json") == []


@pytest.mark.parametrize("text", [
    page_with(ROW.format("A"), cls="listing"),                                      # no "tbl" table
    "<table class='tbl'><tbody>" + ROW.format("A") + "</tbody></table>",            # no head
    "<table class='tbl'><thead><tr><th>Symbol</th></tr></thead>" + ROW.format("A") + "</table>",  # no body
    page_with(""),                                                                  # no rows
    page_with(ROW.format("A").replace("</tr>", "<td>extra</td></tr>")),            # wider than the head
    page_with(ROW.format("A"), headers="".join(f"<th>{h}</th>" for h in ["Ticker"] + RAW_HEADERS[1:])),
    "",
    page_with(ROW.format("A")).encode(),                                            # bytes, not text
])
@pytest.mark.parametrize("mod", BOTH, ids=["clean", "flagged"])
def test_unreadable_page_gives_none_and_stores_nothing(monkeypatch, mod, text):
    monkeypatch.setattr(mod, "fetch_html", lambda url, **kw: text)
    fetcher = mod.get_cleanroster if mod is cleanroster else mod.get_flaggedroster
    assert fetcher() is None and fetcher("json") is None
    assert cache._LISTINGS == {}


@pytest.mark.parametrize("mod", BOTH, ids=["clean", "flagged"])
def test_fetch_failures_give_none_silently(monkeypatch, portal, logs, caplog, mod):
    fetcher = mod.get_cleanroster if mod is cleanroster else mod.get_flaggedroster
    path = NC_PATH if mod is cleanroster else DC_PATH
    portal.expect_request(path).respond_with_data("down", status=404)
    assert fetcher() is None
    for error in (PSXTimeoutError("slow"), PSXHTTPError("502"), KeyboardInterrupt()):
        def fail(url, **kw):
            raise error
        monkeypatch.setattr(mod, "fetch_html", fail)
        if isinstance(error, KeyboardInterrupt):
            with pytest.raises(KeyboardInterrupt):
                fetcher()
        else:
            assert fetcher() is None
    assert logs == [] and [r for r in caplog.records if r.name.startswith("tickora")] == []


def test_partly_cleaned_frame_is_returned_but_not_kept(monkeypatch, logs):
    headers = "".join(f"<th>{h}</th>" for h in RAW_HEADERS[:-1])
    text = page_with("<tr><td>A</td><td>n</td><td>CEMENT</td><td>NC</td><td>1,000</td><td>10</td></tr>", headers)
    reads = []
    monkeypatch.setattr(cleanroster, "fetch_html", lambda url, **kw: reads.append(url) or text)
    for _ in range(2):
        df = cleanroster.get_cleanroster()
        assert list(df.columns) == ["NAME", "SECTOR", "CLEARING_TYPE", "SHARES", "FREE_FLOAT"]
    assert reads == ["https://dps.psx.com.pk" + NC_PATH] * 2
    assert warnings_of(logs) == ["Cleaning of the compliant listings stopped at the index memberships: "
                                 "KeyError('LISTED_IN')"] * 2


@pytest.mark.parametrize("mod", BOTH, ids=["clean", "flagged"])
def test_tidying_step_put_in_by_the_caller_is_taken(monkeypatch, mod):
    name = "flaggedroster" if mod is flaggedroster else "cleanroster"
    monkeypatch.setattr(mod, "fetch_html", lambda url, **kw: page_with(ROW.format("A") + ROW.format("B")))
    given = []

    def tidy(df):
        given.append(df.copy())
        return df.assign(TIDIED=True)

    monkeypatch.setattr(mod, "beautify_dataframe", tidy)
    df = getattr(mod, f"get_{name}")()
    assert len(given) == 1 and given[0].index.tolist() == ["A", "B"] and "TIDIED" not in given[0]
    assert df["TIDIED"].tolist() == [True, True]
    pd.testing.assert_frame_equal(getattr(cache, f"get_cached_{name}")(), df)


# ------------------------------------------------------------------ views

@pytest.fixture
def listings(monkeypatch):
    """A small compliant listings frame served by get_cleanroster; its calls are counted."""
    raw = raw_frame([
        ["LUCK", "Lucky", "CEMENT", "NC", "100", "10", "ALLSHRKSE100"],
        ["FCCL", "Fauji", "CEMENT", "NC", "200", "0", "KSE100PR"],
        ["DGKC", "DG Khan", "CEMENT", "NC", None, "5", "KMIALLSHR"],
        ["OGDC", "OGDC", "OIL & GAS EXPLORATION", "NC", "4,300,928,400", "1,075,232,100", "ALLSHRKSE30"],
        ["PSO", "PSO", "OIL & GAS MARKETING", "NC", "1,469,473,301", "173,705,121", "ALLSHR"],
        ["PKGS", "Packages", "PAPER, BOARD & PACKAGING", "NC", "0", "5", ""],
        ["SYS", "Systems", "TECH (IT) SERVICES", "NC", "50,000,000", "5,000,000", "ALLSHR"],
    ])
    df = cleanroster._clean_cleanroster_data(raw).set_index("SYMBOL")
    calls = []

    def serve(format="dataframe"):
        calls.append(format)
        return df

    monkeypatch.setattr(cleanroster, "get_cleanroster", serve)
    serve.frame, serve.calls = df, calls
    return serve


@pytest.mark.parametrize("sector, symbols", [
    ("cement", ["LUCK", "FCCL", "DGKC"]),
    ("Cement  ", ["LUCK", "FCCL", "DGKC"]),
    ("oil & gas", ["OGDC", "PSO"]),
    ("GAS MARK", ["PSO"]),
    ("paper, board", ["PKGS"]),
    ("(it)", ["SYS"]),
    ("", ["LUCK", "FCCL", "DGKC", "OGDC", "PSO", "PKGS", "SYS"]),
    ("(", ["SYS"]),                       # read literally, never as a pattern
    ("[a-z]", None),
    ("steel", None),
    (None, None),
    (5, None),
])
def test_symbols_by_sector(listings, sector, symbols):
    df = cleanroster.get_symbols_by_sector(sector)
    assert (None if df is None else df.index.tolist()) == symbols
    assert listings.calls == ["dataframe"]


def test_symbols_by_sector_json_form(listings):
    records = cleanroster.get_symbols_by_sector("oil and gas", "json")
    assert [(r["SYMBOL"], r["SECTOR"]) for r in records] == [("OGDC", "Oil and Gas Exploration"),
                                                              ("PSO", "Oil and Gas Marketing")]
    assert records[0]["INDEX_MEMBERSHIPS"] == ["ALLSHR", "KSE30"]
    assert isinstance(cleanroster.get_symbols_by_sector("cement", "JSON"), pd.DataFrame)


def test_symbols_by_index_reads_memberships(listings):
    before = listings.frame.copy()
    assert cleanroster.get_symbols_by_index(" kse100 ").index.tolist() == ["LUCK", "FCCL"]
    assert cleanroster.get_symbols_by_index("KMIALLSHR").index.tolist() == ["DGKC"]
    records = cleanroster.get_symbols_by_index("KSE30", "json")
    assert [r["SYMBOL"] for r in records] == ["OGDC"] and records[0]["INDEX_MEMBERSHIPS"] == ["ALLSHR", "KSE30"]
    pd.testing.assert_frame_equal(listings.frame, before)


def test_membership_that_is_no_list_never_matches(listings, monkeypatch):
    frame = listings.frame.copy()
    frame["INDEX_MEMBERSHIPS"] = pd.Series(["KSE100", None, ("KSE100",), [5, " kse100 "], ["X"], [], ["Y"]],
                                           index=frame.index, dtype=object)
    monkeypatch.setattr(cleanroster, "get_cleanroster", lambda format="dataframe": frame)
    monkeypatch.setattr("tickora.endpoints.indices.get_index", lambda code, format="dataframe": None)
    assert cleanroster.get_symbols_by_index("KSE100").index.tolist() == ["OGDC"]


def test_index_without_listed_members_falls_back_on_constituents(listings, monkeypatch):
    asked = []
    constituents = pd.DataFrame({"CURRENT": [1.5]}, index=pd.Index(["MEBL"], name="SYMBOL"))

    def get_index(code, format="dataframe"):
        asked.append((code, format))
        return {"BKTI": constituents, "EMPTY": pd.DataFrame()}.get(code)

    monkeypatch.setattr("tickora.endpoints.indices.get_index", get_index)
    assert cleanroster.get_symbols_by_index("bkti") is constituents
    assert cleanroster.get_symbols_by_index("BKTI", "json") == [{"SYMBOL": "MEBL", "CURRENT": 1.5}]
    assert cleanroster.get_symbols_by_index("EMPTY") is None
    assert cleanroster.get_symbols_by_index(None) is None
    assert asked == [("BKTI", "dataframe"), ("BKTI", "dataframe"), ("EMPTY", "dataframe"), ("", "dataframe")]

    def broken(code, format="dataframe"):
        raise RuntimeError("portal down")

    monkeypatch.setattr("tickora.endpoints.indices.get_index", broken)
    assert cleanroster.get_symbols_by_index("BKTI") is None


def test_large_caps(listings, monkeypatch):
    assert cleanroster.get_large_cap_stocks().index.tolist() == ["OGDC", "PSO"]
    assert [r["SYMBOL"] for r in cleanroster.get_large_cap_stocks("json")] == ["OGDC", "PSO"]
    small = listings.frame.drop(index=["OGDC", "PSO"])
    monkeypatch.setattr(cleanroster, "get_cleanroster", lambda format="dataframe": small)
    assert cleanroster.get_large_cap_stocks() is None


def test_sector_summary_from_listings(listings):
    df = cleanroster.get_sector_summary_from_listings()
    assert df.index.name == "SECTOR"
    assert list(df.columns) == ["COMPANIES_COUNT", "TOTAL_SHARES", "AVG_SHARES", "TOTAL_FREE_FLOAT",
                                "AVG_FREE_FLOAT", "AVG_FREE_FLOAT_PCT", "MARKET_CAP_DISTRIBUTION"]
    assert df.index.tolist() == ["Cement", "Oil and Gas Exploration", "Oil and Gas Marketing",
                                 "Paper, Board and Packaging", "Tech (It) Services"]
    cement = df.loc["Cement"]
    assert cement["COMPANIES_COUNT"] == 3 and cement["TOTAL_SHARES"] == 300 and cement["AVG_SHARES"] == 150.0
    assert cement["AVG_FREE_FLOAT"] == 5.0 and cement["AVG_FREE_FLOAT_PCT"] == 5.0
    assert cement["MARKET_CAP_DISTRIBUTION"] == {"Micro Cap": 2, "Unknown": 1}
    # Zero shares give no percentage, so the sector's average stays finite (missing here).
    assert math.isnan(df.loc["Paper, Board and Packaging", "AVG_FREE_FLOAT_PCT"])
    record = cleanroster.get_sector_summary_from_listings("json")[0]
    assert record["SECTOR"] == "Cement" and record["MARKET_CAP_DISTRIBUTION"] == {"Micro Cap": 2, "Unknown": 1}
    assert cleanroster.get_sector_summary_from_listings("JSON").equals(df)


@pytest.mark.parametrize("view", [
    lambda: cleanroster.get_symbols_by_sector("cement"),
    lambda: cleanroster.get_symbols_by_index("KSE100"),
    cleanroster.get_large_cap_stocks,
    cleanroster.get_sector_summary_from_listings,
])
def test_views_without_listings_give_none(monkeypatch, view):
    monkeypatch.setattr("tickora.endpoints.indices.get_index", lambda code, format="dataframe": pytest.fail())
    for served in (None, pd.DataFrame(), pd.DataFrame({"NAME": ["x"]}, index=pd.Index(["A"], name="SYMBOL"))):
        monkeypatch.setattr(cleanroster, "get_cleanroster", lambda format="dataframe": served)
        assert view() is None


def test_module_set_up(python):
    r = python("""
        import sys, types
        class Broken:
            def remove(self, *a):
                raise RuntimeError("no sinks")
            def __getattr__(self, name):
                return lambda *a, **k: print("logged", name, a)
        sys.modules["loguru"] = types.SimpleNamespace(logger=Broken())
        from tickora.endpoints import cleanroster, flaggedroster
        assert type(cleanroster.logger).__name__ == "_N" and cleanroster.logger.warning("x") is None
        assert flaggedroster.logger.name == "tickora.endpoints.flaggedroster"
        names = [n for n in vars(cleanroster) if not n.startswith("__")]
        assert names[:6] == ["pd", "Optional", "Dict", "Any", "Union", "List"]
        for n in ("BeautifulSoup", "re", "beautify_dataframe", "to_json", "get_cached_cleanroster",
                  "set_cached_cleanroster", "fetch_html", "PSXHTTPError", "PSXTimeoutError"):
            assert n in names, n
        cleanroster.fetch_html = lambda url, **kw: "<p>down</p>"
        assert cleanroster.get_cleanroster() is None
        print(cleanroster.get_cleanroster.__doc__.splitlines()[0])
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == ("get_cleanroster(format: str = 'dataframe') -> "
                                "Optional[Union[pd.DataFrame, Dict[str, Any]]]")


# ------------------------------------------------------------------ the cleaned frame in one go

def listings_variants(flagged):
    """Listings pages of many shapes: the fixture, generated rows, odd figures and mutations."""
    import random
    import sys
    from pathlib import Path
    portal = Path(__file__).parents[1] / "portal"
    sys.path.insert(0, str(portal))
    sys.path.insert(0, str(portal.parent))
    import fuzz_readers
    import make_listings
    fixture = (portal / ("listings_noncompliant.html" if flagged else "listings_compliant.html")).read_text()
    rng = random.Random(20261222 + flagged)
    pages = [fixture, make_listings.listings_page(make_listings.random_rows(200, flagged, seed=11), flagged)]
    odd = ["N/A", "", "0", "-5", "1.5", "1e3", "99,999,999,999,999,999,999", "9,007,199,254,740,993", " 12 ",
           "1,000,000,000", "100,000,000", "10,000,000", "nan", "inf", "-0", "0.0"]
    for _ in range(12):
        rows = []
        for k in range(30):
            shares = rng.choice(odd) if rng.random() < 0.5 else f"{rng.randrange(10 ** 10):,}"
            free_float = rng.choice(odd) if rng.random() < 0.5 else f"{rng.randrange(10 ** 9):,}"
            rows.append(make_listings.row_markup(f"S{k}", f" Name\u2003{k}  ", rng.choice(make_listings.SECTORS),
                                                 shares, free_float, rng.choice(["ALLSHR<br>KSE100", "", "KMI30"]),
                                                 "5.6.1(a)" if flagged else None))
        pages.append(make_listings.listings_page(rows, flagged))
    pages += [fuzz_readers.mutate(rng, fixture)[1] for _ in range(30)]
    # Further columns, which the tidying step renames or reads as figures (or leaves alone).
    for extra, cells in [("Volume", ["1,234.5", "x"]), ("price", ["1,000.25", ""]), ("Remarks", ["a", "b"]),
                         ("NOTE", ["c", "d"])]:
        rows = "".join(ROW.format(sym).replace("</tr>", f"<td>{c}</td></tr>") for sym, c in zip("AB", cells))
        pages.append(page_with(rows, "".join(f"<th>{h}</th>" for h in RAW_HEADERS + [extra])))
    return pages


@pytest.mark.parametrize("blocks", [True, False], ids=["blocks", "constructor"])
@pytest.mark.parametrize("mod", BOTH, ids=["clean", "flagged"])
def test_cleaned_frame_built_in_one_go_is_the_cleaners_frame(monkeypatch, mod, blocks):
    # The module's own cleaner builds the frame from the page's table in one go (from
    # ready blocks where pandas takes them, else with its constructor); a cleaner
    # replaced by the caller takes the documented steps from the raw frame.
    if not blocks:
        import pandas.api.internals
        monkeypatch.delattr(pandas.api.internals, "create_dataframe_from_blocks")
    name = "flaggedroster" if mod is flaggedroster else "cleanroster"
    get = getattr(mod, f"get_{name}")
    own = getattr(mod, f"_clean_{name}_data")
    raw_frames = []  # the raw frames of the documented steps

    class Pandas:
        def __getattr__(self, attr):
            return getattr(pd, attr)

        def DataFrame(self, *args, **kwargs):  # noqa: N802 - pandas' own name
            if "columns" in kwargs:
                raw_frames.append(1)
            return pd.DataFrame(*args, **kwargs)

    monkeypatch.setattr(mod, "pd", Pandas())
    in_one_go = 0
    for page in listings_variants(mod is flaggedroster):
        monkeypatch.setattr(mod, "fetch_html", lambda url, page=page, **kw: page)
        answers = []
        for cleaner in (own, lambda df: own(df)):
            monkeypatch.setattr(mod, f"_clean_{name}_data", cleaner)
            cache._LISTINGS.clear()
            before = len(raw_frames)
            answers.append((get(), getattr(cache, f"get_cached_{name}")()))
            in_one_go += cleaner is own and len(raw_frames) == before and answers[-1][0] is not None
        (fast, fast_cached), (steps, steps_cached) = answers
        if steps is None:
            assert fast is None
            continue
        pd.testing.assert_frame_equal(fast, steps, check_exact=True)
        assert list(fast.columns) == list(steps.columns) and fast.index.name == steps.index.name
        if steps_cached is None:
            assert fast_cached is None
        else:
            pd.testing.assert_frame_equal(fast_cached, steps_cached, check_exact=True)
    assert in_one_go >= 14  # the generated pages and many mutations are built in one go
