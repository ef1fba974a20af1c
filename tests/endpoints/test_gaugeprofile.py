"""Detailed index snapshots from the home page's tab panels, all indices stacked, comparison."""

import math

import pandas as pd
import pytest
from bs4 import BeautifulSoup

import tickora.endpoints.gaugeprofile as gp
from tickora.core.errors import PSXHTTPError, PSXTimeoutError

BASE = "https://dps.psx.com.pk"
ALL = ["KSE100", "KMI30", "KSE30", "KSEALLSHR", "KMIALLSHR"]


@pytest.fixture
def home(page, monkeypatch):
    """Serves a home page through the module's fetch_html; returns the list of calls."""
    def serve(text=None):
        text = page("home.html") if text is None else text
        calls = []

        def fake(url, timeout, ttl):
            calls.append((url, timeout, ttl))
            return text
        monkeypatch.setattr(gp, "fetch_html", fake)
        return calls
    return serve


def panel(name, inner):
    return f'<div class="tabs__panel marketIndices__details" data-name="{name}">{inner}</div>'


# ---------------------------------------------------------------- one index

def test_snapshot_from_the_loopback_portal_is_always_live(portal, page, logs):
    portal.expect_request("/").respond_with_data(page("home.html"), content_type="text/html")
    df = gp.get_gaugeprofile()
    assert df.index.name == "METRIC"
    assert list(df.columns) == ["VALUE", "LOW", "HIGH", "CURRENT"]
    assert list(df.index) == [
        "Price", "Change", "Date", "High", "Low", "Volume",
        "Day Range", "Day Range low", "Day Range high", "Day Range current",
        "52 Week Range", "52 Week Range low", "52 Week Range high", "52 Week Range current",
        "1 Year Change", "Last Rebalance", "Constituents", "Advances", "Declines"]
    assert df.loc["Price", "VALUE"] == "162,012.45"
    assert df.loc["Change", "VALUE"] == "-1,521.39 (-0.93%)"
    assert df.loc["Declines", "VALUE"] == "50"
    # The bounds of the range text replace the attributes; the page's current value stays.
    day = df.loc["Day Range"]
    assert (day["LOW"], day["HIGH"]) == (161766.61, 163570.83)
    assert float(day["CURRENT"]) == 162012.45
    assert df.loc["Day Range current", "VALUE"] == "162012.45"
    assert pd.isna(df.loc["52 Week Range", "CURRENT"])
    assert logs[-1] == ("INFO", "Successfully fetched detailed index snapshot for KSE100: 19 metrics")

    records = gp.get_gaugeprofile("KMI30", "json")
    assert records[0] == {"METRIC": "Price", "VALUE": "244,950.25", "LOW": None, "HIGH": None, "CURRENT": None}
    assert isinstance(gp.get_gaugeprofile("KMI30", "JSON"), pd.DataFrame)
    assert len(portal.log) == 3                        # no cache: one download per call
    assert [r.path for r, _ in portal.log] == ["/", "/", "/"]


@pytest.mark.parametrize("name", [
    "kse100",                                            # the panel's data-name is upper-case
    "UNKNOWN",
    'KSE100"], .stats_item, [data-name="KMI30',          # selector text stays text
    'KSE100"]',
    "KSE100' i",
    "[data-name]",
])
def test_a_name_selects_only_the_panel_with_that_exact_data_name(home, logs, name):
    home()
    assert gp.get_gaugeprofile(name) is None
    assert logs[-1] == ("ERROR", f"No data found for index: {name}")


def test_a_data_name_with_quotes_and_brackets_is_matched_as_text(home):
    home("<div class='tabs__panel marketIndices__details' data-name='A\"B]'>"
         '<div class="marketIndices__price">1</div></div>')
    assert gp.get_gaugeprofile('A"B]').loc["Price", "VALUE"] == "1"


@pytest.mark.parametrize("inner, level, message", [
    ("<p>nothing here</p>", "WARNING", "Failed to create DataFrame for index X"),
    ('<div class="marketIndices__price">1,234.5</div>', "INFO",
     "Successfully fetched detailed index snapshot for X: 1 metrics"),
])
def test_panels_with_little_content(home, logs, inner, level, message):
    home(panel("X", inner))
    df = gp.get_gaugeprofile("X")
    assert logs[-1] == (level, message)
    if df is not None:
        assert list(df.index) == ["Price"]               # a one-word price has no change


@pytest.mark.parametrize("error, message", [
    (PSXTimeoutError("timed out after 15.0 s"), "Request failed for index KSE100: timed out after 15.0 s"),
    (PSXHTTPError("HTTP 503"), "Request failed for index KSE100: HTTP 503"),
    (RuntimeError("boom"), "Error fetching detailed index snapshot for KSE100: boom"),
])
def test_snapshot_failures(monkeypatch, logs, error, message):
    calls = []

    def fail(url, timeout, ttl):
        calls.append((url, timeout, ttl))
        raise error
    monkeypatch.setattr(gp, "fetch_html", fail)
    assert gp.get_gaugeprofile("KSE100") is None
    assert calls == [(BASE, 15.0, None)]
    assert logs == [("INFO", "Fetching detailed index snapshot for KSE100"), ("ERROR", message)]


# ---------------------------------------------------------------- panel reading

@pytest.mark.parametrize("text, expected", [
    ("161,766.61 — 163,570.83", {"low": 161766.61, "high": 163570.83, "current": None}),
    ("10 - 20 (15)", {"low": 10.0, "high": 20.0, "current": 15.0}),
    ("1 to 5", {"low": 1.0, "high": 5.0, "current": None}),
    ("5 10 - 20", {"low": 10.0, "high": 20.0, "current": None}),         # a figure before the range is not current
    ("3 4 10 - 20 12", {"low": 10.0, "high": 20.0, "current": 12.0}),
    ("-1,140.32", None),
    ("2024-01-15", None),                                                # a date is not a range
    ("15-01-2024", None),
    ("as of 2024-01-15: 10 - 20", {"low": 10.0, "high": 20.0, "current": None}),
    ("no numbers", None),
])
def test_range_from_text(text, expected):
    assert gp._extract_range_from_text(text) == expected


def test_range_reader_logs_what_it_cannot_read(logs):
    assert gp._extract_range_from_text(None) is None
    assert logs[-1][0] == "WARNING" and logs[-1][1].startswith("Error extracting range from text 'None': ")


def stats_item(label, value, **attrs):
    rng = ""
    if attrs:
        rng = '<div class="numRange" ' + " ".join(f'data-{k}="{v}"' for k, v in attrs.items()) + "></div>"
    return (f'<div class="stats_item"><div class="stats_label">{label}</div>'
            f'<div class="stats_value">{value}</div>{rng}</div>')


def read_panel(html, name="X"):
    return gp._extract_index_data(BeautifulSoup(html, "html.parser"), name)


@pytest.mark.parametrize("item, expected", [
    # attributes alone
    (stats_item("R", "wide", low="1", high="2"), {"R": "wide", "R low": "1", "R high": "2"}),
    # text bounds replace the attributes and keep their positions; a missing current keeps the page's
    (stats_item("R", "10 — 20", low="1", high="2", current="15"),
     {"R": "10 — 20", "R low": 10.0, "R high": 20.0, "R current": "15"}),
    (stats_item("R", "10 - 20 (12)", current="15"), {"R": "10 - 20 (12)", "R current": 12.0, "R low": 10.0,
                                                     "R high": 20.0}),
    # no current anywhere: the key holds None
    (stats_item("R", "10 - 20"), {"R": "10 - 20", "R low": 10.0, "R high": 20.0, "R current": None}),
    (stats_item("D", "2024-01-15"), {"D": "2024-01-15"}),
    (stats_item("N", "-1,140.32"), {"N": "-1,140.32"}),
])
def test_stats_items_and_their_ranges(item, expected):
    data = read_panel(item)
    assert data == {"Index": "X", **expected}
    assert list(data) == ["Index", *expected]


def test_additional_metrics_and_table_rows():
    data = read_panel('<div class="metric__item"><span class="metric__label">A</span>'
                      '<span class="metric__value">1</span></div>'
                      '<div class="index__stat"><span class="label">Empty</span><span class="value"></span></div>'
                      "<table><tr><td>One</td></tr><tr><td>B</td><td>2</td><td>x</td></tr>"
                      "<tr><td></td><td>3</td></tr></table>")
    assert data == {"Index": "X", "A": "1", "B": "2"}


def test_a_failure_inside_the_panel_drops_everything(logs):
    class Broken:
        def select_one(self, selector):
            return None

        def select(self, selector):
            raise RuntimeError("bad markup")
    assert gp._extract_index_data(Broken(), "X") == {}
    assert logs[-1] == ("ERROR", "Error extracting data from panel: bad markup")


def test_a_metric_takes_only_its_own_bounds():
    df = gp._create_index_dataframe({"Index": "X", "52 Week": "a", "52 Week Range": "1 - 2",
                                     "52 Week Range low": 1.0, "52 Week Range high": 2.0}, "X")
    assert df.loc["52 Week"].isna()[["LOW", "HIGH", "CURRENT"]].all()
    assert (df.loc["52 Week Range", "LOW"], df.loc["52 Week Range", "HIGH"]) == (1.0, 2.0)
    assert gp._create_index_dataframe({}, "X") is None
    assert gp._create_index_dataframe({"Index": "X"}, "X") is None


# ---------------------------------------------------------------- all indices, comparison

def test_all_indices_view_downloads_the_home_page_once(portal, page, logs):
    portal.expect_request("/").respond_with_data(page("home.html"), content_type="text/html")
    df = gp.get_all_gaugeboard_detailed()
    assert len(portal.log) == 1
    assert df.index.names == ["INDEX", "METRIC"]
    assert list(df.index.get_level_values("INDEX").unique()) == ALL
    assert list(df.columns) == ["VALUE", "LOW", "HIGH", "CURRENT"]
    assert df.loc[("KSE30", "Price"), "VALUE"] == "49,321.00"
    assert df.loc[("KMIALLSHR", "Day Range"), "LOW"] == 65100.0
    assert logs[-1] == ("INFO", "Successfully fetched detailed snapshot for 5 indices")

    records = gp.get_all_gaugeboard_detailed("json")
    assert records[0] == {"INDEX": "KSE100", "METRIC": "Price", "VALUE": "162,012.45", "LOW": None,
                          "HIGH": None, "CURRENT": None}


def test_all_indices_view_leaves_out_an_index_without_panel(home, page, logs):
    calls = home(page("home.html").replace('data-name="KSE30"', 'data-name="OTHER"'))
    df = gp.get_all_gaugeboard_detailed()
    assert list(df.index.get_level_values("INDEX").unique()) == ["KSE100", "KMI30", "KSEALLSHR", "KMIALLSHR"]
    assert [m for m in logs if "KSE30" in m[1] and m[0] != "INFO"] == [("ERROR", "No data found for index: KSE30")]
    assert logs[-1] == ("INFO", "Successfully fetched detailed snapshot for 4 indices")
    assert calls == [(BASE, 15.0, None)]


def test_all_indices_view_when_nothing_can_be_read(home, monkeypatch, logs):
    home("<html><body>down for maintenance</body></html>")
    assert gp.get_all_gaugeboard_detailed() is None
    assert logs[-1] == ("WARNING", "No detailed index data retrieved")

    calls = []

    def fail(url, timeout, ttl):
        calls.append(url)
        raise PSXTimeoutError("timed out")
    monkeypatch.setattr(gp, "fetch_html", fail)
    logs.clear()
    assert gp.get_all_gaugeboard_detailed() is None
    assert calls == [BASE]                               # one attempt for the whole view
    assert [m for lvl, m in logs if lvl == "ERROR"] == [f"Request failed for index {c}: timed out" for c in ALL]


def test_comparison_of_the_default_indices(home, logs):
    calls = home()
    df = gp.get_index_comparison()
    assert calls == [(BASE, 15.0, None)]
    assert list(df.index) == ["KSE100", "KMI30", "KSE30"] and df.index.name == "INDEX"
    assert df.loc["KMI30", "Price"] == "244,950.25"
    assert df.columns[0] == "Price" and "Day Range low" in df.columns
    assert ("INFO", "Getting comparison data for indices: ['KSE100', 'KMI30', 'KSE30']") in logs
    assert logs[-1] == ("INFO", "Successfully created comparison for 3 indices")
    records = gp.get_index_comparison(["KSE30"], "json")
    assert records[0]["INDEX"] == "KSE30" and records[0]["Price"] == "49,321.00"


def test_comparison_rows_follow_the_callers_list(home, page):
    text = page("home.html").replace("<div class=\"stats_label\">Volume</div>",
                                     "<div class=\"stats_label\">Turnover</div>", 1)
    home(text)
    df = gp.get_index_comparison(iter(["KMI30", "kse100", "KSE100", "KMI30"]))
    assert list(df.index) == ["KMI30", "KSE100", "KMI30"]          # lower case finds no panel
    assert math.isnan(df.loc["KSE100", "Volume"])                  # KSE100's panel has Turnover instead
    assert df.loc["KSE100", "Turnover"] == "412,345,678"


def test_comparison_failures(home, logs):
    calls = home()
    assert gp.get_index_comparison([]) is None
    assert calls == []                                              # nothing to compare, nothing fetched
    assert logs[-1] == ("WARNING", "No comparison data retrieved")
    assert gp.get_index_comparison(5) is None
    assert logs[-1][0] == "ERROR" and logs[-1][1].startswith("Error creating index comparison: ")


def test_signatures_are_documented():
    assert gp.get_gaugeprofile.__doc__.startswith(
        "get_gaugeprofile(index_name: str = 'KSE100', format: str = 'dataframe')")
    assert "Get detailed index snapshot data with comprehensive metrics." in gp.get_gaugeprofile.__doc__
    assert gp.get_index_comparison.__doc__.startswith(
        "get_index_comparison(indices: list = None, format: str = 'dataframe')")
    assert gp.get_all_gaugeboard_detailed.__doc__.startswith(
        "get_all_gaugeboard_detailed(format: str = 'dataframe')")


def test_additional_data_failure_keeps_the_pairs_already_read(logs):
    soup = BeautifulSoup('<div class="metric__item"><span class="metric__label">A</span>'
                         '<span class="metric__value">1</span></div><table><tr><td>B</td><td>2</td></tr></table>',
                         "html.parser")

    class TablesFail:
        def select(self, selector):
            if selector == "table":
                raise RuntimeError("bad table")
            return soup.select(selector)
    data = {"Index": "X"}
    assert gp._extract_additional_data(TablesFail(), data) is None
    assert data == {"Index": "X", "A": "1"}
    assert logs[-1] == ("WARNING", "Error extracting additional data: bad table")


def test_frame_builder_failure_is_logged_and_the_snapshot_warns(home, monkeypatch, logs):
    assert gp._create_index_dataframe(["Price"], "X") is None
    assert logs[-1] == ("ERROR", "Error creating DataFrame: 'list' object has no attribute 'items'")
    home(panel("X", '<div class="marketIndices__price">1</div>'))
    monkeypatch.setattr(gp, "_extract_index_data", lambda p, name: ["Price"])
    assert gp.get_gaugeprofile("X") is None
    assert logs[-2:] == [("ERROR", "Error creating DataFrame: 'list' object has no attribute 'items'"),
                         ("WARNING", "Failed to create DataFrame for index X")]


# ------------------------------------- C++ reading of the panels against BeautifulSoup's

def read_both_ways(monkeypatch, text):
    """All indices, one index and the comparison, from the page read by the C++
    document reader and read through BeautifulSoup (on "html.parser"'s tree and, where
    html5lib builds the reader's tree, on a browser's), with their logs; and whether the
    C++ reader took the page."""
    import bs4
    from fuzz_readers import parsed, reads_alike
    from loguru import logger

    monkeypatch.setattr(gp, "fetch_html", lambda url, timeout, ttl: text)
    built = []
    real_init = bs4.BeautifulSoup.__init__

    def counting_init(self, *a, **k):
        built.append(1)
        real_init(self, *a, **k)
    monkeypatch.setattr(bs4.BeautifulSoup, "__init__", counting_init)
    runs = []
    for parser in [None, "html.parser"] + (["html5lib"] if reads_alike(text, "html5lib") else []):
        if parser:  # a replaced binding makes the module take the documented path
            monkeypatch.setattr(gp, "BeautifulSoup", lambda html, _: parsed(html, parser))
        messages = []
        sink = logger.add(lambda m: messages.append((m.record["level"].name, m.record["message"])))
        try:
            runs.append(([gp.get_all_gaugeboard_detailed(), gp.get_gaugeprofile("KSE100"),
                          gp.get_index_comparison(["KSE100", "X"])], messages))
        finally:
            logger.remove(sink)
        if not parser:
            took = not built
    return runs[0], runs[1:], took


TRICKY_PANELS = {
    "white-space-and-markup": panel("KSE100", '<div class="marketIndices__price">\n 162,012.45\u00a0<span>'
                                              '<b>-1,521.39</b>\t(-0.93%)</span><!-- x --></div>'
                                              '<div class="marketIndices__date"> As <i>of</i>\n Dec 17 </div>'
                                    + stats_item(" Day\u2003Range ", "<b>10</b> \u2014 <i>20</i>", low="1",
                                                 current="")),
    "entities": panel("KSE100", '<div class="marketIndices__price">1&#44;000 &amp; 2</div>'
                      + stats_item("A&amp;B", "1&#45;2", high="&#51;")),
    "nested-items": panel("KSE100", '<div class="stats_item"><div class="stats_label">Outer</div>'
                          + stats_item("Inner", "3 - 4") + '<div class="stats_value">1 - 2</div></div>'),
    "metrics-and-tables": panel("KSE100", '<div class="index__stat"><b class="metric__label">A</b>'
                                '<i class="label">B</i><span class="value"> 1 </span></div>'
                                '<div class="metric__item"><span class="label"></span><span class="value">2</span></div>'
                                "<table><tr><td>T1</td><td><table><tr><td>N1</td><td>N2</td></tr></table>x</td></tr>"
                                "<tr><td>T2</td></tr></table>"),
    "empty-price": panel("KSE100", '<div class="marketIndices__price"> </div><div class="marketIndices__date"></div>'),
    "two-panels-one-name": panel("KSE100", stats_item("First", "1")) + panel("KSE100", stats_item("Second", "2")),
    "class-lists": '<div class="x marketIndices__details tabs__panel" data-name="KSE100">'
                   '<div class="marketIndices__pricex">no</div>' + stats_item("V", "5") + "</div>"
                   '<div class="tabs__panel" data-name="X">' + stats_item("W", "6") + "</div>",
}


@pytest.mark.parametrize("name", ["fixture", *TRICKY_PANELS])
def test_panels_read_in_cpp_as_beautifulsoup_reads_them(monkeypatch, page, name):
    text = page("home.html") if name == "fixture" else (
        "<html><body>" + TRICKY_PANELS[name] + panel("X", stats_item("Y", "7 - 8")) + "</body></html>")
    (fast, fast_logs), readings, took = read_both_ways(monkeypatch, text)
    assert took
    for documented, documented_logs in readings:
        assert fast_logs == documented_logs
        for a, b in zip(fast, documented):
            if a is None or b is None:
                assert a is None and b is None
            else:
                pd.testing.assert_frame_equal(a, b)


def test_a_panel_page_with_a_bare_ampersand_is_read_in_cpp_as_beautifulsoup_reads_it(monkeypatch):
    text = "<html><body>" + panel("KSE100", stats_item("R&D", "1 - 2")) + "</body></html>"
    (fast, fast_logs), readings, took = read_both_ways(monkeypatch, text)
    assert took
    for documented, documented_logs in readings:
        assert fast_logs == documented_logs
        pd.testing.assert_frame_equal(fast[1], documented[1])
