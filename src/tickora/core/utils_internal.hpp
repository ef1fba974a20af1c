// Shared declarations of the utilities module, which is built from several files.
#pragma once
#include "rt.hpp"

namespace utils {
// Registers get_psx_gaugeboard_codes (the live index codes) on the module.
void register_gaugeboard_codes(nb::module_ &m);
// Module globals of tickora.core.utils, looked up at call time.
nb::object global(const char *name);
}  // namespace utils
