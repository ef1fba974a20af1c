// tickora.core.tickerscan (not built yet)
#include "rt.hpp"

TICKORA_MODULE_STATE("tickora.core.tickerscan")

TICKORA_MODULE_INIT(tickerscan, m) {
    m.doc() = "tickora.core.tickerscan";
}
