"""parse_quotewall_html: the market-watch page read into the quote table."""

import math
import random
from pathlib import Path

import numpy as np
import pytest

from tickora.core.parsers import parse_quotewall_html

COLUMNS = ["Sector", "Listed In", "LDCP", "Open", "High", "Low", "Current", "Change", "Change %", "Volume"]
NUMERIC = COLUMNS[2:]
HEADER = ("<tr><th>SYMBOL</th><th>SECTOR</th><th>LISTED IN</th><th>LDCP</th><th>OPEN</th><th>HIGH</th>"
          "<th>LOW</th><th>CURRENT</th><th>CHANGE</th><th>CHANGE (%)</th><th>VOLUME</th></tr>")


def page_with(*rows, header=HEADER):
    return f"<html><body><table><thead>{header}</thead><tbody>{''.join(rows)}</tbody></table></body></html>"


def row(symbol_cell, *cells):
    cells = list(cells) + ["<td>1</td>"] * (10 - len(cells))
    return f"<tr>{symbol_cell}{''.join(cells)}</tr>"


@pytest.fixture(scope="module")
def wall():
    text = (Path(__file__).parents[1] / "portal" / "market_watch.html").read_text(encoding="utf-8")
    return parse_quotewall_html(text)


def test_fixture_page_gives_the_whole_table(wall):
    assert len(wall) == 650
    assert wall.index.name == "Symbol"
    assert list(wall.columns) == COLUMNS
    assert all(wall[c].dtype == np.float64 for c in NUMERIC)
    assert wall.index.is_unique
    assert all(s == s.upper() and s.isalpha() for s in wall.index)


def test_symbol_with_tag_and_data_order(wall):
    ogdc = wall.loc["OGDC"]
    assert ogdc["Sector"] == "OIL & GAS EXPLORATION COMPANIES"
    assert ogdc["Listed In"] == "KSE100,KSE30,KMI30,ALLSHR"
    assert [ogdc[c] for c in NUMERIC] == [231.45, 232.0, 236.9, 230.1, 235.12, 3.67, 1.59, 12345678.0]
    assert "PSO" in wall.index  # two tags beside the link


def test_separators_and_percent_without_data_order(wall):
    hubc = wall.loc["HUBC"]
    assert [hubc[c] for c in NUMERIC] == [140.2, 140.5, 141.0, 138.75, 139.4, -0.8, -0.57, 4567890.0]
    big = wall[wall["LDCP"] >= 1000]
    assert len(big) > 0  # prices written "1,234.56" are read in full


def test_dash_cells_are_missing(wall):
    dead = wall.loc["DEAD"]
    assert dead["LDCP"] == 12.5 and dead["Volume"] == 0.0
    assert all(math.isnan(dead[c]) for c in ["Open", "High", "Low", "Current", "Change", "Change %"])
    # Only untraded rows have gaps.
    assert wall["LDCP"].notna().all()


@pytest.mark.parametrize("cell, value", [
    ('<td data-order="1234.5">1.23K</td>', 1234.5),      # data-order wins over the shown text
    ('<td data-order="">2,000.25</td>', 2000.25),        # unreadable data-order: the text
    ("<td>-</td>", None),
    ("<td></td>", None),
    ("<td>n/a</td>", None),
    ("<td>12.5abc</td>", None),
    ("<td>inf</td>", None),
    ("<td> +0.75 </td>", 0.75),
    ("<td>-1,250</td>", -1250.0),
    ("<td>1e3</td>", 1000.0),
    ('<td data-order\t= "5">7</td>', 5.0),            # blanks around "=" in the name's place
    ('<td data\x0border="5">7</td>', 7.0),            # control bytes other than blanks belong to the name
    ('<td data-order\x01="5">7</td>', 7.0),
])
def test_number_cells(cell, value):
    df = parse_quotewall_html(page_with(row('<td><a href="/company/ABC">ABC</a></td>', "<td>S</td>",
                                            "<td>KSE100</td>", cell)))
    got = df.loc["ABC", "LDCP"]
    assert (math.isnan(got) if value is None else got == value)


def test_decimal_figures_read_as_python_reads_them():
    # Figures of every length on both sides of the point, up to more digits
    # than a double holds, each read to the same (correctly rounded) double.
    rng = random.Random(15)
    figures = ["0.1", "0.3", "-0.00", "1.005", "00.50", "9007199254740.993", "123456789012345.6",
               "1234567890123456.5", "12345678901234567890.5", "0.000000000000000000000001"]
    for _ in range(400):
        whole = str(rng.randrange(10 ** rng.randrange(0, 17)))
        frac = "".join(rng.choice("0123456789") for _ in range(rng.randrange(1, 20)))
        figures.append(f"{rng.choice(['', '-', '+'])}{whole}.{frac}")
    rows = [row(f'<td><a href="/company/S{i}">S{i}</a></td>', "<td>S</td>", "<td>K</td>",
                f'<td data-order="{f}">x</td>') for i, f in enumerate(figures)]
    got = parse_quotewall_html(page_with(*rows))["LDCP"].to_numpy()
    assert got.view(np.int64).tolist() == np.array([float(f) for f in figures]).view(np.int64).tolist()


@pytest.mark.parametrize("cell, pct", [("<td>-2.50%</td>", -2.5), ('<td data-order="3.1%">3.10%</td>', 3.1)])
def test_percent_is_stripped_in_change_percent(cell, pct):
    cells = ["<td>S</td>", "<td>L</td>"] + ["<td>1</td>"] * 6 + [cell, "<td>5</td>"]
    df = parse_quotewall_html(page_with(row('<td><a href="/company/ABC">ABC</a></td>', *cells)))
    assert df.loc["ABC", "Change %"] == pct


@pytest.mark.parametrize("symbol_cell, symbol", [
    ('<td><a href="/company/OGDC">OGDC</a><div class="tag">XD</div></td>', "OGDC"),
    ('<td><a href="/company/ogdc">ogdc</a></td>', "OGDC"),
    ('<td><a href="/company/NC"><strong>NC</strong></a><div class="tag">NC</div></td>', "NC"),
    ('<td><a href="/company/KEL">KEL <span class="tag">XR</span></a></td>', "KEL"),
    ('<td>BOP<div class="tag">XB</div></td>', "BOP"),       # no link: own text
])
def test_symbol_cells(symbol_cell, symbol):
    df = parse_quotewall_html(page_with(row(symbol_cell)))
    assert list(df.index) == [symbol]


def test_symbol_cell_of_many_words_and_markers_is_read_in_linear_time():
    n = 300_000
    cell = '<td><a href="/company/AB">' + "ab " * n + "</a>" + '<div class="tag">XD</div>' * n + "</td>"
    assert list(parse_quotewall_html(page_with(row(cell))).index) == [("AB " * n).strip()]


def test_many_wide_header_rows_are_read_in_linear_time():
    # each <thead> row may be the header; its cells' texts are not copied per column spanned
    page = "<table><thead>" + ("<tr><th colspan=1000>" + "x" * 10_000 + "</th></tr>") * 1000 + "</thead></table>"
    assert parse_quotewall_html(page) is None


def test_columns_are_found_by_header_text_and_odd_rows_skipped():
    header = ("<tr><th>Volume</th><th>Change (%)</th><th>Change</th><th>Current</th><th>Low</th>"
              "<th>High</th><th>Open</th><th>LDCP</th><th>Listed In</th><th>Sector</th><th>Symbol</th>"
              "<th>Extra</th></tr>")
    cells = "".join(f"<td>{v}</td>" for v in ["9,000", "1%", "2", "3", "4", "5", "6", "7", "KSE30", "BANKS"])
    rows = [f'<tr>{cells}<td><a href="/company/MEBL">MEBL</a></td><td>x</td></tr>',
            '<tr><td colspan="12">No data</td></tr>',
            f'<tr>{cells}<td></td><td>x</td></tr>',              # no symbol
            "<tr><td>short</td></tr>"]
    df = parse_quotewall_html(page_with(*rows, header=header))
    assert list(df.index) == ["MEBL"]
    assert list(df.columns) == COLUMNS
    assert df.loc["MEBL"].tolist() == ["BANKS", "KSE30", 7.0, 6.0, 5.0, 4.0, 3.0, 2.0, 1.0, 9000.0]


def test_duplicate_symbols_are_kept():
    df = parse_quotewall_html(page_with(row('<td><a>AAA</a></td>'), row('<td><a>AAA</a></td>')))
    assert list(df.index) == ["AAA", "AAA"]


def quote_row(symbol, value=1):
    return f"<tr><td>{symbol}</td><td>S</td><td>K</td>" + f"<td>{value}</td>" * 8 + "</tr>"


HEAD = f"<thead>{HEADER}</thead>"
ONES = [1.0] * 8


# The header is the last row of <thead>, else the first row with cells when it holds only <th>;
# body rows come after it, outside <thead>, with a <td>; the first table in page order whose
# header names every column is read, whatever follows it.
@pytest.mark.parametrize("page, symbols, first", [
    (f"<table>{quote_row('A')}{HEAD}{quote_row('B')}</table>", ["B"], ["S", "K", *ONES]),
    (f"<table>{HEADER}{quote_row('A')}{quote_row('B', 2)}</table>", ["A", "B"], ["S", "K", *ONES]),
    (f"<table><tr><td>x</td></tr>{HEADER}{quote_row('A')}</table>", None, None),
    (f"<table><tr></tr>{HEADER}{quote_row('A')}</table>", ["A"], ["S", "K", *ONES]),
    (f"<table><thead>{HEADER}<tr><th>X</th></tr></thead>{quote_row('A')}</table>", None, None),
    (f"<table>{HEAD}{quote_row('A')}<thead><tr><th>X</th></tr></thead>{quote_row('B')}</table>", None, None),
    (f"<table><thead><tr><th>X</th></tr></thead>{quote_row('A')}{HEAD}{quote_row('B')}</table>", ["B"],
     ["S", "K", *ONES]),
    (f"<table>{HEAD}{quote_row('A')}<tr><th>only</th><th>th</th></tr>{quote_row('B')}</table>", ["A", "B"],
     ["S", "K", *ONES]),
    # an outer quote table comes first; its cell's text holds the inner table's
    (f"<table>{HEAD}<tr><td>OUT<table>{HEAD}{quote_row('IN')}</table></td><td>S</td><td>K</td>"
     + "<td>3</td>" * 8 + "</tr></table>",
     ["OUTSYMBOLSECTORLISTED INLDCPOPENHIGHLOWCURRENTCHANGECHANGE (%)VOLUMEINSK11111111"], ["S", "K", *[3.0] * 8]),
    (f"<table><tr><td><table>{HEAD}{quote_row('IN', 4)}</table></td></tr></table>", ["IN"], ["S", "K", *[4.0] * 8]),
    (f"<table>{HEAD}{quote_row('A')}</table><table>{HEAD}{quote_row('B')}</table>", ["A"], ["S", "K", *ONES]),
    (f"<table>{HEAD}{quote_row('A')}</table><table><tr><td>" + "<div>" * 50 + "&bogus", ["A"], ["S", "K", *ONES]),
    (f"<table>{HEAD}{quote_row('A')}{quote_row('B')}", ["A", "B"], ["S", "K", *ONES]),
    (f"<table>{HEAD}<tr><td>A</td><td colspan=2>SK</td>" + "<td>5</td>" * 8 + "</tr></table>", ["A"],
     ["SK", "SK", *[5.0] * 8]),
    (f"<table>{HEAD}<tr><th>A</th><td>S</td><td>K</td>" + "<td>6</td>" * 8 + "</tr></table>", ["A"],
     ["S", "K", *[6.0] * 8]),
    (f"<table>{HEAD}<tr><td>A</td><td>S &amp; T</td><td>K</td>" + "<td><b>1,234</b>.5</td>" * 4
     + "<td DATA-ORDER='7' data-order='8'>x</td>" * 2 + "<td data-order='&#49;2'>x</td><td data-order=' 9 '>x</td>"
     + "</tr></table>", ["A"], ["S & T", "K", 1234.5, 1234.5, 1234.5, 1234.5, 7.0, 7.0, 12.0, 9.0]),
    ("<table><thead>" + HEADER.replace("</th>", "").replace("</tr>", "") + "<tbody><tr><td>A<td>S<td>K"
     + "<td>1" * 8 + "<tr><td>B<td>S<td>K" + "<td>2" * 8 + "</table>", ["A", "B"], ["S", "K", *ONES]),
], ids=["later-thead", "first-row-all-th", "first-row-with-td", "empty-row-first", "last-head-row-lacks-fields",
        "thead-after-body", "second-thead", "th-row-in-body", "outer-before-nested", "nested-in-plain",
        "first-of-two", "garbage-after", "unclosed", "colspan-over-fields", "th-in-body-row", "cell-markup",
        "implied-ends"])
def test_header_rows_and_table_choice(page, symbols, first):
    df = parse_quotewall_html(page)
    if symbols is None:
        assert df is None
        return
    assert list(df.index) == symbols
    assert df.iloc[0].tolist() == first
    assert list(df.columns) == COLUMNS and all(df[c].dtype == np.float64 for c in NUMERIC)


@pytest.mark.parametrize("text", [
    "",
    "<html><body><p>Service unavailable</p></body></html>",
    # a table without the quote columns
    "<table><tr><th>SYMBOL</th><th>PRICE</th></tr><tr><td>OGDC</td><td>1</td></tr></table>",
    # CHANGE (%) present but no plain CHANGE column
    page_with(row("<td>A</td>"), header=HEADER.replace("<th>CHANGE</th>", "<th>OTHER</th>")),
])
def test_page_without_quote_table_gives_none(text):
    assert parse_quotewall_html(text) is None


def test_header_only_table_gives_empty_frame():
    df = parse_quotewall_html(page_with())
    assert df.empty and list(df.columns) == COLUMNS and df.index.name == "Symbol"


def test_bytes_are_read_and_other_values_refused():
    assert list(parse_quotewall_html(page_with(row("<td><a>XYZ</a></td>")).encode()).index) == ["XYZ"]
    with pytest.raises(TypeError):
        parse_quotewall_html(None)


def test_signature_in_doc():
    assert parse_quotewall_html.__doc__.startswith("parse_quotewall_html(html)")


# The quote table is read with the fast scanner; it must see pages exactly as the
# document reader does. Both are compiled into a small program and compared.

SNIPPETS = {
    "entities": "<table><tr><td>A &amp; B&nbsp;C &#8212; &#x41; &lt;x&gt; &copy; &bogus; AT&T</td>"
                "<td title='a &quot;b&quot;'>&pound;5</td></tr></table>",
    "implied-ends": "<table><thead><tr><th>X<th>Y</thead><tbody><tr><td>1<td>2<tr><td>3<td>4</tbody></table>",
    "comments-scripts": "<!DOCTYPE html><!-- <table><tr><td>no</td></tr></table> --><table><tr>"
                        "<td>a<script>var s = '<td>x</td>';</script>b<style>td{}</style></td></tr></table>",
    "cell-markup": "<table><tr><td><a href=/company/KEL class=x>KEL <span class='tag'>XR</span></a>"
                   "<div class=\"tag\">XD<br>NC</div> tail<br/>end</td><td><p>one</p><p>two</p>"
                   "<li>three</li><img src=x.png>four</td><td colspan=\"2\">wide</td></tr></table>",
    "nested": "<table id=outer><tr><td>before<table class=inner><tr><th>in</th></tr></table>after</td>"
              "<td>next</td></tr></table><table><tr><td>last</td></tr></table>",
    "case-and-attrs": "<TABLE CLASS='T'><TR Data-X=1><TD DATA-ORDER=\"1,234\" data-order=\"dup\">1,234</TD>"
                      "<TD data-empty>x</TD></TR></TABLE>",
    "whitespace": "<table>\n <tr>\n  <td>\n   a\n   b\n  </td>\n  <td>\t</td>\n </tr>\n</table>",
    "spans": "<table><tr><th colspan=2147483647>A</th><th colspan=4294967298 rowspan=70000>B</th>"
             "<th colspan=0 rowspan=0>C</th><th colspan=-3 rowspan=-1>D</th><th colspan=' +5x' rowspan=x>E</th>"
             "<th colspan=2.7 rowspan=''>F</th></tr></table>",
    "deep-nesting": "".join(f"<table id=t{i}><tr><td>{i}" for i in range(12)) + "</td></tr></table>" * 12
                    + "<table id=after><tr><td>after</td></tr></table>",
    # tags that begin like the common ones, names and values about 16 and 32 bytes long
    "near-names": "<table><tr><td><tdx>a</tdx> <strongx>b</strongx> <abbr>c</abbr> <a/>d<th2>e</th2>"
                  "<strong\tclass='tag'>f</strong\n></td\t><TD>g</Td ><td\nclass=x>h</td></tr>"
                  "<tr><td data-abcdefghijk='15' data-abcdefghijkl='16' data-abcdefghijklm=\"17\"\t"
                  "DATA-ABCDEFGHIJKLMNOP='up' data-abcdefghijklmnopqrstuvw>i</td>"
                  "<td title='aaaaaaaaaaaaaaaaaaaa&amp;b' lang=\"&amp;aaaaaaaaaaaaaaaaaaaaaaaa\" "
                  "dir='aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa&lt;'>j</td></tr></table>",
}


@pytest.fixture(scope="module")
def compare_program(scanner_compare_program):
    return scanner_compare_program


def test_scanner_reads_pages_as_the_document_reader_does(compare_program, tmp_path):
    import subprocess
    files = [Path(__file__).parents[1] / "portal" / "market_watch.html"]
    # (tables nested past the readers' bound: the scanner skips them, the document reader
    # reads no table of such a page, which regular_markup sends to it)
    for name, text in SNIPPETS.items():
        if name == "deep-nesting":
            continue
        files.append(tmp_path / f"{name}.html")
        files[-1].write_text(text, encoding="utf-8")
    out = subprocess.run([str(compare_program), *map(str, files)], capture_output=True, text=True,
                         check=True).stdout
    assert out.count("SAME ") == len(files), out


def test_spans_and_nesting_are_read_as_browsers_bound_them(compare_program, tmp_path):
    import subprocess

    def dump(name):
        (tmp_path / "p.html").write_text(SNIPPETS[name], encoding="utf-8")
        return subprocess.run([str(compare_program), "--dump", str(tmp_path / "p.html")], capture_output=True,
                              text=True, check=True).stdout

    spans = [c.rsplit("|", 1)[1].rstrip("]") for c in dump("spans").splitlines() if c.startswith("  th[")]
    # colspan 1 to 1000, rowspan 0 to 65534, unreadable values 1, digits after a '+' read up to the first non-digit
    assert spans == ["1000/1", "1000/65534", "1/0", "1/1", "5/1", "2/1"]
    tables = [line.split()[2] for line in dump("deep-nesting").splitlines() if line.startswith("table")]
    # tables nested past eight levels are skipped with their content; the page goes on after them
    assert tables == [f"id=t{i};" for i in range(8)] + ["id=after;"]


def test_frame_is_the_one_the_constructor_builds(wall, monkeypatch):
    import pandas as pd
    import pandas.api.internals
    # equal texts share one str, in a column and across the two text columns
    texts = wall["Sector"].tolist() + wall["Listed In"].tolist()
    assert len({id(t) for t in texts}) == len(set(texts))
    built = pd.DataFrame({c: wall[c].tolist() for c in COLUMNS[:2]} | {c: wall[c].to_numpy() for c in NUMERIC},
                         index=pd.Index(wall.index.tolist(), name="Symbol"))
    pd.testing.assert_frame_equal(wall, built, check_exact=True)
    assert [b.dtype for b in wall._mgr.blocks] == [b.dtype for b in built._mgr.blocks]
    # where pandas lacks its block constructor, the plain constructor gives the same frame
    page = (Path(__file__).parents[1] / "portal" / "market_watch.html").read_text(encoding="utf-8")
    monkeypatch.delattr(pandas.api.internals, "create_dataframe_from_blocks")
    pd.testing.assert_frame_equal(parse_quotewall_html(page), wall, check_exact=True)


def test_tags_read_alike_wherever_they_stand_in_the_page(compare_program, tmp_path):
    import subprocess
    # Names and values are read 16 and 32 bytes at a time where the page goes on that far,
    # a byte at a time near its end: a tag reads the same either way.
    def dump(text):
        (tmp_path / "p.html").write_text(text, encoding="utf-8")
        return subprocess.run([str(compare_program), "--dump", str(tmp_path / "p.html")], capture_output=True,
                              text=True, check=True).stdout

    for attr in ["data-v\x0bw=v", "DATA-X='up'", "x\fy='f'", "t\rz=1", "COLSPAN=2", "T='a&amp;b'",
                 "title='aaaaaaaaaaaaaaaaaaaa&amp;b'", "lang=\"&amp;aaaaaaaaaaaaaaaaaaaaaaaa\"",
                 "dir='aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa&lt;'"]:
        near_end = dump(f"<table><tr><td {attr}>")
        assert near_end.count("td[") == 1
        assert dump(f"<table><tr><td {attr}>" + " " * 100 + "x</td></tr></table>") == near_end.replace("[|", "[x|x")


def plain_row_cases(rng):
    """Rows of the portal's plain form, with a random sample of cells written some other way."""
    symbol_cells = [
        '<td data-search="{s}" data-order="{s}"><a class="tbl__symbol" href="/company/{s}" data-title="{s}">'
        '<strong>{s}</strong></a></td>',
        '<td><a class="tbl__symbol" href="/company/{s}"><strong>{s}</strong></a><div class="tag" title="XD">XD</div>'
        '<div class="x tag">NC</div></td>',
        '<td><a href="/company/{s}">{s}</a><div class="tag">{s}</div></td>',
        '<td><a href="/c/{s}"><strong> {s}  x </strong></a><div class="tag"> x </div><div class="tag"></div></td>',
        '<td><a class="tag" href="/c/{s}"><strong>{s}</strong></a></td>',
        '<td><a class="Tbl" HREF="/c/{s}"><strong>{s}</strong></a></td>',
        '<td><a href="/c/{s}"><strong class="tag">{s}</strong></a></td>',
        '<td><a href="/c/{s}"><strong>{s}&amp;B</strong></a></td>',
        '<td><a href="/c/{s}"><strong>  </strong></a><div class="tag">XD</div></td>',
        '<td><a href="/c/{s}"><strong>{s}</strong></a> <div class="tag">XD</div></td>',
        '<td><a href="/c/{s}"><strong>{s}</strong></a><div class="note">XD</div></td>',
        '<td><a href="/c/{s}"><strong>{s}</strong></a><div class="tag">X<b>D</b></div></td>',
        '<td colspan="2"><a><strong>{s}</strong></a></td>',
        '<td><a href="/c/{s}"><strong>{s}</strong></a>',
        "<td data-x='1'><a href='/c/{s}'><strong>{s}</strong></a></td>",
        '<td>{s}</td>',
        '<th><a><strong>{s}</strong></a></th>',
    ]
    figure_cells = [
        '<td class="right" data-order="{v}">{v}</td>', '<td class="right">{v}</td>', '<td>-</td>',
        '<td class="right" data-order="-">{v}</td>', '<td data-order="{v}" data-order="9">1</td>',
        '<td DATA-ORDER="{v}">2</td>', '<td data-order="{v}&amp;">3</td>', '<td data-order="8&#46;5">3</td>', "<td data-order='{v}'>4</td>",
        '<td  data-order="{v}">5</td>', '<td\tdata-order="{v}">6</td>', '<td data-order = "{v}">7</td>',
        '<td nowrap data-order="{v}">8</td>', '<td data-order="{v}"/>', '<td data-order="{v}">{v}',
        '<td rowspan="2" data-order="{v}">9</td>', '<td class="r" colspan="1">{v}</td>',
        '<td data-order="{v}">1,234.5%</td>', '<td><!-- c -->{v}</td>', '<td>{v}<br></td>', '<TD>{v}</TD>',
        '<td data-order="{v}"">10</td>', '<td data-order="{v}" >11</td>', '<td class="right" data-order="{v}"">13</td>',
        '<td class="right" data-order="8&#46;5">14</td>', '<td class="right" data-order="{v}" data-order="7">15</td>',
        "<td class=\"right\" data-order='{v}'>16</td>", '<td class="right" data-order="{v}" title=">">17</td>',
        '<td class="right" data-order="{v}"/>18</td>', '<td class="right">{v}</td >', '<td class="right"><b>{v}</b></td>',
        '<td ' + " ".join(f'a{k}="{k}"' for k in range(20)) + ' data-order="{v}">12</td>',
    ]
    text_cells = ['<td data-order="0811">GLASS &amp; CERAMICS</td>', '<td>  OIL   GAS </td>', '<td></td>',
                  '<td>KSE100,ALLSHR</td>', '<td>A<span>B</span></td>', '<td>x &lt; y</td>']
    rows = []
    for k in range(rng.randrange(1, 30)):
        s = f"S{k}"
        odd = lambda: rng.random() < 0.12
        sym = symbol_cells[rng.randrange(len(symbol_cells)) if odd() else 0]
        texts = [text_cells[rng.randrange(len(text_cells)) if odd() else n] for n in (0, 3)]
        figures = [figure_cells[rng.randrange(len(figure_cells)) if odd() else 0] for _ in range(8)]
        value = rng.choice(["85.94", "-0.28", "3855165", "1,234", "x", ""])
        cells = [sym.format(s=s)] + texts + [f.format(v=value) for f in figures]
        if odd():
            cells.insert(rng.randrange(len(cells) + 1), "<td>extra</td>")
        if odd():
            del cells[rng.randrange(len(cells))]
        between = rng.choice(["", "", "", "\n", " x "])
        start = rng.choice(['<tr>'] * 6 + ['<tr class="even">', '<tr >', "<tr\t>", "<TR>", '<tr/>'])
        end = rng.choice(["</tr>"] * 8 + ["", "</TR>", "</tr >"])
        rows.append(start + between.join(cells) + between + end + rng.choice(["", "\n"]))
    return rows


def test_plainly_written_rows_read_as_the_scanner_reads_them():
    import re
    import pandas as pd
    # Rows of the portal's plain form are read in one go; a comment after the row's start tag
    # sends the row through the scanner's general reading: both give the same frame.
    rng = random.Random(20261218)
    for _ in range(300):
        rows = plain_row_cases(rng)
        head = rng.choice([f"<thead>{HEADER}</thead><tbody>", HEADER])
        page = f"<html><body><table>{head}{''.join(rows)}</tbody></table></body></html>"
        general = re.sub(r"(<tr\b[^>]*>)", r"\1<!---->", page, flags=re.IGNORECASE)
        assert general != page
        ours, theirs = parse_quotewall_html(page), parse_quotewall_html(general)
        if theirs is None:
            assert ours is None, page
        else:
            pd.testing.assert_frame_equal(ours, theirs, check_exact=True, obj=page)
    fixture = (Path(__file__).parents[1] / "portal" / "market_watch.html").read_text(encoding="utf-8")
    pd.testing.assert_frame_equal(parse_quotewall_html(fixture),
                                  parse_quotewall_html(re.sub(r"(<tr\b[^>]*>)", r"\1<!---->", fixture)),
                                  check_exact=True)
