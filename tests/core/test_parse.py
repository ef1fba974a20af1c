"""Text and number parsers, stats panels, tables and JSON of the parse module."""

import math

import pytest
from bs4 import BeautifulSoup

from tickora.core import parse as p


@pytest.mark.parametrize("text, expected", [
    (None, None), ("", None), ("   ", None), (" - ", None), ("\u00a0-\t", None),
    ("--", "--"), (" N/A ", "N/A"), (" 1,234 ", "1,234"), ("\u2013", "\u2013"),
    ("\u00a0 OGDC \n\u2003", "OGDC"), (0, None), ([], None),
])
def test_clean_text(text, expected):
    assert p.clean_text(text) == expected


@pytest.mark.parametrize("value, exc", [(5, AttributeError), (b" x ", TypeError)])
def test_clean_text_rejects_non_text(value, exc):
    for fn in (p.clean_text, p.parse_number, p.parse_percentage, p.parse_range):
        with pytest.raises(exc):
            fn(value)


@pytest.mark.parametrize("value, expected", [
    ("1,234.50", 1234.5), ("1,2,3", 123.0), (" -12 ", -12.0), ("+7", 7.0), ("1e3", 1000.0),
    ("1_000", 1000.0), ("\u0661\u0662", 12.0), ("inf", math.inf), ("-Infinity", -math.inf),
    ("-", None), ("", None), (None, None), (0, None),
    ("(1.5)", None), ("1.5%", None), ("Rs. 5", None), ("12.5M", None), ("82 - 114", None), ("N/A", None),
])
def test_parse_number(value, expected):
    assert p.parse_number(value) == expected


def test_parse_number_nan():
    assert math.isnan(p.parse_number("nan"))
    assert math.isnan(p.parse_number(value="NaN"))


@pytest.mark.parametrize("value, expected", [
    ("1.15%", 1.15), ("+1.15%", 1.15), ("-0.5 %", -0.5), ("5%%", 5.0), ("1,234%", 1234.0),
    ("1,234.5 %", 1234.5), ("%", None), ("1.15", None), ("abc%", None), ("-", None), (None, None),
])
def test_parse_percentage(value, expected):
    assert p.parse_percentage(value) == expected


@pytest.mark.parametrize("value, expected", [
    ("82 - 114", (82.0, 114.0)), ("1,234.5-2,345.75", (1234.5, 2345.75)),
    ("Range: 10 - 20 (day)", (10.0, 20.0)), ("20 - 10", (20.0, 10.0)),
    ("-5 - 10", (-5.0, 10.0)), ("-10 - -5", (-10.0, -5.0)), ("+1 -+2", (1.0, 2.0)),
    ("2024-01-15", (2024.0, 1.0)),
    ("82 \u2013 114", None), ("82 to 114", None), ("-1.25", None), ("1.25", None), ("", None), (None, None),
])
def test_parse_range(value, expected):
    res = p.parse_range(value)
    assert res == expected
    if expected is not None:
        assert type(res) is tuple


@pytest.mark.parametrize("value, expected", [
    ("1.15%", 1.15), ("1.5 - 2.5%", None), ("N/A%", None),
    ("82 - 114", (82.0, 114.0)), (" -5 - 10 ", (-5.0, 10.0)), ("1,234 - 2,345", (1234.0, 2345.0)),
    ("-1.25", -1.25), ("1,234", 1234.0), ("+3", 3.0),
    ("2024-01-15", "2024-01-15"), ("12.5M", "12.5M"), ("Oct 27, 2025", "Oct 27, 2025"),
    ("Range: 10 - 20", "Range: 10 - 20"), ("N/A", "N/A"), ("Cement", "Cement"),
    # whatever parse_number reads is a number, digits or not
    ("inf", math.inf), ("-Infinity", -math.inf),
    ("\u00b2", "\u00b2"), ("\u0661,\u0662\u0663\u0664", 1234.0),
    ("-", None), ("  ", None),
])
def test_clean_value_by_type(value, expected):
    assert p._clean_value_by_type("label", value) == expected
    assert p._clean_value_by_type(label="Change %", value=value) == expected


def test_clean_value_by_type_nan():
    assert math.isnan(p._clean_value_by_type("x", " NaN "))


def test_clean_value_by_type_none_raises():
    with pytest.raises(TypeError):
        p._clean_value_by_type("x", None)


def test_extract_stats_items(page, logs):
    soup = BeautifulSoup(page("stats_panel.html"), "html.parser")
    items = p.extract_stats_items(soup)
    assert list(items.items()) == [
        ("Open", 1234.5), ("Day  Range", (82.0, 114.0)), ("Change %", 1.15), ("Sector", "Cement"),
        ("Change", -1.25), ("52-Week Range", (-5.0, 10.0)), ("Listed", "2024-01-15"),
        ("Market Cap", "12.5M"), ("Updated", "Oct 27, 2025"), ("Volume", 100.0), ("Shares", 1234.0),
    ]
    assert p.extract_stats_items(soup, '.tabs__panel[data-name="FUT"]') == {"Open": 99.0}
    assert p.extract_stats_items(soup, panel_selector="#nothing") == {}
    assert logs == []


def test_extract_stats_items_later_label_wins():
    html = ('<div class="tabs__panel" data-name="REG">'
            '<div class="stats_item"><div class="stats_label">Volume</div><div class="stats_value">100</div></div>'
            '<div class="stats_item"><div class="stats_label">Sector</div><div class="stats_value">Oil</div></div>'
            '<div class="stats_item"><div class="stats_label">Volume</div><div class="stats_value">200</div></div>'
            '</div>')
    items = p.extract_stats_items(BeautifulSoup(html, "html.parser"))
    assert list(items.items()) == [("Volume", 200.0), ("Sector", "Oil")]


@pytest.mark.parametrize("soup, selector", [(None, '.tabs__panel[data-name="REG"]'), ("<html>", "x")])
def test_extract_stats_items_failure_is_logged(logs, soup, selector):
    assert p.extract_stats_items(soup, selector) == {}
    assert len(logs) == 1
    level, text = logs[0]
    assert level == "ERROR" and text.startswith("Error extracting stats items: ")


def test_extract_stats_items_failure_drops_gathered_items(monkeypatch, logs):
    html = ('<div class="tabs__panel" data-name="REG">'
            '<div class="stats_item"><div class="stats_label">A</div><div class="stats_value">1</div></div>'
            '<div class="stats_item"><div class="stats_label">B</div><div class="stats_value">boom</div></div>'
            '</div>')

    def typed(label, value):
        if value == "boom":
            raise ValueError("bad value")
        return value

    monkeypatch.setattr(p, "_clean_value_by_type", typed)
    assert p.extract_stats_items(BeautifulSoup(html, "html.parser")) == {}
    assert logs == [("ERROR", "Error extracting stats items: bad value")]


def test_extract_table_data(page, logs):
    soup = BeautifulSoup(page("stats_panel.html"), "html.parser")
    df = p.extract_table_data(soup)
    assert list(df.columns) == ["Symbol", "Price"]
    assert df["Symbol"].tolist() == ["OGDC", "PPL"]
    assert df["Price"].tolist() == [220.5, 180.0]
    assert p.extract_table_data(soup, "table.quotes").shape == (2, 2)
    assert p.extract_table_data(soup, table_selector="table.none") is None
    assert p.extract_table_data(BeautifulSoup("<p>x</p>", "html.parser")) is None
    assert logs == []


@pytest.mark.parametrize("soup, selector", [(None, None), (BeautifulSoup("<table></table>", "html.parser"), "td[")])
def test_extract_table_data_failure_is_logged(logs, soup, selector):
    assert p.extract_table_data(soup, selector) is None
    assert len(logs) == 1
    level, text = logs[0]
    assert level == "ERROR" and text.startswith("Error extracting table data: ")


@pytest.mark.parametrize("text, expected", [
    ('{"a": 1}', {"a": 1}), ("[1, 2]", [1, 2]), ("3.5", 3.5), (b'{"b": [true]}', {"b": [True]}),
    ("", None), ("{bad", None),
])
def test_extract_json_data(text, expected):
    assert p.extract_json_data(text) == expected


def test_extract_json_data_non_text_raises():
    with pytest.raises(TypeError):
        p.extract_json_data(None)


def test_parsers_use_module_binding_of_clean_text(monkeypatch):
    monkeypatch.setattr(p, "clean_text", lambda text: "7%")
    assert p.parse_number("x") is None
    assert p.parse_percentage("x") == 7.0


def test_module_setup():
    import json
    import re

    assert p.re is re and p.json is json
    for name in ("Any", "Optional", "Union", "List", "Dict", "StringIO", "pd", "BeautifulSoup", "Tag", "logger"):
        assert hasattr(p, name)
    assert p.parse_percentage.__doc__.startswith("parse_percentage(value: str)") and "1.15%" in p.parse_percentage.__doc__
    assert p.parse_range.__doc__.startswith("parse_range(value: str)") and "82 - 114" in p.parse_range.__doc__
    assert p.extract_stats_items.__doc__.startswith(
        "extract_stats_items(soup: BeautifulSoup, panel_selector: str = '.tabs__panel[data-name=\"REG\"]')")
    assert p.extract_table_data.__doc__.startswith(
        "extract_table_data(soup: BeautifulSoup, table_selector: Optional[str] = None)")
    with pytest.raises(TypeError):
        p.clean_text("a", "b")


@pytest.mark.parametrize("fn, value, expected", [
    # overflow and underflow as float() reads them
    (p.parse_number, "1e999", math.inf), (p.parse_number, "-1,0e999", -math.inf), (p.parse_number, "1e-999", 0.0),
    (p.parse_number, "+-1", None), (p.parse_number, "-+1", None), (p.parse_number, "++1", None),
    (p.parse_number, "1 2", None), (p.parse_number, "1, 2", None), (p.parse_number, "1,\t", 1.0),
    (p.parse_number, "0.1e+2", 10.0), (p.parse_number, ".5", 0.5), (p.parse_number, "5.", 5.0),
    (p.parse_number, "1e", None), (p.parse_number, ".", None), (p.parse_number, "1_0.5", 10.5),
    (p.parse_number, "12.5M", None), (p.parse_number, "1.2.3", None),
    (p.parse_number, "0.30000000000000004", 0.30000000000000004), (p.parse_number, "9" * 80, float("9" * 80)),
    (p.parse_percentage, "1 %", 1.0), (p.parse_percentage, "1 2%", None), (p.parse_percentage, "%5", 5.0),
    (p.parse_percentage, "1e999%", math.inf), (p.parse_percentage, "inf%", math.inf),
    (p.parse_range, "\u0661\u0662 - 3", (12.0, 3.0)), (p.parse_range, "1,2,3.45 -\u00a06", (123.45, 6.0)),
    (p.parse_range, "x1.5.6 - 2", (5.6, 2.0)), (p.parse_range, "1,-2", None), (p.parse_range, "1. - 2", None),
])
def test_numbers_read_as_float_reads_them(fn, value, expected):
    assert fn(value) == expected


# ---------------------------------------------------------------- caller trees of any shape

def documented_stats(soup, panel_selector='.tabs__panel[data-name="REG"]'):
    """extract_stats_items as documented, through BeautifulSoup's own selections."""
    out = {}
    panel = soup.select_one(panel_selector)
    for item in panel.select(".stats_item") if panel is not None else []:
        label_el, value_el = item.select_one(".stats_label"), item.select_one(".stats_value")
        if label_el is None or value_el is None:
            continue
        label, value = p.clean_text(label_el.get_text()), p.clean_text(value_el.get_text())
        if label and value and (typed := p._clean_value_by_type(label, value)) is not None:
            out[label] = typed
    return out


def item(label, value, inner=""):
    return (f'<div class="stats_item"><div class="stats_label">{label}</div>'
            f'<div class="stats_value">{value}</div>{inner}</div>')


PANEL = '<div class="tabs__panel" data-name="REG">{}</div>'
OPEN_ITEMS = "".join(f'<div class="stats_item"><div class="stats_label">L{i}</div>'
                     f'<div class="stats_value">{i}</div>' for i in range(120))


@pytest.mark.parametrize("html", [
    PANEL.format(OPEN_ITEMS),  # items left open nest inside each other
    # items nested with their labels and values below the inner items: each item's first ones are deep
    PANEL.format('<div class="stats_item">' * 50 + '<p class="stats_label">Deep</p><p class="stats_value">7</p>'
                 + "</div>" * 50),
    PANEL.format('<div class="stats_item"><div class="stats_value">1</div>'
                 '<div class="stats_item"><b class="stats_label">Open</b><i class="stats_value">2%</i></div></div>'),
    # template contents are no part of a selection, but from the template itself
    PANEL.format('<template>' + item("Open", "1") + '</template>' + item("Close", "2")),
    PANEL.format('<template class="stats_item"><i class="stats_label">T</i><i class="stats_value">3</i>'
                 '<template><i class="stats_label">X</i></template></template>'),
    '<template class="tabs__panel" data-name="REG">' + item("Open", "1") + '</template>',
    # classes as soupsieve reads them, texts as get_text joins them
    PANEL.format('<div class=" stats_item\tx "><span class="a stats_label">Hi<!-- c --><b>gh</b></span>'
                 '<span class="stats_value">1<rt>5</rt>0<rp>(</rp>5</span></div>'),
    PANEL.format(item("Vol<script>x</script>ume", " 1,2<style>3</style>00 ")),
    PANEL.format(item("A", "1") + item("A", "-5") + item("B", "N/A") + item("A", "3")),
], ids=["open-items", "deep-first", "inner-label", "template", "template-item", "template-panel", "classes",
        "script", "repeated"])
@pytest.mark.parametrize("parser, options", [("html.parser", {}), ("lxml", {}), ("xml", {}),
                                             ("html.parser", {"multi_valued_attributes": None})],
                         ids=["html.parser", "lxml", "xml", "class-text"])
def test_stats_items_answer_as_the_documented_selections(html, parser, options):
    soup = BeautifulSoup(html, parser, **options)
    got = p.extract_stats_items(soup)
    assert list(got.items()) == list(documented_stats(soup).items())
    assert got or "template" in html or parser == "xml"


@pytest.mark.parametrize("html, message", [
    (PANEL.format('<div class="stats_item">' * 300 + item("Open", "1")), "elements nest more than 256 deep"),
    (PANEL.format('<div class="stats_item" ' + " ".join(f"a{i}=1" for i in range(300)) + ">"
                  + item("Open", "1") + "</div>"), "an element has more than 256 attributes"),
    (PANEL.format("<table><tr><td>" * 9 + item("Open", "1")), "tables nest more than 8 deep"),
], ids=["depth", "attributes", "tables"])
def test_stats_panel_past_the_readers_bounds_is_not_read(logs, html, message):
    assert p.extract_stats_items(BeautifulSoup(html, "html.parser")) == {}
    assert logs == [("ERROR", "Error extracting stats items: the document is not read: " + message)]


def test_stats_item_texts_nested_inside_each_other_are_bounded(logs):
    # Every label holds all labels below it: each text is read once, and the texts together
    # stay within a few times the tree's own.
    html = PANEL.format(('<div class="stats_item"><div class="stats_label">' + "x" * 20000) * 120
                        + '<div class="stats_value">1</div>')
    assert p.extract_stats_items(BeautifulSoup(html, "html.parser")) == {}
    assert logs == [("ERROR", "Error extracting stats items: "
                              "the texts of elements nested inside each other are too large to read")]


@pytest.mark.parametrize("table, shape", [
    ("<table><tr>" + "<th>a</th>" * 2000 + "</tr><tr><td>1</td></tr></table>", (1, 2000)),
    ("<table><tr><th colspan=1000>a</th><th colspan=1000>b</th></tr><tr><td>1</td></tr></table>", (1, 2000)),
    ("<table><tr><th>a</th><th>b</th>" + "<tr><td>1<td>2" * 50 + "</table>", (50, 2)),
    ("<table><tr>" + "<th>a</th>" * 2001 + "</tr><tr><td>1</td></tr></table>", "2000 columns wide"),
    ("<table><tr><th colspan=1000>a</th><th colspan=5000>b</th><th>c</th></tr></table>", "2000 columns wide"),
    ("<table><tr>" + "<th>a" * 300 + "<tr><td>1</table>", (1, 300)),  # cells left open stand side by side
    ("<table><tr><td>" + "<div>" * 300 + "x</td></tr></table>", "256 deep"),
    ("<table><tr><td " + " ".join(f"a{i}=1" for i in range(257)) + ">x</td></tr></table>", "256 attributes"),
    ("<table><tr><td>" * 9 + "x" + "</td></tr></table>" * 9, "8 deep"),
], ids=["2000-columns", "2000-spanned", "open-rows", "2001-columns", "2001-spanned", "open-cells", "depth", "attributes",
        "tables"])
def test_extract_table_data_within_the_readers_bounds(logs, table, shape):
    df = p.extract_table_data(BeautifulSoup(table, "html.parser"))
    if isinstance(shape, tuple):
        assert df.shape == shape and logs == []
    else:
        assert df is None
        assert len(logs) == 1 and logs[0][1].startswith("Error extracting table data: the table is not read: ")
        assert logs[0][1].endswith(shape)
