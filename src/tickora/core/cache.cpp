// tickora.core.cache: the page-cache entry primitive and the cleaned listings
// frames kept between calls.
//
// The frames live in the module's own dict (`_LISTINGS`: name -> (expiry on the
// monotonic clock, frame)), so nothing Python outlives the interpreter in C++.
// Frames are copied in and out: a caller that changes the frame it was given
// cannot change what later calls receive.
#include "arrays.hpp"
#include "rt.hpp"

#include <chrono>

TICKORA_MODULE_STATE("tickora.core.cache")

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A list in a slot replaced by a copy of it; whether it was one.
bool copy_list(PyObject *&slot) {
    if (!PyList_Check(slot)) return false;
    PyObject *c = PyList_GetSlice(slot, 0, PyList_GET_SIZE(slot));
    if (!c) throw nb::python_error();
    Py_SETREF(slot, c);
    return true;
}

// Copies the lists in the object columns of a frame that nothing else holds,
// in the numpy arrays that hold its columns; false when some object column is
// not held so (the caller then copies them all its own way).
bool in_place(nb::handle frame) {
    nb::object column_array = frame.attr("_get_column_array");
    Py_ssize_t width = rt::len(frame.attr("columns"));
    for (Py_ssize_t j = 0; j < width; ++j) {
        nb::object values = column_array(j);
        Py_ssize_t i = 0, first = -1;
        PyObject *copied = nullptr;
        int walked = rt::each_object_slot(values, [&](PyObject *&slot) {
            if (copy_list(slot) && first < 0) first = i, copied = slot;
            ++i;
        });
        if (walked < 0) return false;
        // The array was the frame's own, not a copy of it: the frame now holds the copied list.
        if (first >= 0) {
            nb::object now = nb::steal(PySequence_GetItem(column_array(j).ptr(), first));
            if (!now.is_valid()) throw nb::python_error();
            if (now.ptr() != copied) return false;
        }
    }
    return true;
}

nb::object copy_of(nb::handle frame) {
    if (frame.is_none() || !rt::hasattr(frame, "copy")) return nb::borrow(frame);
    nb::object out = frame.attr("copy")();
    // A frame's copy shares the lists held in its cells (index memberships):
    // those are copied as well, in place where pandas hands out the copy's
    // columns as its own numpy arrays.
    if (rt::hasattr(out.type(), "_get_column_array") && rt::hasattr(out, "columns") && in_place(out)) return out;
    if (!rt::hasattr(out, "dtypes") || !rt::hasattr(out, "columns")) return out;
    nb::handle object_type((PyObject *) &PyBaseObject_Type);
    nb::list columns;
    for (nb::handle item : out.attr("dtypes").attr("items")())
        if (rt::eq(item[1], object_type)) columns.append(item[0]);
    for (nb::handle col : columns) {
        nb::list values = nb::borrow<nb::list>(out[col].attr("tolist")());
        bool any = false;
        PyObject **items = PySequence_Fast_ITEMS(values.ptr());
        for (Py_ssize_t i = 0, n = PyList_GET_SIZE(values.ptr()); i < n; ++i) any |= copy_list(items[i]);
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
