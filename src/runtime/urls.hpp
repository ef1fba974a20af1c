// Links read from pages.
#pragma once

#include "rt.hpp"

namespace rt {

// A link read from a portal page, made absolute: `href` resolved against
// `base` (an origin such as "https://host") with urllib.parse.urljoin. The
// result is kept only when it is an http or https URL on base's host;
// otherwise (another host, "javascript:", no usable reference) it is None.
nb::object portal_link(nb::handle base, nb::handle href);

}  // namespace rt
