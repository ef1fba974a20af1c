// tickora.core.clean (not built yet)
#include "rt.hpp"

TICKORA_MODULE_STATE("tickora.core.clean")

TICKORA_MODULE_INIT(clean, m) {
    m.doc() = "tickora.core.clean";
}
