// tickora.core.fetchers (not built yet)
#include "rt.hpp"

TICKORA_MODULE_STATE("tickora.core.fetchers")

TICKORA_MODULE_INIT(fetchers, m) {
    m.doc() = "tickora.core.fetchers";
}
