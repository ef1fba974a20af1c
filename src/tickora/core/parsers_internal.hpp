// Shared declarations of the parsers module, which is built from several files.
#pragma once
#include "htmlscan.hpp"
#include "htmltable.hpp"
#include "rt.hpp"

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parsers {
// Each file registers its functions on the module.
void register_quotewall(nb::module_ &m);
void register_board(nb::module_ &m);       // performers, sector summary, order book
void register_indices(nb::module_ &m);     // index constituents
void register_pricetrail(nb::module_ &m);  // end-of-day and intraday feeds
// Module globals of tickora.core.parsers, looked up at call time.
nb::object global(const char *name);

// A page's tables as the readers read them: the document reader's tables
// (owned texts), or the scanner's views of a plainly written page. Both give
// the same tables, rows and cells; the readers are written once for either.
struct OwnedTables {
    using TableT = rt::html::Table;
    using RowT = rt::html::Row;
    using CellT = rt::html::Cell;
    std::vector<TableT> tables;
    const std::vector<TableT> &all() const { return tables; }
    std::vector<std::string> header(const TableT &t) const { return t.header(); }
    std::vector<const RowT *> body(const TableT &t) const { return t.body(); }
    std::string_view text(const CellT &c) { return c.text; }
    std::string_view written(const CellT &c) { return c.text; }
    std::string_view own_text(const CellT &c) { return c.own_text; }
    std::string_view link_text(const CellT &c) { return c.link_text; }
    std::string_view link_href(const CellT &c) { return c.link_href; }
    std::optional<std::string_view> attr(const CellT &c, std::string_view name) {
        const std::string *v = c.attr(name);
        return v ? std::optional<std::string_view>(*v) : std::nullopt;
    }
};

struct ViewedTables {
    using TableT = rt::html::TableView;
    using RowT = rt::html::RowView;
    using CellT = rt::html::CellView;
    rt::html::ViewPage page;        // views into the page text, which outlives it
    std::deque<std::string> kept;   // texts that had to be decoded or collapsed
    const std::vector<TableT> &all() const { return page.tables; }
    std::vector<std::string> header(const TableT &t) const { return page.header(t); }
    std::vector<const RowT *> body(const TableT &t) const { return t.body(); }
    std::string_view text(const CellT &c) { return keep(page.text(c, scratch)); }
    // The text of a cell of plain text as the page writes it (references not
    // decoded, blanks not collapsed), else as text() gives it: where it is all
    // digits, signs and separators it is text() itself, read without a copy.
    std::string_view written(const CellT &c) {
        return c.full >= 0 ? std::string_view(page.texts[(size_t) c.full].text) : c.raw;
    }
    std::string_view own_text(const CellT &c) { return keep(page.own_text(c, scratch)); }
    std::string_view link_text(const CellT &c) { return page.link_text(c); }
    std::string_view link_href(const CellT &c) { return page.link_href(c); }
    std::optional<std::string_view> attr(const CellT &c, std::string_view name) {
        const std::string_view *v = page.attr(c, name);
        return v ? std::optional<std::string_view>(*v) : std::nullopt;
    }

  private:
    std::string scratch;
    std::string_view keep(std::string_view v) {
        if (v.empty() || v.data() != scratch.data()) return v;
        return kept.emplace_back(std::move(scratch));
    }
};

// Reads the tables of the page text (with the GIL released) and calls
// read(tables) with either reading. `text` must stay alive and unchanged.
template <typename F> nb::object with_tables(std::string_view text, F &&read) {
    bool plain;
    ViewedTables viewed;
    OwnedTables owned;
    {
        nb::gil_scoped_release unlocked;
        plain = rt::html::regular_markup(text);
        if (plain)
            viewed.page = rt::html::scan_views(text);
        else
            owned.tables = rt::html::read_tables(text);
    }
    return plain ? read(viewed) : read(owned);
}

// The same for str(html), read from a plain str's own UTF-8 where it has one.
template <typename F> nb::object with_tables(nb::handle html, F &&read) {
    Py_ssize_t size = 0;
    const char *data = nullptr;
    if (PyUnicode_CheckExact(html.ptr()) && !(data = PyUnicode_AsUTF8AndSize(html.ptr(), &size))) PyErr_Clear();
    if (data) return with_tables(std::string_view(data, (size_t) size), read);  // the str stays alive
    std::string text = rt::str(html);
    return with_tables(std::string_view(text), read);
}
}  // namespace parsers
