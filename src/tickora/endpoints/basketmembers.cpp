// tickora.endpoints.basketmembers (not built yet)
#include "rt.hpp"

TICKORA_MODULE_STATE("tickora.endpoints.basketmembers")

TICKORA_MODULE_INIT(basketmembers, m) {
    m.doc() = "tickora.endpoints.basketmembers";
}
