"""Writes listings_compliant.html and listings_noncompliant.html: the portal's two
listings tables ("/listings-table/main/nc" and "/listings-table/main/dc").

Deterministic (fixed seed), so the pages only change when this script does.
Run: python tests/portal/make_listings.py

What the pages hold, beside ordinary rows:
- the listings table has "tbl" among several classes and follows a layout table
  without it;
- symbols in links to their company pages; names, sectors and reasons with commas
  and entities; numbers with thousands separators; cells spread over lines;
- "Listed In" codes in separate elements or lines, read as one glued run;
- a short row, zero shares (with and without free float), shares given as "N/A";
- a company on both tables (FIXED_BOTH).

`listings_page(rows, flagged)` builds such a page from rows; `random_rows(n, flagged, seed)`
makes n ordinary rows (the benchmark reads a 600-row page made this way).
"""

import html
import random
from pathlib import Path

HERE = Path(__file__).parent

HEADERS = ["Symbol", "Name", "Sector", "ClearingType", "Shares", "Free Float", "Listed In"]
FLAGGED_HEADERS = HEADERS[:3] + ["Non-Compliance of PSX Regulations"] + HEADERS[3:]

SECTORS = [
    "CEMENT", "COMMERCIAL BANKS", "OIL & GAS EXPLORATION", "OIL & GAS MARKETING", "FERTILIZER",
    "TEXTILE SPINNING", "TEXTILE COMPOSITE", "PHARMACEUTICALS", "INSURANCE", "ENGINEERING",
    "SUGAR & ALLIED INDUSTRIES", "INV. BANKS / INV. COS. / SECURITIES COS.", "CHEMICAL",
    "AUTOMOBILE PARTS & ACCESSORIES", "TECHNOLOGY & COMMUNICATION", "CLOSE - END MUTUAL FUND",
    "PAPER, BOARD & PACKAGING", "MISCELLANEOUS",
]
INDEXES = ["ALLSHR", "KSE100", "KSE30", "KMIALLSHR", "KMI30", "MII30", "KSE100PR"]
REASONS = ["5.11.1.(a,b,c),5.11.2(a)", "5.6.1(a)", "5.11.1.(a)", "5.6.1(d), 5.6.4",
           "Default in payment of dues", "5.11.2(b)"]

# Rows that the tests look up: symbol, name, sector, shares, free float, "Listed In" cell markup.
FIXED = [
    ("OGDC", "Oil &amp; Gas Development Company Limited", "OIL & GAS EXPLORATION", "4,300,928,400",
     "1,075,232,100", "ALLSHR<br>KSE100<br>KSE30<br>KMIALLSHR<br>KMI30"),
    ("LUCK", "Lucky Cement Limited", "CEMENT", "293,000,000", "146,500,000",
     "<span>ALLSHR</span><span>KSE100</span><span>KMIALLSHR</span>"),
    ("FCCL", "Fauji Cement Company Limited", "CEMENT", "2,452,775,482", "857,871,419",
     "\n      ALLSHR\n      KSE100PR\n    "),
    ("DGKC", "D.G. Khan Cement Company Limited", "CEMENT", "438,119,118", "197,153,603", "ALLSHRKMIALLSHR"),
    ("PSO", "Pakistan State Oil Company Limited", "OIL & GAS MARKETING", "469,473,301", "173,705,121",
     "ALLSHR<br/>KSE100<br/>KSE30"),
    ("HBL", "Habib Bank Limited", "COMMERCIAL BANKS", "1,466,852,508", "366,713,127", "ALLSHR KSE100 KSE30"),
    ("ENGRO", "Engro Corporation, Limited", "FERTILIZER", "535,905,899", "321,543,539", "ALLSHR<br>KSE100"),
    ("PKGS", "Packages Limited", "PAPER, BOARD & PACKAGING", "89,379,504", "40,220,777", "ALLSHR"),
    ("SYS", "Systems Limited", "TECHNOLOGY & COMMUNICATION", "291,551,286", "", "ALLSHR<br>KSE100"),
    ("ZERO", "Zero Share Holdings", "MISCELLANEOUS", "0", "0", "ALLSHR"),
    ("ZFLT", "Zero Float Holdings", "MISCELLANEOUS", "0", "1,500", "ALLSHR"),
    ("NASH", "No Share Count Limited", "MISCELLANEOUS", "N/A", "1,000", ""),
    ("TINY", "  Tiny   Textiles  Limited  ", "TEXTILE SPINNING", "9,999,999", "999,999", "ALLSHR"),
]
# A row with fewer cells than the others: no free float and no "Listed In".
SHORT = ("SHRT", "Short Row Limited", "CEMENT", "NC", "50,000,000")
# On both tables.
FIXED_BOTH = ("BOTH", "Both Ways Limited", "CEMENT", "12,000,000", "3,000,000", "ALLSHR")
# Non-compliant rows the tests look up: symbol, name, sector, reason, shares, free float, listed in.
FLAGGED_FIXED = [
    ("ABSN", "Abson Industries, Limited", "TEXTILE SPINNING", "5.11.1.(a,b,c),5.11.2(a)", "11,000,000",
     "2,750,000", "ALLSHR"),
    ("PAPR", "Paper Box Limited", "PAPER, BOARD & PACKAGING", "5.6.1(a)", "120,000,000", "30,000,000",
     "ALLSHR"),
    ("CLEF", "Close End Fund", "CLOSE - END MUTUAL FUND", "5.11.1.(a)", "0", "10", "ALLSHR"),
    ("DFLT", "Defaulting Mills Limited", "SUGAR & ALLIED INDUSTRIES", "Default in payment of dues",
     "N/A", "", ""),
]


def cell(text: str) -> str:
    return f"<td>{text}</td>"


def row_markup(symbol, name, sector, shares, free_float, listed_in, reason=None, clearing="NC") -> str:
    cells = [f'<td><a href="/company/{symbol}">{symbol}</a></td>', cell(name), cell(html.escape(sector, quote=False))]
    if reason is not None:
        cells.append(cell(html.escape(reason, quote=False)))
    cells += [cell(clearing), cell(shares), cell(free_float), cell(listed_in)]
    return "<tr>" + "".join(cells) + "</tr>"


def listings_page(rows: list[str], flagged: bool) -> str:
    """A listings page whose table body holds the given row markups."""
    headers = FLAGGED_HEADERS if flagged else HEADERS
    head = "".join(f"<th>{h}</th>" for h in headers)
    title = "Non-Compliant Companies" if flagged else "Compliant Companies"
    return ("<!DOCTYPE html>\n<html><head><meta charset='utf-8'><title>" + title + "</title></head>\n<body>\n"
            "<table class='layout'><tr><td>Listings</td><td><a href='/listings'>All</a></td></tr></table>\n"
            "<div class='listings'>\n<table class='tbl table-striped listings' id='listingsTable'>\n"
            f"<thead><tr>{head}</tr></thead>\n<tbody>\n" + "\n".join(rows) + "\n</tbody>\n</table>\n</div>\n"
            "</body></html>\n")


def random_rows(n: int, flagged: bool, seed: int) -> list[str]:
    rng = random.Random(seed)
    rows = []
    for k in range(n):
        symbol = "".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ") for _ in range(4)) + str(k)
        shares = int(10 ** rng.uniform(6, 10))
        free_float = int(shares * rng.uniform(0.05, 0.8))
        codes = [c for c in INDEXES if rng.random() < 0.3]
        listed = "<br>".join(codes)
        reason = rng.choice(REASONS) if flagged else None
        rows.append(row_markup(symbol, f"Company {symbol}, Limited", rng.choice(SECTORS), f"{shares:,}",
                               f"{free_float:,}", listed, reason))
    return rows


def compliant_page() -> str:
    rows = [row_markup(*r) for r in FIXED]
    rows.append("<tr>" + "".join(cell(c) for c in SHORT) + "</tr>")
    rows.append(row_markup(*FIXED_BOTH))
    rows += random_rows(20, False, seed=11)
    return listings_page(rows, flagged=False)


def noncompliant_page() -> str:
    rows = [row_markup(s, n, sec, sh, ff, li, reason) for s, n, sec, reason, sh, ff, li in FLAGGED_FIXED]
    s, n, sec, sh, ff, li = FIXED_BOTH
    rows.append(row_markup(s, n, sec, sh, ff, li, "5.6.1(a)"))
    rows += random_rows(12, True, seed=12)
    return listings_page(rows, flagged=True)


def main():
    (HERE / "listings_compliant.html").write_text(compliant_page(), encoding="utf-8")
    (HERE / "listings_noncompliant.html").write_text(noncompliant_page(), encoding="utf-8")


if __name__ == "__main__":
    main()
