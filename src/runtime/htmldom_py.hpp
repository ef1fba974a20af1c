// The document reader over a page held as a Python str.
#pragma once

#include "htmldom.hpp"
#include "rt.hpp"

#include <optional>
#include <string_view>

namespace rt::dom {

// The UTF-8 text of a page given as a Python object: a str (lone surrogates
// written as themselves), bytes or a bytearray; `holder` keeps it alive.
// False for anything else. `clean` tells that a str was valid UTF-8.
inline bool page_bytes(nb::handle html, nb::object &holder, std::string_view &out, bool &clean) {
    clean = false;
    if (PyUnicode_Check(html.ptr())) {
        Py_ssize_t size = 0;
        if (const char *data = PyUnicode_AsUTF8AndSize(html.ptr(), &size)) {
            out = std::string_view(data, (size_t) size);
            clean = true;
            return true;
        }
        PyErr_Clear();
        PyObject *b = PyUnicode_AsEncodedString(html.ptr(), "utf-8", "surrogatepass");
        if (!b) {
            PyErr_Clear();
            return false;
        }
        holder = nb::steal(b);
        out = std::string_view(PyBytes_AS_STRING(b), (size_t) PyBytes_GET_SIZE(b));
        return true;
    }
    if (PyBytes_Check(html.ptr())) {
        out = std::string_view(PyBytes_AS_STRING(html.ptr()), (size_t) PyBytes_GET_SIZE(html.ptr()));
        return true;
    }
    if (PyByteArray_Check(html.ptr())) {
        out = std::string_view(PyByteArray_AS_STRING(html.ptr()), (size_t) PyByteArray_GET_SIZE(html.ptr()));
        return true;
    }
    return false;
}

inline Document parse_unlocked(std::string_view text) {
    nb::gil_scoped_release unlocked;
    return parse(text);
}

// `html` read with the document reader, the GIL released while it reads; nothing
// when `html` is not a str, cannot be written as UTF-8 (lone surrogates) or
// passes one of the reader's bounds. The document's views point into
// `html`, which must outlive it.
inline std::optional<Document> read_str(nb::handle html) {
    nb::object holder;
    std::string_view text;
    bool clean = false;
    if (!PyUnicode_CheckExact(html.ptr()) || !page_bytes(html, holder, text, clean) || !clean) return std::nullopt;
    Document doc = parse_unlocked(text);
    if (doc.shape.over) return std::nullopt;
    return doc;
}

}  // namespace rt::dom

namespace rt::dom {

// Bounds of a page handed to BeautifulSoup ("html.parser"), whose tree and
// CSS selection cost far more per element than the document reader: its
// walks below and above each element stay proportional to the page within
// these, and its time and memory within what a call may take (about two
// seconds per 100,000 elements and texts). Portal pages nest about a dozen
// elements and one table deep, and hold a few thousand elements.
constexpr size_t kMaxDocumentedSize = 4u << 20;  // bytes of UTF-8
constexpr size_t kMaxDocumentedNodes = 100000;   // elements and texts
constexpr uint32_t kMaxDocumentedDepth = 32;
constexpr uint32_t kMaxDocumentedTables = 4;

// How an endpoint reads a page: with the document reader (`doc`: a str that
// is valid UTF-8, within the reader's bounds), else by answering the
// function's own failure path. `documented_ok` tells whether the page is small
// and plain enough for BeautifulSoup's reading of it to stay bounded, for the
// documented way (a caller that replaced a module global) and for the readers
// that have only that way.
struct Reading {
    std::optional<Document> doc;
    bool documented_ok = true;
};

inline Reading read_page(nb::handle html) {
    Reading r;
    nb::object holder;
    std::string_view text;
    bool clean = false;
    if (!page_bytes(html, holder, text, clean)) return r;  // BeautifulSoup answers for it
    if (text.size() > kMaxDocumentedSize) r.documented_ok = false;
    Document doc = parse_unlocked(text);
    const Shape &sh = doc.shape;
    if (sh.over || sh.depth > kMaxDocumentedDepth || sh.tables > kMaxDocumentedTables ||
        doc.nodes.size() > kMaxDocumentedNodes)
        r.documented_ok = false;
    if (clean && PyUnicode_CheckExact(html.ptr()) && !sh.over) r.doc = std::move(doc);
    return r;
}

// A page for a reader that reads it through BeautifulSoup ("html.parser"):
// the document reader's tree written back with every element closed
// (closed_markup), so that BeautifulSoup reads the page as the document
// reader does (rows without end tags as rows, not nested in one another);
// `documented_ok` as read_page tells it of that tree. A page that is no text
// the reader takes stays as it is.
struct ClosedPage {
    nb::object text;
    bool documented_ok = true;
};

inline ClosedPage closed_page(nb::handle html) {
    ClosedPage out{nb::borrow(html)};
    Reading r = read_page(html);
    out.documented_ok = r.documented_ok;
    if (r.doc) {
        std::string closed;
        {
            nb::gil_scoped_release unlocked;
            closed = closed_markup(*r.doc);
        }
        out.text = rt::pystr(closed);
    }
    return out;
}

}  // namespace rt::dom
