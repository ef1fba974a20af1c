// tickora.core.utils (not built yet)
#include "utils_internal.hpp"

TICKORA_MODULE_STATE("tickora.core.utils")

nb::object utils::global(const char *name) { return G(name); }

TICKORA_MODULE_INIT(utils, m) {
    m.doc() = "tickora.core.utils";
    utils::register_gaugeboard_codes(m);
}
