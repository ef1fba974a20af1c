"""Market facade: the one-call views and the indices and sector breakdowns."""

import math
import sys

import numpy as np
import pandas as pd
import pytest

import tickora.market as market


def recorder(monkeypatch, name, answer, calls=None):
    """Replaces market.<name> with a fake that records its calls (in `calls`, when
    given) and answers `answer(*args, **kw)` (or `answer` itself when it is not
    callable)."""
    calls = [] if calls is None else calls

    def fake(*args, **kw):
        calls.append((name, args, kw))
        return answer(*args, **kw) if callable(answer) else answer
    monkeypatch.setattr(market, name, fake)
    return calls


# ------------------------------------------------------------------- views

@pytest.mark.parametrize("failing", [set(), {"decliners"}, {"advancers", "decliners", "active"}])
def test_top_performers_calls_three_categories_and_fills_failures(monkeypatch, failing):
    frames = {c: pd.DataFrame({"PRICE": [1.0]}, index=pd.Index([c.upper()], name="SYMBOL"))
              for c in ("advancers", "decliners", "active")}
    calls = recorder(monkeypatch, "get_performers",
                     lambda category, format: None if category in failing else frames[category])
    out = market.top_performers()

    assert calls == [("get_performers", (c,), {"format": "dataframe"})
                     for c in ("advancers", "decliners", "active")]
    assert list(out) == ["top_gainers", "top_decliners", "top_actives"]
    for key, category in zip(out, ("advancers", "decliners", "active")):
        if category in failing:
            assert isinstance(out[key], pd.DataFrame) and out[key].empty and out[key].columns.empty
        else:
            assert out[key] is frames[category]
    # every substitution is a frame of its own
    substituted = [id(out[k]) for k, c in zip(out, ("advancers", "decliners", "active")) if c in failing]
    assert len(set(substituted)) == len(substituted)


VIEWS = [
    ("sector_summary", "get_sector_summary"),
    ("quotewall", "get_quotewall"),
    ("get_indices", "get_gaugeboard"),
    ("get_homepage_indices", "get_homepage_gaugeboard"),
]


@pytest.mark.parametrize("view, source", VIEWS)
def test_views_pass_the_frame_through_and_replace_none(monkeypatch, view, source):
    frame = pd.DataFrame({"A": [1]})
    calls = recorder(monkeypatch, source, frame)
    assert getattr(market, view)() is frame
    assert calls == [(source, (), {"format": "dataframe"})]

    empty = pd.DataFrame()
    recorder(monkeypatch, source, empty)
    assert getattr(market, view)() is empty           # an empty frame is handed back as it is

    recorder(monkeypatch, source, None)
    first, second = getattr(market, view)(), getattr(market, view)()
    assert isinstance(first, pd.DataFrame) and first.empty and first is not second


@pytest.mark.parametrize("view, source, answer, passes", [
    ("get_indices", "get_gaugeboard", "not a frame", False),
    ("get_indices", "get_gaugeboard", [1, 2], False),
    ("get_indices", "get_gaugeboard", type("Board", (pd.DataFrame,), {})({"A": [1]}), True),
    ("quotewall", "get_quotewall", "text", True),      # only None is replaced there
])
def test_indices_view_keeps_only_frames(monkeypatch, view, source, answer, passes):
    recorder(monkeypatch, source, answer)
    out = getattr(market, view)()
    if passes:
        assert out is answer
    else:
        assert isinstance(out, pd.DataFrame) and out.empty


@pytest.mark.parametrize("view", ["top_performers", "sector_summary", "quotewall", "get_indices",
                                  "get_homepage_indices", "get_indices_breakdown",
                                  "get_sector_breakdown"])
def test_views_take_no_arguments(monkeypatch, view):
    calls = []
    for name in ("get_performers", "get_sector_summary", "get_quotewall", "get_gaugeboard",
                 "get_homepage_gaugeboard", "get_basketmembers"):
        recorder(monkeypatch, name, None, calls)
    with pytest.raises(TypeError):
        getattr(market, view)(1)
    with pytest.raises(TypeError):
        getattr(market, view)(format="json")
    assert calls == []


def test_an_exception_from_a_data_function_reaches_the_caller(monkeypatch):
    def boom(**kw):
        raise RuntimeError("boom")
    monkeypatch.setattr(market, "get_quotewall", boom)
    with pytest.raises(RuntimeError, match="boom"):
        market.quotewall()


# -------------------------------------------------------- indices breakdown

EMPTY_INDICES = {"total_indices": 0, "indices": [], "total_symbols_analyzed": 0, "unique_symbols": 0}


@pytest.mark.parametrize("overview", [None, pd.DataFrame(),
                                      pd.DataFrame(columns=["HIGH", "LOW"], index=pd.Index([], name="INDEX"))])
def test_indices_breakdown_without_overview_is_the_empty_form(monkeypatch, overview):
    recorder(monkeypatch, "get_gaugeboard", overview)
    members = recorder(monkeypatch, "get_basketmembers", None)
    out = market.get_indices_breakdown()
    assert out == EMPTY_INDICES and list(out) == list(EMPTY_INDICES)
    assert members == []


def constituents(*symbols):
    return pd.DataFrame({"CURRENT": np.arange(len(symbols), dtype=float)},
                        index=pd.Index(symbols, name="SYMBOL"))


def test_indices_breakdown_counts_sorts_and_tolerates_failures(monkeypatch):
    overview = pd.DataFrame(
        {"HIGH": [10.0, 20.0, 30.0, 40.0, 50.0], "LOW": [1.0, 2.0, None, 4.0, 5.0],
         "PERCENTAGE_CHANGE": [0.5, -0.25, 0.0, 1.0, 2.0]},
        index=pd.Index(["KSE30", "KSE100", "KMI30", "ALLSHR", "BKTI"], name="INDEX"))
    kse30 = constituents(*[f"S{i}" for i in range(30)])
    kse100 = constituents(*[f"S{i}" for i in range(100)])
    kmi30 = constituents(*[f"S{i}" for i in range(90, 120)])

    def members(code):
        if code == "BKTI":
            raise ValueError("unreadable page")
        return {"KSE30": kse30, "KSE100": kse100, "KMI30": kmi30, "ALLSHR": pd.DataFrame()}[code]
    recorder(monkeypatch, "get_gaugeboard", overview)
    calls = recorder(monkeypatch, "get_basketmembers", members)

    out = market.get_indices_breakdown()
    assert [c[1:] for c in calls] == [((code,), {}) for code in overview.index]
    assert list(out) == list(EMPTY_INDICES)
    assert out["total_indices"] == 5
    # largest first; the two 30s keep the overview's order; failures count 0
    assert [(code, count) for code, count, _ in out["indices"]] == [
        ("KSE100", 100), ("KSE30", 30), ("KMI30", 30), ("ALLSHR", 0), ("BKTI", 0)]
    assert out["total_symbols_analyzed"] == 160          # shared symbols counted once per index
    assert out["unique_symbols"] == 120                  # S0..S119
    stats = {code: s for code, _, s in out["indices"]}
    assert stats["KSE100"] == {"high": 20.0, "low": 2.0, "percentage_change": -0.25}
    assert np.isnan(stats["KMI30"]["low"])               # the overview's cell as it is
    assert stats["ALLSHR"] == {} and stats["BKTI"] == {}  # no constituents, no statistics


class Overview:
    """An overview whose row for one code cannot be read."""
    empty = False
    index = ["KSE100", "KSE30"]

    class _Loc:
        def __getitem__(self, code):
            if code == "KSE30":
                raise KeyError(code)
            return pd.Series({"HIGH": 1.0, "CURRENT": None}, dtype=object)
    loc = _Loc()


def test_an_unreadable_overview_row_leaves_the_count_without_statistics(monkeypatch):
    recorder(monkeypatch, "get_gaugeboard", Overview())
    recorder(monkeypatch, "get_basketmembers", lambda code: constituents("A", "B"))
    out = market.get_indices_breakdown()
    assert out["indices"] == [("KSE100", 2, {"high": 1.0, "current": None}), ("KSE30", 2, {})]
    assert out["unique_symbols"] == 2 and out["total_symbols_analyzed"] == 4


NAN = float("nan")


@pytest.mark.parametrize("codes, distinct", [
    # the KSE100 row listed 2,000 more times after the four codes
    (["KSE100", "KSE30", "KMI30", "ALLSHR"] + ["KSE100"] * 2000, ["KSE100", "KSE30", "KMI30", "ALLSHR"]),
    (["KSE30", "KSE100", "KSE30", "KSE100", "KMI30"], ["KSE30", "KSE100", "KMI30"]),
    ([NAN, "KSE100", NAN], [NAN, "KSE100"]),                  # missing codes are alike
    (["KSE100", "KSE30"], ["KSE100", "KSE30"]),               # no repeats
])
def test_indices_breakdown_takes_each_code_once_from_its_first_row(monkeypatch, codes, distinct):
    overview = pd.DataFrame({"HIGH": np.arange(len(codes), dtype=float) + 10, "NAME": [f"row {i}" for i in
                            range(len(codes))]}, index=pd.Index(codes, dtype=object, name="INDEX"))
    recorder(monkeypatch, "get_gaugeboard", overview)
    calls = recorder(monkeypatch, "get_basketmembers", lambda code: constituents("A", "B"))

    out = market.get_indices_breakdown()
    assert [str(c[1][0]) for c in calls] == [str(c) for c in distinct]      # one request per code
    assert out["total_indices"] == len(distinct)
    assert out["total_symbols_analyzed"] == 2 * len(distinct) and out["unique_symbols"] == 2
    first = [codes.index(c) if isinstance(c, str) else 0 for c in distinct]
    assert [(str(code), count, stats) for code, count, stats in out["indices"]] == [
        (str(c), 2, {"high": 10.0 + i, "name": f"row {i}"}) for c, i in zip(distinct, first)]
    assert all(isinstance(v, (float, str)) for _, _, stats in out["indices"] for v in stats.values())


def test_an_interrupt_while_reading_constituents_is_not_swallowed(monkeypatch):
    recorder(monkeypatch, "get_gaugeboard", pd.DataFrame({"HIGH": [1.0]}, index=["KSE100"]))

    def interrupt(code):
        raise KeyboardInterrupt
    monkeypatch.setattr(market, "get_basketmembers", interrupt)
    with pytest.raises(KeyboardInterrupt):
        market.get_indices_breakdown()


# ---------------------------------------------------------- sector breakdown

EMPTY_SECTORS = {"total_sectors": 0, "sectors": [], "total_companies": 0}


def summary(*rows, columns=("SECTOR_NAME", "ADVANCES", "DECLINES", "UNCHANGED", "TURNOVER")):
    codes = [r[0] for r in rows]
    return pd.DataFrame([r[1:] for r in rows], columns=list(columns),
                        index=pd.Index(codes, name="SECTOR_CODE"))


def quotes(rows, columns=("Sector", "LDCP", "Current", "Change %", "Volume")):
    return pd.DataFrame(rows, columns=list(columns),
                        index=pd.Index([f"Q{i}" for i in range(len(rows))], name="Symbol"))


@pytest.mark.parametrize("sector_summary", [None, pd.DataFrame()])
def test_sector_breakdown_without_summary_is_the_empty_form(monkeypatch, sector_summary):
    calls = recorder(monkeypatch, "get_sector_summary", sector_summary)
    recorder(monkeypatch, "get_quotewall", quotes([["CEMENT", 1.0, 1.0, 1.0, 1]]), calls)
    monkeypatch.setitem(sys.modules, "tickora.core.utils", None)   # never imported here
    out = market.get_sector_breakdown()
    assert out == EMPTY_SECTORS and list(out) == list(EMPTY_SECTORS)
    assert calls == [("get_sector_summary", (), {"format": "dataframe"}),
                     ("get_quotewall", (), {"format": "dataframe"})]


def test_sector_breakdown_needs_the_utilities_module(monkeypatch):
    recorder(monkeypatch, "get_sector_summary", summary(("0804", "CEMENT", 1, 2, 3, 10)))
    recorder(monkeypatch, "get_quotewall", None)
    monkeypatch.setitem(sys.modules, "tickora.core.utils", None)
    with pytest.raises(ImportError):
        market.get_sector_breakdown()


@pytest.mark.parametrize("table", [None, quotes([["CEMENT", 1.0, 1.0, 1.0, 1]]).drop(columns="Sector")])
def test_sectors_without_a_usable_quote_table_have_no_companies(monkeypatch, table):
    recorder(monkeypatch, "get_sector_summary",
             summary(("0804", "CEMENT", 1, 2, 3, 10), ("0807", "BANKS", 4, 5, 6, 20), ("0809", "FERT", 0, 0, 0, 0)))
    recorder(monkeypatch, "get_quotewall", table)
    out = market.get_sector_breakdown()
    assert [(s["code"], s["company_count"], s["averages"]) for s in out["sectors"]] == [
        ("0804", 0, {}), ("0807", 0, {}), ("0809", 0, {})]
    assert out["total_sectors"] == 3 and out["total_companies"] == 0


def test_sector_breakdown_counts_averages_and_sorts(monkeypatch):
    sector_summary = summary(
        ("0804", "CEMENT", "12", 2, 3, "1,250"),
        ("0807", "BANKS", 4, 5, 6, 20),
        ("0820", "OIL", 1, 1, 1, 7),
        ("0821", "BANKS", 0, 0, 0, 0),                 # a name listed twice counts twice
    )
    rows = (
        [["CEMENT", 100.0, "101.5", "1.5", "n/a"] for _ in range(5)]
        + [["BANKS", 10.0 + i, 11.0 + i, -0.333, 1000 * i] for i in range(9)]
        + [["OIL", 50.0, "1,000", None, 10], ["OIL", 70.0, 30.0, None, 30]] * 2 + [["OIL", 60.0, 60.0, None, 20]]
        + [["TEXTILE", 1.0, 1.0, 1.0, 1]]              # no summary row: counted nowhere
    )
    table = quotes(rows)
    recorder(monkeypatch, "get_sector_summary", sector_summary)
    recorder(monkeypatch, "get_quotewall", table)
    out = market.get_sector_breakdown()

    assert [(s["code"], s["name"], s["company_count"]) for s in out["sectors"]] == [
        ("0807", "BANKS", 9), ("0821", "BANKS", 9), ("0804", "CEMENT", 5), ("0820", "OIL", 5)]
    assert out["total_sectors"] == 4 and out["total_companies"] == 28
    cement = out["sectors"][2]
    assert list(cement) == ["code", "name", "advances", "declines", "unchanged", "turnover",
                            "company_count", "averages"]
    assert cement["advances"] == 12.0 and type(cement["advances"]) is float
    assert cement["turnover"] == "1,250"                # the cell as it is
    # numeric text counts; text that is no number (or has separators) is left out;
    # a column without any number gets no key; the table has no Open/High/Low/Change
    assert cement["averages"] == {"ldcp": 100.0, "current": 101.5, "change_%": 1.5}
    oil = out["sectors"][3]
    assert set(oil["averages"]) == {"ldcp", "current", "volume"}
    for entry in out["sectors"]:
        companies = table[table["Sector"] == entry["name"]]
        for column, key in (("LDCP", "ldcp"), ("Current", "current"), ("Change %", "change_%"),
                            ("Volume", "volume")):
            mean = pd.to_numeric(companies[column], errors="coerce").mean()
            if pd.notna(mean):
                assert entry["averages"][key] == round(mean, 2)
            else:
                assert key not in entry["averages"]


def test_sector_rows_without_the_summary_labels(monkeypatch):
    recorder(monkeypatch, "get_sector_summary",
             summary(("0804", 7.0), ("0805", 8.0), columns=("MARKET_CAP",)))
    recorder(monkeypatch, "get_quotewall", quotes([["0805", 1.0, 2.0, 3.0, 4]]))
    out = market.get_sector_breakdown()
    # the name falls back to the code, the counts to the integer 0
    assert out["sectors"] == [
        {"code": "0805", "name": "0805", "advances": 0, "declines": 0, "unchanged": 0, "turnover": 0,
         "company_count": 1, "averages": {"ldcp": 1.0, "current": 2.0, "change_%": 3.0, "volume": 4.0}},
        {"code": "0804", "name": "0804", "advances": 0, "declines": 0, "unchanged": 0, "turnover": 0,
         "company_count": 0, "averages": {}},
    ]
    assert type(out["sectors"][1]["advances"]) is int


@pytest.mark.parametrize("missing", [None, float("nan"), pd.NA])
def test_missing_counts_and_turnover_are_nan(monkeypatch, missing):
    recorder(monkeypatch, "get_sector_summary",
             summary(("0804", "CEMENT", missing, 2, missing, missing), ("0807", "BANKS", 4, 5, 6, 20)))
    recorder(monkeypatch, "get_quotewall", quotes([["CEMENT", 1.0, 1.0, 1.0, 1]]))
    cement = market.get_sector_breakdown()["sectors"][0]
    assert cement["declines"] == 2.0 and cement["company_count"] == 1
    assert all(math.isnan(cement[k]) for k in ("advances", "unchanged", "turnover"))


def test_a_count_cell_that_is_no_number_reaches_the_caller(monkeypatch):
    recorder(monkeypatch, "get_sector_summary", summary(("0804", "CEMENT", "many", 0, 0, 0)))
    recorder(monkeypatch, "get_quotewall", None)
    with pytest.raises(ValueError):
        market.get_sector_breakdown()


# ------------------------------------------------- end to end, loopback portal

def serve(portal, path, body, status=200):
    portal.expect_request(path).respond_with_data(body, status=status, content_type="text/html")


def test_indices_breakdown_from_the_loopback_portal(portal, page):
    serve(portal, "/indices", page("indices_overview.html"))
    serve(portal, "/indices/KSE100", page("index_kse100.html"))
    serve(portal, "/indices/KSE30", "gone", status=404)
    serve(portal, "/indices/KMI30", page("index_kse100.html").replace("OGDC", "PPL"))
    serve(portal, "/indices/ALLSHR", "<html><body><p>no table</p></body></html>")

    out = market.get_indices_breakdown()
    assert out["total_indices"] == 4
    assert [(code, count) for code, count, _ in out["indices"]] == [
        ("KSE100", 3), ("KMI30", 3), ("KSE30", 0), ("ALLSHR", 0)]
    assert out["indices"][0][2] == {"high": 163570.83, "low": 161766.61, "current": 162012.45,
                                    "change": -1521.39, "percentage_change": -0.93}
    assert out["indices"][2][2] == {}
    assert out["total_symbols_analyzed"] == 6 and out["unique_symbols"] == 4


def test_indices_breakdown_of_a_page_repeating_an_index_row(portal, page):
    html = page("indices_overview.html")
    start = html.index("<tr>\n        <td><a href=\"/indices/KSE100\">")
    row = html[start:html.index("</tr>", start) + len("</tr>")]
    # the KSE100 row 2,000 more times, with other figures than its first row
    again = row.replace("163,570.83", "1.00").replace("163570.83", "1.00")
    serve(portal, "/indices", html.replace(row, row + again * 2000))
    for code in ("KSE100", "KSE30", "KMI30", "ALLSHR"):
        serve(portal, f"/indices/{code}", page("index_kse100.html"))

    out = market.get_indices_breakdown()
    assert out["total_indices"] == 4
    assert [code for code, _, _ in out["indices"]] == ["KSE100", "KSE30", "KMI30", "ALLSHR"]
    assert out["indices"][0] == ("KSE100", 3, {"high": 163570.83, "low": 161766.61, "current": 162012.45,
                                               "change": -1521.39, "percentage_change": -0.93})
    assert out["total_symbols_analyzed"] == 12 and out["unique_symbols"] == 3
    assert sum(1 for r in portal.log if r[0].path == "/indices/KSE100") == 1


def test_sector_breakdown_from_the_loopback_portal(portal, page):
    serve(portal, "/sector-summary", page("sector_summary.html"))
    serve(portal, "/market-watch", page("market_watch.html"))

    out = market.get_sector_breakdown()
    assert out["total_sectors"] == 23 and out["total_companies"] == 391
    top = out["sectors"][0]
    assert (top["code"], top["name"], top["company_count"]) == ("0820", "OIL & GAS EXPLORATION COMPANIES", 26)
    assert (top["advances"], top["declines"], top["unchanged"], top["turnover"]) == (3.0, 0.0, 0.0, 14745820)
    assert list(top["averages"]) == ["ldcp", "open", "high", "low", "current", "change", "change_%", "volume"]
    assert top["averages"]["current"] == 72.5
    counts = [s["company_count"] for s in out["sectors"]]
    assert counts == sorted(counts, reverse=True) and sum(counts) == out["total_companies"]
    # named sectors, not codes; real advance counts somewhere
    assert all(s["name"] != s["code"] for s in out["sectors"])
    assert sum(s["advances"] for s in out["sectors"]) > 0


@pytest.mark.parametrize("cells", [
    "<td>-</td><td>0</td><td>0</td><td>14,745,820</td>",     # no advance count
    "<td>3</td><td>0</td><td>0</td><td>-</td>",              # no turnover
])
def test_sector_breakdown_with_a_dash_in_the_summary(portal, page, cells):
    row = "<td>3</td><td>0</td><td>0</td><td>14,745,820</td>"
    serve(portal, "/sector-summary", page("sector_summary.html").replace(row, cells, 1))
    serve(portal, "/market-watch", page("market_watch.html"))
    out = market.get_sector_breakdown()
    assert out["total_sectors"] == 23 and out["total_companies"] == 391
    top = out["sectors"][0]
    assert top["code"] == "0820" and top["company_count"] == 26
    figures = [top["advances"], top["turnover"]]
    assert [math.isnan(f) for f in figures] == [cells.startswith("<td>-"), cells.endswith("<td>-</td>")]


# ------------------------------------------------------------ modules

def test_facade_and_statistics_modules_load_lazily_from_the_package(python):
    r = python("""
        import ctypes, importlib.machinery, sys, types
        import tickora
        assert "pandas" not in sys.modules and "tickora.market" not in sys.modules
        assert {"market", "analysis"} <= set(dir(tickora))
        assert callable(tickora.market.get_sector_breakdown)
        assert callable(tickora.analysis.stats.correlation_matrix)
        assert "matplotlib" not in sys.modules and "seaborn" not in sys.modules
        api = ctypes.pythonapi
        api.PyModule_GetDef.restype = ctypes.c_void_p
        api.PyModule_GetDef.argtypes = [ctypes.py_object]
        api.PyModule_ExecDef.argtypes = [ctypes.py_object, ctypes.c_void_p]
        for m in (tickora.market, tickora.analysis.stats):
            assert m.__file__.endswith(tuple(importlib.machinery.EXTENSION_SUFFIXES)), m.__file__
            try:
                api.PyModule_ExecDef(types.ModuleType(m.__name__), api.PyModule_GetDef(m))
            except RuntimeError as e:
                print(e)
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == [
        f"Module '{name}' has already been imported. Re-initialisation is not supported."
        for name in ("tickora.market", "tickora.analysis.stats")]
