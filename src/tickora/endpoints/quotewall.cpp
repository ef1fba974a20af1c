// tickora.endpoints.quotewall (not built yet)
#include "rt.hpp"

TICKORA_MODULE_STATE("tickora.endpoints.quotewall")

TICKORA_MODULE_INIT(quotewall, m) {
    m.doc() = "tickora.endpoints.quotewall";
}
