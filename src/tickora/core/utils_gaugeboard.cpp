#include "utils_internal.hpp"

void utils::register_gaugeboard_codes(nb::module_ &m) { (void) m; }
