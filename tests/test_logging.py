"""Logging: records named after the library's modules, the application's own output
left alone at import, and caller or page text that cannot forge a log line."""

import logging
import unicodedata
from pathlib import Path

import pandas as pd
import pytest
from loguru import logger

import tickora
import tickora.core.parse as parse
import tickora.endpoints.charts as charts
import tickora.endpoints.cleanroster as cleanroster
import tickora.endpoints.flaggedroster as flaggedroster
import tickora.endpoints.indices as indices
import tickora.endpoints.performers as performers
import tickora.endpoints.pricetrail as pricetrail
import tickora.format.wireshape as wireshape


@pytest.fixture
def records():
    """(name, formatted line) of every loguru record during the test, in a usual line format."""
    seen = []
    sink = logger.add(lambda m: seen.append((m.record["name"], str(m))), level="TRACE",
                      format="{time} | {level} | {name}:{function}:{line} - {message}")
    yield seen
    logger.remove(sink)


# One call per way a module writes a record: the module's own log(), the charts
# files' shared one, the listings cleaning shared by two modules, and the calls that
# used to reach the logger directly.
LOGGING_CALLS = {
    "tickora.endpoints.performers": lambda mp: performers.get_performers("bogus"),
    "tickora.core.parse": lambda mp: parse.extract_table_data(None, None),
    "tickora.format.wireshape": lambda mp: wireshape.to_json(pd.DataFrame({"a": [1, 2]}, index=["x", "x"]),
                                                             "index"),
    "tickora.endpoints.pricetrail": lambda mp: pricetrail._parse_intraday_data({"data": 5}, "ogdc"),
    "tickora.endpoints.charts": lambda mp: (mp.setattr(charts, "get_history", lambda *a, **k: None),
                                            charts.create_multi_symbol_chart(["AAA"])),
    "tickora.endpoints.cleanroster": lambda mp: cleanroster._clean_cleanroster_data(
        pd.DataFrame({"Symbol": ["A"]})),
}


@pytest.mark.parametrize("name", LOGGING_CALLS)
def test_records_are_named_after_the_module_and_disable_silences_them(monkeypatch, records, name):
    call = LOGGING_CALLS[name]
    call(monkeypatch)
    assert records and {n for n, _ in records} == {name}
    assert all(f"| {name}:log:" in line for _, line in records)
    written = len(records)
    try:
        logger.disable("tickora")
        call(monkeypatch)
        logger.info("the application still logs")
        assert [n for n, _ in records[written:]] == [__name__]
    finally:
        logger.enable("tickora")
    call(monkeypatch)
    assert [n for n, _ in records[written + 1:]] == [name] * written


def test_quote_stats_error_is_the_parse_module_record_on_both_readings(monkeypatch, records):
    # The C++ reading of the quote page answers for the parse module's extract_stats_items,
    # its error record too: named after that module, its text escaped, as the documented reading logs it.
    import tickora.core.fetch as fetch
    import tickora.endpoints.company as co
    page = (Path(__file__).parent / "portal" / "company_ogdc.html").read_text(encoding="utf-8")
    monkeypatch.setattr(fetch, "fetch_html", lambda url, timeout, ttl: page)

    def failing(*args):
        raise RuntimeError("typing failed\nforged line")
    monkeypatch.setattr(parse, "_clean_value_by_type", failing)
    co.get_quote("OGDC")
    monkeypatch.setattr(co, "get_html", lambda url: fetch.get_html(url))
    co.get_quote("OGDC")
    stats = [(n, line.rstrip("\n").split(" - ", 1)[1]) for n, line in records if "stats items" in line]
    assert stats == [("tickora.core.parse", "Error extracting stats items: typing failed\\nforged line")] * 2


IMPORT_SCRIPT = """
    from loguru import logger
    import {module}
    import tickora.endpoints.performers as pf
    logger.info("application line")
    pf.get_performers("bogus")
    print(len(logger._core.handlers))
    seen = []
    logger.add(lambda m: seen.append(m.record["name"]), format="{{message}}")
    pf.get_performers("bogus")
    logger.info("second application line")
    assert seen == ["tickora.endpoints.performers", "__main__"], seen
"""


@pytest.mark.parametrize("module", ["tickora.endpoints.quotewall", "tickora.endpoints.reports",
                                    "tickora.endpoints.firmratios", "tickora.core.parse", "tickora"])
def test_import_leaves_the_application_output_alone(python, module):
    r = python(IMPORT_SCRIPT.format(module=module))
    assert r.returncode == 0, r.stderr
    # loguru's own sink gave way to one stderr sink that drops the library's records
    assert r.stdout.split() == ["1"]
    assert r.stderr.count("application line") == 2, r.stderr
    assert "Invalid category" not in r.stderr


def test_no_default_sink_none_added(python):
    # Without loguru's default sink (or after the application removed it) importing adds none.
    r = python("""
        from loguru import logger
        import tickora.endpoints.reports, tickora.endpoints.performers as pf
        assert logger._core.handlers == {}
        pf.get_performers("bogus")
    """, env={"LOGURU_AUTOINIT": "False"})
    assert r.returncode == 0 and r.stderr == "", r.stderr


# A sink sees the library's error record exactly when loguru would hand it over,
# whatever the other sinks do: sinks set above the level or filtering the module
# out by name, and sinks whose filters loguru cannot read ahead of the record.
SINKS = [
    ({"level": "ERROR"}, True),
    ({"level": "CRITICAL"}, False),
    ({"filter": {"tickora": "ERROR"}}, True),
    ({"filter": {"tickora": "CRITICAL"}}, False),
    ({"filter": {"tickora": "DEBUG", "tickora.endpoints.performers": False}}, False),
    ({"filter": {"": False, "tickora.endpoints": True}}, True),
    ({"filter": "tickora.endpoints"}, True),
    ({"filter": "tickora.core"}, False),
    ({"filter": lambda r: r["name"].startswith("tickora")}, True),
    ({"filter": lambda r: False}, False),
]


@pytest.mark.parametrize("options, taken", SINKS)
def test_a_sink_sees_a_record_exactly_when_loguru_hands_it_over(options, taken):
    seen, quiet = [], []
    sinks = [logger.add(lambda m: seen.append(m.record["message"]), **options),
             logger.add(quiet.append, level="CRITICAL")]
    try:
        performers.get_performers("bogus")
    finally:
        for s in sinks:
            logger.remove(s)
    assert len(seen) == int(taken) and not quiet
    assert not taken or "Invalid category" in seen[0]


def test_a_patcher_sees_records_no_sink_takes():
    patched = []
    logger.configure(patcher=lambda r: patched.append(r["name"]))
    sink = logger.add(lambda m: None, level="CRITICAL")
    try:
        performers.get_performers("bogus")
    finally:
        logger.remove(sink)
        logger.configure(patcher=None)
    assert patched == ["tickora.endpoints.performers"]


BIDI_CONTROLS = "\u061c\u200e\u200f\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069"


def one_line_each(lines):
    """No record writes more than its own line, nor a control character."""
    for line in lines:
        text = line.rstrip("\n")
        assert len(line.splitlines()) == 1, line
        bad = [c for c in text if unicodedata.category(c) in ("Cc", "Cs", "Zl", "Zp") or c in BIDI_CONTROLS]
        assert not bad, (bad, line)


def test_forged_symbol_writes_one_line(records):
    tickora.get_reports("OGDC\n2026-12-17 | CRITICAL | forged")
    assert records
    one_line_each([line for _, line in records])
    assert all("CRITICAL" not in line.split(" | ")[1] for _, line in records)
    assert any("OGDC\\n2026-12-17 | CRITICAL | forged" in line for _, line in records)


@pytest.mark.parametrize("char, shown", [
    ("\n", "\\n"), ("\r", "\\r"), ("\t", "\\t"), ("\x00", "\\x00"), ("\x1b", "\\x1b"), ("\x7f", "\\x7f"),
    ("\x85", "\\x85"), ("\x9b", "\\x9b"), ("\u2028", "\\u2028"), ("\u2029", "\\u2029"),
    ("\u202e", "\\u202e"), ("\u2066", "\\u2066"), ("\u061c", "\\u061c"), ("\udc80", "\\udc80"),
    # kept: what cannot start a line, and backslashes (text already given through repr stays as it is)
    ("\\n", "\\n"), ("\xa0", "\xa0"), ("\u200b", "\u200b"), ("é€😀", "é€😀"),
])
def test_caller_text_is_escaped_as_repr_escapes_it(records, char, shown):
    performers.get_performers(f"A{char}B")
    [(_, line)] = records
    assert f"Invalid category A{shown}B: Invalid category: A{shown}B. " in line
    one_line_each([line])


def reference_escape(text):
    return "".join(repr(c)[1:-1] if unicodedata.category(c) in ("Cc", "Cs", "Zl", "Zp") or c in BIDI_CONTROLS
                   else c for c in text)


def test_escaping_matches_repr_on_seeded_text(records):
    # code points around every multi-byte form the escaping looks at, and plain ones
    import random
    rng = random.Random(20261217)
    pool = ([chr(c) for c in range(0x00, 0x100)] + [chr(c) for c in range(0x600, 0x620)]
            + [chr(c) for c in range(0x2000, 0x2080)] + [chr(c) for c in range(0xD7F0, 0xE010)]
            + ["\\", "\U0001f600", "\U0010ffff", "\u0800", "\uffff"])
    for _ in range(300):
        text = "".join(rng.choice(pool) for _ in range(rng.randrange(1, 12)))
        records.clear()
        performers.get_performers(text)
        [(_, line)] = records
        shown = reference_escape(text)
        assert f" - Invalid category {shown}: Invalid category: {shown}. Use one of: " in line, repr(text)


def test_page_text_and_error_excerpts_are_escaped(portal, records):
    # index codes read from a hostile indices page, then an error page whose excerpt
    # carries ESC, NEL and LINE SEPARATOR
    portal.expect_request("/indices").respond_with_data(
        "<table class='tbl'><tbody>"
        "<tr><td><b>KSE&#10;2026-12-17 | CRITICAL | forged</b></td></tr>"
        "<tr><td><b>ALL\u2028SHR\x85X</b></td></tr>"
        "</tbody></table>", content_type="text/html; charset=utf-8")
    portal.expect_request("/performers").respond_with_data(
        "<html>\x1b[31mdown\x85 2026-12-17 | CRITICAL | forged\u2028again</html>", status=500,
        content_type="text/html; charset=utf-8")
    results = indices.get_all_indices()
    assert list(results) == ["KSE\n2026-12-17 | CRITICAL | forged", "ALL\u2028SHR\x85X"]
    assert performers.get_performers("active") is None
    lines = [line for _, line in records]
    one_line_each(lines)
    text = "".join(lines)
    assert "KSE\\n2026-12-17 | CRITICAL | forged" in text and "ALL\\u2028SHR\\x85X" in text
    assert "\\x1b[31mdown\\x85 2026-12-17 | CRITICAL | forged\\u2028again" in text


def test_standard_logging_messages_are_escaped(monkeypatch, caplog):
    monkeypatch.setattr(flaggedroster, "get_flaggedroster", lambda format: None)
    with caplog.at_level(logging.INFO, logger="tickora.endpoints.flaggedroster"):
        assert flaggedroster.get_non_compliant_by_reason("5.11\n2026-12-17 CRITICAL forged\u2028\x1b") is None
    got = [(r.name, r.levelname, r.getMessage()) for r in caplog.records]
    assert got == [
        ("tickora.endpoints.flaggedroster", "INFO",
         "Getting non-compliant companies by reason: 5.11\\n2026-12-17 CRITICAL forged\\u2028\\x1b"),
        ("tickora.endpoints.flaggedroster", "ERROR", "Failed to get non-compliant listings data"),
    ]
