#include "urls.hpp"

namespace rt {

nb::object portal_link(nb::handle base, nb::handle href) {
    nb::object parse = import("urllib.parse");
    try {
        nb::object link = parse.attr("urljoin")(base, href);
        nb::object parts = parse.attr("urlsplit")(link);
        nb::object scheme = parts.attr("scheme");
        if (!eq(scheme, nb::str("https")) && !eq(scheme, nb::str("http"))) return nb::none();
        nb::object host = parts.attr("hostname");
        if (host.is_none() || !eq(host, parse.attr("urlsplit")(base).attr("hostname"))) return nb::none();
        return link;
    } catch (nb::python_error &e) {
        // urllib refuses some references outright (a malformed IPv6 host).
        if (!e.matches(PyExc_ValueError)) throw;
        return nb::none();
    }
}

}  // namespace rt
