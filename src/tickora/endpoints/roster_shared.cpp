#include "roster_shared.hpp"

#include "htmldom_py.hpp"
#include "htmlscan.hpp"
#include "htmltable.hpp"

#include "arrays.hpp"
#include "blockframe.hpp"
#include "tidynames.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace roster {

namespace {

nb::object G(const Settings &s, const char *name) { return rt::global(s.state, name); }

// Index codes looked for in "Listed In", in the order they are reported.
const char *const INDEX_CODES[] = {"ALLSHR", "KSE100", "KSE100PR", "KMIALLSHR", "MII30", "KSE30", "KMI30"};

// White space as Python's re reads \s in text, for ASCII characters.
inline bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f); }
inline bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// str.title() of ASCII text.
std::string title(std::string_view in) {
    std::string out(in);
    bool prev_cased = false;
    for (char &c : out) {
        if (ascii_letter(c)) {
            if (prev_cased) c = (char) std::tolower((unsigned char) c);
            else c = (char) std::toupper((unsigned char) c);
            prev_cased = true;
        } else {
            prev_cased = false;
        }
    }
    return out;
}

// re.sub(r"\s+<sym>\s+", repl, text) of ASCII text.
std::string around(const std::string &in, char sym, const char *repl) {
    std::string out;
    out.reserve(in.size());
    size_t i = 0, n = in.size();
    while (i < n) {
        if (!ascii_space(in[i])) {
            out.push_back(in[i++]);
            continue;
        }
        size_t j = i;
        while (j < n && ascii_space(in[j])) ++j;
        size_t k = j + 1;
        if (j < n && in[j] == sym && k < n && ascii_space(in[k])) {
            while (k < n && ascii_space(in[k])) ++k;
            out += repl;
            i = k;
        } else {
            out.append(in, i, j - i);
            i = j;
        }
    }
    return out;
}

// re.sub(r"\s+", " ", text) of ASCII text.
std::string squeeze(const std::string &in) {
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size();) {
        if (ascii_space(in[i])) {
            while (i < in.size() && ascii_space(in[i])) ++i;
            out.push_back(' ');
        } else {
            out.push_back(in[i++]);
        }
    }
    return out;
}

// A copy of the frame with one column set (replaced in place, or added last).
nb::object with_column(nb::handle df, const char *name, nb::handle values) {
    nb::dict kw;
    kw[name] = values;
    return df.attr("assign")(**kw);
}

// The text of a number cell without its thousands separators.
nb::object without_separators(nb::handle v) {
    if (!PyUnicode_Check(v.ptr())) return nb::borrow(v);
    if (PyUnicode_FindChar(v.ptr(), ',', 0, PyUnicode_GET_LENGTH(v.ptr()), 1) < 0) return nb::borrow(v);
    return v.attr("replace")(",", "");
}

// One figure column (share counts, free floats) as the cleaner reads it:
// int64 or float64 figures, and each of them as a double.
struct Figures {
    bool ints = false;
    std::vector<int64_t> i;  // the figures when `ints`
    std::vector<double> f;   // the figures when not
    std::vector<double> d;   // each figure as a double
};

// The cleaned listings frame, indexed by SYMBOL, built in one go from the
// page's table as the cleaner and set_index("SYMBOL") give it from the raw
// frame; an invalid object when the table is not the usual one (a missing
// cell, a column missing or named twice, figures pandas reads otherwise),
// which then takes those steps. `tidy` tells whether the tidying step would
// give back the same frame (every column named as it names it, none it reads
// figures from).
nb::object cleaned_frame(const Settings &s, const rt::html::ClassTable &table, bool &tidy) {
    tidy = false;
    if (!rt::global_is(s.state, s.cleaner, *s.own_cleaner)) return nb::object();
    size_t width = table.header.size(), n = table.rows.size();
    for (auto &r : table.rows)
        if (r.size() != width) return nb::object();
    // Column names as the cleaner renames them.
    std::vector<std::string> names;
    std::unordered_set<std::string> named;
    for (auto &h : table.header) {
        std::string name = h;
        for (size_t k = 0; k < s.n_headers; ++k)
            if (h == s.headers[k].from) name = s.headers[k].to;
        if (!named.insert(name).second) return nb::object();
        names.push_back(std::move(name));
    }
    auto col = [&](const char *name) -> int {
        for (size_t j = 0; j < names.size(); ++j)
            if (names[j] == name) return (int) j;
        return -1;
    };
    int c_sym = col("SYMBOL"), c_name = col("NAME"), c_sector = col("SECTOR"), c_shares = col("SHARES"),
        c_float = col("FREE_FLOAT"), c_listed = col("LISTED_IN");
    if (c_sym < 0 || c_name < 0 || c_sector < 0 || c_shares < 0 || c_float < 0 || c_listed < 0) return nb::object();
    const char *extra[] = {"INDEX_MEMBERSHIPS", "FREE_FLOAT_PERCENTAGE", "MARKET_CAP_CATEGORY", "COMPLIANCE_STATUS"};
    for (const char *e : extra)
        if (col(e) >= 0) return nb::object();

    nb::object pd = G(s, "pd");
    nb::object np = rt::import("numpy");
    // Share counts and free floats: separators out, then read as pandas reads
    // them: a column of plain digits (up to 18) is int64 as pandas makes it;
    // any other goes through pandas' own reading, which must give int64 or
    // float64.
    auto figures = [&](int c, Figures &out) -> bool {
        out.ints = true;
        out.i.assign(n, 0);
        for (size_t r = 0; r < n && out.ints; ++r) {
            int64_t x = 0;
            int digits = 0;
            for (char ch : table.rows[r][(size_t) c]) {
                if (ch == ',') continue;
                if (ch < '0' || ch > '9' || ++digits > 18) {
                    out.ints = false;
                    break;
                }
                x = x * 10 + (ch - '0');
            }
            out.ints &= digits > 0;
            out.i[r] = x;
        }
        if (out.ints) {
            out.d.assign(out.i.begin(), out.i.end());
            return true;
        }
        nb::object texts = rt::object_array(np, n, [&](size_t r) {
            std::string v = table.rows[r][(size_t) c];
            v.erase(std::remove(v.begin(), v.end(), ','), v.end());
            return rt::pystr(v).release().ptr();
        });
        nb::object read = pd.attr("to_numeric")(texts, "errors"_a = "coerce");
        if (!rt::isinstance(read, np.attr("ndarray"))) return false;
        std::string dtype = rt::str(read.attr("dtype").attr("name"));
        if (dtype != "int64" && dtype != "float64") return false;
        out.ints = dtype == "int64";
        using Doubles = nb::ndarray<const double, nb::ndim<1>, nb::c_contig>;
        using Ints = nb::ndarray<const int64_t, nb::ndim<1>, nb::c_contig>;
        if (out.ints) {
            Ints view = nb::cast<Ints>(np.attr("ascontiguousarray")(read));
            out.i.assign(view.data(), view.data() + view.shape(0));
            out.d.assign(out.i.begin(), out.i.end());
        } else {
            Doubles view = nb::cast<Doubles>(np.attr("ascontiguousarray")(read));
            out.f.assign(view.data(), view.data() + view.shape(0));
            out.d = out.f;
        }
        out.i.resize(out.ints ? n : 0);
        return out.d.size() == n;
    };
    Figures shares, floats;
    if (!figures(c_shares, shares) || !figures(c_float, floats)) return nb::object();
    const std::vector<double> &sh = shares.d, &ff = floats.d;
    // Counts past 2^53 read back from doubles would lose digits in the classes below.
    if (shares.ints)
        for (double v : sh)
            if (std::fabs(v) > 9007199254740992.0) return nb::object();

    // The frame's columns in order: the table's own (but the symbols), then
    // the four the cleaner adds. Texts and lists go in as numpy object arrays.
    enum Kind { TEXT, FIGURES, OBJECTS };
    struct Column {
        std::string name;
        Kind kind;
        nb::object values;               // TEXT, OBJECTS
        bool ints = false;               // FIGURES: int64 (else float64)
        const std::vector<int64_t> *i = nullptr;
        const std::vector<double> *f = nullptr;
    };
    std::vector<Column> columns;
    // One object array per text column, the symbols, the memberships, the
    // classes and the status, filled row by row.
    struct Slots {
        int from;           // the table's column
        PyObject **at;
        std::unordered_map<std::string, nb::object> seen;
    };
    std::vector<Slots> text;
    for (size_t j = 0; j < width; ++j) {
        int c = (int) j;
        if (c == c_sym) continue;
        if (c == c_shares || c == c_float) {
            const Figures &fig = c == c_shares ? shares : floats;
            columns.push_back(Column{names[j], FIGURES, nb::object(), fig.ints, &fig.i, &fig.f});
            continue;
        }
        text.push_back(Slots{c, nullptr, {}});
        columns.push_back(Column{names[j], TEXT, rt::object_slots(np, n, text.back().at)});
    }
    PyObject **symbol_at = nullptr, **member_at = nullptr, **class_at = nullptr, **status_at = nullptr;
    nb::object symbols = rt::object_slots(np, n, symbol_at);
    columns.push_back(Column{"INDEX_MEMBERSHIPS", OBJECTS, rt::object_slots(np, n, member_at)});
    std::vector<double> pct(n);
    columns.push_back(Column{"FREE_FLOAT_PERCENTAGE", FIGURES, nb::object(), false, nullptr, &pct});
    columns.push_back(Column{"MARKET_CAP_CATEGORY", TEXT, rt::object_slots(np, n, class_at)});
    if (s.flagged) columns.push_back(Column{"COMPLIANCE_STATUS", TEXT, rt::object_slots(np, n, status_at)});

    std::vector<nb::str> codes;
    for (const char *code : INDEX_CODES) codes.emplace_back(code);
    std::unordered_map<std::string, std::vector<uint8_t>> held;  // listed text -> its codes
    nb::str large("Large Cap"), mid("Mid Cap"), small("Small Cap"), micro("Micro Cap"), unknown("Unknown");
    nb::str non_compliant("Non-Compliant");
    std::string stripped;
    auto plain = [](char ch) { return ch > 0x20 && ch < 0x7F; };
    for (size_t r = 0; r < n; ++r) {
        const std::vector<std::string> &row = table.rows[r];
        rt::put(symbol_at + r, rt::pystr(row[(size_t) c_sym]).release().ptr());
        for (Slots &t : text) {
            const std::string &v = row[(size_t) t.from];
            PyObject *o;
            if (t.from == c_name) {
                // Printable ASCII at both ends: nothing to strip.
                if (!v.empty() && plain(v.front()) && plain(v.back())) {
                    o = rt::pystr(v).release().ptr();
                } else {
                    stripped.clear();
                    rt::html::append_stripped(stripped, v);
                    o = rt::pystr(stripped).release().ptr();
                }
            } else {
                // Texts that repeat down a column (sectors, clearing types,
                // index lists) become one str each.
                auto it = t.seen.find(v);
                if (it != t.seen.end()) {
                    o = it->second.inc_ref().ptr();
                } else {
                    nb::object made = t.from == c_sector ? normalize_sector_name(s, rt::pystr(v)) : nb::object(rt::pystr(v));
                    if (t.seen.size() < 4096) t.seen.emplace(v, made);
                    o = made.release().ptr();
                }
            }
            rt::put(t.at + r, o);
        }
        // parse_index_memberships of the text: the codes it holds, in their
        // order; a list of its own for every row. Each text is looked into once.
        const std::string &listed = row[(size_t) c_listed];
        auto it = held.find(listed);
        if (it == held.end()) {
            std::vector<uint8_t> in;
            for (size_t k = 0; k < codes.size(); ++k)
                if (listed.find(INDEX_CODES[k]) != std::string::npos) in.push_back((uint8_t) k);
            if (held.size() >= 4096) held.clear();
            it = held.emplace(listed, std::move(in)).first;
        }
        PyObject *list = PyList_New((Py_ssize_t) it->second.size());
        if (!list) throw nb::python_error();
        for (size_t k = 0; k < it->second.size(); ++k)
            PyList_SET_ITEM(list, (Py_ssize_t) k, codes[it->second[k]].inc_ref().ptr());
        rt::put(member_at + r, list);
        // No share count (zero or missing) gives no percentage.
        double p = ff[r] / sh[r] * 100.0;
        p = std::nearbyint(p * 100.0) / 100.0;
        pct[r] = sh[r] == 0 ? std::nan("") : p;
        // categorize_market_cap of the count (exact in a double, checked above).
        double v = sh[r];
        const nb::str &cls = std::isnan(v) ? unknown : v >= 1e9 ? large : v >= 1e8 ? mid : v >= 1e7 ? small : micro;
        rt::put(class_at + r, cls.inc_ref().ptr());
        if (status_at) rt::put(status_at + r, non_compliant.inc_ref().ptr());
    }

    // Where pandas takes ready blocks and reads text as its "str" columns, the
    // frame its constructor gives is built from them without its per-column
    // inference: each text column an array of its own, the int64 and the
    // float64 figures one block each, the lists one block.
    if (rt::BlockFrame made = rt::block_frame(pd, np)) {
        nb::list blocks, labels;
        std::vector<int64_t> ints;
        std::vector<double> floats_block;
        std::vector<long long> int_at, float_at;
        tidy = true;
        for (size_t k = 0; k < columns.size(); ++k) {
            const Column &c = columns[k];
            labels.append(rt::pystr(c.name));
            tidy &= rt::tidy_as_is(c.name);
            auto at = rt::positions(np, std::vector<long long>{(long long) k});
            if (c.kind == TEXT) {
                blocks.append(nb::make_tuple(made.text(c.values), at));
            } else if (c.kind == OBJECTS) {
                blocks.append(nb::make_tuple(c.values.attr("reshape")(1, n), at));
            } else if (c.ints) {
                ints.insert(ints.end(), c.i->begin(), c.i->end());
                int_at.push_back((long long) k);
            } else {
                floats_block.insert(floats_block.end(), c.f->begin(), c.f->end());
                float_at.push_back((long long) k);
            }
        }
        if (!int_at.empty()) {
            size_t k = int_at.size();
            blocks.append(nb::make_tuple(rt::numpy_array(std::move(ints), {k, n}), rt::positions(np, std::move(int_at))));
        }
        if (!float_at.empty()) {
            size_t k = float_at.size();
            blocks.append(nb::make_tuple(rt::numpy_array(std::move(floats_block), {k, n}),
                                         rt::positions(np, std::move(float_at))));
        }
        nb::object index = made.index(made.text(symbols), nb::str("SYMBOL"));
        return made.frame(blocks, index, made.index(made.text(labels), nb::none()));
    }
    // Else the constructor, from lists of the texts as the cleaner has them.
    nb::dict data;
    for (Column &c : columns) {
        nb::object values;
        if (c.kind == TEXT) values = c.values.attr("tolist")();
        else if (c.kind == OBJECTS) values = c.values;
        else if (c.ints) values = rt::numpy_array(std::vector<int64_t>(*c.i));
        else values = rt::numpy_array(std::vector<double>(*c.f));
        data[rt::pystr(c.name)] = values;
    }
    nb::object index = pd.attr("Index")(symbols.attr("tolist")(), "name"_a = "SYMBOL");
    return pd.attr("DataFrame")(data, "index"_a = index);
}

}  // namespace

nb::list values_of(nb::handle df, const char *column) {
    return nb::borrow<nb::list>(df[column].attr("tolist")());
}

bool is_missing(const Settings &s, nb::handle v) {
    if (v.is_none()) return true;
    PyObject *p = v.ptr();
    if (PyUnicode_Check(p) || PyLong_Check(p)) return false;
    if (PyFloat_Check(p)) return std::isnan(PyFloat_AS_DOUBLE(p));
    return rt::truthy(G(s, "pd").attr("isna")(v));
}

nb::object normalize_sector_name(const Settings &s, nb::handle sector) {
    if (!rt::truthy(sector) || is_missing(s, sector)) return nb::str("Unknown");
    if (PyUnicode_Check(sector.ptr())) {
        std::string text = rt::to_string(sector);
        for (size_t k = 0; k < s.n_sectors; ++k)
            if (text == s.sectors[k].from) return nb::str(s.sectors[k].to);
        if (PyUnicode_IS_ASCII(sector.ptr()))
            return rt::pystr(squeeze(around(around(title(text), '&', " and "), '/', " / ")));
    }
    // Other text: Python's own title-casing and white space.
    nb::object re = G(s, "re");
    nb::object t = sector.attr("title")();
    t = re.attr("sub")(R"(\s+&\s+)", " and ", t);
    t = re.attr("sub")(R"(\s+/\s+)", " / ", t);
    return re.attr("sub")(R"(\s+)", " ", t);
}

nb::list parse_index_memberships(const Settings &s, nb::handle listed_in) {
    nb::list out;
    if (!rt::truthy(listed_in) || is_missing(s, listed_in)) return out;
    for (const char *code : INDEX_CODES) {
        nb::str c(code);
        int r = PySequence_Contains(listed_in.ptr(), c.ptr());
        if (r < 0) throw nb::python_error();
        if (r) out.append(c);
    }
    return out;
}

nb::str categorize_market_cap(const Settings &s, nb::handle shares) {
    if (is_missing(s, shares)) return nb::str("Unknown");
    static const std::pair<long long, const char *> CLASSES[] = {
        {1000000000LL, "Large Cap"}, {100000000LL, "Mid Cap"}, {10000000LL, "Small Cap"}};
    for (auto &[bound, name] : CLASSES) {
        bool ge;
        if (PyFloat_Check(shares.ptr())) {
            ge = PyFloat_AS_DOUBLE(shares.ptr()) >= (double) bound;
        } else {
            nb::object b = nb::int_(bound);
            int r = PyObject_RichCompareBool(shares.ptr(), b.ptr(), Py_GE);
            if (r < 0) throw nb::python_error();
            ge = r == 1;
        }
        if (ge) return nb::str(name);
    }
    return nb::str("Micro Cap");
}

nb::object clean(const Settings &s, nb::handle df) {
    nb::object cur = nb::borrow(df);
    const char *step = "the column names";
    try {
        nb::dict mapping;
        for (size_t k = 0; k < s.n_headers; ++k) mapping[s.headers[k].from] = nb::str(s.headers[k].to);
        cur = cur.attr("rename")("columns"_a = mapping);

        step = "the sector names";
        nb::list sectors;
        for (nb::handle v : values_of(cur, "SECTOR")) sectors.append(normalize_sector_name(s, v));
        cur = with_column(cur, "SECTOR", sectors);

        step = "the share counts";
        nb::object pd = G(s, "pd");
        for (const char *col : {"SHARES", "FREE_FLOAT"}) {
            if (!rt::has_column(cur, col)) continue;
            nb::list text;
            for (nb::handle v : values_of(cur, col)) text.append(without_separators(v));
            nb::object raw = pd.attr("Series")(text, "index"_a = cur.attr("index"), "dtype"_a = "object");
            cur = with_column(cur, col, pd.attr("to_numeric")(raw, "errors"_a = "coerce"));
        }

        step = "the company names";
        cur = with_column(cur, "NAME", cur["NAME"].attr("str").attr("strip")());

        step = "the index memberships";
        nb::list members;
        for (nb::handle v : values_of(cur, "LISTED_IN")) members.append(parse_index_memberships(s, v));
        cur = with_column(cur, "INDEX_MEMBERSHIPS",
                          pd.attr("Series")(members, "index"_a = cur.attr("index"), "dtype"_a = "object"));

        step = "the free-float percentages";
        // No share count (zero or missing) gives no percentage.
        nb::object shares = cur["SHARES"];
        nb::object pct = cur["FREE_FLOAT"].attr("div")(shares).attr("mul")(100).attr("round")(2);
        pct = pct.attr("mask")(shares.attr("eq")(0));
        cur = with_column(cur, "FREE_FLOAT_PERCENTAGE", pct);

        step = "the market-cap classes";
        nb::list classes;
        for (nb::handle v : values_of(cur, "SHARES")) classes.append(categorize_market_cap(s, v));
        cur = with_column(cur, "MARKET_CAP_CATEGORY", classes);

        if (s.flagged) {
            step = "the compliance status";
            cur = with_column(cur, "COMPLIANCE_STATUS", nb::str("Non-Compliant"));
        }
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        rt::log(s.state, "warning",
                rt::cat("Cleaning of the ", s.what, " stopped at ", step, ": ", rt::repr(e.value())));
    }
    return cur;
}

bool cleaned_in_full(nb::handle df, bool flagged) {
    return rt::has_column(df, flagged ? "COMPLIANCE_STATUS" : "MARKET_CAP_CATEGORY");
}

nb::object fetch(const Settings &s, nb::handle format) {
    try {
        nb::object cached = G(s, s.cache_get)();
        if (!cached.is_none()) return rt::is_json(format) ? G(s, "to_json")(cached) : cached;

        nb::object html = G(s, "fetch_html")(nb::str(s.url), "timeout"_a = 15.0, "ttl"_a = nb::none());
        // The page's text read where the str holds it (`html` stays referenced).
        nb::object holder;
        std::string held;
        std::string_view text;
        bool clean = false;
        if (!PyUnicode_Check(html.ptr()) || !rt::dom::page_bytes(html, holder, text, clean)) {
            held = rt::to_string(html);  // raises for anything but text
            text = held;
        }
        rt::html::ClassTable table;
        {
            nb::gil_scoped_release nogil;
            // A plainly written page in one pass; any other through the document reader.
            if (!rt::html::plain_class_table(text, "tbl", table)) table = rt::html::class_table(text, "tbl");
        }
        if (!table.table || !table.head || !table.body || table.rows.empty()) return nb::none();
        size_t width = 0;
        for (auto &r : table.rows) width = std::max(width, r.size());
        // Rows must fit the headers; a short row is padded with missing cells.
        if (width != table.header.size()) return nb::none();

        bool tidy = false;
        nb::object df = cleaned_frame(s, table, tidy);
        if (df.is_valid()) {
            // The module's own tidying would hand back a copy of this frame,
            // which nothing else holds: it is skipped.
            if (!tidy || !rt::global_is(s.state, "beautify_dataframe", *s.own_tidying))
                df = G(s, "beautify_dataframe")(df);
            G(s, s.cache_set)(df);
            return rt::is_json(format) ? G(s, "to_json")(df) : df;
        }
        nb::list headers, rows;
        for (auto &h : table.header) headers.append(rt::pystr(h));
        for (auto &r : table.rows) {
            nb::list row;
            for (auto &c : r) row.append(rt::pystr(c));
            for (size_t k = r.size(); k < width; ++k) row.append(nb::none());
            rows.append(row);
        }
        nb::object raw = G(s, "pd").attr("DataFrame")(rows, "columns"_a = headers);
        df = G(s, s.cleaner)(raw);
        df = df.attr("set_index")("SYMBOL");
        df = G(s, "beautify_dataframe")(df);
        // A frame cleaned only part-way is handed out but not kept: the next
        // call reads the page again.
        if (cleaned_in_full(df, s.flagged)) G(s, s.cache_set)(df);
        return rt::is_json(format) ? G(s, "to_json")(df) : df;
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        return nb::none();
    }
}

nb::object summary(nb::handle df, const char *by) {
    nb::dict how;
    how["NAME"] = "count";
    how["SHARES"] = nb::list(nb::make_tuple("sum", "mean"));
    how["FREE_FLOAT"] = nb::list(nb::make_tuple("sum", "mean"));
    how["FREE_FLOAT_PERCENTAGE"] = "mean";
    how["MARKET_CAP_CATEGORY"] = nb::cpp_function(
        [](nb::handle x) { return x.attr("value_counts")().attr("to_dict")(); }, nb::arg("x").none(),
        nb::name("market_cap_distribution"));
    nb::object out = df.attr("groupby")(by).attr("agg")(how).attr("round")(2);
    nb::list names;
    for (const char *n : {"COMPANIES_COUNT", "TOTAL_SHARES", "AVG_SHARES", "TOTAL_FREE_FLOAT", "AVG_FREE_FLOAT",
                          "AVG_FREE_FLOAT_PCT", "MARKET_CAP_DISTRIBUTION"})
        names.append(nb::str(n));
    out.attr("columns") = names;
    return out;
}

}  // namespace roster
