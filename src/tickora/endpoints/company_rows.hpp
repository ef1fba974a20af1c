// Shared by the modules that read a company's pages (firmratios,
// announcements, reports, dividends, company, snapshot): the page fetched as
// get_html fetches it and read with the document reader where that is sure of
// it, and the frames of the rows read off it, built in one go from whole
// columns.
#pragma once

#include "domwalk.hpp"
#include "htmldom_py.hpp"
#include "rt.hpp"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace company_rows {

// Why a page that was fetched is not read at all.
inline const char *const kUnreadable = "the page is too large or too deeply nested to read";

// A company page: read by the document reader (`doc`), parsed by
// BeautifulSoup (`soup`: the documented way), or neither (`unreadable`).
struct Page {
    nb::object url;
    nb::object text;  // the page's text; `doc` points into it
    std::optional<rt::dom::Document> doc;
    nb::object soup;
    bool documented_ok = true;  // BeautifulSoup may take the page (rt::dom::Reading)
    bool unreadable = false;
};

// The page's text parsed by BeautifulSoup ("html.parser"), as get_html
// parses it; false when that fails (logged as get_html logs it). A page
// beyond what BeautifulSoup reads in bounded time is marked unreadable instead.
template <typename Log> bool parse_soup(Page &page, Log &&log) {
    if (!page.documented_ok) {
        page.unreadable = true;
        return true;
    }
    try {
        page.soup = rt::import("tickora.core.fetch").attr("BeautifulSoup")(page.text, "html.parser");
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("warning", rt::cat("Could not fetch ", page.url, ": ", e.value()));
        return false;
    }
    return true;
}

// The page's text at url, fetched as get_html fetches it (same time-out,
// cache and failure message); false when there is none.
inline bool fetch_text(Page &page, nb::handle url) {
    page.url = nb::borrow(url);
    page.text = rt::import("tickora.core.fetch").attr("_get_page_text")(url);
    return !page.text.is_none();
}

// The page at url, fetched as get_html fetches it (same time-out, cache and
// failure message), then read with the document reader, or not at all when
// the page is past the reader's bounds. A page that is no text the reader
// takes (a str with lone surrogates, or no str: only a replaced fetch gives
// one) is parsed by BeautifulSoup as get_html would parse it. False when
// there is no page (the failure is logged).
template <typename Log> bool load(Page &page, nb::handle url, Log &&log) {
    if (!fetch_text(page, url)) return false;
    rt::dom::Reading reading = rt::dom::read_page(page.text);
    page.documented_ok = reading.documented_ok;
    if (reading.doc) {
        page.doc = std::move(reading.doc);
        return true;
    }
    return parse_soup(page, log);
}

// The page at url for readers that take the whole page at once (company,
// snapshot): read with the document reader when it read a page holding any
// node and `own_readers()` holds (a page with no node at all may still be
// one that BeautifulSoup holds nothing of: that reading decides), else parsed
// by BeautifulSoup. Neither (no `doc`, no true `soup`) when there is no page,
// BeautifulSoup failed on it (logged) or the page is beyond what BeautifulSoup
// reads in bounded time (`unreadable`: the caller says so, kUnreadable; else
// it answers as for a page not fetched).
template <typename OwnReaders, typename Log>
void load_whole(Page &page, nb::handle url, OwnReaders &&own_readers, Log &&log) {
    if (!fetch_text(page, url)) return;
    rt::dom::Reading reading = rt::dom::read_page(page.text);
    page.documented_ok = reading.documented_ok;
    if (reading.doc && reading.doc->nodes[0].end > 1 && own_readers()) {
        page.doc = std::move(reading.doc);
        return;
    }
    parse_soup(page, log);
}

// The objects a module's set-up binds under `names`, kept in `objects` for
// the life of the process (as the module itself is); `all_own` tells whether
// every one of them is still in place (`is_own` being the module's own).
template <size_t N> void keep_own(nb::module_ &m, const char *const (&names)[N], PyObject *(&objects)[N]) {
    for (size_t i = 0; i < N; ++i) {
        objects[i] = m.attr(names[i]).ptr();
        Py_INCREF(objects[i]);
    }
}
template <size_t N, typename IsOwn>
bool all_own(IsOwn &&is_own, const char *const (&names)[N], PyObject *const (&objects)[N]) {
    for (size_t i = 0; i < N; ++i)
        if (!is_own(names[i], objects[i])) return false;
    return true;
}

// any(c.isdigit() for c in text)
inline bool has_digit(nb::handle text) {
    PyObject *s = text.ptr();
    if (!PyUnicode_Check(s)) {
        for (nb::handle c : text)
            if (rt::truthy(c.attr("isdigit")())) return true;
        return false;
    }
    int kind = PyUnicode_KIND(s);
    const void *data = PyUnicode_DATA(s);
    for (Py_ssize_t i = 0, n = PyUnicode_GET_LENGTH(s); i < n; ++i)
        if (Py_UNICODE_ISDIGIT(PyUnicode_READ(kind, data, i))) return true;
    return false;
}

// The number of a label (labels equal as Python objects share one), numbered
// in the order first seen: `ids` maps each label to its number, `labels`
// holds them in that order.
inline size_t key_of(nb::dict &ids, nb::list &labels, nb::handle label) {
    PyObject *id = PyDict_GetItemWithError(ids.ptr(), label.ptr());
    if (!id && PyErr_Occurred()) throw nb::python_error();
    if (id) return (size_t) PyLong_AsSize_t(id);
    size_t key = (size_t) rt::len(labels);
    ids[label] = nb::int_(key);
    labels.append(label);
    return key;
}

// What became of a page's reading.
enum class Outcome {
    read,        // the document reader read it
    soup,        // it is left to BeautifulSoup (page.soup)
    unreadable,  // neither reads it in bounded time
    no_page,     // BeautifulSoup failed on it (logged)
};

// Reads the page with `read` (called with the document, the GIL released)
// when the document reader read it. A reading that would take work far beyond
// the page's size leaves it unread.
template <typename Log, typename Read> Outcome read_doc(Page &page, Log &&log, Read &&read) {
    (void) log;
    if (page.doc) {
        try {
            nb::gil_scoped_release unlocked;
            read(*page.doc);
            return Outcome::read;
        } catch (rt::dom::TooLarge &) {
            page.unreadable = true;
        }
    }
    return page.unreadable ? Outcome::unreadable : Outcome::soup;
}

// A parser's answer on a company page, for a caller that replaced a global
// the document reader's path depends on: get_html's soup through `parse` (the
// module's parser); a false `fetched` when there is no page.
template <typename Parse> nb::object parse_documented(nb::object soup, Parse &&parse, bool &fetched) {
    fetched = rt::truthy(soup);
    return fetched ? parse(soup) : nb::none();
}

// A parser's answer on the company page at url, read by the document reader:
// `read` (the document, the GIL released) gives what the page holds and
// `build` the answer from it; a page the reader leaves to BeautifulSoup goes
// to `parse` (the module's parser). `error` begins the message logged when
// the page cannot be read or building fails. A false `fetched` when there is
// no page.
template <typename Log, typename Read, typename Build, typename Parse>
nb::object parse_page(nb::handle url, const char *error, Log &&log, Read &&read, Build &&build, Parse &&parse,
                      bool &fetched) {
    fetched = true;
    Page page;
    if (load(page, url, log)) {
        std::invoke_result_t<Read &, const rt::dom::Document &> rows{};
        switch (read_doc(page, log, [&](const rt::dom::Document &doc) { rows = read(doc); })) {
        case Outcome::read:
            try {
                return build(rows);
            } catch (nb::python_error &e) {
                if (!rt::is_exception(e)) throw;
                log("error", rt::cat(error, e.value()));
                return nb::none();
            }
        case Outcome::soup:
            return parse(page.soup);
        case Outcome::unreadable:
            log("error", rt::cat(error, kUnreadable));
            return nb::none();
        case Outcome::no_page:
            break;
        }
    }
    fetched = false;
    return nb::none();
}

// The text of a module global that should be a str; empty for anything else.
inline std::string text_of(nb::handle value) {
    if (!PyUnicode_Check(value.ptr()) || !rt::is_valid_text(value)) return {};
    return rt::to_string(value);
}

// Python str of a C++ text; None for a missing one.
inline nb::object py(const std::optional<std::string> &s) { return s ? nb::object(rt::pystr(*s)) : nb::none(); }

inline nb::list py_list(const std::vector<std::string> &values) {
    nb::list out;
    for (const std::string &v : values) out.append(rt::pystr(v));
    return out;
}
inline nb::list py_list(const std::vector<std::optional<std::string>> &values) {
    nb::list out;
    for (const auto &v : values) out.append(py(v));
    return out;
}

// One level of an index as set_index builds it: the distinct values sorted,
// and each row's place among them.
inline std::pair<nb::object, nb::object> factorize(nb::handle pd, nb::handle values) {
    nb::dict where;
    nb::list distinct;
    for (nb::handle v : values)
        if (!rt::contains(where, v)) {
            where[v] = 0;
            distinct.append(v);
        }
    if (PyList_Sort(distinct.ptr()) != 0) throw nb::python_error();
    Py_ssize_t k = 0;
    for (nb::handle v : distinct) where[v] = nb::int_(k++);
    nb::list codes;
    for (nb::handle v : values) codes.append(where[v]);
    return {pd.attr("Index")(distinct), codes};
}

using Named = std::pair<const char *, nb::object>;

// The frame of the rows, one constructor call: the columns (name, values) in
// order, indexed by the levels (name, values). The same frame as a DataFrame
// of the rows indexed with set_index by the level names.
inline nb::object frame(nb::handle pd, std::initializer_list<Named> levels, std::initializer_list<Named> columns) {
    nb::object index;
    if (levels.size() == 1) {
        index = pd.attr("Index")(levels.begin()->second, "name"_a = levels.begin()->first);
    } else {
        nb::list level_values, codes, names;
        for (const Named &level : levels) {
            auto [values, positions] = factorize(pd, level.second);
            level_values.append(values);
            codes.append(positions);
            names.append(level.first);
        }
        index = pd.attr("MultiIndex")("levels"_a = level_values, "codes"_a = codes, "names"_a = names,
                                      "verify_integrity"_a = false);
    }
    nb::dict data;
    for (const Named &column : columns) data[column.first] = column.second;
    return pd.attr("DataFrame")(data, "index"_a = index);
}

// A column holding the symbol upper-cased on each of n rows.
inline nb::list symbol_column(nb::handle symbol, size_t n) {
    nb::object upper = symbol.attr("upper")();
    nb::list out;
    for (size_t i = 0; i < n; ++i) out.append(upper);
    return out;
}

}  // namespace company_rows
