// parse_quotewall_html: the market-watch page's quote table as a frame.
//
// The page is read by the fast table scanner with the GIL released; the
// columns are gathered as C++ vectors and handed to pandas in one go.
#include "arrays.hpp"
#include "parsers_internal.hpp"

#include "cellnum.hpp"
#include "htmlscan.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <unordered_map>
#include <cmath>
#include <limits>
#include <optional>

namespace {

namespace html = rt::html;

// Position of each field among the page's columns, found by header text.
enum Field { SYMBOL, SECTOR, LISTED_IN, LDCP, OPEN, HIGH, LOW, CURRENT, CHANGE, CHANGE_PCT, VOLUME, N_FIELDS };

constexpr int N_NUMERIC = VOLUME - LDCP + 1;  // LDCP .. VOLUME

// Labels of the frame, in column order (SYMBOL becomes the index).
constexpr std::array<const char *, N_FIELDS> LABELS = {
    "Symbol", "Sector", "Listed In", "LDCP", "Open", "High", "Low", "Current", "Change", "Change %", "Volume"};

// Header text reduced to upper-case letters, digits and "%", so that
// "CHANGE (%)", "Change %" and "change(%)" compare equal.
std::string header_key(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (c >= 'a' && c <= 'z')
            out.push_back((char) (c - 'a' + 'A'));
        else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '%')
            out.push_back((char) c);
    }
    return out;
}

int field_of(const std::string &key) {
    static const std::array<std::pair<const char *, int>, 12> known = {{
        {"SYMBOL", SYMBOL}, {"SECTOR", SECTOR}, {"LISTEDIN", LISTED_IN}, {"LDCP", LDCP},
        {"OPEN", OPEN}, {"HIGH", HIGH}, {"LOW", LOW}, {"CURRENT", CURRENT}, {"CHANGE", CHANGE},
        {"CHANGE%", CHANGE_PCT}, {"%CHANGE", CHANGE_PCT}, {"VOLUME", VOLUME},
    }};
    for (auto &[k, f] : known)
        if (key == k) return f;
    return -1;
}

// Column positions of the quote table, or nothing when some field is missing.
std::optional<std::array<int, N_FIELDS>> locate(const html::ViewPage &page, const html::TableView &t) {
    std::array<int, N_FIELDS> pos;
    pos.fill(-1);
    auto head = page.header(t);
    for (size_t i = 0; i < head.size(); ++i) {
        int f = field_of(header_key(head[i]));
        if (f >= 0 && pos[(size_t) f] < 0) pos[(size_t) f] = (int) i;
    }
    for (int p : pos)
        if (p < 0) return std::nullopt;
    return pos;
}

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// A figure of the quote table: "1,234.50", "+0.75", "-1.2%" in the change
// column; "-", blank or anything else unreadable gives NaN.
double read_number(std::string_view s, bool percent) {
    return rt::num::number_or_nan(s, {.percent = percent ? rt::num::PercentSign::anywhere
                                                          : rt::num::PercentSign::refused});
}

// The value of a numeric cell: its `data-order` when that reads as a number,
// else its text.
double cell_number(const html::ViewPage &page, const html::CellView &c, bool percent, std::string &scratch) {
    if (const std::string_view *order = page.attr(c, "data-order")) {
        double v = read_number(*order, percent);
        if (!std::isnan(v)) return v;
    }
    return read_number(page.text(c, scratch), percent);
}

// The symbol of a symbol cell: the link text (the cell's own text when it has
// no link), without the tag markers that the portal puts beside it.
std::string cell_symbol(const html::ViewPage &page, const html::CellView &c, std::string &scratch) {
    std::string_view link = page.link_text(c);
    std::string_view src = link.empty() ? page.own_text(c, scratch) : link;
    const std::vector<std::string> &tags = page.tags(c);
    std::string out;
    size_t i = 0;
    bool first = true;
    while (i < src.size()) {
        size_t j = src.find(' ', i);
        if (j == std::string_view::npos) j = src.size();
        std::string_view word = src.substr(i, j - i);
        bool is_tag = false;
        if (!first)
            for (auto &tag : tags) is_tag |= (tag == word);
        if (!is_tag && !word.empty()) {
            if (!out.empty()) out.push_back(' ');
            out += word;
        }
        first = false;
        i = j + 1;
    }
    for (char &ch : out)
        if (ch >= 'a' && ch <= 'z') ch = (char) (ch - 'a' + 'A');
    return out;
}

// The columns of the quote table. Texts are views into the page, or into
// `kept` for the few that had to be decoded or collapsed.
struct Columns {
    html::ViewPage page;
    std::deque<std::string> kept;
    std::vector<std::string> symbol;
    std::vector<std::string_view> sector, listed_in;
    std::array<std::vector<double>, N_NUMERIC> numbers;

    std::string_view text(const html::CellView &c) {
        std::string scratch;
        std::string_view v = page.text(c, scratch);
        if (v.data() != scratch.data() || scratch.empty()) return v;
        return kept.emplace_back(std::move(scratch));
    }
};

// Reads the first quote table of the page; false when the page has none.
bool extract(std::string_view text, Columns &cols) {
    cols.page = html::scan_views(text);
    const html::ViewPage &page = cols.page;
    std::string scratch;
    for (const html::TableView &t : page.tables) {
        auto pos = locate(page, t);
        if (!pos) continue;
        auto rows = t.body();
        cols.symbol.reserve(rows.size());
        cols.sector.reserve(rows.size());
        cols.listed_in.reserve(rows.size());
        for (auto &v : cols.numbers) v.reserve(rows.size());
        size_t width = 0;  // the cells past the last column read are not needed
        for (int p : *pos) width = std::max(width, (size_t) p + 1);
        std::vector<const html::CellView *> at;
        for (const html::RowView *r : rows) {
            // Cells by column position, spans expanded.
            at.clear();
            for (auto &c : r->cells)
                for (int k = 0; k < c.colspan && at.size() <= width; ++k) at.push_back(&c);
            bool complete = true;
            for (int p : *pos) complete &= (size_t) p < at.size();
            if (!complete) continue;
            const html::CellView &sym = *at[(size_t) (*pos)[SYMBOL]];
            if (sym.colspan > 1) continue;  // a message row such as "No data"
            std::string s = cell_symbol(page, sym, scratch);
            if (s.empty()) continue;
            cols.symbol.push_back(std::move(s));
            cols.sector.push_back(cols.text(*at[(size_t) (*pos)[SECTOR]]));
            cols.listed_in.push_back(cols.text(*at[(size_t) (*pos)[LISTED_IN]]));
            for (int f = LDCP; f <= VOLUME; ++f)
                cols.numbers[(size_t) (f - LDCP)].push_back(
                    cell_number(page, *at[(size_t) (*pos)[(size_t) f]], f == CHANGE_PCT, scratch));
        }
        return true;
    }
    return false;
}

nb::object str_of(std::string_view s) { return rt::pystr(s); }

// A list of the texts. With `share`, equal texts (sectors, index lists) share
// one str; symbols are unique, so looking them up would only cost time.
template <typename T> nb::object str_list(const std::vector<T> &v, bool share = true) {
    PyObject *list = PyList_New((Py_ssize_t) v.size());
    if (!list) nb::raise_python_error();
    nb::object out = nb::steal(list);
    std::unordered_map<std::string_view, PyObject *> seen;
    for (size_t i = 0; i < v.size(); ++i) {
        std::string_view s(v[i]);
        if (!share) {
            PyList_SET_ITEM(list, (Py_ssize_t) i, str_of(s).release().ptr());
            continue;
        }
        auto it = seen.find(s);
        PyObject *o;
        if (it != seen.end()) {
            o = it->second;
            Py_INCREF(o);
        } else {
            o = str_of(s).release().ptr();
            if (seen.size() < 4096) seen.emplace(s, o);
        }
        PyList_SET_ITEM(list, (Py_ssize_t) i, o);
    }
    return out;
}


nb::object parse_quotewall_html(nb::handle page) {
    const char *data = nullptr;
    Py_ssize_t size = 0;
    std::string held;  // text with lone surrogates, read as the other readers read it
    if (PyUnicode_Check(page.ptr())) {
        data = PyUnicode_AsUTF8AndSize(page.ptr(), &size);
        if (!data) {
            PyErr_Clear();
            held = rt::to_string(page);
            data = held.data();
            size = (Py_ssize_t) held.size();
        }
    } else if (PyBytes_Check(page.ptr())) {
        char *b = nullptr;
        if (PyBytes_AsStringAndSize(page.ptr(), &b, &size) < 0) nb::raise_python_error();
        data = b;
    } else {
        rt::raise(PyExc_TypeError, "parse_quotewall_html expects the page text, got " +
                                       rt::str(nb::type_name(page.type())));
    }

    Columns cols;
    bool found;
    {
        nb::gil_scoped_release unlocked;  // `page` stays referenced by the caller
        found = extract(std::string_view(data, (size_t) size), cols);
    }
    if (!found) return nb::none();

    nb::object pd = parsers::global("pd");
    nb::dict columns;
    columns[LABELS[SECTOR]] = str_list(cols.sector);
    columns[LABELS[LISTED_IN]] = str_list(cols.listed_in);
    for (int f = LDCP; f <= VOLUME; ++f)
        columns[LABELS[(size_t) f]] = rt::numpy_array(std::move(cols.numbers[(size_t) (f - LDCP)]));
    nb::object index = pd.attr("Index")(str_list(cols.symbol, false), "name"_a = LABELS[SYMBOL]);
    return pd.attr("DataFrame")(columns, "index"_a = index);
}

}  // namespace

void parsers::register_quotewall(nb::module_ &m) {
    m.def("parse_quotewall_html", &parse_quotewall_html, "html"_a,
          nb::sig("def parse_quotewall_html(html)"),
          "Read the market-watch page into the quote table.\n\n"
          "Returns a frame indexed by ``Symbol`` (upper-case) with the columns ``Sector``,\n"
          "``Listed In``, ``LDCP``, ``Open``, ``High``, ``Low``, ``Current``, ``Change``,\n"
          "``Change %`` and ``Volume``; the eight figures are float64 (thousands separators\n"
          "and \"%\" removed, \"-\" or unreadable as NaN). Columns are found by their header\n"
          "text. Returns None when the page holds no such table.");
}
