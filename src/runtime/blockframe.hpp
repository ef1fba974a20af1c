// A frame from ready blocks, as pandas' constructor would give it without its
// per-column inference: the pieces of pandas that take them, looked up at each
// call (nothing is kept across calls, as with every global).
#pragma once

#include "rt.hpp"

namespace rt {

// Empty (false) where pandas lacks a piece or does not read texts as its "str"
// columns (the constructor's frame is then the caller's to build).
struct BlockFrame {
    nb::object pd, from_blocks, str_dtype;
    nb::object index_class, simple_index;  // Index, and its `_simple_new` where it has one
    nb::object from_sequence, simple_strings;  // looked up on first use

    explicit operator bool() const { return from_blocks.is_valid(); }

    // Whether texts can go in as they stand (`text_as_is` takes the object
    // array itself): the str dtype keeps its texts as Python str ("python"
    // storage) and StringArray has `_simple_new`.
    bool takes_as_is();
    // The str array of `values` (an object array or a list of str and missing
    // values), as pd.array(values, dtype=str) reads them; a new array of its own.
    nb::object text(nb::handle values);
    // The str array over `values`, an object array of str and NaN only, as it
    // stands where `takes_as_is`, else `text`.
    nb::object text_as_is(nb::handle values);
    // The index over `values` (an array) as it stands, named `name`; where
    // Index has no `_simple_new`, its constructor's, of the array's dtype.
    nb::object index(nb::handle values, nb::handle name) const;
    // The frame of `blocks` (a list of (array, positions) pairs) with these labels.
    nb::object frame(nb::handle blocks, nb::handle index, nb::handle columns) const;
};

// pandas' pieces, from `pd` and `np` as the caller has them at this call.
BlockFrame block_frame(nb::handle pd, nb::handle np);

}  // namespace rt
