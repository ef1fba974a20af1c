// tickora.endpoints.indices (not built yet)
#include "rt.hpp"

TICKORA_MODULE_STATE("tickora.endpoints.indices")

TICKORA_MODULE_INIT(indices, m) {
    m.doc() = "tickora.endpoints.indices";
}
