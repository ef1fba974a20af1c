// tickora.core.cache: the page-cache entry primitive and the cleaned listings
// frames kept between calls.
//
// The frames live in the module's own dict (`_LISTINGS`: name -> (expiry on the
// monotonic clock, frame)), so nothing Python outlives the interpreter in C++.
// Frames are copied in and out: a caller that changes the frame it was given
// cannot change what later calls receive.
#include "rt.hpp"

#include <chrono>

TICKORA_MODULE_STATE("tickora.core.cache")

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

nb::object copy_of(nb::handle frame) {
    if (frame.is_none() || !rt::hasattr(frame, "copy")) return nb::borrow(frame);
    nb::object out = frame.attr("copy")();
    if (!rt::hasattr(out, "dtypes") || !rt::hasattr(out, "columns")) return out;
    // A frame's copy shares the lists held in its cells (index memberships):
    // those are copied as well.
    nb::handle object_type((PyObject *) &PyBaseObject_Type);
    nb::list columns;
    for (nb::handle item : out.attr("dtypes").attr("items")())
        if (rt::eq(item[1], object_type)) columns.append(item[0]);
    for (nb::handle col : columns) {
        nb::list values = nb::borrow<nb::list>(out[col].attr("tolist")());
        bool any = false;
        for (Py_ssize_t i = 0, n = PyList_GET_SIZE(values.ptr()); i < n; ++i) {
            PyObject *v = PyList_GET_ITEM(values.ptr(), i);
            if (!PyList_Check(v)) continue;
            PyObject *c = PyList_GetSlice(v, 0, PyList_GET_SIZE(v));
            if (!c) throw nb::python_error();
            PyList_SetItem(values.ptr(), i, c);  // steals c, drops v
            any = true;
        }
        if (any) out[col] = rt::import("pandas").attr("Series")(values, "index"_a = out.attr("index"),
                                                                "dtype"_a = "object");
    }
    return out;
}

nb::object get_cached(const char *name) {
    nb::dict store = nb::cast<nb::dict>(G("_LISTINGS"));
    PyObject *item = PyDict_GetItemString(store.ptr(), name);  // borrowed
    if (!item) return nb::none();
    nb::tuple entry = nb::borrow<nb::tuple>(item);
    if (now() >= nb::cast<double>(entry[0])) {
        PyDict_DelItemString(store.ptr(), name);
        return nb::none();
    }
    return copy_of(entry[1]);
}

void set_cached(const char *name, nb::handle frame) {
    nb::dict store = nb::cast<nb::dict>(G("_LISTINGS"));
    double ttl = rt::to_double(G("LISTINGS_TTL"));
    store[name] = nb::make_tuple(now() + ttl, copy_of(frame));
}

}  // namespace

TICKORA_MODULE_INIT(cache, m) {
    m.doc() = "In-process caches of tickora: page-cache entries and the cleaned listings frames.";
    rt::from_import(m, "tickora.core.fetchers", {"cache_delete"});
    rt::set(m, "LISTINGS_TTL", nb::int_(3600));
    rt::set(m, "_LISTINGS", nb::dict());

    m.def("get_cached_cleanroster", [] { return get_cached("cleanroster"); },
          nb::sig("def get_cached_cleanroster()"), "The stored compliant listings frame, or None.");
    m.def("set_cached_cleanroster", [](nb::handle df) { set_cached("cleanroster", df); }, "df"_a.none(),
          nb::sig("def set_cached_cleanroster(df)"),
          "Store the compliant listings frame for LISTINGS_TTL seconds.");
    m.def("get_cached_flaggedroster", [] { return get_cached("flaggedroster"); },
          nb::sig("def get_cached_flaggedroster()"), "The stored non-compliant listings frame, or None.");
    m.def("set_cached_flaggedroster", [](nb::handle df) { set_cached("flaggedroster", df); }, "df"_a.none(),
          nb::sig("def set_cached_flaggedroster(df)"),
          "Store the non-compliant listings frame for LISTINGS_TTL seconds.");
    m.def("get_cached_combined_listings", [] { return get_cached("combined_listings"); },
          nb::sig("def get_cached_combined_listings()"), "The stored combined listings frame, or None.");
    m.def("set_cached_combined_listings", [](nb::handle df) { set_cached("combined_listings", df); },
          "df"_a.none(), nb::sig("def set_cached_combined_listings(df)"),
          "Store the combined listings frame for LISTINGS_TTL seconds.");
}
