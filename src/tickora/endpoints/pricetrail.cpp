// tickora.endpoints.pricetrail (not built yet)
#include "rt.hpp"

TICKORA_MODULE_STATE("tickora.endpoints.pricetrail")

TICKORA_MODULE_INIT(pricetrail, m) {
    m.doc() = "tickora.endpoints.pricetrail";
}
