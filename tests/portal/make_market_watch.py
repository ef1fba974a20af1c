"""Writes market_watch.html: a market-watch page as the portal serves it.

Deterministic (fixed seed), so the page only changes when this script does.
Run: python tests/portal/make_market_watch.py

What the page holds, beside ordinary rows:
- 650 symbols in links to their company pages, some with tag markers (XD, XR, NC, ...);
- numbers with thousands separators, most cells carrying a sortable `data-order`;
- "-" cells for symbols that have not traded today;
- a few hand-written rows that the tests look up by symbol (see FIXED_ROWS).
"""

import html
import random
from pathlib import Path

OUT = Path(__file__).with_name("market_watch.html")

SECTORS = [
    ("0801", "AUTOMOBILE ASSEMBLER"), ("0802", "AUTOMOBILE PARTS & ACCESSORIES"),
    ("0803", "CABLE & ELECTRICAL GOODS"), ("0804", "CEMENT"), ("0805", "CHEMICAL"),
    ("0806", "CLOSE - END MUTUAL FUND"), ("0807", "COMMERCIAL BANKS"), ("0808", "ENGINEERING"),
    ("0809", "FERTILIZER"), ("0810", "FOOD & PERSONAL CARE PRODUCTS"), ("0811", "GLASS & CERAMICS"),
    ("0812", "INSURANCE"), ("0813", "INV. BANKS / INV. COS. / SECURITIES COS."),
    ("0815", "LEATHER & TANNERIES"), ("0818", "MISCELLANEOUS"), ("0819", "MODARABAS"),
    ("0820", "OIL & GAS EXPLORATION COMPANIES"), ("0821", "OIL & GAS MARKETING COMPANIES"),
    ("0822", "PAPER, BOARD & PACKAGING"), ("0823", "PHARMACEUTICALS"),
    ("0824", "POWER GENERATION & DISTRIBUTION"), ("0825", "REFINERY"), ("0826", "SUGAR & ALLIED INDUSTRIES"),
    ("0827", "SYNTHETIC & RAYON"), ("0828", "TECHNOLOGY & COMMUNICATION"), ("0829", "TEXTILE COMPOSITE"),
    ("0830", "TEXTILE SPINNING"), ("0831", "TEXTILE WEAVING"), ("0832", "TOBACCO"),
    ("0833", "TRANSPORT"), ("0834", "VANASPATI & ALLIED INDUSTRIES"), ("0835", "WOOLLEN"),
    ("0836", "REAL ESTATE INVESTMENT TRUST"), ("0837", "EXCHANGE TRADED FUNDS"),
]
INDEXES = ["KSE100", "KSE30", "KMI30", "ALLSHR", "KMIALLSHR", "BKTI", "OGTI", "PSXDIV20", "NITPGI"]
TAGS = ["XD", "XR", "XB", "NC", "DC", "SQ"]

# Rows the tests rely on: symbol, sector code, listed in, ldcp, open, high, low, current, volume, tags,
# data-order on numbers (True/False).
FIXED_ROWS = [
    ("OGDC", "0820", "KSE100,KSE30,KMI30,ALLSHR", 231.45, 232.0, 236.9, 230.1, 235.12, 12_345_678, ["XD"], True),
    ("HUBC", "0824", "KSE100,KSE30,ALLSHR", 140.2, 140.5, 141.0, 138.75, 139.4, 4_567_890, [], False),
    ("PSO", "0821", "KSE100,KSE30,KMI30,ALLSHR", 401.3, 402.0, 410.55, 399.0, 408.7, 2_000_500, ["XR", "NC"], True),
    ("DEAD", "0818", "ALLSHR", 12.5, None, None, None, None, 0, ["DC"], True),
]


def fmt(x: float) -> str:
    return f"{x:,.2f}"


def number_cell(value, data_order: bool, css="right", text=None, order=None) -> str:
    if value is None:
        return f'<td class="{css}">-</td>'
    shown = text if text is not None else fmt(value)
    if data_order:
        return f'<td class="{css}" data-order="{order if order is not None else f"{value:.2f}"}">{shown}</td>'
    return f'<td class="{css}">{shown}</td>'


def row_html(sym, sector_code, listed_in, ldcp, opn, high, low, cur, vol, tags, data_order) -> str:
    sector = dict(SECTORS)[sector_code]
    tag_html = "".join(f'<div class="tag" title="{t}">{t}</div>' for t in tags)
    symbol_cell = (f'<td data-search="{sym}" data-order="{sym}">'
                   f'<a class="tbl__symbol" href="/company/{sym}" data-title="{sym}"><strong>{sym}</strong></a>'
                   f'{tag_html}</td>')
    cells = [symbol_cell, f'<td data-order="{sector_code}">{html.escape(sector)}</td>', f"<td>{listed_in}</td>"]
    cells.append(number_cell(ldcp, data_order))
    cells.append(number_cell(opn, data_order))
    cells.append(number_cell(high, data_order))
    cells.append(number_cell(low, data_order))
    cells.append(number_cell(cur, data_order))
    if cur is None:
        cells.append('<td class="right">-</td>')
        cells.append('<td class="right">-</td>')
    else:
        change = round(cur - ldcp, 2)
        pct = round(change / ldcp * 100, 2)
        css = "right change__text--pos" if change >= 0 else "right change__text--neg"
        cells.append(number_cell(change, data_order, css))
        cells.append(number_cell(pct, data_order, css, text=f"{pct:,.2f}%"))
    cells.append(number_cell(vol, data_order, text=f"{vol:,}", order=str(vol)))
    return "<tr>" + "".join(cells) + "</tr>"


def random_symbol(rng: random.Random, used: set) -> str:
    while True:
        n = rng.choice([3, 3, 4, 4, 4, 5, 5, 6])
        sym = "".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ") for _ in range(n))
        if sym not in used:
            used.add(sym)
            return sym


def random_row(rng: random.Random, used: set):
    sym = random_symbol(rng, used)
    code = rng.choice(SECTORS)[0]
    listed = ",".join(sorted(rng.sample(INDEXES, rng.randint(1, 4)), key=INDEXES.index))
    ldcp = round(rng.lognormvariate(3.5, 1.3), 2)
    if rng.random() < 0.03:  # not traded today
        return (sym, code, listed, ldcp, None, None, None, None, 0, [], True)
    opn = round(ldcp * rng.uniform(0.97, 1.03), 2)
    cur = round(ldcp * rng.uniform(0.92, 1.08), 2)
    high = round(max(opn, cur) * rng.uniform(1.0, 1.02), 2)
    low = round(min(opn, cur) * rng.uniform(0.98, 1.0), 2)
    vol = int(rng.lognormvariate(11, 2))
    tags = rng.sample(TAGS, 1) if rng.random() < 0.1 else []
    return (sym, code, listed, ldcp, opn, high, low, cur, vol, tags, rng.random() < 0.85)


def build(n_random: int = 646, seed: int = 20240115) -> str:
    rng = random.Random(seed)
    used = {r[0] for r in FIXED_ROWS}
    rows = [random_row(rng, used) for _ in range(n_random)]
    for i, fixed in enumerate(FIXED_ROWS):
        rows.insert(37 + 101 * i, fixed)
    body = "\n".join(row_html(*r) for r in rows)
    head = "".join(f"<th>{h}</th>" for h in [
        "SYMBOL", "SECTOR", "LISTED IN", "LDCP", "OPEN", "HIGH", "LOW", "CURRENT", "CHANGE",
        "CHANGE (%)", "VOLUME"])
    return f"""<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Market Watch | Pakistan Stock Exchange</title>
<link rel="stylesheet" href="/assets/css/app.css">
</head>
<body>
<header class="header"><nav><a href="/">Home</a> <a href="/market-watch">Market Watch</a></nav></header>
<main class="main">
<div class="topbar">
  <table class="tbl tbl--mini"><tr><td>Market</td><td>OPEN</td></tr><tr><td>As of</td><td>Jan 15, 2024 3:30 PM</td></tr></table>
</div>
<div class="filters">
  <select name="sector"><option value="">All Sectors</option>{"".join(f'<option value="{c}">{html.escape(n)}</option>' for c, n in SECTORS)}</select>
</div>
<div class="marketWatch">
<table class="tbl" id="marketWatchTable">
<thead><tr>{head}</tr></thead>
<tbody class="tbl__body">
{body}
</tbody>
</table>
</div>
</main>
<footer>&copy; Pakistan Stock Exchange Limited</footer>
</body>
</html>
"""


if __name__ == "__main__":
    OUT.write_text(build(), encoding="utf-8")
    print(f"wrote {OUT}")
