// tickora.endpoints.gaugeboard (not built yet)
#include "rt.hpp"

TICKORA_MODULE_STATE("tickora.endpoints.gaugeboard")

TICKORA_MODULE_INIT(gaugeboard, m) {
    m.doc() = "tickora.endpoints.gaugeboard";
}
