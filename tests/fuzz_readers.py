"""Seeded mutations of the fixture pages through every C++ page reader.

Run as a script (the suite runs it in a subprocess): `python fuzz_readers.py SEED COUNT`.
Each reader gets COUNT mutations of its fixture page (truncation, deep nesting, rows
without end tags, the page's own optional end tags left out, many attributes, huge spans, NUL, odd encodings, flipped bytes, lost or
repeated markup, figures that are a dash or past 64-bit integers; for the JSON feeds,
hostile values, rows and shapes) and must answer what its documentation says: a frame (or
the performers dictionary of frames, or the sector breakdown) or None. A crash or a hang
fails the subprocess; a wrong answer prints the case and exits 1.
"""

import ctypes
import datetime
import json
import random
import re
import resource
import sys
import warnings
from pathlib import Path

import pandas as pd

PORTAL = Path(__file__).parent / "portal"


def limit_memory():
    # Not under AddressSanitizer (its runtime loaded in the process), which
    # reserves terabytes of address space.
    if not hasattr(ctypes.CDLL(None), "__asan_init"):
        resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))


def readers():
    import tickora.core.parsers as p
    import tickora.endpoints.cleanroster as clean
    import tickora.endpoints.flaggedroster as flagged
    import tickora.endpoints.historical as hist
    from tickora.endpoints import bookdepth, gaugeboard, gaugeprofile, sectors

    def served(module, call):
        # An endpoint that reads its page with the document reader or BeautifulSoup.
        def read(page):
            module.fetch_html = lambda url, **kw: page
            return call()
        return read

    gaugeboard.get_psx_gaugeboard_codes = lambda: {"KSE100": "", "KSE30": "", "KMI30": "", "ALLSHR": ""}

    def month(page):
        hist.fetch_post = lambda url, **kw: page
        return hist._download_data("OGDC", datetime.date(2025, 1, 1))

    def listings(module, name):
        # The listings fetcher reads its table with the C++ reader; no cache in between.
        setattr(module, f"get_cached_{name}", lambda: None)
        setattr(module, f"set_cached_{name}", lambda df: None)

        def read(page):
            module.fetch_html = lambda url, **kw: page
            return getattr(module, f"get_{name}")()
        return read

    def breakdown(page):
        # The sector summary read through the facade's breakdown, against the fixture quote table.
        import tickora.endpoints.sectors as sectors
        import tickora.market as market
        quotes = p.parse_quotewall_html((PORTAL / "market_watch.html").read_text(encoding="utf-8"))
        sectors.fetch_html = lambda url, **kw: page
        market.get_quotewall = lambda format="dataframe": quotes
        return market.get_sector_breakdown()

    import tickora.core.fetch as fetch
    from tickora.endpoints import announcements, company, dividends, firmratios, reports

    def company_page(call):
        # A company page, fetched as get_html fetches it and read by the document reader.
        def read(page):
            fetch.fetch_html = lambda url, **kw: page
            return call()
        return read

    frame = (pd.DataFrame,)
    return [
        ("parse_quotewall_html", p.parse_quotewall_html, "market_watch.html", frame + (type(None),)),
        ("parse_basketmembers_html", p.parse_basketmembers_html, "index_kse100.html", frame + (type(None),)),
        ("parse_performers_html", p.parse_performers_html, "performers.html", (dict, type(None))),
        ("parse_sector_summary_html", p.parse_sector_summary_html, "sector_summary.html", frame + (type(None),)),
        ("parse_bookdepth_html", p.parse_bookdepth_html, "order_book.html", frame + (type(None),)),
        ("history month", month, "history_2025_01.html", frame),
        ("parse_pricetrail_eod_json", p.parse_pricetrail_eod_json, "feed_eod.json", frame + (type(None),)),
        ("parse_pricetrail_intraday_json", p.parse_pricetrail_intraday_json, "feed_intraday.json",
         frame + (type(None),)),
        ("parse_performers_json", p.parse_performers_json, "performers.json", (dict, type(None))),
        ("compliant listings", listings(clean, "cleanroster"), "listings_compliant.html", frame + (type(None),)),
        ("non-compliant listings", listings(flagged, "flaggedroster"), "listings_noncompliant.html",
         frame + (type(None),)),
        ("sector breakdown", breakdown, "sector_summary.html",
         lambda out: isinstance(out, dict) and list(out) == ["total_sectors", "sectors", "total_companies"]),
        ("indices overview", served(gaugeboard, gaugeboard.get_gaugeboard), "indices_overview.html",
         frame + (type(None),)),
        ("home page cards", served(gaugeboard, gaugeboard.get_homepage_gaugeboard), "home.html",
         frame + (type(None),)),
        ("index panels", served(gaugeprofile, gaugeprofile.get_all_gaugeboard_detailed), "home.html",
         frame + (type(None),)),
        ("sector constituents", served(sectors, lambda: sectors.get_sector_constituents("0801")),
         "sector_summary.html", frame + (type(None),)),
        ("board symbols", served(bookdepth, bookdepth.get_symbols), "order_book.html", frame),
        ("quote", company_page(lambda: company.get_quote("OGDC")), "company_ogdc.html", frame + (type(None),)),
        ("fundamentals", company_page(lambda: firmratios.get_firmratios("OGDC")), "company_profile_ogdc.html",
         frame + (type(None),)),
        ("announcements", company_page(lambda: announcements.get_announcements("OGDC")),
         "company_profile_ogdc.html", frame + (type(None),)),
        ("reports", company_page(lambda: reports.get_reports("OGDC")), "company_reports_ogdc.html",
         frame + (type(None),)),
        ("dividend history", company_page(lambda: dividends.get_dividend_history("OGDC")), "dividend_ogdc.html",
         frame + (type(None),)),
    ]


HOSTILE = [10 ** 400, -(2 ** 63) - 1, 2 ** 64, float("nan"), float("inf"), -1e308, "x", "", "\ud800", None, True,
           [], {}, [1, 2], {"a": 1}, "1,234", "-", 1e20, -5]


def mutate_json(rng, doc):
    """A decoded feed with hostile values, rows and shapes."""
    import copy
    doc = copy.deepcopy(doc)
    kind = rng.choice(["value", "row", "rows", "shape", "deep"])
    data = doc.get("data")
    rows = data if isinstance(data, list) else [r for v in data.values() for r in v] if isinstance(data, dict) else []
    if kind == "value" and rows:
        for _ in range(rng.randrange(1, 10)):
            row = rng.choice(rows)
            if isinstance(row, list) and row:
                row[rng.randrange(len(row))] = rng.choice(HOSTILE)
            elif isinstance(row, dict) and row:
                row[rng.choice(list(row))] = rng.choice(HOSTILE)
    elif kind == "row" and isinstance(data, list) and data:
        data[rng.randrange(len(data))] = rng.choice(HOSTILE)
    elif kind == "rows" and isinstance(data, list):
        del data[rng.randrange(len(data) + 1):]
        data.extend(rng.choice(HOSTILE) for _ in range(rng.randrange(3)))
    elif kind == "shape":
        doc = rng.choice([{"data": rng.choice(HOSTILE)}, rng.choice(HOSTILE), {"data": {"x": rows}}, {}])
    else:
        nested = []
        for _ in range(rng.choice([10, 5000])):
            nested = [nested]
        doc = {"data": [nested] + rows[:3]} if rng.random() < 0.5 else {"data": {"active": [nested]}}
    return kind, doc


ROWS = '<tr><td>Annual<td>2025-06-30<td>2025-09-25<td><a href="/d.pdf">PDF</a>'
CLOSED_ROWS = '<tr><td>Annual</td><td>2025-06-30</td><td>2025-09-25</td><td><a href="/d.pdf">PDF</a></td></tr>'
OPTIONAL_END_TAGS = re.compile(r"</(td|th|tr|thead|tbody|li|dt|dd|option)>", re.IGNORECASE)


def cut(rng, s):
    i = rng.randrange(len(s) + 1)
    return i, rng.randrange(i, min(len(s), i + 400) + 1)


# Cell figures no reader can take as they stand: a dash for "none", past 64-bit integers, past floats.
FIGURES = ["-", "99,999,999,999,999,999,999", "-9,223,372,036,854,775,809", "1e400", "-0", "n/a", ""]


def mutate(rng, page):
    kind = rng.choice(["truncate", "nest", "rows", "unclose", "attrs", "span", "nul", "encoding", "flip", "drop",
                       "repeat", "tags", "figure"])
    s = page
    if kind == "figure":
        cells = [m.span(1) for m in re.finditer(r">\s*(-?[\d,]+(?:\.\d+)?%?)\s*<", s)]
        for i, j in sorted(rng.sample(cells, min(len(cells), rng.randrange(1, 30))), reverse=True):
            s = s[:i] + rng.choice(FIGURES) + s[j:]
    elif kind == "truncate":
        s = s[:rng.randrange(len(s) + 1)]
    elif kind == "nest":
        i, _ = cut(rng, s)
        depth = rng.choice([10, 300, 5000])
        opener = rng.choice(["<table><tr><td>x", "<td>", "<div><span>", "<tr>", "<th colspan=3>"])
        s = s[:i] + opener * depth + s[i:] + rng.choice(["", "</table>" * depth, "</b>" * depth])
    elif kind == "rows":  # rows without end tags, at a tag's start ("html.parser" nests each in the one before)
        spots = [m.start() for m in re.finditer("<", s)] or [0]
        i = rng.choice(spots)
        s = s[:i] + ROWS * rng.choice([10, 300, 4000]) + s[i:]
    elif kind == "unclose":  # the page's own optional end tags left out, most of them
        keep = rng.random() * 0.5
        s = OPTIONAL_END_TAGS.sub(lambda m: m.group(0) if rng.random() < keep else "", s)
    elif kind == "attrs":
        i = s.find("<", rng.randrange(len(s)))
        j = i + 1
        while 0 <= i and j < len(s) and s[j].isalnum():
            j += 1
        if i >= 0:
            s = s[:j] + "".join(f" data-a{k}=1" for k in range(rng.choice([300, 5000]))) + s[j:]
    elif kind == "span":
        for _ in range(rng.randrange(1, 6)):
            i = s.find("<t", rng.randrange(len(s)))
            if i < 0:
                break
            attr = rng.choice(["colspan", "rowspan"])
            value = rng.choice(["2147483647", "4294967297", "-1", "0", "99999999999999999999", "x", " +7", "1e9"])
            s = s[:i + 3] + f" {attr}={value} " + s[i + 3:]
    elif kind == "nul":
        for _ in range(rng.randrange(1, 20)):
            i = rng.randrange(len(s) + 1)
            s = s[:i] + "\x00" + s[i:]
    elif kind == "encoding":
        how = rng.choice(["surrogate", "latin1", "bom", "utf16", "private"])
        i = rng.randrange(len(s) + 1)
        if how == "surrogate":
            s = s[:i] + rng.choice(["\ud800", "\udfff", "A\udc80B"]) + s[i:]
        elif how == "latin1":
            s = s.encode("utf-8").decode("latin-1")
        elif how == "bom":
            s = "\ufeff" + s
        elif how == "utf16":
            s = s.encode("utf-16").decode("latin-1")
        else:
            s = s[:i] + "\U0010ffff\ufffe\u200b&#xD800;&#1114112;&#0;" + s[i:]
    elif kind == "flip":
        b = bytearray(s.encode("utf-8", "surrogatepass"))
        for _ in range(rng.randrange(1, 50)):
            b[rng.randrange(len(b))] = rng.randrange(256)
        s = b.decode("utf-8", "replace")
    elif kind == "drop":
        ch = rng.choice("<>\"'=/&;")
        s = "".join(c for c in s if c != ch or rng.random() < 0.5)
    elif kind == "repeat":
        i, j = cut(rng, s)
        s = s[:j] + s[i:j] * rng.randrange(2, 50) + s[j:]
    else:
        i, _ = cut(rng, s)
        s = s[:i] + rng.choice(["<!--", "<script>", "<style>", "</table>", "<![CDATA[", "<?x", "&#", "<a href="]) + s[i:]
    return kind, s


def closed_form(kind, text, page):
    """The same page with its elements closed, for a mutation that leaves end tags out; None
    for the others."""
    if kind == "rows":
        # Rows left open are closed by what follows them only in a table's own markup;
        # elsewhere the last cell holds what follows it.
        after = text[text.rindex(ROWS) + len(ROWS):].lower()
        if not after.startswith(("<tr", "</tr", "<tbody", "</tbody", "<thead", "</thead", "<tfoot", "</tfoot",
                                 "</table")):
            return None
        return text.replace(ROWS, CLOSED_ROWS)
    if kind == "unclose":
        return page
    return None


VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "keygen", "link", "menuitem", "meta", "param",
        "source", "track", "wbr", "basefont", "bgsound", "command", "frame", "image", "isindex", "nextid", "spacer"}
SPECIAL = {"address", "applet", "area", "article", "aside", "base", "basefont", "bgsound", "blockquote", "body", "br",
           "button", "caption", "center", "col", "colgroup", "dd", "details", "dir", "div", "dl", "dt", "embed",
           "fieldset", "figcaption", "figure", "footer", "form", "frame", "frameset", "h1", "h2", "h3", "h4", "h5",
           "h6", "head", "header", "hgroup", "hr", "html", "iframe", "img", "input", "keygen", "li", "link",
           "listing", "main", "marquee", "menu", "meta", "nav", "noembed", "noframes", "noscript", "object", "ol",
           "p", "param", "plaintext", "pre", "script", "search", "section", "select", "source", "style", "summary",
           "table", "tbody", "td", "template", "textarea", "tfoot", "th", "thead", "title", "tr", "track", "ul",
           "wbr", "xmp"}
CLOSES_P = {"address", "article", "aside", "blockquote", "center", "details", "dialog", "dir", "div", "dl",
            "fieldset", "figcaption", "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6", "header",
            "hgroup", "hr", "listing", "main", "menu", "nav", "ol", "p", "plaintext", "pre", "search", "section",
            "summary", "ul", "xmp", "dd", "dt", "li"}
SCOPE = {"applet", "caption", "html", "table", "td", "th", "marquee", "object", "template"}
TABLE_PARTS = {"table", "tbody", "thead", "tfoot", "tr", "td", "th", "caption", "colgroup"}
# Read on purpose unlike "html.parser": inert, hidden, raw or foreign content.
APART = {"template", "rt", "rp", "rb", "rtc", "noscript", "iframe", "noembed", "noframes", "xmp", "plaintext", "svg",
         "math"}
ATTRIBUTE = re.compile(r"""\s+([a-zA-Z_:][-a-zA-Z0-9_:.]*)(?:\s*=\s*(?:"[^"]*"|'[^']*'|[^\s"'=<>`]+))?""")
REFERENCE = re.compile(r"&(?:#[0-9]+;|#[xX][0-9a-fA-F]+;|[a-zA-Z][a-zA-Z0-9]*;)")


SECTIONS = {"tbody", "thead", "tfoot"}
# Where a browser moves content out of the table (foster parenting): all but these go before it.
TABLE_CONTENT = TABLE_PARTS | {"col", "script", "style", "template"}


def tidy_blanks(soup):
    """Stores the texts of blanks only of a tree that html5lib built (outside <pre> and
    <textarea>) as BeautifulSoup's own builder stores them, and as the document reader does:
    one newline when they hold one, else one blank."""
    import bs4

    for s in soup.find_all(string=True):
        if type(s) is bs4.NavigableString and not s.strip(" \t\n\f\r") and not any(
                p.name in ("pre", "textarea") for p in s.parents):
            s.replace_with("\n" if "\n" in s else " ")
    return soup


def parsed(html, parser):
    """BeautifulSoup's tree of the page with `parser`: "html.parser" or a browser's tree,
    "html5lib" (its texts of blanks only tidied)."""
    import bs4

    soup = bs4.BeautifulSoup(html, parser)
    return tidy_blanks(soup) if parser == "html5lib" else soup


def reads_alike(text, parser="html.parser"):
    """Whether the document reader and BeautifulSoup with `parser` read the page into the
    same tree: its elements are closed by their own end tags, none opens where HTML ends an
    open one, and it uses no markup the two read apart (bare ampersands, unusual
    attributes, stray or unterminated markup, NUL, inert or hidden content...). The
    identity with the documented reading holds on these pages.

    "html.parser" builds what the page writes: a table's rows must be written in their
    sections, no table tag may stand outside a table (a browser ignores it) and nothing may
    follow </body> or </html>. "html5lib" builds what a browser builds: it implies the
    sections and rows a table leaves out and ignores stray table tags as the document reader
    does, but it moves what a table holds outside its cells out of the table (foster
    parenting) and remakes misnested formatting elements, which the reader does not; those
    pages are read apart, and so are the strings of <script> and <style>, which BeautifulSoup
    keeps out of an element's text on its own builder's tree only."""
    import html.entities
    from html.parser import HTMLParser

    browser = parser == "html5lib"
    if browser and ("\r" in text or re.search(r"<(pre|listing)\b[^>]*>\n|<image\b", text, re.I)):
        return False  # a browser's own handling of line breaks and of <image>
    if "\x00" in text or re.search(r"</?\s*(script|style)\b(?!>)|</(?:script|style)\s+>|</[^a-zA-Z]", text, re.I):
        return False
    if re.search(r"<!(?!--|doctype)", text, re.I) or re.search(r"<[a-zA-Z!/?][^>]*$", text):
        return False
    for ref in re.finditer(r"&#([xX][0-9a-fA-F]+|[0-9]+);?", text):
        v = ref.group(1)
        cp = int(v[1:], 16) if v[0] in "xX" else int(v)
        if not ref.group(0).endswith(";") or cp in range(1, 9) or cp == 11 or 14 <= cp <= 31 or cp == 127 \
                or 0xFDD0 <= cp <= 0xFDEF or (cp & 0xFFFE) == 0xFFFE:
            return False
    names = html.entities.html5

    class Check(HTMLParser):
        def __init__(self):
            super().__init__(convert_charrefs=False)
            self.stack, self.alike, self.standards = [], True, False
            self.implied = []  # stack depths of elements a browser implies (html5lib only)
            self.started = self.ended = False  # content read; </body> or </html> read
            self.seen = set()  # html, head and body start tags read

        def top(self):
            return self.stack[-1] if self.stack else None

        def close_implied(self, keep=lambda top: False):
            while self.implied and self.implied[-1] == len(self.stack) - 1 and not keep(self.stack[-1]):
                self.implied.pop()
                self.stack.pop()

        def imply(self, tag):
            self.implied.append(len(self.stack))
            self.stack.append(tag)

        def table_part(self, tag):
            """Checks a start tag of a table's part; False when it is not to be pushed."""
            if self.nearest(TABLE_PARTS | {"template"}) is None:
                # Outside any table: a browser (and the document reader) ignores it.
                self.alike = self.alike and browser
                return False
            cell = tag in ("td", "th")
            if browser:  # an implied column group or section ends where a browser ends it
                self.close_implied(lambda top: (top == "colgroup" and tag == "col") or (top == "tbody" and
                                   tag == "tr") or (top == "tr" and cell))
            top = self.top()
            if tag == "col" and top not in ("table", "colgroup"):
                self.alike = False  # the row or section open ends
            missing = (top == "table" and tag in ("tr", "td", "th", "col")) or (top in SECTIONS and cell)
            if missing and not browser:
                self.alike = False  # no section or row in "html.parser"'s tree
            elif missing:
                if top == "table":
                    self.imply("colgroup" if tag == "col" else "tbody")
                if cell:
                    self.imply("tr")
            return True

        def open_in(self, names_, stop):
            for t in reversed(self.stack):
                if t in names_:
                    return True
                if t in stop:
                    return False
            return False

        def nearest(self, names_):
            for i in range(len(self.stack) - 1, -1, -1):
                if self.stack[i] in names_:
                    return i
            return None

        def implies_end(self, tag):
            st = self.stack
            top = len(st) - 1
            if tag in ("td", "th"):
                i = self.nearest(TABLE_PARTS | {"template"})
                return i is not None and st[i] != "template" and (st[i] in ("td", "th") or i != top)
            if tag == "tr":
                i = self.nearest({"tr", "tbody", "thead", "tfoot", "table", "template"})
                return i is not None and st[i] != "template" and (st[i] == "tr" or i != top)
            if tag in ("tbody", "thead", "tfoot", "caption", "colgroup"):
                i = self.nearest({"table", "template"})
                return i is not None and st[i] == "table" and i != top
            if tag == "table":
                i = self.nearest({"table", "td", "th", "caption", "template"})
                if i is not None and st[i] == "table":
                    return True
                return self.standards and self.open_in({"p"}, SCOPE | {"button"})
            if tag in ("li", "dd", "dt"):
                want = {"li"} if tag == "li" else {"dd", "dt"}
                if self.open_in(want, SPECIAL - {"address", "div", "p"}):
                    return True
            if tag in CLOSES_P and self.open_in({"p"}, SCOPE | {"button"}):
                return True
            if re.fullmatch("h[1-6]", tag) and st and re.fullmatch("h[1-6]", st[-1]):
                return True
            if tag in ("option", "optgroup") and st and st[-1] in ("option", "optgroup"):
                return True
            if tag == "button" and self.open_in({"button"}, SCOPE):
                return True
            return tag == "body" and "head" in st

        def handle_starttag(self, tag, attrs):
            if tag in ("html", "head", "body"):
                if tag in self.seen:
                    self.alike = False
                self.seen.add(tag)
            else:
                self.started = True
            if self.ended and not browser:
                self.alike = False
            if tag in TABLE_PARTS - {"table"} or tag == "col":
                if not self.table_part(tag):
                    return
            elif browser:
                top = self.top()
                if top in TABLE_PARTS - {"td", "th", "caption"} and tag not in TABLE_CONTENT:
                    self.alike = False  # moved out of the table
                if (tag in ("a", "nobr", "form") and tag in self.stack) or (
                        "select" in self.stack and tag not in ("option", "optgroup", "script", "template")):
                    self.alike = False  # adopted, ignored or dropped by a browser
            raw = self.get_starttag_text()
            inner = re.sub(r"^<[^\s/>]+|/?>$", "", raw)
            names_ = [m.group(1).lower() for m in ATTRIBUTE.finditer(inner)]
            if ATTRIBUTE.sub("", inner).strip() or len(set(names_)) != len(names_):
                self.alike = False
            if "&" in REFERENCE.sub("", raw):
                self.alike = False
            for name, value in attrs:
                if name == "class" and value and re.search(r"[^\S\t\n\f\r ]|[\x0b\x1c-\x1f]", value):
                    self.alike = False
            if tag in APART or (browser and tag in ("script", "style")) or self.implies_end(tag) or any(
                    t in ("title", "textarea") for t in self.stack):
                self.alike = False
            if tag not in VOID:
                self.stack.append(tag)

        def handle_startendtag(self, tag, attrs):
            self.handle_starttag(tag, attrs)
            if tag not in VOID:
                self.alike = False

        def handle_endtag(self, tag):
            if tag in ("body", "html"):
                self.ended = True
                if browser:
                    return  # a browser reads on into what is open
            if browser:
                self.close_implied(lambda top: top == tag)
                if tag in TABLE_PARTS - {"table"} | {"col"} and self.nearest(TABLE_PARTS | {"template"}) is None:
                    return  # ignored outside any table, as its start tag was
            if tag in VOID or not self.stack or self.stack[-1] != tag:
                self.alike = False
            else:
                if self.implied and self.implied[-1] == len(self.stack) - 1:
                    self.implied.pop()
                self.stack.pop()

        def handle_data(self, data):
            if data.strip(" \t\n\f\r"):
                self.started = True
                if self.ended and not browser:
                    self.alike = False
                if browser and self.top() in TABLE_PARTS - {"td", "th", "caption"}:
                    self.alike = False  # moved out of the table

        def handle_entityref(self, name):
            if name + ";" not in names:
                self.alike = False

        def handle_comment(self, data):
            if "--!" in data or data.startswith(">") or data.startswith("->") or (browser and self.ended):
                self.alike = False

        def handle_decl(self, decl):
            if self.started or self.stack:
                self.alike = False  # a browser ignores a document type past the start
            self.standards = decl.lower().split()[:2] == ["doctype", "html"]

        def unknown_decl(self, data):
            self.alike = False

    check = Check()
    try:
        check.feed(text)
        check.close()
    except Exception:  # noqa: BLE001 - a page html.parser refuses is read apart
        return False
    return check.alike and not re.search(r"&(?!#|[a-zA-Z][a-zA-Z0-9]*;)", re.sub(r"<[^>]*>", "", text))


def main():
    seed, count = int(sys.argv[1]), int(sys.argv[2])
    limit_memory()
    warnings.simplefilter("ignore")  # pandas' notes on unreadable dates
    failures = 0
    for name, read, fixture, answers in readers():
        page = (PORTAL / fixture).read_text(encoding="utf-8")
        feed = json.loads(page) if fixture.endswith(".json") else None
        rng = random.Random(f"{seed}:{name}")
        for n in range(count):
            kind, text = mutate_json(rng, feed) if feed is not None else mutate(rng, page)
            try:
                out = read(text)
            except Exception as e:  # noqa: BLE001 - every exception is a wrong answer here
                out = e
            if callable(answers):
                good = answers(out)
            else:
                good = isinstance(out, answers) and not (
                    isinstance(out, dict) and not all(isinstance(v, pd.DataFrame) for v in out.values()))
            if not good:
                failures += 1
                print(f"FAIL {name} case {n} ({kind}): {out!r:.300}", flush=True)
        print(f"ok {name}: {count} cases", flush=True)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
