// get_psx_gaugeboard_codes: the index codes that the portal lists live, read
// from its indices overview page.
#include "htmltable.hpp"
#include "utils_internal.hpp"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

bool is_element(xmlNode *n, const char *name) {
    return n->type == XML_ELEMENT_NODE && n->name && std::strcmp((const char *) n->name, name) == 0;
}

bool has_class(xmlNode *n, const char *cls) {
    xmlChar *v = xmlGetProp(n, (const xmlChar *) "class");
    if (!v) return false;
    rt::html::Attrs a{{"class", (const char *) v}};
    xmlFree(v);
    return rt::html::has_class(a, cls);
}

// First descendant element of that name, in document order.
xmlNode *first_descendant(xmlNode *n, const char *name) {
    for (xmlNode *c = n->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if (is_element(c, name)) return c;
        if (xmlNode *d = first_descendant(c, name)) return d;
    }
    return nullptr;
}

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string strip(std::string_view s) {
    size_t i = 0, j = s.size();
    for (;;) {
        if (i < j && is_space((unsigned char) s[i])) ++i;
        else if (i + 1 < j && (unsigned char) s[i] == 0xC2 && (unsigned char) s[i + 1] == 0xA0) i += 2;
        else break;
    }
    for (;;) {
        if (j > i && is_space((unsigned char) s[j - 1])) --j;
        else if (j >= i + 2 && (unsigned char) s[j - 2] == 0xC2 && (unsigned char) s[j - 1] == 0xA0) j -= 2;
        else break;
    }
    return std::string(s.substr(i, j - i));
}

// The element's text pieces, each stripped, joined without separator.
void stripped_text(xmlNode *n, std::string &out) {
    for (xmlNode *c = n->children; c; c = c->next) {
        if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content)
            out += strip((const char *) c->content);
        else if (c->type == XML_ELEMENT_NODE)
            stripped_text(c, out);
    }
}

void all_text(xmlNode *n, std::string &out) {
    for (xmlNode *c = n->children; c; c = c->next) {
        if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content) {
            out += (const char *) c->content;
        } else if (c->type == XML_ELEMENT_NODE) {
            out += ' ';
            all_text(c, out);
            out += ' ';
        }
    }
}

// Rows of "table.tbl tbody tr", each once, in document order.
struct RowFinder {
    std::vector<xmlNode *> rows;
    std::unordered_set<xmlNode *> seen;

    void walk(xmlNode *n, bool in_tbl, bool in_tbody) {
        for (xmlNode *c = n->children; c; c = c->next) {
            if (c->type != XML_ELEMENT_NODE) continue;
            bool tbl = in_tbl || (is_element(c, "table") && has_class(c, "tbl"));
            bool tbody = in_tbody || (tbl && is_element(c, "tbody"));
            if (tbody && is_element(c, "tr") && seen.insert(c).second) rows.push_back(c);
            walk(c, tbl, tbody);
        }
    }
};

// (code, label) of every listed index, codes once each, in page order.
std::vector<std::pair<std::string, std::string>> read_codes(std::string_view html) {
    std::vector<std::pair<std::string, std::string>> out;
    if (html.empty()) return out;
    htmlDocPtr doc = rt::html::read_document(html);
    if (!doc) return out;
    RowFinder f;
    if (xmlNode *root = xmlDocGetRootElement(doc)) {
        xmlNode holder{};
        holder.children = root;
        xmlNode *saved = root->next;
        root->next = nullptr;
        f.walk(&holder, false, false);
        root->next = saved;
    }
    std::unordered_set<std::string> have;
    for (xmlNode *tr : f.rows) {
        xmlNode *td = first_descendant(tr, "td");
        if (!td) continue;
        xmlNode *b = first_descendant(td, "b");
        if (!b) continue;
        std::string code;
        stripped_text(b, code);
        if (code.empty() || !have.insert(code).second) continue;
        std::string label;
        all_text(td, label);
        out.emplace_back(std::move(code), rt::html::collapse(label));
    }
    xmlFreeDoc(doc);
    return out;
}

nb::dict get_psx_gaugeboard_codes() {
    nb::object fetch_html = rt::import_from("tickora.core.fetchers", "fetch_html");
    nb::object url = rt::import_from("tickora.endpoints.constants", "INDICES_OVERVIEW_URL");
    // The same page and lifetime as the indices overview, so the two share one download.
    nb::object html = fetch_html(url, "timeout"_a = 30.0, "ttl"_a = 300);
    if (!nb::isinstance<nb::str>(html)) rt::raise(PyExc_TypeError, "the indices page text is not a str");
    // The str's own UTF-8 where it has one (no copy of a large page); the
    // str stays alive and unchanged while the GIL is released.
    std::string owned;
    std::string_view text;
    Py_ssize_t size = 0;
    if (const char *data = PyUnicode_AsUTF8AndSize(html.ptr(), &size)) {
        text = std::string_view(data, (size_t) size);
    } else {
        PyErr_Clear();
        owned = rt::to_string(html);
        text = owned;
    }
    std::vector<std::pair<std::string, std::string>> codes;
    {
        nb::gil_scoped_release unlocked;
        codes = read_codes(text);
    }
    nb::dict out;
    for (auto &[code, label] : codes) out[rt::pystr(code)] = rt::pystr(label);
    return out;
}

}  // namespace

void utils::register_gaugeboard_codes(nb::module_ &m) {
    m.def("get_psx_gaugeboard_codes", &get_psx_gaugeboard_codes, nb::sig("def get_psx_gaugeboard_codes()"),
          "Index codes listed live on the PSX indices page.\n\n"
          "Returns:\n"
          "    Dictionary keyed by index code, in page order, each code with the text of its cell.\n"
          "    The page is cached briefly by the fetch layer.");
}
