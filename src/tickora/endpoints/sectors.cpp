// tickora.endpoints.sectors (not built yet)
#include "rt.hpp"

TICKORA_MODULE_STATE("tickora.endpoints.sectors")

TICKORA_MODULE_INIT(sectors, m) {
    m.doc() = "tickora.endpoints.sectors";
}
