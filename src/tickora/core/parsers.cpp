// tickora.core.parsers: page and feed parsers of the portal.
#include "parsers_internal.hpp"

#include "htmlscan.hpp"

TICKORA_MODULE_STATE("tickora.core.parsers")

nb::object parsers::global(const char *name) { return G(name); }

namespace {

// A plainly written page is read by the table scanner, any other by libxml2:
// both give the same tables where the scanner is sure of its reading.
std::vector<rt::html::Table> tables_of(std::string_view text) {
    if (rt::html::regular_markup(text)) return rt::html::scan_tables(text);
    return rt::html::read_tables(text);
}

}  // namespace

std::vector<rt::html::Table> parsers::page_tables(const std::string &text) {
    nb::gil_scoped_release unlocked;
    return tables_of(text);
}

std::vector<rt::html::Table> parsers::page_tables(nb::handle html) {
    Py_ssize_t size = 0;
    const char *data = nullptr;
    if (PyUnicode_CheckExact(html.ptr()) && !(data = PyUnicode_AsUTF8AndSize(html.ptr(), &size))) PyErr_Clear();
    if (!data) return page_tables(rt::str(html));
    // The str stays alive and unchanged while the GIL is released.
    std::string_view text(data, (size_t) size);
    nb::gil_scoped_release unlocked;
    return tables_of(text);
}

TICKORA_MODULE_INIT(parsers, m) {
    m.doc() = "Parsers that turn portal pages and feeds into pandas frames.";
    rt::import_as(m, "pandas", "pd");
    rt::import_as(m, "numpy", "np");
    parsers::register_quotewall(m);
    parsers::register_board(m);
    parsers::register_indices(m);
    parsers::register_pricetrail(m);
}
