// get_psx_gaugeboard_codes: the index codes that the portal lists live, read
// from its indices overview page.
#include "htmldom.hpp"
#include "htmltable.hpp"
#include "utils_internal.hpp"

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

using rt::dom::Document;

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

// The element's shown text pieces, each stripped, joined without separator.
void stripped_text(const Document &d, uint32_t n, std::string &out) {
    for (uint32_t c = n + 1; c < d.nodes[n].end; ++c)
        if (d.nodes[c].text && !d.nodes[c].hidden) out += strip(d.nodes[c].value);
}

// The element's shown texts, elements set apart by blanks.
void all_text(const Document &d, uint32_t n, std::string &out) {
    for (uint32_t c = n + 1; c < d.nodes[n].end; c = d.nodes[c].end) {
        const rt::dom::Node &k = d.nodes[c];
        if (k.text) {
            if (!k.hidden) out += k.value;
        } else {
            out += ' ';
            all_text(d, c, out);
            out += ' ';
        }
    }
}

// Rows of "table.tbl tbody tr", in document order.
void find_rows(const Document &d, uint32_t c, bool in_tbl, bool in_tbody, std::vector<uint32_t> &rows) {
    if (d.nodes[c].text) return;
    bool tbl = in_tbl || (d.is(c, "table") && d.has_class(d.nodes[c], "tbl"));
    bool tbody = in_tbody || (tbl && d.is(c, "tbody"));
    if (tbody && d.is(c, "tr")) rows.push_back(c);
    for (uint32_t k = c + 1; k < d.nodes[c].end; k = d.nodes[k].end) find_rows(d, k, tbl, tbody, rows);
}

// (code, label) of every listed index, codes once each, in page order; none
// for a page past one of the document reader's bounds.
std::vector<std::pair<std::string, std::string>> read_codes(std::string_view html) {
    std::vector<std::pair<std::string, std::string>> out;
    if (html.empty()) return out;
    Document d = rt::dom::parse(html);
    if (d.shape.over) return out;
    std::vector<uint32_t> rows;
    find_rows(d, 0, false, false, rows);
    std::unordered_set<std::string> have;
    for (uint32_t tr : rows) {
        uint32_t td = d.find(tr, "td");
        if (!td) continue;
        uint32_t b = d.find(td, "b");
        if (!b) continue;
        std::string code;
        stripped_text(d, b, code);
        if (code.empty() || !have.insert(code).second) continue;
        std::string label;
        all_text(d, td, label);
        out.emplace_back(std::move(code), rt::html::collapse(label));
    }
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
