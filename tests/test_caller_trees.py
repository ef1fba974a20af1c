"""The helpers that take a caller's parsed document on trees of any shape: each reads the
tree in one pass and answers in time and memory proportional to it, or gives its own
failure answer past the readers' bounds.

Every case runs in a fresh interpreter with an address-space limit and a timeout that a
reading walking the tree once per item, row or column would pass many times over;
nothing here is timed.
"""

import pytest

GUARDED = """
import os, resource
if "asan" not in os.environ.get("LD_PRELOAD", ""):  # AddressSanitizer reserves far more
    resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))
import warnings
warnings.simplefilter("ignore")
from bs4 import BeautifulSoup
from tickora.core.parse import extract_stats_items, extract_table_data
from tickora.core.tickerscan import parse_symbols_from_table

def soup(html):
    return BeautifulSoup(html, "html.parser")

def panel(items):
    return soup('<div class="tabs__panel" data-name="REG">' + items + '</div>')

def item(i, close=True):
    return ('<div class="stats_item"><div class="stats_label">L%d</div><div class="stats_value">%d</div>' % (i, i)
            + ("</div>" if close else ""))

TREE = {tree}
answer = {call}
print(repr(answer))
"""

OPEN_ITEMS = "panel(''.join(item(i, False) for i in range({})))"
ITEMS = "panel(''.join(item(i) for i in range({})))"
ROWS = "soup('<table><tr><th>H' + '<tr><td>AB' * {})"
CLOSED_ROWS = "soup('<table><tr><th>H</th></tr>' + '<tr><td>OGDC</td><td>1,234.5</td></tr>' * {})"
HEADERS = "soup('<table><tr>' + {!r} * 40000 + '<tr><td>1</table>')"
ATTRIBUTES = "soup('<table><tr><td ' + ' '.join(map('a%d=1'.__mod__, range(50000))) + '>x</td></tr></table>')"


@pytest.mark.parametrize("tree, call, answer", [
    # stats items left open nest inside each other: read up to the depth bound, then not at all
    (OPEN_ITEMS.format(200), "len(extract_stats_items(TREE))", "200"),
    (OPEN_ITEMS.format(4000), "extract_stats_items(TREE)", "{}"),
    (OPEN_ITEMS.format(100000), "extract_stats_items(TREE)", "{}"),
    # every item's label and value below all the items nested inside it
    ("panel('<div class=\"stats_item\">' * 250 + item(1) + '</div>' * 250)", "extract_stats_items(TREE)",
     "{'L1': 1.0}"),
    (ITEMS.format(20000), "len(extract_stats_items(TREE))", "20000"),
    # wide and hostile tables are not handed to pandas
    (HEADERS.format("<th>a"), "extract_table_data(TREE)", "None"),
    (HEADERS.format("<th>a</th>"), "extract_table_data(TREE)", "None"),
    (ATTRIBUTES, "extract_table_data(TREE)", "None"),
    (CLOSED_ROWS.format(20000), "extract_table_data(TREE).shape", "(20000, 2)"),
    # rows left open: each row's own cells, however many
    (ROWS.format(4000), "len(parse_symbols_from_table(TREE))", "4000"),
    (ROWS.format(4000), "extract_table_data(TREE).shape", "(4000, 1)"),
    (CLOSED_ROWS.format(20000), "len(parse_symbols_from_table(TREE))", "20000"),
], ids=["stats-200-open", "stats-4000-open", "stats-100000-open", "stats-deep-labels", "stats-20000",
        "table-open-headers", "table-40000-headers", "table-attributes", "table-20000-rows",
        "symbols-4000-open", "table-4000-open", "symbols-20000-rows"])
def test_caller_tree_is_read_in_one_pass(python, tree, call, answer):
    r = python(GUARDED.format(tree=tree, call=call), timeout=120)
    assert r.returncode == 0, r.stderr[-2000:]
    assert r.stdout.strip().splitlines()[-1] == answer
