// Shared declarations of the parsers module, which is built from several files.
#pragma once
#include "htmltable.hpp"
#include "rt.hpp"

#include <string>
#include <vector>

namespace parsers {
// Each file registers its functions on the module.
void register_quotewall(nb::module_ &m);
void register_board(nb::module_ &m);       // performers, sector summary, order book
void register_indices(nb::module_ &m);     // index constituents
void register_pricetrail(nb::module_ &m);  // end-of-day and intraday feeds
// Every table of a page, read with the GIL released.
std::vector<rt::html::Table> page_tables(const std::string &text);
// The tables of str(html), read from a plain str's own UTF-8 where it has one
// (no copy of a large page).
std::vector<rt::html::Table> page_tables(nb::handle html);
// Module globals of tickora.core.parsers, looked up at call time.
nb::object global(const char *name);
}  // namespace parsers
