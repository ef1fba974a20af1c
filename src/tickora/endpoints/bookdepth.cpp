// tickora.endpoints.bookdepth (not built yet)
#include "rt.hpp"

TICKORA_MODULE_STATE("tickora.endpoints.bookdepth")

TICKORA_MODULE_INIT(bookdepth, m) {
    m.doc() = "tickora.endpoints.bookdepth";
}
