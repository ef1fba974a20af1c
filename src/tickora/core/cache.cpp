// tickora.core.cache (not built yet)
#include "rt.hpp"

TICKORA_MODULE_STATE("tickora.core.cache")

TICKORA_MODULE_INIT(cache, m) {
    m.doc() = "tickora.core.cache";
}
