#include "rt.hpp"

#include <cctype>

#include "htmlscan.hpp"

namespace rt {

// ---------------------------------------------------------------- module shell

PyObject *shell_create(ModuleState &st, PyObject *spec, PyModuleDef *) {
    int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (id < 0) return nullptr;
    if (st.interp != -1 && st.interp != id) {
        PyErr_SetString(PyExc_ImportError,
                        "Interpreter change detected - this module can only be "
                        "loaded into one interpreter per process.");
        return nullptr;
    }
    st.interp = id;
    if (st.module) return Py_NewRef(st.module);
    PyObject *name = PyObject_GetAttrString(spec, "name");
    if (!name) return nullptr;
    PyObject *m = PyModule_NewObject(name);
    Py_DECREF(name);
    return m;
}

int shell_exec(ModuleState &st, PyObject *m, Body body) {
    if (st.module) {
        if (st.module == m) return 0;
        std::string msg = std::string("Module '") + st.name +
                          "' has already been imported. Re-initialisation is not supported.";
        PyErr_SetString(PyExc_RuntimeError, msg.c_str());
        return -1;
    }
    if (!nb::register_module(m)) return -1;
    try {
        st.module = Py_NewRef(m);
        body(nb::borrow<nb::module_>(m));
        return 0;
    } catch (nb::python_error &e) {
        e.restore();
    } catch (const std::exception &e) {
        PyErr_SetString(PyExc_ImportError, e.what());
    }
    Py_CLEAR(st.module);
    return -1;
}

// ------------------------------------------------------------- module globals

bool global_is(const ModuleState &st, const char *name, PyObject *original) {
    if (!st.module) return false;
    PyObject *v = PyDict_GetItemString(PyModule_GetDict(st.module), name);  // borrowed
    return v && v == original;
}

nb::object global(const ModuleState &st, const char *name) {
    if (st.module) {
        PyObject *d = PyModule_GetDict(st.module);
        PyObject *v = PyDict_GetItemString(d, name);  // borrowed
        if (v) return nb::borrow(v);
    }
    PyObject *b = PyEval_GetBuiltins();  // borrowed
    if (b) {
        PyObject *v = PyDict_GetItemString(b, name);
        if (v) return nb::borrow(v);
    }
    PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
    throw nb::python_error();
}

void set(nb::handle m, const char *name, nb::handle value) {
    if (PyObject_SetAttrString(m.ptr(), name, value.ptr()) != 0) throw nb::python_error();
}

nb::object import(const char *module) {
    PyObject *mod = PyImport_ImportModule(module);
    if (!mod) throw nb::python_error();
    return nb::steal(mod);
}

void import_as(nb::handle m, const char *module, const char *alias) {
    set(m, alias, import(module));
}

nb::object import_from(const char *module, const char *name) {
    nb::object mod = import(module);
    PyObject *v = PyObject_GetAttrString(mod.ptr(), name);
    if (!v) {
        PyErr_Clear();
        // A submodule not imported yet: `from pkg import sub` imports it.
        std::string full = std::string(module) + "." + name;
        PyObject *sub = PyImport_ImportModule(full.c_str());
        if (!sub) {
            PyErr_Clear();
            PyErr_Format(PyExc_ImportError, "cannot import name '%s' from '%s'", name, module);
            throw nb::python_error();
        }
        return nb::steal(sub);
    }
    return nb::steal(v);
}

void from_import(nb::handle m, const char *module, std::initializer_list<const char *> names) {
    for (const char *n : names) set(m, n, import_from(module, n));
}

// ---------------------------------------------------------------- logging

static nb::object null_call(nb::args, nb::kwargs) { return nb::none(); }

nb::object make_null_logger_class() {
    nb::object getattr_fn = nb::cpp_function(
        [](nb::handle, nb::handle) -> nb::object {
            return nb::cpp_function(&null_call, nb::name("_noop"));
        },
        // A method, so that attribute look-up on an instance binds `self`.
        nb::is_method(), nb::name("__getattr__"));
    nb::dict ns;
    ns["__getattr__"] = getattr_fn;
    ns["__module__"] = nb::str("tickora");
    ns["__doc__"] = nb::str("Logger stand-in: every attribute is a function that does nothing.");
    nb::object type = nb::borrow(reinterpret_cast<PyObject *>(&PyType_Type));
    return type(nb::str("_N"), nb::make_tuple(nb::borrow(reinterpret_cast<PyObject *>(&PyBaseObject_Type))), ns);
}

// loguru's own stderr sink is handler 0, added when loguru is imported; ids are
// never reused, so this cannot touch a sink that the application added. Once
// it is gone (replaced here, or removed by the application) nothing happens.
static void keep_off_default_sink(nb::handle logger) {
    try {
        logger.attr("remove")(0);
    } catch (nb::python_error &e) {
        if (e.matches(PyExc_ValueError)) return;
        throw;
    }
    // The sink as loguru makes it (level, format and colours from loguru's
    // defaults), less this library's records.
    nb::dict off;
    off["tickora"] = false;
    try {
        logger.attr("add")(import("sys").attr("stderr"), "filter"_a = off);
    } catch (nb::python_error &e) {
        // No usable stderr: the library stays quiet all the same.
        if (!is_exception(e)) throw;
    }
}

void setup_quiet_logger(nb::handle m) {
    try {
        nb::object logger = import_from("loguru", "logger");
        keep_off_default_sink(logger);
        set(m, "logger", logger);
    } catch (nb::python_error &e) {
        if (!is_exception(e)) throw;
        nb::object cls = make_null_logger_class();
        cls.attr("__module__") = m.attr("__name__");
        set(m, "_N", cls);
        set(m, "logger", cls());
    }
}

void bind_logger(nb::handle m) {
    nb::object logger = import_from("loguru", "logger");
    try {
        keep_off_default_sink(logger);
    } catch (nb::python_error &e) {
        // The logger is bound all the same; only its default sink is as it was.
        if (!is_exception(e)) throw;
    }
    set(m, "logger", logger);
}

// A function of the module's own: its frame carries the module's globals, from
// which loguru reads the record's name (and the standard logging module its
// caller). The code is named after the module, never read from a file.
static PyObject *make_emitter(const ModuleState &st) {
    std::string file = std::string("<") + st.name + ">";
    PyObject *code = Py_CompileString("def log(emit, message):\n    emit(message)\n", file.c_str(),
                                      Py_file_input);
    if (!code) throw nb::python_error();
    nb::object module_code = nb::steal(code);
    nb::dict scratch;
    PyObject *r = PyEval_EvalCode(module_code.ptr(), scratch.ptr(), scratch.ptr());
    if (!r) throw nb::python_error();
    Py_DECREF(r);
    PyObject *fn = PyDict_GetItemString(scratch.ptr(), "log");  // borrowed
    if (!fn) raise(PyExc_RuntimeError, "log function not defined");
    PyObject *own = PyFunction_New(PyFunction_GetCode(fn), PyModule_GetDict(st.module));
    if (!own) throw nb::python_error();
    return own;
}

// An attribute of a module already imported (sys.modules), else None: nothing
// is imported here.
static nb::object loaded_attr(const char *module, const char *name) {
    nb::object mod = nb::steal(PyImport_GetModule(nb::str(module).ptr()));
    if (!mod.is_valid()) {
        if (PyErr_Occurred()) throw nb::python_error();
        return nb::none();
    }
    return nb::getattr(mod, name, nb::none());
}

// True when `logger` is loguru's own logger and would drop a record of this
// level from this module without a trace: no patcher, and every sink set above
// the level or turning the record down by one of loguru's own filters of
// module names (a mapping or a name given to `add`), which read nothing but the
// record's name and level. Any other sink, filter or logger: false (the call
// goes through as it stands). loguru builds the whole record (time, frame,
// thread, process) before it asks the sinks, which is most of a call's cost.
static bool loguru_drops(const ModuleState &st, nb::handle logger, const char *level) {
    nb::object logger_type = loaded_attr("loguru._logger", "Logger");
    if (logger_type.is_none() || (PyObject *) Py_TYPE(logger.ptr()) != logger_type.ptr()) return false;
    nb::object options = nb::getattr(logger, "_options", nb::none());
    if (!PyTuple_Check(options.ptr()) || PyTuple_GET_SIZE(options.ptr()) != 9 ||
        truthy(PyTuple_GET_ITEM(options.ptr(), 7)))
        return false;
    nb::object core = logger.attr("_core");
    if (truthy(nb::getattr(core, "patcher", nb::none()))) return false;
    std::string upper(level);
    for (char &c : upper) c = (char) std::toupper((unsigned char) c);
    nb::object entry = core.attr("levels_lookup").attr("get")(upper);
    if (!PyTuple_Check(entry.ptr()) || PyTuple_GET_SIZE(entry.ptr()) != 4) return false;
    nb::handle level_no = PyTuple_GET_ITEM(entry.ptr(), 2);
    PyObject *name = PyDict_GetItemString(PyModule_GetDict(st.module), "__name__");  // borrowed
    if (!name || !PyUnicode_Check(name)) return false;
    nb::object partial = loaded_attr("functools", "partial");
    nb::object by_level = loaded_attr("loguru._filters", "filter_by_level");
    nb::object by_name = loaded_attr("loguru._filters", "filter_by_name");
    nb::object record;  // the name and level, all that those filters read
    PyObject *listed = PySequence_List(core.attr("handlers").attr("values")().ptr());
    if (!listed) throw nb::python_error();
    nb::object handlers = nb::steal(listed);
    for (nb::handle h : handlers) {
        PyObject *below = PyObject_RichCompare(level_no.ptr(), h.attr("levelno").ptr(), Py_LT);
        if (!below) throw nb::python_error();
        if (nb::steal(below).is(nb::handle(Py_True))) continue;
        nb::object filter = nb::getattr(h, "_filter", nb::none());
        if (filter.is_none() || partial.is_none() || (PyObject *) Py_TYPE(filter.ptr()) != partial.ptr())
            return false;
        nb::object func = filter.attr("func");
        if (by_level.is_none() || !(func.is(by_level) || func.is(by_name))) return false;
        if (!record.is_valid()) {
            nb::object record_level = loaded_attr("loguru._recattrs", "RecordLevel");
            if (record_level.is_none()) return false;
            nb::dict r;
            r["name"] = nb::handle(name);
            r["level"] = record_level(nb::handle(PyTuple_GET_ITEM(entry.ptr(), 1)), level_no,
                                      nb::handle(PyTuple_GET_ITEM(entry.ptr(), 3)));
            record = r;
        }
        if (truthy(filter(record))) return false;
    }
    return true;
}

void log(const ModuleState &st, const char *level, std::string_view msg) {
    nb::object logger = global(st, "logger");
    if (st.module) {
        bool drops = false;
        try {
            drops = loguru_drops(st, logger, level);
        } catch (nb::python_error &e) {
            // A logger not as expected: the call goes through as it stands.
            if (!is_exception(e)) throw;
        }
        if (drops) return;
    }
    nb::object emit = logger.attr(level);
    nb::str text = pystr(escape_controls(msg));
    if (!st.module) {
        emit(text);
        return;
    }
    if (!st.emitter) {
        PyObject *fn = make_emitter(st);
        if (st.emitter) Py_DECREF(fn);
        else st.emitter = fn;
    }
    PyObject *args[] = {emit.ptr(), text.ptr()};
    PyObject *res = PyObject_Vectorcall(st.emitter, args, 2, nullptr);
    if (!res) throw nb::python_error();
    Py_DECREF(res);
}

namespace {

void escape_cp(std::string &out, uint32_t cp) {
    static const char hex[] = "0123456789abcdef";
    switch (cp) {
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    default: break;
    }
    if (cp < 0x100) {
        out += "\\x";
    } else {
        out += "\\u";
        out += hex[(cp >> 12) & 15];
        out += hex[(cp >> 8) & 15];
    }
    out += hex[(cp >> 4) & 15];
    out += hex[cp & 15];
}

bool is_bidi_control(uint32_t cp) {
    return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

inline bool cont(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

std::string escape_controls(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        unsigned char c = (unsigned char) s[i];
        if (c < 0x20 || c == 0x7F) {
            escape_cp(out, c);
            ++i;
            continue;
        }
        if (c < 0x80) {
            out += (char) c;
            ++i;
            continue;
        }
        // Two bytes: C1 controls (C2 80..C2 9F) and U+061C (D8 9C).
        if ((c == 0xC2 || c == 0xD8) && i + 1 < n && cont((unsigned char) s[i + 1])) {
            uint32_t cp = ((uint32_t) (c & 0x1F) << 6) | ((unsigned char) s[i + 1] & 0x3F);
            if (cp <= 0x9F || cp == 0x061C) {
                escape_cp(out, cp);
                i += 2;
                continue;
            }
        }
        // Three bytes: the separators and bidirectional controls (E2 80.., E2 81..)
        // and surrogates as the caller's text may carry them (ED A0..ED BF).
        if ((c == 0xE2 || c == 0xED) && i + 2 < n && cont((unsigned char) s[i + 1]) &&
            cont((unsigned char) s[i + 2])) {
            uint32_t cp = ((uint32_t) (c & 0x0F) << 12) | ((uint32_t) ((unsigned char) s[i + 1] & 0x3F) << 6) |
                          ((unsigned char) s[i + 2] & 0x3F);
            if (cp == 0x2028 || cp == 0x2029 || is_bidi_control(cp) || (cp >= 0xD800 && cp <= 0xDFFF)) {
                escape_cp(out, cp);
                i += 3;
                continue;
            }
        }
        out += (char) c;
        ++i;
    }
    return out;
}

// ---------------------------------------------------------------- semantics

std::string to_string(nb::handle h) {
    Py_ssize_t n = 0;
    const char *s = PyUnicode_AsUTF8AndSize(h.ptr(), &n);
    if (!s) {
        // Lone surrogates: fall back to a lossy encoding rather than failing.
        PyErr_Clear();
        PyObject *b = PyUnicode_AsEncodedString(h.ptr(), "utf-8", "surrogatepass");
        if (!b) throw nb::python_error();
        std::string out(PyBytes_AS_STRING(b), (size_t) PyBytes_GET_SIZE(b));
        Py_DECREF(b);
        return out;
    }
    return std::string(s, (size_t) n);
}

std::string str(nb::handle h) {
    PyObject *s = PyObject_Str(h.ptr());
    if (!s) throw nb::python_error();
    nb::object o = nb::steal(s);
    return to_string(o);
}

std::string repr(nb::handle h) {
    PyObject *s = PyObject_Repr(h.ptr());
    if (!s) throw nb::python_error();
    nb::object o = nb::steal(s);
    return to_string(o);
}

bool eq(nb::handle a, nb::handle b) {
    PyObject *r = PyObject_RichCompare(a.ptr(), b.ptr(), Py_EQ);
    if (!r) throw nb::python_error();
    nb::object o = nb::steal(r);
    return truthy(o);
}

bool contains(nb::handle container, nb::handle item) {
    int r = PySequence_Contains(container.ptr(), item.ptr());
    if (r < 0) throw nb::python_error();
    return r == 1;
}

bool isinstance(nb::handle obj, nb::handle cls) {
    int r = PyObject_IsInstance(obj.ptr(), cls.ptr());
    if (r < 0) throw nb::python_error();
    return r == 1;
}

bool hasattr(nb::handle obj, const char *name) {
    PyObject *v = PyObject_GetAttrString(obj.ptr(), name);
    if (v) {
        Py_DECREF(v);
        return true;
    }
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
    PyErr_Clear();
    return false;
}

nb::str pystr(std::string_view s) {
    // Text from to_string may carry the caller's lone surrogates: they come back
    // as they were. Bytes that are no UTF-8 (read from a page given as bytes)
    // become U+FFFD, as a browser shows them.
    PyObject *o = PyUnicode_DecodeUTF8(s.data(), (Py_ssize_t) s.size(), "surrogatepass");
    if (!o) {
        PyErr_Clear();
        o = PyUnicode_DecodeUTF8(s.data(), (Py_ssize_t) s.size(), "replace");
        if (!o) throw nb::python_error();
    }
    return nb::steal<nb::str>(o);
}

nb::object clamp_spans(nb::handle markup) {
    if (!PyUnicode_Check(markup.ptr())) return nb::borrow(markup);
    std::string text = to_string(markup), out;
    if (!html::clamp_spans(text, out)) return nb::borrow(markup);
    return pystr(out);
}

bool is_valid_text(nb::handle h) {
    if (!PyUnicode_Check(h.ptr())) return false;
    if (PyUnicode_AsUTF8AndSize(h.ptr(), nullptr)) return true;
    PyErr_Clear();
    return false;
}

double to_double(nb::handle h) {
    double d = PyFloat_AsDouble(h.ptr());
    if (d == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        PyObject *f = PyNumber_Float(h.ptr());
        if (!f) throw nb::python_error();
        d = PyFloat_AS_DOUBLE(f);
        Py_DECREF(f);
    }
    return d;
}

Py_ssize_t len(nb::handle h) {
    Py_ssize_t n = PyObject_Length(h.ptr());
    if (n < 0) throw nb::python_error();
    return n;
}

nb::list missing_columns(nb::handle df, std::initializer_list<const char *> names) {
    nb::list out;
    nb::object columns = df.attr("columns");
    for (const char *n : names) {
        nb::str name(n);
        if (!contains(columns, name)) out.append(name);
    }
    return out;
}

void add_none_columns(nb::handle df, nb::handle names) {
    for (nb::handle n : names) df[n] = nb::none();
}

nb::list add_missing_columns(nb::handle df, std::initializer_list<const char *> names) {
    nb::list missing = missing_columns(df, names);
    add_none_columns(df, missing);
    return missing;
}

// ---------------------------------------------------------------- errors

void raise(PyObject *type, const std::string &msg) {
    nb::str m = pystr(msg);
    PyErr_SetObject(type, m.ptr());
    throw nb::python_error();
}

void raise(nb::handle type, const std::string &msg) {
    nb::str m = pystr(msg);
    PyErr_SetObject(type.ptr(), m.ptr());
    throw nb::python_error();
}

void raise_psx(const char *cls, const std::string &msg) {
    nb::object c = import_from("tickora.core.errors", cls);
    raise(c, msg);
}

}  // namespace rt
