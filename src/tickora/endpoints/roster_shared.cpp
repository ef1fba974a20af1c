#include "roster_shared.hpp"

#include "htmlscan.hpp"
#include "htmltable.hpp"

#include "arrays.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>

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

// The cleaned listings frame, indexed by SYMBOL, built in one go from the
// page's table as the cleaner and set_index("SYMBOL") give it from the raw
// frame; an invalid object when the table is not the usual one (a missing
// cell, a column missing or named twice, figures pandas reads otherwise),
// which then takes those steps.
nb::object cleaned_frame(const Settings &s, const rt::html::ClassTable &table) {
    if (!rt::global_is(s.state, s.cleaner, *s.own_cleaner)) return nb::object();
    size_t width = table.header.size(), n = table.rows.size();
    for (auto &r : table.rows)
        if (r.size() != width) return nb::object();
    // Column names as the cleaner renames them.
    std::vector<std::string> names;
    for (auto &h : table.header) {
        std::string name = h;
        for (size_t k = 0; k < s.n_headers; ++k)
            if (h == s.headers[k].from) name = s.headers[k].to;
        for (auto &seen : names)
            if (seen == name) return nb::object();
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
    // any other goes through pandas' own reading.
    auto figures = [&](int c) -> nb::object {
        std::vector<int64_t> ints(n);
        bool plain = true;
        for (size_t i = 0; i < n && plain; ++i) {
            const std::string &v = table.rows[i][(size_t) c];
            int64_t x = 0;
            int digits = 0;
            for (char ch : v) {
                if (ch == ',') continue;
                if (ch < '0' || ch > '9' || ++digits > 18) {
                    plain = false;
                    break;
                }
                x = x * 10 + (ch - '0');
            }
            plain &= digits > 0;
            ints[i] = x;
        }
        if (plain) return rt::numpy_array(std::move(ints));
        nb::list texts;
        for (size_t i = 0; i < n; ++i) {
            std::string v = table.rows[i][(size_t) c];
            v.erase(std::remove(v.begin(), v.end(), ','), v.end());
            texts.append(rt::pystr(v));
        }
        return pd.attr("to_numeric")(np.attr("array")(texts, "dtype"_a = "object"), "errors"_a = "coerce");
    };
    nb::object shares = figures(c_shares), floats = figures(c_float);
    auto as_doubles = [&](nb::handle a, std::vector<double> &out, bool &ints) -> bool {
        std::string dtype = rt::str(a.attr("dtype").attr("name"));
        if (dtype != "int64" && dtype != "float64") return false;
        ints = dtype == "int64";
        nb::object f = np.attr("ascontiguousarray")(a, "dtype"_a = "float64");
        nb::ndarray<const double, nb::ndim<1>, nb::c_contig> view = nb::cast<nb::ndarray<const double, nb::ndim<1>, nb::c_contig>>(f);
        out.assign(view.data(), view.data() + view.shape(0));
        return true;
    };
    std::vector<double> sh, ff;
    bool sh_ints = false, ff_ints = false;
    if (!as_doubles(shares, sh, sh_ints) || !as_doubles(floats, ff, ff_ints)) return nb::object();
    // Counts past 2^53 read back from doubles would lose digits in the classes below.
    if (sh_ints)
        for (double v : sh)
            if (std::fabs(v) > 9007199254740992.0) return nb::object();

    nb::list symbols;
    std::vector<nb::list> text(width);
    nb::list classes, status;
    nb::object members = np.attr("empty")(n, "dtype"_a = "object");
    // The index codes and market-cap classes, one str each for every row.
    std::vector<nb::str> codes;
    for (const char *code : INDEX_CODES) codes.emplace_back(code);
    nb::str large("Large Cap"), mid("Mid Cap"), small("Small Cap"), micro("Micro Cap"), unknown("Unknown");
    nb::str non_compliant("Non-Compliant");
    std::vector<double> pct(n);
    std::string stripped;
    // Texts that repeat down a column (sectors, clearing types, index lists)
    // become one str each; names and symbols are read as they come.
    std::vector<std::unordered_map<std::string, nb::object>> seen(width);
    auto shared = [&](size_t j, const std::string &v, auto make) -> nb::object {
        auto it = seen[j].find(v);
        if (it != seen[j].end()) return it->second;
        nb::object o = make();
        if (seen[j].size() < 4096) seen[j].emplace(v, o);
        return o;
    };
    for (size_t i = 0; i < n; ++i) {
        const std::vector<std::string> &row = table.rows[i];
        symbols.append(rt::pystr(row[(size_t) c_sym]));
        for (size_t j = 0; j < width; ++j) {
            if ((int) j == c_sym || (int) j == c_shares || (int) j == c_float) continue;
            if ((int) j == c_sector) {
                text[j].append(shared(j, row[j], [&] { return normalize_sector_name(s, rt::pystr(row[j])); }));
            } else if ((int) j == c_name) {
                stripped.clear();
                rt::html::append_stripped(stripped, row[j]);
                text[j].append(rt::pystr(stripped));
            } else {
                text[j].append(shared(j, row[j], [&] { return nb::object(rt::pystr(row[j])); }));
            }
        }
        // parse_index_memberships of the text: the codes it holds, in their order.
        nb::list in;
        const std::string &listed = row[(size_t) c_listed];
        for (size_t k = 0; k < codes.size(); ++k)
            if (listed.find(INDEX_CODES[k]) != std::string::npos) in.append(codes[k]);
        if (PySequence_SetItem(members.ptr(), (Py_ssize_t) i, in.ptr()) < 0) throw nb::python_error();
        // No share count (zero or missing) gives no percentage.
        double p = ff[i] / sh[i] * 100.0;
        p = std::nearbyint(p * 100.0) / 100.0;
        pct[i] = sh[i] == 0 ? std::nan("") : p;
        // categorize_market_cap of the count (exact in a double, checked above).
        double v = sh[i];
        classes.append(std::isnan(v) ? unknown : v >= 1e9 ? large : v >= 1e8 ? mid : v >= 1e7 ? small : micro);
        if (s.flagged) status.append(non_compliant);
    }
    nb::object index = pd.attr("Index")(symbols, "name"_a = "SYMBOL");
    nb::dict columns;
    for (size_t j = 0; j < width; ++j) {
        if ((int) j == c_sym) continue;
        nb::object values = (int) j == c_shares ? shares : (int) j == c_float ? floats : nb::object(text[j]);
        columns[rt::pystr(names[j])] = values;
    }
    columns["INDEX_MEMBERSHIPS"] = members;
    columns["FREE_FLOAT_PERCENTAGE"] = rt::numpy_array(std::move(pct));
    columns["MARKET_CAP_CATEGORY"] = classes;
    if (s.flagged) columns["COMPLIANCE_STATUS"] = status;
    return pd.attr("DataFrame")(columns, "index"_a = index);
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
        std::string text = rt::to_string(html);
        rt::html::ClassTable table;
        {
            nb::gil_scoped_release nogil;
            // A plainly written page in one pass; any other through libxml2.
            if (!rt::html::plain_class_table(text, "tbl", table)) table = rt::html::class_table(text, "tbl");
        }
        if (!table.table || !table.head || !table.body || table.rows.empty()) return nb::none();
        size_t width = 0;
        for (auto &r : table.rows) width = std::max(width, r.size());
        // Rows must fit the headers; a short row is padded with missing cells.
        if (width != table.header.size()) return nb::none();

        nb::object df = cleaned_frame(s, table);
        if (df.is_valid()) {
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
