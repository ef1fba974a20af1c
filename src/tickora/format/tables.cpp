// tickora.format.tables (not built yet)
#include "rt.hpp"

TICKORA_MODULE_STATE("tickora.format.tables")

TICKORA_MODULE_INIT(tables, m) {
    m.doc() = "tickora.format.tables";
}
