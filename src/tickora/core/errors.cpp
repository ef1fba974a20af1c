// tickora.core.errors: the exceptions of the fetch layer and the daily history.
#include "rt.hpp"

// Builds three sibling exception classes at module init, each directly under Exception, so a
// handler for one does not catch the others.
TICKORA_MODULE_STATE("tickora.core.errors")

namespace {
void add_error(nb::module_ &m, const char *name, const char *doc) {
    // Creating the class requires a dotted name; the part before the last dot becomes the class's
    // `__module__`.
    std::string full = std::string("tickora.core.errors.") + name;
    PyObject *cls = PyErr_NewExceptionWithDoc(full.c_str(), doc, PyExc_Exception, nullptr);
    if (!cls) throw nb::python_error();
    rt::set(m, name, nb::steal(cls));
}
}  // namespace

TICKORA_MODULE_INIT(errors, m) {
    m.doc() = "Exceptions raised by the tickora fetch layer and history endpoints.";
    add_error(m, "PSXHTTPError", "The portal answered with an HTTP error, or with an unreadable body.");
    add_error(m, "PSXTimeoutError", "A request to the portal timed out.");
    add_error(m, "PSXNotFoundError", "The portal has no data for the request.");
}
