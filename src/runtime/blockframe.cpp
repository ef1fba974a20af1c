/*
 * Gathers the pandas pieces for building a frame from ready arrays, then calls them on behalf of
 * the caller. block_frame has to run first, and its result must be tested, since an empty one
 * holds no callables and the other methods would call null handles. Arrays from the text methods
 * and labels from index are what frame then joins.
 */
#include "blockframe.hpp"

namespace rt {

BlockFrame block_frame(nb::handle pd, nb::handle np) {
    BlockFrame made;
    try {
        if (!truthy(import("pandas._config").attr("using_string_dtype")())) return {};
        nb::object from_blocks = import("pandas.api.internals").attr("create_dataframe_from_blocks");
        made.index_class = pd.attr("Index");
        PyObject *simple = PyObject_GetAttrString(made.index_class.ptr(), "_simple_new");
        // The lookup returns a new reference, so steal takes it without adding another.
        if (simple) made.simple_index = nb::steal(simple);
        else if (PyErr_ExceptionMatches(PyExc_AttributeError)) PyErr_Clear();
        else throw nb::python_error();
        made.str_dtype = pd.attr("StringDtype")("na_value"_a = np.attr("nan"));
        made.pd = nb::borrow(pd);
        made.from_blocks = std::move(from_blocks);
    } catch (nb::python_error &e) {
        if (!is_exception(e)) throw;
        // Drops the pieces gathered so far, so the caller sees an empty result and not a
        // half-filled one.
        return {};
    }
    return made;
}

bool BlockFrame::takes_as_is() {
    // Set only after the storage test below has passed, so a valid handle answers for both
    // conditions; a failure is not remembered and is tested again at the next call.
    if (simple_strings.is_valid()) return true;
    try {
        if (!str_dtype.attr("storage").equal(nb::str("python"))) return false;
        simple_strings = pd.attr("arrays").attr("StringArray").attr("_simple_new");
    } catch (nb::python_error &e) {
        if (!is_exception(e)) throw;
        return false;
    }
    return true;
}

nb::object BlockFrame::text(nb::handle values) {
    // pd.array(values, dtype=...) without its dispatch: the dtype's own array
    // type reads the texts, as pd.array has it do.
    if (!from_sequence.is_valid()) from_sequence = str_dtype.attr("construct_array_type")().attr("_from_sequence");
    return from_sequence(values, "dtype"_a = str_dtype, "copy"_a = false);
}

nb::object BlockFrame::text_as_is(nb::handle values) {
    if (!takes_as_is()) return text(values);
    return simple_strings(values, str_dtype);
}

nb::object BlockFrame::index(nb::handle values, nb::handle name) const {
    if (simple_index.is_valid()) return simple_index(values, name);
    // Naming the dtype keeps pandas from inferring another one from an object array's values.
    return index_class(values, "name"_a = name, "dtype"_a = values.attr("dtype"), "copy"_a = false);
}

nb::object BlockFrame::frame(nb::handle blocks, nb::handle index, nb::handle columns) const {
    return from_blocks(blocks, index, columns);
}

}  // namespace rt
