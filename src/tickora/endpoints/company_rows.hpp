// Shared by the modules that read rows off a company's pages (firmratios,
// announcements, reports): the frame of those rows keyed by the company.
#pragma once

#include "rt.hpp"

#include <initializer_list>

namespace company_rows {

// `df` with a SYMBOL column holding the symbol in upper case, indexed by
// SYMBOL and then the given columns.
inline nb::object index_by_symbol(nb::object df, nb::handle symbol, std::initializer_list<const char *> keys) {
    df["SYMBOL"] = symbol.attr("upper")();
    nb::list levels;
    levels.append("SYMBOL");
    for (const char *k : keys) levels.append(k);
    return df.attr("set_index")(levels);
}

}  // namespace company_rows
