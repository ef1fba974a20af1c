"""Hostile pages, hostile bodies and careless callers: one table of reproducers per fault.

Cases that used to crash or hang the interpreter run in a fresh one, with a memory limit,
so that a regression fails the test instead of the test run.
"""

import gzip
import json
import socket

import pandas as pd
import pytest
from werkzeug.wrappers import Response

import tickora.core.fetchers as fetchers
from tickora.core.errors import PSXHTTPError, PSXNotFoundError, PSXTimeoutError

PSX = "https://dps.psx.com.pk"

# Run in a fresh interpreter with at most 3 GiB of address space; prints the answer's repr.
GUARDED = """
import resource
resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))
{setup}
print(repr({call}))
"""


def run_guarded(python, call, setup=""):
    r = python(GUARDED.format(setup=setup, call=call), timeout=60)
    assert r.returncode == 0, r.stderr[-2000:]
    return r.stdout.strip().splitlines()[-1]


# ------------------------------------------------------------------ pages of any shape

QUOTEWALL = "from tickora.core.parsers import parse_quotewall_html as parse"
BASKET = "from tickora.core.parsers import parse_basketmembers_html as parse"
EXTRACT = ("from tickora.core.parse import extract_table_data\n"
           "from bs4 import BeautifulSoup\n"
           "parse = lambda html: extract_table_data(BeautifulSoup(html, 'html.parser'), None)")
HISTORY = ("import datetime\nimport tickora.endpoints.historical as hist\n"
           "hist.fetch_post = lambda url, **kw: PAGE\n"
           "parse = lambda html: len(hist._download_data('OGDC', datetime.date(2025, 3, 1)))")

HEADER = "<tr><th>SYMBOL</th><th>SECTOR</th><th>LISTED IN</th><th>LDCP</th><th>OPEN</th><th>HIGH</th>" \
         "<th>LOW</th><th>CURRENT</th><th>CHANGE</th><th>CHANGE (%)</th><th>VOLUME</th></tr>"


@pytest.mark.parametrize("setup, page, answer", [
    # text of a nested table used to be appended to every open outer cell
    (QUOTEWALL, "'<table><tr><td>x' * 100000", "None"),
    (BASKET, "'<table><tr><td>x' * 100000", "None"),
    # rows of the first eight tables, each holding the cells of the tables inside it: three reach six cells
    (HISTORY, "'<table><tr><td>x' * 100000", "3"),
    (QUOTEWALL, "'<td>' + '<span>' * 100000 + '</b>' * 100000", "None"),
], ids=["quotewall", "basketmembers", "history-month", "open-elements"])
def test_deep_nesting_is_read_in_linear_time(python, setup, page, answer):
    assert run_guarded(python, f"parse({page})", f"{setup}\nPAGE = {page}") == answer


@pytest.mark.parametrize("setup, page, answer", [
    (QUOTEWALL, "'<table><tr><th colspan=2147483647>SYMBOL</th></tr></table>'", "None"),
    (QUOTEWALL, f"'<table>{HEADER}' + '<tr><td colspan=4294967297>KEL</td></tr>' * 3000 + '</table>'", "0"),
    (BASKET, "'<table><tr><th colspan=2147483647>SYMBOL</th></tr><tr><td>ABC</td></tr></table>'", "1"),
    (BASKET, "'<table><tr><th>SYMBOL</th><th colspan=99999999>X</th></tr>'"
             " + '<tr><td>ABC</td><td colspan=99999999>1</td></tr>' * 2000 + '</table>'", "2000"),
    (EXTRACT, "'<table><tr><th colspan=2147483647>SYMBOL</th><th rowspan=2147483647>A</th></tr>"
              "<tr><td>1</td></tr></table>'", "(1, 1001)"),
], ids=["quotewall-header", "quotewall-rows", "basket-header", "basket-rows", "read_html"])
def test_huge_spans_are_clamped(python, setup, page, answer):
    shape = "(lambda r: r if r is None else getattr(r, 'shape', r))(parse(PAGE))"
    out = run_guarded(python, shape, f"{setup}\nPAGE = {page}")
    if answer.isdigit():  # rows of the frame
        out = out.strip("()").split(",")[0] if out != "None" else "0"
    assert out == answer
