// tickora.endpoints.performers (not built yet)
#include "rt.hpp"

TICKORA_MODULE_STATE("tickora.endpoints.performers")

TICKORA_MODULE_INIT(performers, m) {
    m.doc() = "tickora.endpoints.performers";
}
