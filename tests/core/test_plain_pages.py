"""Plainly written pages are read by the table scanner, any other by the document reader.

The board, index, constituents and quote-table readers take the scanner's reading of a page
only when `regular_markup` finds it written plainly enough that the document reader (a
browser's reading) gives the same tables. Checked two ways: the two readings of every table,
compared by a small program on the fixture pages, on tricky snippets and on seeded mutations
(rows without end tags among them); and the readers' answers on those pages against their
answers on the same page sent to the document reader (a processing instruction at its end,
before it, which changes no table, makes it irregular).
"""

import random
import subprocess
import sys
from pathlib import Path

import pandas as pd
import pytest

from tickora.core import parsers

ROOT = Path(__file__).parents[2]
PORTAL = ROOT / "tests" / "portal"
sys.path.insert(0, str(ROOT / "tests"))
import fuzz_readers  # noqa: E402

@pytest.fixture(scope="module")
def compare(tmp_path_factory, scanner_compare_program):
    d = tmp_path_factory.mktemp("plain")
    exe = scanner_compare_program

    def run(pages, *mode):
        paths = []
        for k, text in enumerate(pages):
            paths.append(d / f"p{k}.html")
            paths[-1].write_bytes(text.encode("utf-8", "surrogatepass"))
        out = subprocess.run([str(exe), *(mode or ("--plain",)), *map(str, paths)], capture_output=True,
                             text=True, check=True).stdout
        return [line.split()[0] for line in out.splitlines() if line.split()[0] in ("SAME", "IRREGULAR", "DIFF")], out
    return run


FIXTURES = ["order_book.html", "sector_summary.html", "index_kse100.html", "performers.html", "market_watch.html",
            "listings_compliant.html", "listings_noncompliant.html", "indices_overview.html", "home.html",
            "symbol_cells.html", "history_2025_01.html", "stats_panel.html"]

ROW = '<tr><td data-search="X{0}"><a href="/company/X{0}"><strong>X{0}</strong></a><td>1,{0:03d}<td>9.5{0}'

# Written plainly: read by the scanner.
PLAIN = {
    "rows without end tags": "<table><thead><tr><th>SYMBOL<th>BID VOL.<th>BID PRICE</thead><tbody>"
                             + "".join(ROW.format(k) for k in range(5)) + "</tbody></table>",
    "rows without end tags or sections": "<table><tr><th>A<th>B" + "<tr><td>1<td>2" * 3 + "</table>",
    "sections closing rows": "<table><thead><tr><th>A<th>B<tbody><tr><td>1<td>2<tfoot><tr><td>3</table>",
    "captions": "<table><caption>0801 - <b>AUTO</b></caption><thead><tr><th>A</th></tr></thead>"
                "<tbody><tr><td>1</td></tr></tbody></table>",
    "cell markup": "<table><tr><td><a href=/company/KEL>KEL <span class='tag'>XR</span></a><div class=\"tag\">XD"
                   "<br>NC</div> tail<br/>end</td><td><p>one</p><p>two</p><ul><li>a</li><li>b</li></ul>"
                   "<img src=x.png>four</td></tr></table>",
    "references": "<!DOCTYPE html><table><tr><td title='a &quot;b&quot;'>A &amp; B&nbsp;C &#8212; &#x41; &lt;x&gt;"
                  "</td><td>AT & T</td></tr></table>",
    "comments and scripts": "<!-- <table><tr><td>no</td></tr></table> --><table><tr><td>a<script>var s = "
                            "'<td>x</td>' && 1;</script>b<style>td{}</style></td></tr></table>",
    "nested tables": "<table id=outer><tr><td>before<table class=inner><tr><th>in</th></tr></table>after</td>"
                     "<td>next</td></tr></table>",
    "deep nesting": "".join(f"<table id=t{i}><tr><td>{i}" for i in range(8)) + "</td></tr></table>" * 8,
    "upper case": "<TABLE CLASS='T'><TR Data-X=1><TD DATA-ORDER=\"1,234\" data-order=\"dup\">1,234</TD></TR></TABLE>",
    "line ends": "<table>\r\n<tr>\r\n<td>\r\n a\r\n b</td></tr></table>",
    "names of forty bytes": f"<x-{'y' * 38}></x-{'y' * 38}><table><tr><td data-{'z' * 35}=1>a</td></tr></table>",
    "long texts": "<table><tr><td>" + "Oil and Gas Development \u00e9 Company \t&amp; " * 4 + "</td></tr></table>",
    "references of the whole table": "<table><tr><td>132&period;00</td><td>1,031,001&nbsp</td><td>&NewLine;a&comma;"
                                     "&NonBreakingSpace;</td><td>&amp x &notit; &copy=2</td><td title='&copy=2&amp=3'>"
                                     "&#x80;&#0;&#xD800;</td></tr></table>",
    "control characters": "<table><tr><td>a\x0cb</td><td>" + "a" * 40 + "\x01" + "b" * 40 + "</td></tr></table>",
    "bare attribute": "<table><tr><td nowrap>a</td></tr></table>",
    "hidden raw text": "<table><tr><td>a<noscript><img src=/px.gif></noscript>b<iframe><td>x</iframe></td></tr>"
                       "</table><title>T</title><textarea><table><tr><td>no</td></tr></table></textarea>",
}

# Written so that HTML's tree construction could read them otherwise than the scanner: read
# by the document reader.
IRREGULAR = {
    "cell left open inside a cell": "<table><tr><td><div>a<td>b</table>",
    "element between rows": "<table><form><tr><td>a</td></tr></form></table>",
    "cell outside a row": "<table><td>a</td></table>",
    "misnested": "<table><tr><td><b><i>a</b></i></td></tr></table>",
    "stray end tag": "<table><tr><td>a</span></td></tr></table>",
    "nested links": "<table><tr><td><a href=/a>x<a href=/b>y</a>z</a></td></tr></table>",
    "block closing a paragraph": "<table><tr><td><p>a<div>b</div></p></td></tr></table>",
    "self-closed cell": "<table><tr><td/><td>a</td></tr></table>",
    "body end inside a table": "<table><tr><td>a</body><td>b</table>",
    "tag cut short": "<table><tr><td>a</td></tr></table><div class='x",
    "comment cut short": "<table><tr><td>a<!-- b</td></tr></table>",
    "nested table marked as tag": "<table><tr><td>a<table class=tag><tr><td>b</td></tr></table></td></tr></table>",
    "markup in a nested table": "<table><tr><td><table><tr><td><div>b</div></td></tr></table></td></tr></table>",
    "too deep": "<div>" * 300 + "<table><tr><td>a</td></tr></table>",
    "name of forty-one bytes": f"<x-{'y' * 39}></x-{'y' * 39}><table><tr><td>a</td></tr></table>",
    "tables nested past the reader's bound": "".join(f"<table id=t{i}><tr><td>{i}" for i in range(12))
                                             + "</td></tr></table>" * 12,
    "NUL": "<table><tr><td>a\x00b</td></tr></table>",
    "shown raw text in a cell": "<table><tr><td>a<textarea>b</textarea></td></tr></table>",
    "inert content": "<template><table><tr><td>a</td></tr></table></template>",
    "foreign content": "<svg><style><table><tr><td>a</td></tr></table></style></svg>",
    "plaintext": "<plaintext><table><tr><td>a</td></tr></table>",
}


def test_fixture_pages_are_plain_and_read_alike(compare):
    verdicts, out = compare([(PORTAL / name).read_text(encoding="utf-8") for name in FIXTURES])
    assert verdicts == ["SAME"] * len(FIXTURES), out


def test_plain_snippets_are_read_alike(compare):
    verdicts, out = compare(list(PLAIN.values()))
    assert verdicts == ["SAME"] * len(PLAIN), out


def test_irregular_snippets_go_to_the_document_reader(compare):
    verdicts, out = compare(list(IRREGULAR.values()))
    assert verdicts == ["IRREGULAR"] * len(IRREGULAR), dict(zip(IRREGULAR, verdicts))


def mutations(seed, count):
    rng = random.Random(seed)
    names = ["order_book.html", "sector_summary.html", "index_kse100.html", "performers.html",
             "listings_compliant.html", "market_watch.html"]
    pages = [(PORTAL / n).read_text(encoding="utf-8") for n in names]
    out = []
    for _ in range(count):
        out.append(fuzz_readers.mutate(rng, rng.choice(pages))[1])
    return out


def test_seeded_mutations_are_read_alike_or_sent_to_the_document_reader(compare):
    verdicts, out = compare(mutations(20261218, 400))
    assert "DIFF" not in verdicts, out[out.index("DIFF"):][:4000]
    assert verdicts.count("SAME") >= 40  # enough of them stay plain to test the scanner's side


# The listings table (the first table of class "tbl", read as BeautifulSoup reads it) in one
# pass over a plainly written page, against the document reader's reading.
def listings_pages():
    sys.path.insert(0, str(PORTAL))
    import make_listings
    return [(PORTAL / "listings_compliant.html").read_text(encoding="utf-8"),
            (PORTAL / "listings_noncompliant.html").read_text(encoding="utf-8"),
            make_listings.listings_page(make_listings.random_rows(600, False, seed=7), False),
            make_listings.listings_page(make_listings.random_rows(600, True, seed=7), True)]


CLASS_SNIPPETS = [
    "<table class='a tbl'><thead><tr><th> A <b>x</b> </th><td>no</td><th>B</thead>"
    "<tbody><tr><td> 1 <br> 2 <td>x<span> y </span>z<th>h<tr><td>&amp; &nbsp;k&#65;<!-- c -->l</tbody>"
    "<tbody><tr><td>second body</td></tr></tbody></table>",
    "<table><tr><td>first</td></tr></table><table class=tbl><tbody><tr><td>a<script>x</script>b</td></tr>"
    "</tbody></table><table class=tbl><tbody><tr><td>later</td></tr></tbody></table>",
    "<table class=tbl><tbody>" + "<tr><td>A<td>B<td><a href=/x>PDF</a>" * 20 + "</tbody></table>",
    "<table class=tbl><tfoot><tr><td>f</td></tr></tfoot></table>",
    "<table class=tbl><tbody><tr><td>a\r\nb</td></tr></tbody></table>",
    "<div>no table</div>",
]


def test_listings_table_is_read_alike_in_one_pass(compare):
    pages = listings_pages() + CLASS_SNIPPETS
    verdicts, out = compare(pages, "--class")
    assert verdicts == ["SAME"] * len(pages), out


def test_listings_table_of_seeded_mutations_is_read_alike_or_by_the_document_reader(compare):
    rng = random.Random(20261220)
    base = listings_pages()[:2]
    pages = [fuzz_readers.mutate(rng, rng.choice(base))[1] for _ in range(300)]
    verdicts, out = compare(pages, "--class")
    assert "DIFF" not in verdicts, out[out.index("DIFF"):][:4000]
    assert verdicts.count("SAME") >= 30
    # tables holding tables, and rows in a tbody that HTML implies, go to the document reader
    verdicts, out = compare(["<table class=tbl><tbody><tr><td><table><tr><td>x</td></tr></table></td></tr>"
                             "</tbody></table>",
                             "<table class=tbl><tfoot><tr><td>f</td></tr></tfoot><tr><td>no body</td></tr></table>"],
                            "--class")
    assert verdicts == ["IRREGULAR", "IRREGULAR"], out


@pytest.mark.parametrize("flagged", [False, True])
def test_listings_frames_are_the_same_from_either_reading(monkeypatch, flagged):
    import tickora.core.cache as cache
    from tickora.endpoints import cleanroster, flaggedroster
    module, name = (flaggedroster, "flaggedroster") if flagged else (cleanroster, "cleanroster")
    rng = random.Random(20261221)
    base = listings_pages()[1 if flagged else 0]
    pages = [base] + [fuzz_readers.mutate(rng, base)[1] for _ in range(60)]
    for page in pages:
        answers = []
        for text in (page, "<?x?>" + page):
            monkeypatch.setattr(module, "fetch_html", lambda url, text=text, **kw: text)
            cache._LISTINGS.clear()
            answers.append(answer(getattr(module, f"get_{name}"), None))
        cache._LISTINGS.clear()
        if isinstance(answers[0], str) or isinstance(answers[1], str):
            assert answers[0] == answers[1]
        else:
            same_answer(*answers)


# The readers' answers: scanner (the page as it is) against the document reader (the same page
# sent there).
READERS = [parsers.parse_bookdepth_html, parsers.parse_sector_summary_html, parsers.parse_basketmembers_html,
           parsers._parse_basketmembers_tidy, parsers.parse_performers_html, parsers.parse_quotewall_html]


def same_answer(a, b):
    if isinstance(a, dict):
        assert isinstance(b, dict) and list(a) == list(b)
        for k in a:
            same_answer(a[k], b[k])
    elif isinstance(a, pd.DataFrame):
        pd.testing.assert_frame_equal(a, b, check_exact=True)
        assert list(a.columns) == list(b.columns) and a.index.name == b.index.name
    else:
        assert a is None and b is None


def answer(read, page):
    try:
        return read() if page is None else read(page)
    except Exception as e:  # noqa: BLE001 - the two readings must fail alike too
        return f"{type(e).__name__}: {e}"


@pytest.mark.parametrize("read", READERS, ids=lambda f: f.__name__)
def test_answers_are_the_same_from_either_reading(read):
    pages = [(PORTAL / n).read_text(encoding="utf-8") for n in FIXTURES[:5]]
    pages += list(PLAIN.values()) + mutations(20261219, 150)
    for page in pages:
        ours, theirs = answer(read, page), answer(read, "<?x?>" + page)
        if isinstance(ours, str) or isinstance(theirs, str):
            assert ours == theirs
        else:
            same_answer(ours, theirs)


# Tables written without <tbody>: a browser implies it, and every reader answers as for the
# page with it (the listings and index codes look for rows in the table's tbody).
def _listings(module, name):
    def read(monkeypatch, text):
        import tickora.core.cache as cache
        monkeypatch.setattr(module, "fetch_html", lambda url, **kw: text)
        cache._LISTINGS.clear()
        try:
            return getattr(module, f"get_{name}")()
        finally:
            cache._LISTINGS.clear()
    return read


def _codes(monkeypatch, text):
    import tickora.core.fetchers as fetchers
    from tickora.core.utils import get_psx_gaugeboard_codes
    monkeypatch.setattr(fetchers, "fetch_html", lambda url, **kw: text)
    return get_psx_gaugeboard_codes()


def _month(monkeypatch, text):
    import datetime
    import tickora.endpoints.historical as hist
    monkeypatch.setattr(hist, "fetch_post", lambda url, **kw: text)
    return hist._download_data("OGDC", datetime.date(2025, 1, 1))


def _parser(name):
    return lambda monkeypatch, text: getattr(parsers, name)(text)


def _tbody_cases():
    from tickora.endpoints import cleanroster, flaggedroster
    return [
        ("listings_compliant.html", _listings(cleanroster, "cleanroster")),
        ("listings_noncompliant.html", _listings(flaggedroster, "flaggedroster")),
        ("indices_overview.html", _codes),
        ("history_2025_01.html", _month),
        ("market_watch.html", _parser("parse_quotewall_html")),
        ("order_book.html", _parser("parse_bookdepth_html")),
        ("index_kse100.html", _parser("parse_basketmembers_html")),
    ]


@pytest.mark.parametrize("fixture, read", _tbody_cases(), ids=lambda v: v if isinstance(v, str) else "")
def test_pages_without_tbody_answer_as_with_it(monkeypatch, fixture, read):
    import re
    page = (PORTAL / fixture).read_text(encoding="utf-8")
    bare = re.sub(r"</?tbody[^>]*>", "", page)
    assert bare != page
    want, got = read(monkeypatch, page), read(monkeypatch, bare)
    assert want is not None and len(want) > 1
    if isinstance(want, dict):
        assert got == want
    else:
        same_answer(got, want)
