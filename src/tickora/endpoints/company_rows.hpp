// Shared by the modules that read a company's pages (firmratios,
// announcements, reports, dividends): the page fetched as get_html fetches it
// and read with the document reader where that is sure of it, and the frames
// of the rows read off it, built in one go from whole columns.
#pragma once

#include "domwalk.hpp"
#include "htmldom_py.hpp"
#include "rt.hpp"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace company_rows {

// Why a page that was fetched is not read at all.
inline const char *const kUnreadable = "the page is too large or too deeply nested to read";

// A company page: read by the document reader (`doc`), parsed by
// BeautifulSoup (`soup`), or neither (`unreadable`).
struct Page {
    nb::object text;  // the page's text; `doc` points into it
    std::optional<rt::dom::Document> doc;
    nb::object soup;
    bool documented_ok = true;  // BeautifulSoup may take the page (rt::dom::Reading)
    bool unreadable = false;
};

// The page's text parsed by BeautifulSoup ("html.parser"), as get_html
// parses it; false when that fails (logged as get_html logs it). A page
// beyond what BeautifulSoup reads in bounded time is marked unreadable instead.
template <typename Log> bool parse_soup(Page &page, nb::handle url, Log &&log) {
    if (!page.documented_ok) {
        page.unreadable = true;
        return true;
    }
    try {
        page.soup = rt::import("tickora.core.fetch").attr("BeautifulSoup")(page.text, "html.parser");
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("warning", rt::cat("Could not fetch ", url, ": ", e.value()));
        return false;
    }
    return true;
}

// The page at url, fetched as get_html fetches it (same time-out, cache and
// failure message), then read with the document reader, or with
// BeautifulSoup as get_html would parse it when that reader is not sure of
// it, or not at all when the page is beyond what either reads in bounded
// time. False when there is no page (the failure is logged).
template <typename Log> bool load(Page &page, nb::handle url, Log &&log) {
    page.text = rt::import("tickora.core.fetch").attr("_get_page_text")(url);
    if (page.text.is_none()) return false;
    rt::dom::Reading reading = rt::dom::read_page(page.text);
    page.documented_ok = reading.documented_ok;
    if (reading.doc) {
        page.doc = std::move(reading.doc);
        return true;
    }
    return parse_soup(page, url, log);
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
