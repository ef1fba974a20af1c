// The document reader over a page held as a Python str.
#pragma once

#include "htmldom.hpp"
#include "rt.hpp"

#include <optional>
#include <string_view>

namespace rt::dom {

// `html` read with the document reader, the GIL released while it reads; nothing
// when `html` is not a str, cannot be written as UTF-8 (lone surrogates) or is
// written in a way the reader is not sure of: the caller then reads it the
// documented way. The document's views point into `html`, which must outlive it.
inline std::optional<Document> read_str(nb::handle html) {
    if (!PyUnicode_CheckExact(html.ptr())) return std::nullopt;
    Py_ssize_t size = 0;
    const char *data = PyUnicode_AsUTF8AndSize(html.ptr(), &size);
    if (!data) {
        PyErr_Clear();
        return std::nullopt;
    }
    Document doc;
    {
        nb::gil_scoped_release unlocked;
        doc = parse(std::string_view(data, (size_t) size));
    }
    if (!doc.exact) return std::nullopt;
    return doc;
}

}  // namespace rt::dom

namespace rt::dom {

// How an endpoint reads a page held as a Python str: with the document reader
// when it is sure of the page (`doc`); otherwise through BeautifulSoup when
// `documented_ok` (the page is small and plain enough for that to stay
// bounded), or else by answering the function's own failure path.
struct Reading {
    std::optional<Document> doc;
    bool documented_ok = true;
};

inline Reading read_page(nb::handle html) {
    Reading r;
    r.doc = read_str(html);
    return r;
}

}  // namespace rt::dom
