// tickora.core.fetch (not built yet)
#include "rt.hpp"

TICKORA_MODULE_STATE("tickora.core.fetch")

TICKORA_MODULE_INIT(fetch, m) {
    m.doc() = "tickora.core.fetch";
}
