// numpy arrays that take over the storage of a C++ vector (no copy), numpy
// object arrays filled or walked slot by slot, and the nullable Int64 array
// that the tidying step makes of a volume column.
#pragma once

#include "rt.hpp"

#include <nanobind/ndarray.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <vector>

namespace rt {

// A numpy array over `values`, which it owns from now on; by default one
// dimension of the vector's length, else the given shape (C order).
template <typename T>
nb::object numpy_array(std::vector<T> &&values, std::initializer_list<size_t> shape = {}) {
    auto held = std::make_unique<std::vector<T>>(std::move(values));
    std::vector<size_t> dims(shape);
    if (dims.empty()) dims.push_back(held->size());
    std::vector<T> *owned = held.get();
    nb::capsule owner(owned, [](void *p) noexcept { delete static_cast<std::vector<T> *>(p); });
    held.release();  // the capsule owns it now
    return nb::ndarray<nb::numpy, T>(owned->data(), dims.size(), dims.data(), owner).cast();
}

// Block positions as pandas keeps them (numpy's intp): an array of another
// type number of the same width (int64 as 'q') it would copy first.
inline nb::object positions(nb::handle np, std::vector<long long> &&at) {
    return numpy_array(std::move(at)).attr("view")(np.attr("intp"));
}

// Calls fn(slot) with each slot (a PyObject *&, which fn may replace, keeping
// the count of references right) of a one-dimensional numpy object array, in
// order. Returns 1 when it did; 0, nothing called, for an object that is no
// numpy object array; -1, nothing called, for one that can't be written so
// (read-only, or of another shape).
template <typename F> int each_object_slot(nb::handle array, F &&fn) {
    if (!PyObject_CheckBuffer(array.ptr())) return 0;
    Py_buffer view;
    if (PyObject_GetBuffer(array.ptr(), &view, PyBUF_STRIDES | PyBUF_FORMAT) != 0) {
        PyErr_Clear();  // no buffer of this form
        return 0;
    }
    struct Release {
        Py_buffer *v;
        ~Release() { PyBuffer_Release(v); }
    } release{&view};
    if (!view.format || std::strcmp(view.format, "O") != 0 || view.itemsize != (Py_ssize_t) sizeof(PyObject *))
        return 0;
    if (view.readonly || view.ndim != 1) return -1;
    char *at = static_cast<char *>(view.buf);
    for (Py_ssize_t i = 0; i < view.shape[0]; ++i, at += view.strides[0]) fn(*reinterpret_cast<PyObject **>(at));
    return 1;
}

// A numpy object array of n slots, each None, and where they are: the caller
// fills them (a slot's old reference dropped, a new one put in its place)
// while it holds the array.
inline nb::object object_slots(nb::handle np, size_t n, PyObject **&slots) {
    nb::object array = np.attr("empty")(n, "dtype"_a = "object");
    Py_buffer view;
    if (PyObject_GetBuffer(array.ptr(), &view, PyBUF_C_CONTIGUOUS | PyBUF_WRITABLE | PyBUF_FORMAT) != 0)
        throw nb::python_error();
    bool objects = view.format && std::strcmp(view.format, "O") == 0 && view.len == (Py_ssize_t) (n * sizeof(PyObject *));
    slots = static_cast<PyObject **>(view.buf);
    PyBuffer_Release(&view);
    if (!objects) throw std::runtime_error("numpy gave no object array");
    return array;
}

// Puts a new reference in a slot of object_slots, dropping the one it held.
inline void put(PyObject **slot, PyObject *value) {
    PyObject *old = *slot;
    *slot = value;
    Py_XDECREF(old);
}

// A numpy object array of n slots, slot i holding make(i) (a new reference):
// pandas takes it as it stands instead of copying a list into one.
template <typename F> nb::object object_array(nb::handle np, size_t n, F &&make) {
    PyObject **slots = nullptr;
    nb::object array = object_slots(np, n, slots);
    for (size_t i = 0; i < n; ++i) put(slots + i, make(i));
    return array;
}

// pandas' nullable Int64 array of the figures, each rounded half to even as
// Series.round rounds it; NaN, the infinities and figures that no 64-bit
// integer holds are missing.
inline nb::object whole_numbers(nb::handle pd, const double *figures, size_t n) {
    std::vector<int64_t> values(n);
    std::vector<uint8_t> missing(n);
    for (size_t i = 0; i < n; ++i) {
        double r = std::nearbyint(figures[i]);
        // -2^63 is the least int64; 2^63 is one past the greatest.
        if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) {
            missing[i] = 1;
            continue;
        }
        values[i] = (int64_t) r;
    }
    nb::object mask = numpy_array(std::move(missing)).attr("view")("bool");
    nb::object array_type = pd.attr("arrays").attr("IntegerArray");
    // The array over values and mask as they stand (an int64 and a bool array
    // of one length, which is all the constructor checks), where pandas has it.
    if (PyObject *simple = PyObject_GetAttrString(array_type.ptr(), "_simple_new"))
        return nb::steal(simple)(numpy_array(std::move(values)), mask);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
    PyErr_Clear();
    return array_type(numpy_array(std::move(values)), mask);
}

}  // namespace rt
