#include "parsers_internal.hpp"

void parsers::register_pricetrail(nb::module_ &m) { (void) m; }
