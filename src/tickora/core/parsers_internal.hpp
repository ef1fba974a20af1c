// Shared declarations of the parsers module, which is built from several files.
#pragma once
#include "rt.hpp"

namespace parsers {
// Each file registers its functions on the module.
void register_quotewall(nb::module_ &m);
void register_board(nb::module_ &m);       // performers, sector summary, order book
void register_indices(nb::module_ &m);     // index constituents
void register_pricetrail(nb::module_ &m);  // end-of-day and intraday feeds
// Module globals of tickora.core.parsers, looked up at call time.
nb::object global(const char *name);
}  // namespace parsers
