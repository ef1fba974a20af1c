// Runtime shared by every tickora extension module.
//
// Stateless: nothing here keeps a Python object alive between calls. Each
// module owns exactly one rt::ModuleState (made by TICKORA_MODULE_STATE) that
// remembers its module object, so functions can read their module globals at
// call time, the way a Python function does.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace nb = nanobind;
using namespace nb::literals;

namespace rt {

// ---------------------------------------------------------------- module shell
struct ModuleState {
    const char *name;
    PyObject *module = nullptr;   // strong reference, kept for the process lifetime
    int64_t interp = -1;
    // `def log(emit, message): emit(message)` with the module's dict as its
    // globals, made on the first log call and kept like `module`: loguru names
    // a record after the globals of the frame that calls it.
    mutable PyObject *emitter = nullptr;
};

using Body = void (*)(nb::module_);

PyObject *shell_create(ModuleState &st, PyObject *spec, PyModuleDef *def);
int shell_exec(ModuleState &st, PyObject *m, Body body);

// ------------------------------------------------------------- module globals
// Name lookup as a Python function does it: the module's dict, then builtins,
// else NameError.
nb::object global(const ModuleState &st, const char *name);
// The module's own global `name` is still `original` (what its set-up bound
// there, not a replacement put in by a caller).
bool global_is(const ModuleState &st, const char *name, PyObject *original);
void set(nb::handle m, const char *name, nb::handle value);
nb::object import(const char *module);
// `import module as alias`
void import_as(nb::handle m, const char *module, const char *alias);
// `from module import a, b, c`
void from_import(nb::handle m, const char *module, std::initializer_list<const char *> names);
// `from module import name` evaluated now (for imports inside a function body)
nb::object import_from(const char *module, const char *name);

// ---------------------------------------------------------------- logging
// Both bind the module global `logger` to loguru's logger and keep the
// library's records off loguru's own default stderr sink: while that sink is
// still installed it gives way to the same stderr sink with a filter that drops
// records named "tickora" or "tickora.*", so the application's own records
// keep reaching it and the library stays quiet until the application adds a
// sink of its own (which gets the library's records). Other sinks are never
// touched.
// `from loguru import logger`; when loguru is missing or that fails, defines
// the class `_N` in the module and binds `logger` to an instance of it: every
// attribute is a function that accepts anything and returns None.
void setup_quiet_logger(nb::handle m);
// `from loguru import logger`, failing as the import fails (a failure to
// replace the default sink leaves that sink as it is).
void bind_logger(nb::handle m);
// logger.<level>(message) through the module global `logger` (loguru's, the
// standard logging module's, or whatever a caller put there), called from a
// Python frame whose globals are the module's own, so that a loguru record is
// named after the module ("tickora.endpoints.company") and
// `logger.disable("tickora")` silences the library. The message is given
// through escape_controls first: caller or page text in it can't start a line.
void log(const ModuleState &st, const char *level, std::string_view msg);
// The text with control and line-separator characters written as repr writes
// them: C0 controls and DEL (\t \n \r, else \xNN), C1 controls (U+0085 as
// \x85), U+2028 and U+2029, the bidirectional controls (U+061C, U+200E/F,
// U+202A..U+202E, U+2066..U+2069) and lone surrogates (\uNNNN). Backslashes
// and everything else stay, so text already given through repr is unchanged.
// Bytes that are no UTF-8 stay as they are (U+FFFD once read by pystr).
std::string escape_controls(std::string_view text);
// Builds the `_N` class (exposed for modules that define it themselves).
nb::object make_null_logger_class();

// ---------------------------------------------------------------- semantics
std::string str(nb::handle h);                  // str(h)
std::string repr(nb::handle h);                 // repr(h)
inline bool truthy(nb::handle h) {
    int r = PyObject_IsTrue(h.ptr());
    if (r < 0) nb::raise_python_error();
    return r == 1;
}
inline bool is_none(nb::handle h) { return h.is_none(); }
bool eq(nb::handle a, nb::handle b);            // bool(a == b)
// `df is None or df.empty`
inline bool none_or_empty(nb::handle df) { return df.is_none() || truthy(df.attr("empty")); }
// `format == 'json'` (exact, case-sensitive)
inline bool is_json(nb::handle format) { return eq(format, nb::str("json")); }
bool contains(nb::handle container, nb::handle item);  // item in container
bool isinstance(nb::handle obj, nb::handle cls);
bool hasattr(nb::handle obj, const char *name);
nb::str pystr(std::string_view s);             // UTF-8 (lone surrogates kept, bad bytes U+FFFD) to str
std::string to_string(nb::handle h);            // h must be a str; its UTF-8 (lone surrogates kept)
bool is_valid_text(nb::handle h);               // a str without lone surrogates
// The markup text with the span attributes of its cells clamped as browsers
// clamp them (see html::clamp_spans); the same object when nothing changes.
// Give it to pandas.read_html, which expands spans as written.
nb::object clamp_spans(nb::handle markup);
double to_double(nb::handle h);                 // float(h)
Py_ssize_t len(nb::handle h);

// Frame columns: the names that `df` lacks, in the given order; adding names
// as columns filled with None.
inline bool has_column(nb::handle df, const char *name) {
    return contains(df.attr("columns"), nb::str(name));
}
nb::list missing_columns(nb::handle df, std::initializer_list<const char *> names);
void add_none_columns(nb::handle df, nb::handle names);
// Both at once: adds what is missing and returns the names added.
nb::list add_missing_columns(nb::handle df, std::initializer_list<const char *> names);

// Concatenate text pieces; Python objects are rendered with str().
namespace detail {
inline void put(std::string &out, std::string_view s) { out += s; }
inline void put(std::string &out, const char *s) { out += s; }
inline void put(std::string &out, const std::string &s) { out += s; }
inline void put(std::string &out, nb::handle h) { out += str(h); }
inline void put(std::string &out, const nb::object &h) { out += str(h); }
inline void put(std::string &out, long v) { out += std::to_string(v); }
inline void put(std::string &out, int v) { out += std::to_string(v); }
}  // namespace detail
template <typename... A> std::string cat(A &&...a) {
    std::string out;
    (detail::put(out, std::forward<A>(a)), ...);
    return out;
}

// ---------------------------------------------------------------- errors
// True when the active Python error is an instance of Exception (as an
// `except Exception:` clause would see it).
inline bool is_exception(const nb::python_error &e) { return e.matches(PyExc_Exception); }
[[noreturn]] void raise(PyObject *type, const std::string &msg);
[[noreturn]] void raise(nb::handle type, const std::string &msg);
// Raise one of the classes of tickora.core.errors by name.
[[noreturn]] void raise_psx(const char *cls, const std::string &msg);

}  // namespace rt

// Declares the module's state, the call-time global lookup `G(name)`,
// `is_own(name, original)` (that global is still what set-up bound) and
// `log(level, msg)`, which logs through the module global `logger` (rt::log).
// Put it at the top of the module's source file.
#define TICKORA_MODULE_STATE(dotted)                                           \
    namespace {                                                                \
    rt::ModuleState tk_state{dotted};                                          \
    [[maybe_unused]] inline nb::object G(const char *name) {                   \
        return rt::global(tk_state, name);                                     \
    }                                                                          \
    [[maybe_unused]] inline bool is_own(const char *name, PyObject *original) { \
        return rt::global_is(tk_state, name, original);                        \
    }                                                                          \
    /* logger.<level>(msg) through the module global `logger` (rt::log) */    \
    [[maybe_unused]] inline void log(const char *level, std::string_view msg) { \
        rt::log(tk_state, level, msg);                                         \
    }                                                                          \
    }

#define TK_CAT2(a, b) a##b
#define TK_CAT(a, b) TK_CAT2(a, b)

// Defines the PEP 489 entry point; the block that follows is the module body,
// run once per process with the module object as `m`.
#define TICKORA_MODULE_INIT(leaf, m)                                           \
    static void tk_body(nb::module_ m);                                        \
    static PyObject *tk_create(PyObject *spec, PyModuleDef *def) {             \
        return rt::shell_create(tk_state, spec, def);                          \
    }                                                                          \
    static int tk_exec(PyObject *mod) {                                        \
        return rt::shell_exec(tk_state, mod, &tk_body);                        \
    }                                                                          \
    static PyModuleDef_Slot tk_slots[] = {                                     \
        {Py_mod_create, (void *) tk_create},                                   \
        {Py_mod_exec, (void *) tk_exec},                                       \
        {0, nullptr}};                                                         \
    static PyModuleDef tk_def = {PyModuleDef_HEAD_INIT, nullptr, nullptr, 0,   \
                                 nullptr, tk_slots, nullptr, nullptr,          \
                                 nullptr};                                     \
    extern "C" NB_EXPORT PyObject *TK_CAT(PyInit_, leaf)(void) {               \
        tk_def.m_name = tk_state.name;                                         \
        return PyModuleDef_Init(&tk_def);                                      \
    }                                                                          \
    static void tk_body(nb::module_ m)
