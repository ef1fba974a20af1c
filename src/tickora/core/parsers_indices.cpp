// parse_basketmembers_html: an index's constituents page into a frame indexed
// by SYMBOL, read with the C++ table reader.
#include "cellnum.hpp"
#include "htmltable.hpp"
#include "arrays.hpp"
#include "blockframe.hpp"
#include "parsers_internal.hpp"

#include <cstring>
#include <cmath>
#include <limits>
#include <optional>
#include <cctype>
#include <string>
#include <vector>

namespace {


const std::pair<const char *, const char *> HEADER_MAP[] = {
    {"CHANGE (%)", "%CHANGE"},       {"IDX WTG (%)", "IDX_WTG"},       {"IDX POINT", "IDX_POINT"},
    {"FREEFLOAT (M)", "FREE_FLOAT"}, {"MARKET CAP (M)", "MARKET_CAP"}, {"WEIGHT (%)", "IDX_WTG"},
    {"CONTRIBUTION", "IDX_POINT"},
};

const char *NUMERIC[] = {"LDCP", "CURRENT", "CHANGE", "%CHANGE", "IDX_WTG",
                         "IDX_POINT", "VOLUME", "FREE_FLOAT", "MARKET_CAP"};

bool is_numeric(const std::string &col) {
    for (const char *n : NUMERIC)
        if (col == n) return true;
    return false;
}

void upper_in_place(std::string &s) {
    for (char &c : s)
        if (c >= 'a' && c <= 'z') c = (char) (c - 'a' + 'A');
}

std::string upper(std::string s) {
    upper_in_place(s);
    return s;
}

std::string column_name(const std::string &header) {
    std::string h = upper(rt::html::collapse(header));
    for (auto &kv : HEADER_MAP)
        if (h == kv.first) return kv.second;
    return h;
}

// A figure as the portal writes it: thousands separators, per-cent signs and
// blanks (no-break spaces too) are dropped; anything else that is not a plain
// number is missing.
constexpr rt::num::NumberRules kFigures{.nbsp_is_blank = true, .percent = rt::num::PercentSign::anywhere};

std::optional<double> number(std::string_view text) { return rt::num::number_or_none(text, kFigures); }

// The figure of a cell. Most are written as plain or grouped figures, which
// hold nothing that the cell's text would decode or collapse: read as written.
template <typename P> double cell_figure(P &page, const typename P::CellT &cell) {
    rt::num::Number n;
    std::string_view w = page.written(cell);
    if (rt::num::plain_figure(w, n) || rt::num::grouped_figure(w, kFigures, n)) return n.value;
    std::optional<double> d = number(page.text(cell));
    return d ? *d : std::numeric_limits<double>::quiet_NaN();
}

// The constituent's symbol from its cell: the data-search attribute, the
// company link, else the first word of the text outside the tag markers.
// Written to `out` (its buffer kept from row to row).
template <typename P> void symbol_of(P &page, const typename P::CellT &cell, std::string &out) {
    if (std::optional<std::string_view> s = page.attr(cell, "data-search")) {
        // Most values are one word of printable ASCII: collapsed as they stand.
        bool word = true;
        for (char c : *s) word &= c > ' ' && c < 127;
        if (word) out.assign(*s);
        else out = rt::html::collapse(*s);
        if (!out.empty()) return upper_in_place(out);
    }
    // The letters and digits after the first "/company/" that has any.
    std::string_view href = page.link_href(cell);
    for (size_t at = href.find("/company/"); at != std::string_view::npos; at = href.find("/company/", at + 1)) {
        size_t b = at + 9, e = b;
        while (e < href.size() && std::isalnum((unsigned char) href[e]) && (unsigned char) href[e] < 128) ++e;
        if (e > b) return upper_in_place(out.assign(href.substr(b, e - b)));
    }
    std::string_view t = page.own_text(cell);
    upper_in_place(out.assign(t.substr(0, t.find(' '))));
}

// Column names the tidying step reads as figures (price, change and volume
// columns); a text column of one of these names is converted there.
const char *TIDY_NUMERIC[] = {"CURRENT", "OPEN", "HIGH", "LOW", "CLOSE", "VOLUME", "CHANGE",
                              "%CHANGE", "PRICE", "BID", "ASK", "PE_RATIO", "WEIGHT", "CONTRIBUTION"};

// True when the tidying step leaves the name as it is: plain ASCII (upper-cased
// already) and not one of the lower-case aliases it renames.
bool tidy_keeps_name(const std::string &name) {
    for (char c : name)
        if ((unsigned char) c >= 128) return false;
    return name != "PERCENT_CHANGE";
}

// The constituents frame. With `tidy`, the frame as the tidying step leaves
// it (percentage changes rounded to 2 decimals, volumes as nullable Int64),
// or nothing when tidying could do more than that to this page's columns.
template <typename P> std::optional<nb::object> basketmembers_frame(P &page, bool tidy) {
    // The first table with a symbol column.
    const typename P::TableT *table = nullptr;
    std::vector<std::string> columns;
    int symbol_col = -1;
    for (const auto &t : page.all()) {
        std::vector<std::string> cols;
        for (const std::string &h : page.header(t)) cols.push_back(column_name(h));
        for (size_t i = 0; i < cols.size(); ++i)
            if (cols[i] == "SYMBOL") {
                symbol_col = (int) i;
                break;
            }
        if (symbol_col >= 0) {
            table = &t;
            columns = std::move(cols);
            break;
        }
    }
    if (!table) return tidy ? std::nullopt : std::optional<nb::object>(nb::none());

    // Column positions, each name once (the first header wins).
    std::vector<std::pair<std::string, size_t>> wanted;
    for (size_t i = 0; i < columns.size(); ++i) {
        if ((int) i == symbol_col || columns[i].empty()) continue;
        bool dup = false;
        for (auto &w : wanted) dup |= w.first == columns[i];
        if (!dup) wanted.emplace_back(columns[i], i);
    }
    if (tidy)
        for (auto &w : wanted) {
            if (!tidy_keeps_name(w.first)) return std::nullopt;
            if (is_numeric(w.first)) continue;
            for (const char *n : TIDY_NUMERIC)
                if (w.first == n) return std::nullopt;  // text that tidying converts
        }

    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<nb::object> symbols;
    std::vector<nb::list> values(wanted.size());
    std::vector<std::vector<double>> figures(wanted.size());  // numeric columns
    std::vector<const typename P::CellT *> cells;  // one entry per header position
    std::vector<bool> numeric(wanted.size());
    for (size_t w = 0; w < wanted.size(); ++w) numeric[w] = is_numeric(wanted[w].first);
    std::string sym;
    std::vector<const typename P::RowT *> rows = page.body(*table);
    for (auto &f : figures) f.reserve(rows.size());
    for (auto *row : rows) {
        cells.clear();
        for (const auto &c : row->cells)
            for (int k = 0; k < c.colspan && cells.size() < columns.size(); ++k) cells.push_back(&c);
        if ((size_t) symbol_col >= cells.size()) continue;
        symbol_of(page, *cells[(size_t) symbol_col], sym);
        if (sym.empty()) continue;  // not a constituent row
        symbols.push_back(rt::pystr(sym));
        for (size_t w = 0; w < wanted.size(); ++w) {
            size_t pos = wanted[w].second;
            const typename P::CellT *c = pos < cells.size() ? cells[pos] : nullptr;
            if (numeric[w]) {
                figures[w].push_back(c ? cell_figure(page, *c) : nan);
                continue;
            }
            std::string_view text = c ? page.text(*c) : std::string_view();
            if (c && !text.empty()) {
                values[w].append(rt::pystr(text));
            } else {
                values[w].append(nb::none());
            }
        }
    }
    size_t n = symbols.size();
    if (tidy && n == 0) return std::nullopt;

    nb::object pd = parsers::global("pd");
    // The columns in frame order: name, then a text list, a float64 figure
    // column or another array (the tidy volumes).
    struct Column {
        std::string name;
        nb::object other;         // a text list or an extension array
        std::vector<double> v;    // the figures, when `other` is not set
        bool text = false;
    };
    std::vector<Column> out;
    // Figures are float64 columns, also when a column holds no figure at all.
    auto figure_column = [&](const std::string &name, std::vector<double> &&v) -> bool {
        Column c{name, nb::object(), {}, false};
        if (tidy && name == "%CHANGE") {
            // Rounded to 2 decimals as numpy rounds: scaled, to the nearest even, scaled back.
            for (double &x : v) x = std::nearbyint(x * 100.0) / 100.0;
        } else if (tidy && name == "VOLUME") {
            c.other = rt::whole_numbers(pd, v.data(), v.size());
            if (c.other.is_none()) return false;
            out.push_back(std::move(c));
            return true;
        }
        c.v = std::move(v);
        out.push_back(std::move(c));
        return true;
    };
    for (size_t w = 0; w < wanted.size(); ++w) {
        if (numeric[w]) {
            if (!figure_column(wanted[w].first, std::move(figures[w]))) return std::nullopt;
        } else {
            out.push_back(Column{wanted[w].first, values[w], {}, true});
        }
    }
    for (const char *name : NUMERIC) {
        bool have = false;
        for (auto &w : wanted) have |= w.first == name;
        if (have) continue;
        if (!figure_column(name, std::vector<double>(n, nan))) return std::nullopt;
    }
    // The symbols as an object array, filled in place: the index a list of
    // them gives, without the list.
    nb::object labels = rt::object_array(parsers::global("np"), n, [&](size_t i) { return symbols[i].release().ptr(); });

    // Where pandas takes ready blocks and reads text lists as its "str" columns,
    // the figures go in as one float64 block and each other column as its own:
    // the frame the constructor gives, without its per-column inference. A text
    // column with no text at all is left to the constructor (it is not "str").
    // Looked up at each call (a few dictionary lookups), as every global is.
    bool blocks = n > 0;
    for (const Column &c : out)
        if (blocks && c.text) {
            bool any = false;
            for (nb::handle x : nb::borrow<nb::list>(c.other)) any |= !x.is_none();
            blocks = any;
        }
    rt::BlockFrame made;
    if (blocks) made = rt::block_frame(pd, parsers::global("np"));
    if (made) {
        size_t k = 0;
        for (const Column &c : out) k += !c.other.is_valid();
        std::vector<double> block(k * n);
        std::vector<long long> at;
        nb::object np = parsers::global("np");
        auto placement = [&](std::vector<long long> &&v) { return rt::positions(np, std::move(v)); };
        nb::list parts, names;
        size_t row = 0;
        for (size_t i = 0; i < out.size(); ++i) {
            Column &c = out[i];
            names.append(rt::pystr(c.name));
            if (!c.other.is_valid()) {
                std::memcpy(block.data() + row * n, c.v.data(), n * sizeof(double));
                ++row;
                at.push_back((long long) i);
                continue;
            }
            nb::object arr = c.text ? made.text(c.other) : c.other;
            parts.append(nb::make_tuple(arr, placement(std::vector<long long>{(long long) i})));
        }
        if (k) parts.append(nb::make_tuple(rt::numpy_array(std::move(block), {k, n}), placement(std::move(at))));
        // The symbols' index over their object array as it stands.
        nb::object index = made.index(labels, nb::str("SYMBOL"));
        return made.frame(parts, index, made.index(made.text(names), nb::none()));
    }
    nb::object index = pd.attr("Index")(labels, "name"_a = "SYMBOL", "dtype"_a = "object", "copy"_a = false);
    nb::dict data;
    for (Column &c : out)
        data[rt::pystr(c.name)] = c.other.is_valid() ? c.other : rt::numpy_array(std::move(c.v));
    // The columns are new arrays and lists that nothing else holds: no copy.
    return pd.attr("DataFrame")(data, "index"_a = index, "copy"_a = false);
}

std::optional<nb::object> basketmembers_frame(nb::handle html, bool tidy) {
    if (!nb::isinstance<nb::str>(html)) rt::raise(PyExc_TypeError, "the constituents page text is not a str");
    // The str's own UTF-8 where it has one (the str outlives the call), else
    // its text with lone surrogates kept.
    Py_ssize_t size = 0;
    const char *data = PyUnicode_AsUTF8AndSize(html.ptr(), &size);
    std::string held;
    if (!data) {
        PyErr_Clear();
        held = rt::to_string(html);
    }
    std::string_view text = data ? std::string_view(data, (size_t) size) : std::string_view(held);
    std::optional<nb::object> out;
    parsers::with_tables(text, [&](auto &page) -> nb::object {
        out = basketmembers_frame(page, tidy);
        return nb::none();
    });
    return out;
}

nb::object parse_basketmembers_html(nb::handle html) { return *basketmembers_frame(html, false); }

// The constituents frame as parse_basketmembers_html and then the tidying step
// give it; None when that needs the two steps.
nb::object parse_basketmembers_tidy(nb::handle html) {
    std::optional<nb::object> df = basketmembers_frame(html, true);
    return df ? *df : nb::none();
}

}  // namespace

void parsers::register_indices(nb::module_ &m) {
    m.def("parse_basketmembers_html", &parse_basketmembers_html, "html"_a.none(),
          nb::sig("def parse_basketmembers_html(html)"),
          "Parse an index's constituents page into a DataFrame indexed by SYMBOL.\n\n"
          "Columns: the table's own (NAME, LDCP, CURRENT, CHANGE, %CHANGE, IDX_WTG, IDX_POINT,\n"
          "VOLUME, FREE_FLOAT, MARKET_CAP); figures are floats, NaN where the page has none.\n"
          "Returns None when the page has no table with a SYMBOL column.");
    m.def("_parse_basketmembers_tidy", &parse_basketmembers_tidy, "html"_a.none(),
          nb::sig("def _parse_basketmembers_tidy(html)"),
          "The constituents frame as parse_basketmembers_html and beautify_dataframe give it,\n"
          "built in one go; None when the page needs the two steps.");
}
