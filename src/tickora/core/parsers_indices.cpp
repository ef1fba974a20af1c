#include "parsers_internal.hpp"

void parsers::register_indices(nb::module_ &m) { (void) m; }
