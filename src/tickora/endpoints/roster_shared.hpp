// Shared by the two listings modules, tickora.endpoints.cleanroster (companies
// that comply with the exchange's regulations) and tickora.endpoints.flaggedroster
// (those that do not): reading a listings page, the cleaning steps, the
// per-value helpers and the per-group summary. Each module passes its own
// Settings (sector table, header map, cleaner and cache function names) and
// its own module state, so every lookup reads that module's globals at call
// time. Nothing here keeps a Python object between calls.
#pragma once

#include "rt.hpp"

#include <cstddef>

namespace roster {

struct Pair {
    const char *from;
    const char *to;
};

struct Settings {
    const rt::ModuleState &state;
    const char *what;            // "compliant listings", for messages
    const Pair *sectors;         // portal sector text -> normalised name
    size_t n_sectors;
    const Pair *headers;         // portal header -> column
    size_t n_headers;
    bool flagged;                // adds COMPLIANCE_STATUS "Non-Compliant"
    const char *url;             // the listings page
    const char *cleaner;         // module global that cleans a raw frame
    const char *cache_get;       // module globals of the listings cache
    const char *cache_set;
    PyObject *const *own_cleaner;  // the cleaner bound at import (set by the module's init)
    PyObject *const *own_tidying;  // beautify_dataframe as bound at import (likewise)
};

// pandas.isna of one value.
bool is_missing(const Settings &s, nb::handle v);

// The per-value helpers; each raises for a value it cannot read.
nb::object normalize_sector_name(const Settings &s, nb::handle sector);
nb::list parse_index_memberships(const Settings &s, nb::handle listed_in);
nb::str categorize_market_cap(const Settings &s, nb::handle shares);

// Cleans a raw listings frame into a new frame. A failing step is logged at
// warning level and the frame reached before it is returned.
nb::object clean(const Settings &s, nb::handle df);

// Whether a listings frame went through every cleaning step: it carries the
// column that the last step adds (the compliance status of the non-compliant
// listings, the market-cap class of the compliant ones). A frame cleaned only
// part-way is handed out but never cached, nor anything built from it.
bool cleaned_in_full(nb::handle df, bool flagged);

// The listings frame (its JSON records when format is "json"): from the
// module's cache, else read from the page, cleaned and stored; None on failure.
nb::object fetch(const Settings &s, nb::handle format);

// The per-group summary of a listings frame: counts, share and free-float
// totals and means, and the market-cap classes of each group of `by`.
nb::object summary(nb::handle df, const char *by);

// The column of a frame as a list of its values.
nb::list values_of(nb::handle df, const char *column);

}  // namespace roster
