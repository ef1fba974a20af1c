// tickora.endpoints.gaugeprofile (not built yet)
#include "rt.hpp"

TICKORA_MODULE_STATE("tickora.endpoints.gaugeprofile")

TICKORA_MODULE_INIT(gaugeprofile, m) {
    m.doc() = "tickora.endpoints.gaugeprofile";
}
