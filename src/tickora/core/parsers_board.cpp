#include "parsers_internal.hpp"

void parsers::register_board(nb::module_ &m) { (void) m; }
