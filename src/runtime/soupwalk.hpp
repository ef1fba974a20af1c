// A parsed document that a caller hands in (a BeautifulSoup tree, built by
// any of its parsers) read in one pass over its nodes, so that the helpers
// taking such a tree stay linear in its size however its elements nest.
//
// The pass lists the nodes below an element in document order, each with its
// parent and the end of its subtree, without recursion; it stops at the
// readers' bounds (elements nested more than 256 deep, counted as browsers
// nest them: rows, sections and cells left open end where the next begins;
// tables more than 8,
// an element with more than 256 attributes and, when asked, a table row more
// than kMaxColumns wide), and the helper then gives its own failure answer.
// Selections and texts are then answered over that list: class tests as
// soupsieve makes them, texts as Tag.get_text() joins them.
#pragma once

#include "htmldom.hpp"
#include "htmltable.hpp"
#include "rt.hpp"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace rt::soup {

constexpr uint32_t kMaxDepth = dom::kMaxDepth;
constexpr uint32_t kMaxTableNesting = dom::kMaxTableNesting;
constexpr uint32_t kMaxAttributes = dom::kMaxAttributes;
// Columns of one table row, spans expanded: twice the widest span that
// browsers give a single cell (pandas makes a frame's column names unique
// comparing each with those before it).
constexpr uint32_t kMaxColumns = 2000;

// Element names the helpers tell apart (compared as written, as find() does).
enum Kind : uint8_t {
    kText, kElement, kTr, kTd, kTh, kTable, kTbody, kThead, kTfoot, kCaption, kColgroup, kCol
};

class Tree {
  public:
    static constexpr uint32_t npos = UINT32_MAX;

    // The subtree of `root` (node 0). With `columns`, the cells of each row
    // (its own: those whose nearest row above, in the same table, is that
    // row) count against kMaxColumns, spans expanded as browsers clamp them.
    explicit Tree(nb::handle root, bool columns = false)
        : k_contents_("contents"), k_name_("name"), k_attrs_("attrs"), k_namespace_("namespace"),
          k_class_("class"), k_colspan_("colspan") {
        xml_ = rt::truthy(nb::getattr(root, "_is_xml", nb::bool_(false)));
        walk(root, columns);
    }

    // The bound the tree passed, nullptr when it is within all of them. The
    // nodes are then listed only up to where the pass stopped.
    const char *over() const { return over_; }

    uint32_t size() const { return (uint32_t) nodes_.size(); }
    nb::handle node(uint32_t i) const { return nodes_[i].obj; }
    bool element(uint32_t i) const { return nodes_[i].kind != kText; }
    Kind kind(uint32_t i) const { return nodes_[i].kind; }
    uint32_t end(uint32_t i) const { return nodes_[i].end; }
    uint32_t parent(uint32_t i) const { return nodes_[i].parent; }
    // The nearest `table` above node i, below the root; npos when none.
    uint32_t table(uint32_t i) const { return nodes_[i].table; }
    // The nearest `template` above node i, below the root; npos when none.
    // soupsieve's selections do not enter a template's contents, but from
    // that template itself.
    uint32_t within_template(uint32_t i) const { return nodes_[i].tmpl; }
    bool is_template(uint32_t i) const { return nodes_[i].templ; }

    // Which of `classes` element i has, as bits (bit k for classes[k]), read
    // as soupsieve reads the class attribute: a list of names, or a string
    // split at white space.
    unsigned classes(uint32_t i, std::initializer_list<std::string_view> classes) const {
        nb::object attrs = nb::steal(PyObject_GetAttr(node(i).ptr(), k_attrs_.ptr()));
        if (!attrs.is_valid()) throw nb::python_error();
        PyObject *value = class_value(attrs);
        if (!value && PyErr_Occurred()) throw nb::python_error();
        if (!value || value == Py_None) return 0;
        unsigned bits = 0, k = 0;
        if (PyUnicode_Check(value)) {
            // split at white space as soupsieve splits it ([^ \t\r\n\f]+)
            int kind = PyUnicode_KIND(value);
            const void *data = PyUnicode_DATA(value);
            Py_ssize_t n = PyUnicode_GET_LENGTH(value);
            auto blank = [&](Py_ssize_t j) {
                Py_UCS4 ch = PyUnicode_READ(kind, data, j);
                return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\f';
            };
            for (Py_ssize_t b = 0; b < n;) {
                if (blank(b)) {
                    ++b;
                    continue;
                }
                Py_ssize_t e = b;
                while (e < n && !blank(e)) ++e;
                k = 0;
                for (std::string_view c : classes) {
                    bool same = (size_t) (e - b) == c.size();
                    for (Py_ssize_t j = 0; same && j < e - b; ++j)
                        same = PyUnicode_READ(kind, data, b + j) == (Py_UCS4) (unsigned char) c[(size_t) j];
                    if (same) bits |= 1u << k;
                    ++k;
                }
                b = e;
            }
            return bits;
        }
        if (PyTuple_CheckExact(value) ||
            (PyList_Check(value) && Py_TYPE(value)->tp_as_sequence->sq_contains ==
                                        PyList_Type.tp_as_sequence->sq_contains)) {
            // `name in value`: each item compared with ==; names of text at once
            for (std::string_view c : classes) {
                for (Py_ssize_t j = 0; j < PySequence_Fast_GET_SIZE(value); ++j) {
                    nb::object item = nb::borrow(PySequence_Fast_GET_ITEM(value, j));
                    int same;
                    if (PyUnicode_CheckExact(item.ptr())) {
                        same = ascii(item.ptr()) == c;
                    } else {
                        nb::str name(c.data(), c.size());
                        same = PyObject_RichCompareBool(item.ptr(), name.ptr(), Py_EQ);
                        if (same < 0) throw nb::python_error();
                    }
                    if (same) {
                        bits |= 1u << k;
                        break;
                    }
                }
                ++k;
            }
            return bits;
        }
        for (std::string_view c : classes) {
            nb::str name(c.data(), c.size());
            int r = PySequence_Contains(value, name.ptr());
            if (r < 0) throw nb::python_error();
            if (r) bits |= 1u << k;
            ++k;
        }
        return bits;
    }

    // Element i's get_text(): the strings below it of the kinds it takes
    // (its interesting_string_types), joined. The texts that all calls read
    // together stay within a few times the tree's own; past that, ValueError.
    nb::object text(uint32_t i) {
        nb::handle el = node(i);
        nb::object types = nb::getattr(el, "interesting_string_types", nb::none());
        if (types.is_none()) types = nb::getattr(el, "MAIN_CONTENT_STRING_TYPES");
        bool one = PyType_Check(types.ptr());
        uint32_t stop = end(i);
        spend(stop - i, 0);
        // The strings taken, in order: the first one held alone, a list once there are more.
        PyObject *first = nullptr;
        nb::list parts;
        for (uint32_t k = i + 1; k < stop; ++k) {
            if (element(k)) continue;
            PyObject *s = nodes_[k].obj.ptr(), *type = (PyObject *) Py_TYPE(s);
            int take = one ? type == types.ptr() : PySequence_Contains(types.ptr(), type);
            if (take < 0) throw nb::python_error();
            if (!take) continue;
            spend(0, (size_t) PyUnicode_GET_LENGTH(s));
            if (!first) {
                first = s;
                continue;
            }
            if (PyList_GET_SIZE(parts.ptr()) == 0 && PyList_Append(parts.ptr(), first) < 0) throw nb::python_error();
            if (PyList_Append(parts.ptr(), s) < 0) throw nb::python_error();
        }
        // "".join(...) gives a str (not the string's own kind), as get_text does.
        PyObject *r = !first ? PyUnicode_New(0, 0)
                      : PyList_GET_SIZE(parts.ptr()) == 0
                          ? PyUnicode_Substring(first, 0, PyUnicode_GET_LENGTH(first))
                          : PyUnicode_Join(nb::str("").ptr(), parts.ptr());
        if (!r) throw nb::python_error();
        return nb::steal(r);
    }

  private:
    struct Node {
        nb::object obj;
        uint32_t end = 0, parent = npos, table = npos, tmpl = npos;
        uint32_t depth = 0;  // elements open around it as browsers read the tree (see walk)
        Kind kind = kText;
        bool templ = false;
    };
    std::vector<Node> nodes_;
    const char *over_ = nullptr;
    bool xml_ = false, namespaces_ = false;
    size_t chars_ = 0, node_budget_ = 0, char_budget_ = 0;
    nb::str k_contents_, k_name_, k_attrs_, k_namespace_, k_class_, k_colspan_;

    // The text of an ASCII str; "\x80" for any other (never a name compared here).
    static std::string_view ascii(PyObject *s) {
        if (!PyUnicode_IS_ASCII(s)) return "\x80";
        return {(const char *) PyUnicode_1BYTE_DATA(s), (size_t) PyUnicode_GET_LENGTH(s)};
    }

    void spend(size_t nodes, size_t chars) {
        if (nodes > node_budget_ || chars > char_budget_)
            rt::raise(PyExc_ValueError, "the texts of elements nested inside each other are too large to read");
        node_budget_ -= nodes;
        char_budget_ -= chars;
    }

    // The class attribute's value (borrowed from attrs), nullptr when there
    // is none: the first attribute whose name lowers to "class" in HTML, the
    // one named exactly so in XML.
    PyObject *class_value(nb::handle attrs) const {
        if (!PyDict_Check(attrs.ptr())) throw nb::type_error("an element's attributes are not a dict");
        if (xml_) return PyDict_GetItemWithError(attrs.ptr(), k_class_.ptr());
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(attrs.ptr(), &pos, &key, &value)) {
            if (!PyUnicode_Check(key) || PyUnicode_GET_LENGTH(key) != 5) continue;
            std::string_view k = ascii(key);
            bool same = k.size() == 5;
            for (size_t j = 0; same && j < 5; ++j) {
                char c = k[j];
                if (c >= 'A' && c <= 'Z') c = (char) (c + 32);
                same &= c == "class"[j];
            }
            if (same) return value;
        }
        return nullptr;
    }

    static Kind kind_of(std::string_view n) {
        switch (n.size()) {
        case 2:
            return n == "tr" ? kTr : n == "td" ? kTd : n == "th" ? kTh : kElement;
        case 3:
            return n == "col" ? kCol : kElement;
        case 5:
            return n == "table" ? kTable : n == "tbody" ? kTbody : n == "thead" ? kThead : n == "tfoot" ? kTfoot
                                                                                                 : kElement;
        case 7:
            return n == "caption" ? kCaption : kElement;
        case 8:
            return n == "colgroup" ? kColgroup : kElement;
        default:
            return kElement;
        }
    }

    // soupsieve's test: named "template" (in any case, in HTML) and an HTML element.
    bool template_named(std::string_view n, nb::handle el) const {
        if (n.size() != 8) return false;
        for (size_t j = 0; j < 8; ++j) {
            char c = n[j];
            if (!xml_ && c >= 'A' && c <= 'Z') c = (char) (c + 32);
            if (c != "template"[j]) return false;
        }
        if (!xml_ && !namespaces_) return true;
        nb::object ns = nb::steal(PyObject_GetAttr(el.ptr(), k_namespace_.ptr()));
        if (!ns.is_valid()) throw nb::python_error();
        return PyUnicode_Check(ns.ptr()) && ascii(ns.ptr()) == "http://www.w3.org/1999/xhtml";
    }

    // Reads element k's name and attributes; false past a bound.
    bool element_facts(uint32_t k) {
        Node &n = nodes_[k];
        nb::object name = nb::steal(PyObject_GetAttr(n.obj.ptr(), k_name_.ptr()));
        if (!name.is_valid()) throw nb::python_error();
        std::string_view nm = PyUnicode_Check(name.ptr()) ? ascii(name.ptr()) : std::string_view();
        n.kind = kind_of(nm);
        n.templ = template_named(nm, n.obj);
        nb::object attrs = nb::steal(PyObject_GetAttr(n.obj.ptr(), k_attrs_.ptr()));
        if (!attrs.is_valid()) throw nb::python_error();
        Py_ssize_t count = PyObject_Length(attrs.ptr());
        if (count < 0) throw nb::python_error();
        if ((size_t) count > kMaxAttributes) {
            over_ = "an element has more than 256 attributes";
            return false;
        }
        return true;
    }

    int colspan(uint32_t k) const {
        nb::object attrs = nb::steal(PyObject_GetAttr(nodes_[k].obj.ptr(), k_attrs_.ptr()));
        if (!attrs.is_valid()) throw nb::python_error();
        if (!PyDict_Check(attrs.ptr())) return 1;
        PyObject *v = PyDict_GetItemWithError(attrs.ptr(), k_colspan_.ptr());
        if (!v) {
            if (PyErr_Occurred()) throw nb::python_error();
            return 1;
        }
        if (!PyUnicode_Check(v)) return 1;
        std::string s = rt::to_string(v);
        return rt::html::colspan_value(&s);
    }

    nb::object contents_of(uint32_t k) const {
        nb::object c = nb::steal(PyObject_GetAttr(nodes_[k].obj.ptr(), k_contents_.ptr()));
        if (!c.is_valid()) throw nb::python_error();
        if (!PyList_Check(c.ptr())) throw nb::type_error("an element's contents are not a list");
        return c;
    }

    void walk(nb::handle root, bool columns) {
        struct Frame {
            uint32_t idx;
            nb::object list;
            Py_ssize_t pos;
            uint32_t depth, tables, table, row, tmpl;
        };
        {
            Node r;
            r.obj = nb::borrow(root);
            nodes_.push_back(std::move(r));
        }
        // Namespaced trees (html5lib, XML) hold templates of other kinds.
        nb::object ns = nb::getattr(root, "namespace", nb::none());
        namespaces_ = rt::truthy(ns);
        if (!element_facts(0)) return;
        std::vector<uint32_t> width;  // per node: columns of its own cells so far (rows only)
        if (columns) width.push_back(0);
        std::vector<Frame> stack;
        uint32_t root_tables = nodes_[0].kind == kTable ? 1 : 0;
        stack.push_back({0, contents_of(0), 0, 0, root_tables, npos, nodes_[0].kind == kTr ? 0 : npos, npos});
        while (!stack.empty()) {
            Frame &f = stack.back();
            if (f.pos >= PyList_GET_SIZE(f.list.ptr())) {
                nodes_[f.idx].end = (uint32_t) nodes_.size();
                stack.pop_back();
                continue;
            }
            PyObject *child = PyList_GET_ITEM(f.list.ptr(), f.pos++);
            if (nodes_.size() >= npos - 1) throw std::length_error("tree too large");
            uint32_t k = (uint32_t) nodes_.size();
            Node n;
            n.obj = nb::borrow(child);
            n.parent = f.idx;
            n.table = f.table;
            n.tmpl = f.tmpl;
            n.end = k + 1;
            nodes_.push_back(std::move(n));
            if (columns) width.push_back(0);
            if (PyUnicode_Check(child)) {
                chars_ += (size_t) PyUnicode_GET_LENGTH(child);
                continue;
            }
            Frame parent = f;  // f may move once a frame is pushed
            if (!element_facts(k)) break;
            Node &e = nodes_[k];
            // Depth as browsers read the tree: a row, a table section or a
            // cell left open ends where the next one starts, so one that a
            // parser nested inside the one before stands where it would
            // stand had that one been closed.
            uint32_t in_table = parent.table == npos ? 0 : nodes_[parent.table].depth;
            switch (e.kind) {
            case kTr:
            case kCol:
                e.depth = in_table + 2;
                break;
            case kTbody:
            case kThead:
            case kTfoot:
            case kCaption:
            case kColgroup:
                e.depth = in_table + 1;
                break;
            case kTd:
            case kTh:
                e.depth = (parent.row == npos ? parent.depth : nodes_[parent.row].depth) + 1;
                break;
            default:
                e.depth = parent.depth + 1;
            }
            uint32_t depth = e.depth;
            if (depth > kMaxDepth) {
                over_ = "elements nest more than 256 deep";
                break;
            }
            uint32_t tables = parent.tables + (e.kind == kTable);
            if (tables > kMaxTableNesting) {
                over_ = "tables nest more than 8 deep";
                break;
            }
            if (columns && (e.kind == kTd || e.kind == kTh) && parent.row != npos) {
                width[parent.row] += (uint32_t) colspan(k);
                if (width[parent.row] > kMaxColumns) {
                    over_ = "a table row is more than 2000 columns wide";
                    break;
                }
            }
            uint32_t row = e.kind == kTr ? k : e.kind == kTable ? npos : parent.row;
            stack.push_back({k, contents_of(k), 0, depth, tables, e.kind == kTable ? k : parent.table, row,
                             e.templ ? k : parent.tmpl});
        }
        if (over_) return;
        size_t n = nodes_.size();
        node_budget_ = 8 * n + (1u << 20);
        char_budget_ = 8 * chars_ + (1u << 20);
    }
};

}  // namespace rt::soup
