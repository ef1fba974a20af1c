// tickora.core.utils (not built yet)
#include "rt.hpp"

TICKORA_MODULE_STATE("tickora.core.utils")

TICKORA_MODULE_INIT(utils, m) {
    m.doc() = "tickora.core.utils";
}
