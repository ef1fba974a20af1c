"""Cache-hit index endpoints against lxml building the same frames from the same pages.

The fixture portal's index pages (tests/portal: index_kse100.html, indices_overview.html,
home.html) are served once from a loopback server through the fetch layer's origin map;
every timed call after that is a cache hit. Each function is timed against a plain script
that builds the same frame from the same page with lxml (faster than read_html on these
pages; read_html cannot tell a symbol from its badges, and the home page's index cards
are not a table). The frames are checked equal first; the
rounds are interleaved and the median ratio is printed with its spread (target: at least
3x faster). The constituents are also read from a page of 100 of them, against lxml merely
parsing that page (lxml.html.fromstring; target: at least 2x faster).
"""

import re
from pathlib import Path

import numpy as np
import pandas as pd
from lxml import html as lxml_html

from tickora.core.parsers import parse_basketmembers_html
from tickora.endpoints.basketmembers import get_basketmembers
from tickora.endpoints.constants import PSX_BASE_URL
from tickora.endpoints.gaugeboard import get_gaugeboard, get_homepage_gaugeboard
from tickora.format.tables import beautify_dataframe
from benchutil import compare, figure, serve

PORTAL = Path(__file__).resolve().parents[1] / "tests" / "portal"
PAGES = {
    "/indices/KSE100": (PORTAL / "index_kse100.html").read_bytes(),
    "/indices": (PORTAL / "indices_overview.html").read_bytes(),
    "/": (PORTAL / "home.html").read_bytes(),
}


def numbers(texts):
    """Figures of the page as float64: thousands separators and "%" dropped, anything else NaN."""
    return np.array([figure(t) for t in texts], dtype="float64")


MEMBER_COLUMNS = ["NAME", "LDCP", "CURRENT", "CHANGE", "%CHANGE", "IDX_WTG", "IDX_POINT", "VOLUME",
                  "FREE_FLOAT", "MARKET_CAP"]


def members_with_lxml(text):
    """The constituents frame of get_basketmembers, read with lxml."""
    table = lxml_html.fromstring(text).get_element_by_id("constituentsTable")
    symbols, cells = [], [[] for _ in MEMBER_COLUMNS]
    for tr in table.iterfind("tbody/tr"):
        tds = tr.findall("td")
        symbols.append(tds[0].findtext("a/strong").strip())  # the symbol, not its badges
        for column, td in zip(cells, tds[1:]):
            column.append(td.text_content().strip())
    data = {"NAME": cells[0]}
    for name, column in zip(MEMBER_COLUMNS[1:], cells[1:]):
        data[name] = numbers(column)
    data["VOLUME"] = pd.array(data["VOLUME"], dtype="Int64")
    return pd.DataFrame(data, index=pd.Index(symbols, dtype=object, name="SYMBOL"))


OVERVIEW_COLUMNS = ["HIGH", "LOW", "CURRENT", "CHANGE", "PERCENTAGE_CHANGE"]


def overview_with_lxml(text):
    """The live indices frame of get_gaugeboard, read with lxml."""
    table = next(lxml_html.fromstring(text).iter("table"))
    codes, cells = [], [[] for _ in OVERVIEW_COLUMNS]
    for tr in table.iterfind("tbody/tr"):
        tds = tr.findall("td")
        codes.append(tds[0].text_content().strip())
        for column, td in zip(cells, tds[1:]):
            column.append(td.text_content().strip())
    return pd.DataFrame({name: numbers(column) for name, column in zip(OVERVIEW_COLUMNS, cells)},
                        index=pd.Index(codes, name="INDEX"))


def first_number(text, pattern, group=0):
    m = re.search(pattern, text) if text else None
    return float(re.sub(r"\s+", "", m.group(group))) if m else None


def cards_with_lxml(text):
    """The index cards of the home page, as get_homepage_gaugeboard reads them, with lxml."""
    records = []
    for card in lxml_html.fromstring(text).find_class("topIndices__item"):
        fields = {}  # the first div of each class in the card, its text stripped
        for div in card.iter("div"):
            for cls in div.get("class", "").split():
                fields.setdefault(cls.removeprefix("topIndices__item__"), div.text_content().strip())
        if not fields.get("name"):
            continue
        value, change, changep = fields.get("val"), fields.get("change"), fields.get("changep")
        try:
            number = float(value.replace(",", "")) if value else None
        except ValueError:
            number = None
        records.append({
            "NAME": fields["name"], "VALUE": number, "VALUE_RAW": value,
            "CHANGE": first_number((change or "").replace(",", ""), r"[+-]?\s*(?:\d+\.?\d*|\.\d+)"),
            "CHANGE_RAW": change,
            "CHANGE_PERCENT": first_number(changep, r"\(([+-]?\d+\.?\d*)%\)", 1),
            "CHANGE_PERCENT_RAW": changep, "DATE": fields.get("date")})
    return beautify_dataframe(pd.DataFrame(records).set_index("NAME"))


def check_and_compare(name, ours, page, peer, tool):
    text = PAGES[page].decode("utf-8")
    pd.testing.assert_frame_equal(ours(), peer(text), check_exact=True)
    compare(f"{name:28s}", ours, lambda: peer(text), rounds=9, number=20, peer=tool, target=3)


def members_page(rows=100):
    """The fixture constituents page with `rows` constituents in its markup."""
    text = PAGES["/indices/KSE100"].decode("utf-8")
    body = []
    for i in range(rows):
        sym = f"S{i:03d}"
        tag = '<div class="tag">XD</div>' if i % 7 == 0 else ""
        body.append(f'<tr><td data-search="{sym}"><a class="tbl__symbol" href="/company/{sym}"><strong>{sym}</strong>'
                    f'</a>{tag}</td><td>Company {i} Limited</td><td>{100 + i:,.2f}</td><td>{101 + i:,.2f}</td>'
                    f'<td>1.00</td><td>0.99%</td><td>1.20%</td><td>12.50</td><td>{1000000 + i:,}</td>'
                    f'<td>1,075.44</td><td>1,161,712.30</td></tr>')
    start, end = text.index("<tbody>") + len("<tbody>"), text.index("</tbody>")
    return (text[:start] + "".join(body) + text[end:]).encode("utf-8")


def main():
    PAGES["/indices/KSE30"] = members_page()
    with serve(lambda path: PAGES.get(path.rstrip("/") or "/"), [PSX_BASE_URL]):
        check_and_compare("get_basketmembers('KSE100')", lambda: get_basketmembers("KSE100"), "/indices/KSE100",
                          members_with_lxml, "lxml")
        check_and_compare("get_basketmembers (100 rows)", lambda: get_basketmembers("KSE30"), "/indices/KSE30",
                          members_with_lxml, "lxml")
        text = PAGES["/indices/KSE30"].decode("utf-8")
        compare(f"{'get_basketmembers (100) / parse':28s}", lambda: get_basketmembers("KSE30"),
                lambda: lxml_html.fromstring(text), rounds=9, number=20, peer="lxml parse only", target=2)
        compare(f"{'parse_basketmembers_html (100)':28s}", lambda: parse_basketmembers_html(text),
                lambda: lxml_html.fromstring(text), rounds=9, number=20, peer="lxml parse only", target=2)
        check_and_compare("get_gaugeboard()", get_gaugeboard, "/indices", overview_with_lxml, "lxml")
        check_and_compare("get_homepage_gaugeboard()", get_homepage_gaugeboard, "/", cards_with_lxml, "lxml")


if __name__ == "__main__":
    main()
