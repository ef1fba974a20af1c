// tickora.core.parsers: page and feed parsers of the portal.
#include "parsers_internal.hpp"

TICKORA_MODULE_STATE("tickora.core.parsers")

nb::object parsers::global(const char *name) { return G(name); }

TICKORA_MODULE_INIT(parsers, m) {
    m.doc() = "Parsers that turn portal pages and feeds into pandas frames.";
    // The imports are stored on the module under the short names that parsers::global looks up, so
    // "pd" must match the name the frame builders ask for.
    rt::import_as(m, "pandas", "pd");
    rt::import_as(m, "numpy", "np");
    parsers::register_quotewall(m);
    parsers::register_board(m);
    parsers::register_indices(m);
    parsers::register_pricetrail(m);
}
