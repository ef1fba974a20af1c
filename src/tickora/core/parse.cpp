// tickora.core.parse (not built yet)
#include "rt.hpp"

TICKORA_MODULE_STATE("tickora.core.parse")

TICKORA_MODULE_INIT(parse, m) {
    m.doc() = "tickora.core.parse";
}
