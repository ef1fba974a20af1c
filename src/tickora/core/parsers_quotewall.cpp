#include "parsers_internal.hpp"

void parsers::register_quotewall(nb::module_ &m) { (void) m; }
