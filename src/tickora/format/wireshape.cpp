// tickora.format.wireshape (not built yet)
#include "rt.hpp"

TICKORA_MODULE_STATE("tickora.format.wireshape")

TICKORA_MODULE_INIT(wireshape, m) {
    m.doc() = "tickora.format.wireshape";
}
