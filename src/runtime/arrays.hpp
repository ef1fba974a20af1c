// numpy arrays that take over the storage of a C++ vector (no copy), and the
// nullable Int64 array that the tidying step makes of a volume column.
#pragma once

#include "rt.hpp"

#include <nanobind/ndarray.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <memory>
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
    return pd.attr("arrays").attr("IntegerArray")(numpy_array(std::move(values)), mask);
}

}  // namespace rt
