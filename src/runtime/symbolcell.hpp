// The symbol and tag codes of a table cell read by the document reader, as
// tickora.core.tickerscan.parse_symbol_from_td reads them from BeautifulSoup's
// tree of the same cell: the cell's data-search attribute, else its first
// company link, else the text of its `a.tbl__symbol` link, else the leading
// letters and digits of its text; tags from its `div.tag` markers, else the
// codes standing as words in its text. Texts and patterns are Python's (str
// methods and `re`), so the answers are that function's.
#pragma once

#include "htmldom.hpp"
#include "rt.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace rt::dom {

namespace symbol_patterns {
inline const char *const kCompanyPath = "/company/([A-Z0-9]+)";
inline const char *const kTrailingCode = "(XD|XR|NC|DC)$";
inline const char *const kTrailingCodeWord = "\\b(XD|XR|NC|DC)\\s*$";
inline const char *const kLeadingSymbol = "^([A-Z0-9]{2,6})";
inline const char *const kTagWords = "\\b(XD|NC|DC|XR)\\b";
}  // namespace symbol_patterns

struct SymbolCell {
    nb::object symbol;  // upper-case, "" when none
    nb::list tags;      // upper-case codes in page order
};

class SymbolCellReader {
  public:
    explicit SymbolCellReader(const Document &doc)
        : doc_(doc), re_(rt::import("re")), ignorecase_(re_.attr("IGNORECASE")) {}

    SymbolCell read(uint32_t td) const {
        using namespace symbol_patterns;
        SymbolCell out;
        nb::object symbol = nb::str("");
        if (const std::string_view *v = doc_.attr(doc_.nodes[td], "data-search"); v && !v->empty())
            symbol = rt::pystr(*v).attr("strip")().attr("upper")();
        if (!rt::truthy(symbol))
            if (uint32_t a = first_below(td, [&](uint32_t k) { return doc_.is(k, "a") && doc_.attr(doc_.nodes[k], "href"); })) {
                nb::object mt = re_.attr("search")(kCompanyPath, rt::pystr(*doc_.attr(doc_.nodes[a], "href")), ignorecase_);
                if (!mt.is_none()) symbol = mt.attr("group")(1).attr("upper")();
            }
        if (!rt::truthy(symbol))
            if (uint32_t a = first_below(td, [&](uint32_t k) { return doc_.is(k, "a") && doc_.has_class(doc_.nodes[k], "tbl__symbol"); }))
                symbol = link_text(a);
        if (!rt::truthy(symbol)) {
            nb::object mt = re_.attr("match")(kLeadingSymbol, rt::pystr(text(td, true)), ignorecase_);
            if (!mt.is_none()) symbol = mt.attr("group")(1).attr("upper")();
        }
        for (uint32_t k = td + 1; k < doc_.nodes[td].end; ++k)
            if (is_marker(k)) {
                std::string t = text(k, true);
                if (!t.empty()) out.tags.append(rt::pystr(t).attr("upper")());
            }
        if (rt::len(out.tags) == 0)
            for (nb::handle code : re_.attr("findall")(kTagWords, rt::pystr(text(td, false)), ignorecase_))
                out.tags.append(code.attr("upper")());
        out.symbol = symbol;
        return out;
    }

    // The first element below node i that `take` takes, 0 when none.
    template <typename Take> uint32_t first_below(uint32_t i, Take take) const {
        for (uint32_t k = i + 1; k < doc_.nodes[i].end; ++k)
            if (!doc_.nodes[k].text && take(k)) return k;
        return 0;
    }

    // get_text(strip=True) (`strip`) or get_text() of node i, the subtrees
    // that `skip` takes left out.
    template <typename Skip> std::string text(uint32_t i, bool strip_each, Skip skip) const {
        std::string out;
        for (uint32_t k = i + 1; k < doc_.nodes[i].end; ++k) {
            const Node &n = doc_.nodes[k];
            if (!n.text) {
                if (skip(k)) k = n.end - 1;
                continue;
            }
            if (n.hidden) continue;
            out += strip_each ? rt::dom::strip(n.value) : n.value;
        }
        return out;
    }
    std::string text(uint32_t i, bool strip_each) const {
        return text(i, strip_each, [](uint32_t) { return false; });
    }

  private:
    const Document &doc_;
    nb::object re_, ignorecase_;

    bool is_marker(uint32_t k) const { return doc_.is(k, "div") && doc_.has_class(doc_.nodes[k], "tag"); }

    // The text of a symbol link (or of its `strong`) without its tag markers;
    // one trailing code is cut only when it stands as a separate word.
    nb::object link_text(uint32_t a) const {
        using namespace symbol_patterns;
        uint32_t src = first_below(a, [&](uint32_t k) { return doc_.is(k, "strong"); });
        if (!src) src = a;
        auto markers = [&](uint32_t k) { return is_marker(k); };
        nb::object text_ = rt::pystr(text(src, true, markers)).attr("upper")();
        nb::object raw = rt::pystr(text(src, false, markers));
        if (!re_.attr("search")(kTrailingCodeWord, raw, ignorecase_).is_none())
            text_ = re_.attr("sub")(kTrailingCode, "", text_, "flags"_a = ignorecase_);
        return text_.attr("strip")();
    }
};

}  // namespace rt::dom
