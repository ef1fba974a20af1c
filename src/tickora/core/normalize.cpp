// tickora.core.normalize (not built yet)
#include "rt.hpp"

TICKORA_MODULE_STATE("tickora.core.normalize")

TICKORA_MODULE_INIT(normalize, m) {
    m.doc() = "tickora.core.normalize";
}
