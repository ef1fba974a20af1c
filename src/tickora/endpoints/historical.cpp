// tickora.endpoints.historical (not built yet)
#include "rt.hpp"

TICKORA_MODULE_STATE("tickora.endpoints.historical")

TICKORA_MODULE_INIT(historical, m) {
    m.doc() = "tickora.endpoints.historical";
}
