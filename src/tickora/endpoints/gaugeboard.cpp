// tickora.endpoints.gaugeboard: the indices overview page (live indices only,
// one index's row) and the headline index cards of the portal's home page.
#include "htmldom_py.hpp"
#include "arrays.hpp"
#include "blockframe.hpp"
#include "rt.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

TICKORA_MODULE_STATE("tickora.endpoints.gaugeboard")

namespace {

namespace dom = rt::dom;

// The objects the module binds at import under "BeautifulSoup" and
// "_parse_gaugeboard_html", kept for the life of the process (as the module
// itself is). While the module globals are still these, a page is read with
// the C++ document reader; a page that reader is not sure of, or globals
// replaced by the caller, take the documented path through BeautifulSoup.
PyObject *own_soup_class = nullptr;
PyObject *own_overview_parser = nullptr;
PyObject *own_tidy = nullptr;  // beautify_dataframe

nb::object overview_from_document(const dom::Document &doc, bool &tidy);
struct CardColumns;
void cards_from_document(const dom::Document &doc, CardColumns &data);

// ------------------------------------------------------------ indices overview

nb::object get_gaugeboard(nb::handle format) {
    try {
        log("info", "Fetching indices snapshot data");
        // Live codes first: when they cannot be had, nothing is downloaded.
        nb::object codes = G("get_psx_gaugeboard_codes")();
        PyObject *live_raw = PySet_New(codes.attr("keys")().ptr());
        if (!live_raw) throw nb::python_error();
        nb::object live = nb::steal(live_raw);

        nb::object html = G("fetch_html")(G("INDICES_OVERVIEW_URL"), "timeout"_a = 30.0, "ttl"_a = 300);
        dom::Reading page;
        if (is_own("BeautifulSoup", own_soup_class) && is_own("_parse_gaugeboard_html", own_overview_parser))
            page = dom::read_page(html);
        nb::object df;
        bool tidy_already = false;  // a frame that tidying would only copy
        if (page.doc) {
            df = overview_from_document(*page.doc, tidy_already);
        } else if (!page.documented_ok) {
            df = nb::none();  // too large or nested too deep to read
        } else {
            nb::object soup = G("BeautifulSoup")(html, "html.parser");
            if (!rt::truthy(soup)) {
                log("error", "Failed to fetch indices snapshot data");
                return nb::none();
            }
            df = G("_parse_gaugeboard_html")(soup);
        }
        if (rt::none_or_empty(df)) {
            log("warning", "No indices snapshot data parsed");
            return nb::none();
        }
        // The rows of live codes; on the usual page every row is one.
        bool all_live = true;
        for (nb::handle label : df.attr("index")) {
            int in = PySet_Contains(live.ptr(), label.ptr());
            if (in < 0) throw nb::python_error();
            if (!in) {
                all_live = false;
                break;
            }
        }
        nb::object filtered = all_live ? df : df[df.attr("index").attr("isin")(live)];
        nb::object tidy = tidy_already ? filtered : G("beautify_dataframe")(filtered);
        log("info", rt::cat("Successfully fetched indices snapshot data: ", (long) rt::len(tidy), " indices"));
        if (rt::is_json(format)) return G("to_json")(tidy);
        return tidy;
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error fetching indices snapshot data: ", e.value()));
        return nb::none();
    }
}

nb::object get_index_overview(nb::handle index_name, nb::handle format) {
    try {
        nb::object frame = G("get_gaugeboard")("format"_a = "dataframe");
        if (rt::none_or_empty(frame)) return nb::none();
        nb::object key = index_name.attr("upper")();
        nb::object index = frame.attr("index");
        if (rt::contains(index, key)) {
            // A code listed twice on the page gives its first row.
            PyObject *m = PyObject_RichCompare(index.ptr(), key.ptr(), Py_EQ);
            if (!m) throw nb::python_error();
            nb::object mask = nb::steal(m);
            nb::object row = frame[mask].attr("iloc")[nb::int_(0)];
            nb::object one = row.attr("to_frame")().attr("T");
            if (rt::is_json(format)) return G("to_json")(one);
            return one;
        }
        log("warning", rt::cat("Index ", index_name, " not found in snapshot"));
        return nb::none();
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error fetching index overview for ", index_name, ": ", e.value()));
        return nb::none();
    }
}

// The float of a cell's data-order attribute value; None when it is missing,
// empty, not a plain signed decimal, or does not convert.
nb::object numeric_value_of(nb::handle v) {
    if (!rt::truthy(v)) return nb::none();
    nb::object rest = v.attr("replace")(".", "").attr("replace")("-", "");
    if (!rt::truthy(rest.attr("isdigit")())) return nb::none();
    PyObject *f = PyNumber_Float(v.ptr());
    if (!f) {
        // A malformed figure (1.2.3, 5-) is missing, the row stays.
        if (PyErr_ExceptionMatches(PyExc_ValueError)) {
            PyErr_Clear();
            return nb::none();
        }
        throw nb::python_error();
    }
    return nb::steal(f);
}

// numeric_value_of for the attribute's text as the document reader has it
// (nullptr when missing). A text of ASCII digits, points and minus signs is read
// here by the parser float() itself calls, with the same outcome; any other
// text goes through numeric_value_of.
nb::object numeric_value_of_text(const std::string_view *v) {
    if (!v || v->empty()) return nb::none();
    bool digit = false;
    for (char c : *v) {
        if ((unsigned char) c >= 0x80) return numeric_value_of(rt::pystr(*v));
        if (c >= '0' && c <= '9') digit = true;
        else if (c != '.' && c != '-') return nb::none();  // not isdigit() once points and signs go
    }
    if (!digit) return nb::none();
    std::string text(*v);
    char *end = nullptr;
    double d = PyOS_string_to_double(text.c_str(), &end, nullptr);
    if (d == -1.0 && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw nb::python_error();
        PyErr_Clear();  // a malformed figure (1.2.3, 5-) is missing, the row stays
        return nb::none();
    }
    if (end != text.c_str() + text.size()) return nb::none();
    PyObject *f = PyFloat_FromDouble(d);
    if (!f) throw nb::python_error();
    return nb::steal(f);
}

nb::object numeric_value(nb::handle cell) { return numeric_value_of(cell.attr("get")("data-order")); }

const char *const OVERVIEW_FIELDS[] = {"HIGH", "LOW", "CURRENT", "CHANGE", "PERCENTAGE_CHANGE"};

// The overview frame built in one go from its columns (at least one row): the
// figures as one float block (NaN where a figure is missing). Before tidying it
// differs from the frame of row records only where a column holds no figure at
// all (float NaN rather than None); tidying makes both the same.
nb::object overview_frame_of(const std::vector<nb::object> &names, std::vector<double> &&figures) {
    nb::object pd = G("pd");
    nb::object np = rt::import("numpy");
    const size_t n = names.size();
    nb::object labels = rt::object_array(np, n, [&](size_t i) { return names[i].inc_ref().ptr(); });
    nb::object columns = rt::object_array(np, 5, [&](size_t i) { return rt::pystr(OVERVIEW_FIELDS[i]).release().ptr(); });
    // Where pandas takes ready blocks and reads text as its "str" columns, the
    // frame the constructor gives is built from the figures' block (one row
    // per column) and the two label arrays as they stand.
    nb::object df;
    if (rt::BlockFrame made = rt::block_frame(pd, np)) {
        std::vector<double> block(figures.size());
        for (size_t r = 0; r < n; ++r)
            for (size_t c = 0; c < 5; ++c) block[c * n + r] = figures[r * 5 + c];
        nb::list blocks;
        blocks.append(nb::make_tuple(rt::numpy_array(std::move(block), {(size_t) 5, n}),
                                     rt::positions(np, std::vector<long long>{0, 1, 2, 3, 4})));
        df = made.frame(blocks, made.index(made.text(labels), nb::str("INDEX")), made.index(made.text(columns), nb::none()));
    } else {
        nb::object block = rt::numpy_array(std::move(figures), {n, (size_t) 5});
        nb::object index = pd.attr("Index")(labels.attr("tolist")(), "name"_a = "INDEX");
        df = pd.attr("DataFrame")(block, "index"_a = index, "columns"_a = columns.attr("tolist")(), "copy"_a = false);
    }
    log("info", rt::cat("Successfully parsed indices snapshot HTML: ", (long) n, " indices"));
    return df;
}

// The overview frame from its row records, as the parser ends.
nb::object overview_frame(nb::list data) {
    if (rt::len(data) == 0) {
        log("warning", "No valid indices data extracted");
        return nb::none();
    }
    nb::object df = G("pd").attr("DataFrame")(data).attr("set_index")("INDEX");
    log("info", rt::cat("Successfully parsed indices snapshot HTML: ", (long) rt::len(df), " indices"));
    return df;
}

nb::object parse_gaugeboard_html(nb::handle soup) {
    try {
        nb::object rows = soup.attr("select")("table.tbl tbody tr");
        if (!rt::truthy(rows)) {
            log("warning", "No indices table found in HTML");
            return nb::none();
        }
        nb::list data;
        for (nb::handle row : rows) {
            try {
                nb::object cells = row.attr("select")("td");
                if (rt::len(cells) < 6) continue;
                nb::object b = cells[nb::int_(0)].attr("select_one")("b");
                nb::object name = b.is_none() ? nb::none() : b.attr("get_text")("strip"_a = true);
                if (!rt::truthy(name)) continue;
                nb::dict rec;
                rec["INDEX"] = name;
                for (int i = 0; i < 5; ++i) rec[OVERVIEW_FIELDS[i]] = numeric_value(cells[nb::int_(i + 1)]);
                data.append(rec);
            } catch (nb::python_error &e) {
                if (!rt::is_exception(e)) throw;
                log("warning", rt::cat("Error parsing indices row: ", e.value()));
            }
        }
        return overview_frame(data);
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error parsing indices snapshot HTML: ", e.value()));
        return nb::none();
    }
}

// Rows of "table.tbl tbody tr": each tr below a tbody that is below a table of
// class tbl, in document order. One pass: whether an element is below such a
// table, and below such a tbody, follows from its parent (parents come first).
std::vector<uint32_t> overview_rows(const dom::Document &doc) {
    enum : uint8_t { IN_TBL = 1, IN_TBODY = 2 };
    std::vector<uint8_t> below(doc.nodes.size(), 0);
    std::vector<uint32_t> out;
    for (uint32_t i = 1; i < doc.nodes.size(); ++i) {
        const dom::Node &n = doc.nodes[i];
        if (n.text || n.parent < 0) continue;
        uint32_t p = (uint32_t) n.parent;
        uint8_t b = below[p];
        if (p > 0 && doc.is(p, "table") && doc.has_class(doc.nodes[p], "tbl")) b |= IN_TBL;
        if (p > 0 && doc.is(p, "tbody") && (below[p] & IN_TBL)) b |= IN_TBODY;
        below[i] = b;
        if ((b & IN_TBODY) && n.name == "tr") out.push_back(i);
    }
    return out;
}

// _parse_gaugeboard_html over the page read by the document reader. `tidy`
// tells that the frame is already as tidying leaves it: float columns of the
// overview's names, which it would only copy.
nb::object overview_from_document(const dom::Document &doc, bool &tidy) {
    tidy = false;
    try {
        std::vector<uint32_t> rows = overview_rows(doc);
        if (rows.empty()) {
            log("warning", "No indices table found in HTML");
            return nb::none();
        }
        std::vector<nb::object> names;
        std::unordered_map<uint32_t, nb::object> name_of;  // a b's text, read once
        std::vector<std::array<nb::object, 5>> values;
        std::vector<uint32_t> cells;
        // Rows may hold rows: the cells of a row, and the b of a cell, are
        // found without walking all that is below them.
        dom::FirstBelow td(doc, [&](uint32_t k) { return doc.is(k, "td"); });
        dom::FirstBelow bold(doc, [&](uint32_t k) { return doc.is(k, "b"); });
        for (uint32_t r : rows) {
            try {
                cells.clear();
                for (uint32_t k = td(r); k && k < doc.nodes[r].end && cells.size() < 6; k = td.after(k))
                    cells.push_back(k);
                if (cells.size() < 6) continue;
                uint32_t b = bold(cells[0]);
                if (!b) continue;
                auto [at, fresh] = name_of.try_emplace(b);
                if (fresh) at->second = rt::pystr(doc.stripped_text(b));
                nb::object name = at->second;
                if (PyUnicode_GET_LENGTH(name.ptr()) == 0) continue;
                std::array<nb::object, 5> row;
                for (int i = 0; i < 5; ++i)
                    row[(size_t) i] =
                        numeric_value_of_text(doc.attr(doc.nodes[cells[(size_t) i + 1]], "data-order"));
                names.push_back(std::move(name));
                values.push_back(std::move(row));
            } catch (nb::python_error &e) {
                if (!rt::is_exception(e)) throw;
                log("warning", rt::cat("Error parsing indices row: ", e.value()));
            }
        }
        // With the module's own tidying the frame is built from its columns,
        // unless a column holds no figure at all: the frame of records holds
        // None there, which tidying keeps for columns it does not read as numbers.
        bool have[5] = {false, false, false, false, false};
        for (auto &row : values)
            for (int i = 0; i < 5; ++i) have[i] |= !row[(size_t) i].is_none();
        if (is_own("beautify_dataframe", own_tidy) && have[0] && have[1] && have[2] && have[3] && have[4]) {
            std::vector<double> figures;
            figures.reserve(values.size() * 5);
            for (auto &row : values)
                for (auto &v : row) figures.push_back(v.is_none() ? NAN : PyFloat_AsDouble(v.ptr()));
            nb::object df = overview_frame_of(names, std::move(figures));
            tidy = true;
            return df;
        }
        nb::list data;
        for (size_t k = 0; k < names.size(); ++k) {
            nb::dict rec;
            rec["INDEX"] = names[k];
            for (int i = 0; i < 5; ++i) rec[OVERVIEW_FIELDS[i]] = values[k][(size_t) i];
            data.append(rec);
        }
        return overview_frame(data);
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error parsing indices snapshot HTML: ", e.value()));
        return nb::none();
    }
}

// ------------------------------------------------------------ home page cards

// Text of the card's first div of the class, stripped; None when absent.
nb::object card_text(nb::handle card, const char *cls) {
    nb::object el = card.attr("find")("div", "class_"_a = cls);
    if (el.is_none()) return nb::none();
    return el.attr("text").attr("strip")();
}

// float(x)
nb::object to_float(nb::handle x) {
    PyObject *f = PyNumber_Float(x.ptr());
    if (!f) throw nb::python_error();
    return nb::steal(f);
}

// Runs a conversion; a ValueError or AttributeError gives None.
template <typename F> nb::object lenient(F &&f) {
    try {
        return f();
    } catch (nb::python_error &e) {
        if (e.matches(PyExc_ValueError) || e.matches(PyExc_AttributeError)) return nb::none();
        throw;
    }
}

// The cards' frame, built column by column: the values of each field in card
// order, the names becoming the index.
const char *const CARD_FIELDS[] = {"NAME",   "VALUE",          "VALUE_RAW",          "CHANGE",
                                   "CHANGE_RAW", "CHANGE_PERCENT", "CHANGE_PERCENT_RAW", "DATE"};
struct CardColumns {
    nb::list values[8];
    size_t size() const { return (size_t) PyList_GET_SIZE(values[0].ptr()); }
    // Whether each value of the field is a str or None (at least one a str),
    // or a float or None (at least one a float).
    bool all_of(int f, bool text) const {
        bool any = false;
        for (nb::handle v : values[f]) {
            if (v.is_none()) continue;
            if (text ? !PyUnicode_CheckExact(v.ptr()) : !PyFloat_CheckExact(v.ptr())) return false;
            any = true;
        }
        return any;
    }
    // The frame that DataFrame(records).set_index("NAME") gives of the same
    // cards. `tidy` tells that it is already as tidying leaves it (CHANGE is
    // float64, and tidying would only copy it).
    nb::object frame(bool &tidy) const {
        tidy = false;
        nb::object pd = G("pd");
        // Where pandas takes ready blocks and reads text as its "str" columns,
        // and every field holds a value of its kind, the three figures go in as
        // one float64 block and each text as its own array: the constructor's
        // frame without its per-column inference.
        static const bool is_text[8] = {true, false, true, false, true, false, true, true};
        bool blocks = true;
        for (int f = 0; f < 8 && blocks; ++f) blocks = all_of(f, is_text[f]);
        nb::object np;
        rt::BlockFrame made;
        if (blocks) {
            np = rt::import("numpy");
            made = rt::block_frame(pd, np);
        }
        if (made) {
            const size_t n = size();
            nb::list parts, labels;
            std::vector<double> figures;
            figures.reserve(3 * n);
            std::vector<long long> at;
            for (int f = 1; f < 8; ++f) {
                labels.append(CARD_FIELDS[f]);
                long long k = f - 1;
                if (is_text[f]) {
                    parts.append(nb::make_tuple(made.text(values[f]), rt::positions(np, std::vector<long long>{k})));
                    continue;
                }
                for (nb::handle v : values[f]) figures.push_back(v.is_none() ? NAN : PyFloat_AS_DOUBLE(v.ptr()));
                at.push_back(k);
            }
            parts.append(nb::make_tuple(rt::numpy_array(std::move(figures), {(size_t) 3, n}),
                                        rt::positions(np, std::move(at))));
            tidy = true;
            return made.frame(parts, made.index(made.text(values[0]), nb::str(CARD_FIELDS[0])),
                              made.index(made.text(labels), nb::none()));
        }
        nb::dict columns;
        for (int f = 1; f < 8; ++f) columns[CARD_FIELDS[f]] = values[f];
        nb::object index = pd.attr("Index")(values[0], "name"_a = CARD_FIELDS[0]);
        return pd.attr("DataFrame")(columns, "index"_a = index);
    }
};

// One card's values from its five texts (each None when the card lacks it).
void card_record(CardColumns &out, nb::handle name, nb::handle value_str, nb::handle change_str,
                 nb::handle changep_str, nb::handle date) {
    nb::object value = lenient([&]() -> nb::object {
        if (!rt::truthy(value_str)) return nb::none();
        return to_float(value_str.attr("replace")(",", ""));
    });
    // The change is the first signed number of the text: a text
    // that carries the percentage as well, "-1,521.39 (-0.93%)",
    // still gives -1521.39.
    nb::object change = lenient([&]() -> nb::object {
        if (!rt::truthy(change_str)) return nb::none();
        nb::object plain = change_str.attr("replace")(",", "");
        nb::object m = G("re").attr("search")(R"([+-]?\s*(?:\d+\.?\d*|\.\d+))", plain);
        if (m.is_none()) return nb::none();
        nb::object num = G("re").attr("sub")(R"(\s+)", "", m.attr("group")(0));
        return to_float(num);
    });
    nb::object change_pct = lenient([&]() -> nb::object {
        if (!rt::truthy(changep_str)) return nb::none();
        nb::object m = G("re").attr("search")(R"(\(([+-]?\d+\.?\d*)%\))", changep_str);
        if (m.is_none()) return nb::none();
        return to_float(m.attr("group")(1));
    });

    nb::handle row[8] = {name, value, value_str, change, change_str, change_pct, changep_str, date};
    for (int f = 0; f < 8; ++f) out.values[f].append(row[f]);
}

// The cards of the home page read by the document reader, as find_all and
// find read them: every div of class topIndices__item, and in each the first
// div of each field's class, its whole text stripped.
void cards_from_document(const dom::Document &doc, CardColumns &data) {
    static const char *const fields[] = {"topIndices__item__name", "topIndices__item__val",
                                         "topIndices__item__change", "topIndices__item__changep",
                                         "topIndices__item__date"};
    // Cards may hold cards: each field's first div below a card is found at
    // once, and a div's text read once however many cards find it.
    // The tables cover the smallest subtree holding every card, not the page.
    auto is_card = [&](uint32_t i) { return doc.is(i, "div") && doc.has_class(doc.nodes[i], "topIndices__item"); };
    uint32_t root = 0, first = 0;
    for (uint32_t i = 1; i < doc.nodes.size(); ++i) {
        if (!is_card(i)) continue;
        if (!first) root = first = i;
        while (root && !(root <= i && i < doc.nodes[root].end)) root = (uint32_t) std::max(doc.nodes[root].parent, 0);
    }
    if (!first) return;
    std::vector<dom::FirstBelow> below;
    for (const char *f : fields)
        below.emplace_back(doc, [&](uint32_t k) { return doc.is(k, "div") && doc.has_class(doc.nodes[k], f); }, root);
    std::unordered_map<uint32_t, nb::object> texts_of;
    for (uint32_t i = first; i < doc.nodes[root].end; ++i) {
        if (!is_card(i)) continue;
        try {
            nb::object texts[5];
            for (int f = 0; f < 5; ++f) {
                uint32_t el = below[(size_t) f](i);
                if (!el) {
                    texts[f] = nb::none();
                    continue;
                }
                auto [at, fresh] = texts_of.try_emplace(el);
                if (fresh) at->second = rt::pystr(doc.text(el)).attr("strip")();
                texts[f] = at->second;
            }
            if (!rt::truthy(texts[0])) continue;
            card_record(data, texts[0], texts[1], texts[2], texts[3], texts[4]);
        } catch (nb::python_error &e) {
            if (!rt::is_exception(e)) throw;
            log("warning", rt::cat("Error parsing index item: ", e.value()));
        }
    }
}

nb::object get_homepage_gaugeboard(nb::handle format) {
    try {
        const char *homepage_url = "https://dps.psx.com.pk/";
        log("info", "Fetching homepage indices snapshot");
        nb::object html = G("fetch_html")(homepage_url, "timeout"_a = 30.0, "ttl"_a = 60);
        dom::Reading page;
        if (is_own("BeautifulSoup", own_soup_class)) page = dom::read_page(html);
        CardColumns data;
        if (page.doc) {
            cards_from_document(*page.doc, data);
        } else if (!page.documented_ok) {
            // too large or nested too deep to read: no cards
        } else {
            nb::object soup = G("BeautifulSoup")(html, "html.parser");
            if (!rt::truthy(soup)) {
                log("error", "Failed to fetch homepage");
                return nb::none();
            }
            for (nb::handle card : soup.attr("find_all")("div", "class_"_a = "topIndices__item")) {
                try {
                    nb::object name = card_text(card, "topIndices__item__name");
                    nb::object value_str = card_text(card, "topIndices__item__val");
                    nb::object change_str = card_text(card, "topIndices__item__change");
                    nb::object changep_str = card_text(card, "topIndices__item__changep");
                    nb::object date = card_text(card, "topIndices__item__date");
                    if (!rt::truthy(name)) continue;
                    card_record(data, name, value_str, change_str, changep_str, date);
                } catch (nb::python_error &e) {
                    if (!rt::is_exception(e)) throw;
                    log("warning", rt::cat("Error parsing index item: ", e.value()));
                }
            }
        }
        if (data.size() == 0) {
            log("warning", "No homepage indices data extracted");
            return nb::none();
        }
        bool tidy_already = false;  // a frame that tidying would only copy
        nb::object frame = data.frame(tidy_already);
        if (!tidy_already || !is_own("beautify_dataframe", own_tidy)) frame = G("beautify_dataframe")(frame);
        log("info", rt::cat("Successfully fetched homepage indices snapshot: ", (long) rt::len(frame), " indices"));
        if (rt::is_json(format)) return G("to_json")(frame);
        return frame;
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error fetching homepage indices snapshot: ", e.value()));
        return nb::none();
    }
}

const char *DOC_GAUGEBOARD =
    "Get indices snapshot data.\n\n"
    "Only returns PSX indices that are currently listed live.\n\n"
    "Args:\n"
    "    format: 'dataframe' or 'json'\n\n"
    "Returns:\n"
    "    DataFrame indexed by INDEX with HIGH, LOW, CURRENT, CHANGE, PERCENTAGE_CHANGE,\n"
    "    or JSON records; None if failed";

const char *DOC_INDEX_OVERVIEW =
    "Get overview data for a specific index.\n\n"
    "Args:\n"
    "    index_name: Index code such as 'KSE100' or 'KMI30' (any letter case)\n"
    "    format: 'dataframe' or 'json'\n\n"
    "Returns:\n"
    "    DataFrame with index overview or JSON dict, None if failed";

const char *DOC_PARSE =
    "Parse indices snapshot HTML data into DataFrame.\n\n"
    "Args:\n"
    "    soup: BeautifulSoup object of the indices page\n\n"
    "Returns:\n"
    "    Parsed DataFrame or None if failed";

const char *DOC_HOMEPAGE =
    "Get indices snapshot from PSX homepage.\n\n"
    "Reads the headline indices with their current values, changes and percentage changes.\n\n"
    "Args:\n"
    "    format: 'dataframe' or 'json'\n\n"
    "Returns:\n"
    "    DataFrame indexed by NAME with VALUE, VALUE_RAW, CHANGE, CHANGE_RAW, CHANGE_PERCENT,\n"
    "    CHANGE_PERCENT_RAW, DATE, or JSON records; None if failed";

}  // namespace

TICKORA_MODULE_INIT(gaugeboard, m) {
    m.doc() = "Indices overview and the home page's headline index cards.";
    rt::import_as(m, "pandas", "pd");
    rt::from_import(m, "typing", {"Optional", "Dict", "Any", "Union"});
    rt::setup_quiet_logger(m);
    rt::from_import(m, "tickora.core.fetchers", {"fetch_html"});
    rt::from_import(m, "tickora.core.utils", {"beautify_dataframe", "get_psx_gaugeboard_codes"});
    rt::from_import(m, "tickora.endpoints.constants", {"INDICES_OVERVIEW_URL"});
    rt::from_import(m, "tickora.format.wireshape", {"to_json"});
    rt::from_import(m, "bs4", {"BeautifulSoup"});
    rt::import_as(m, "re", "re");

    m.def("get_gaugeboard", &get_gaugeboard, "format"_a.none() = "dataframe",
          nb::sig("def get_gaugeboard(format: str = 'dataframe') -> "
                  "Optional[Union[pd.DataFrame, Dict[str, Any]]]"),
          DOC_GAUGEBOARD);
    m.def("get_index_overview", &get_index_overview, "index_name"_a.none(), "format"_a.none() = "dataframe",
          nb::sig("def get_index_overview(index_name: str, format: str = 'dataframe') -> "
                  "Optional[Union[pd.DataFrame, Dict[str, Any]]]"),
          DOC_INDEX_OVERVIEW);
    m.def("_parse_gaugeboard_html", &parse_gaugeboard_html, "soup"_a.none(),
          nb::sig("def _parse_gaugeboard_html(soup) -> Optional[pd.DataFrame]"), DOC_PARSE);
    own_soup_class = m.attr("BeautifulSoup").ptr();
    Py_INCREF(own_soup_class);
    own_overview_parser = m.attr("_parse_gaugeboard_html").ptr();
    Py_INCREF(own_overview_parser);
    own_tidy = m.attr("beautify_dataframe").ptr();
    Py_INCREF(own_tidy);
    m.def("get_homepage_gaugeboard", &get_homepage_gaugeboard, "format"_a.none() = "dataframe",
          nb::sig("def get_homepage_gaugeboard(format: str = 'dataframe') -> "
                  "Optional[Union[pd.DataFrame, Dict[str, Any]]]"),
          DOC_HOMEPAGE);
}
