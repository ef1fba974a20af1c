// Selections over a page read by the document reader, each made in one pass
// over the nodes, so that readers stay linear in the page however its
// elements nest.
//
// The same goes for texts: TextFacts answers what a reader asks of an
// element's text (is anything left of it once cleaned, does it hold a word)
// without building the text of every element of a deep nest.
//
// `select` walks of BeautifulSoup revisit a subtree once for every matching
// ancestor: "every row of every table", with a table inside a table, reads
// the inner rows twice. The answer of such a walk (a dictionary filled pass
// after pass) is settled here without the repeated walks: see `settle`.
#pragma once

#include "htmldom.hpp"
#include "rt.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace rt::dom {

// The element has one of the classes.
inline bool has_any_class(const Document &doc, uint32_t i, std::initializer_list<std::string_view> classes) {
    const Node &n = doc.nodes[i];
    if (n.text) return false;
    for (auto c : classes)
        if (doc.has_class(n, c)) return true;
    return false;
}

// next[k]: the first node at or after k (document order) that `pred` takes;
// nodes.size() when there is none. One entry more than there are nodes.
// (Readers find the first such node below an element with FirstBelow.)
template <class Pred> std::vector<uint32_t> next_where(const Document &doc, Pred pred) {
    uint32_t n = (uint32_t) doc.nodes.size();
    std::vector<uint32_t> next(n + 1, n);
    for (uint32_t k = n; k-- > 0;) next[k] = pred(k) ? k : next[k + 1];
    return next;
}

// up[k]: the nearest ancestor of node k that `pred` takes (the node itself
// excluded); 0 when none (node 0, the document, is never taken).
template <class Pred> std::vector<uint32_t> nearest_above(const Document &doc, Pred pred) {
    uint32_t n = (uint32_t) doc.nodes.size();
    std::vector<uint32_t> up(n, 0);
    for (uint32_t k = 1; k < n; ++k) {
        int32_t p = doc.nodes[k].parent;
        if (p <= 0) continue;
        up[k] = pred((uint32_t) p) ? (uint32_t) p : up[(uint32_t) p];
    }
    return up;
}

// One assignment `result[key] = value` made by the item at `node`, inside
// the containers above it (the innermost of them is `container`).
struct Assignment {
    uint32_t node;
    uint32_t container;
    uint32_t key;  // 0 .. keys - 1
};

// The outcome of filling a dictionary container by container (document
// order) and, within each container, item by item (document order), every
// item being visited once for each container above it.
struct Settled {
    std::vector<uint32_t> order;   // keys in the order they were first set
    std::vector<size_t> winner;    // per key: the index of the assignment that stays; npos if never set
    static constexpr size_t npos = (size_t) -1;
};

// `items` are in document order, each inside at least one container. The
// first visit of any item is the pass of its outermost container, which
// comes before every container inside it, so keys appear in the items' order.
// The last visit of a key is in the last container (document order) that
// holds an item of that key, the innermost container of one of them; there
// the last such item wins.
inline Settled settle(const Document &doc, const std::vector<Assignment> &items, size_t keys) {
    Settled s;
    s.winner.assign(keys, Settled::npos);
    std::vector<uint32_t> last_container(keys, 0);
    std::vector<bool> seen(keys, false);
    for (const Assignment &a : items) {
        if (!seen[a.key]) {
            seen[a.key] = true;
            s.order.push_back(a.key);
        }
        if (a.container > last_container[a.key]) last_container[a.key] = a.container;
    }
    for (size_t i = 0; i < items.size(); ++i) {
        const Assignment &a = items[i];
        if (a.node < doc.nodes[last_container[a.key]].end) s.winner[a.key] = i;
    }
    return s;
}

// What a reader asks of an element's text (Tag.get_text()) without building
// it: whether clean_text leaves anything of it (something besides white
// space, and not a lone "-"), and whether its lower-case form (str.lower())
// holds one of the given ASCII words. Made in one pass over the page's texts;
// each question is then answered in at most logarithmic time, however deep
// the element.
class TextFacts {
  public:
    TextFacts(const Document &doc, std::initializer_list<std::string_view> words) : doc_(doc) {
        size_t n = doc.nodes.size();
        pos_.assign(n + 1, 0);
        solid_.assign(n + 1, 0);
        dash_.assign(n, false);
        std::string lowered;
        uint64_t solid = 0;
        for (size_t k = 0; k < n; ++k) {
            // Offsets and counts are kept in 32 bits (a page's texts are far
            // below 4 GiB: the fetch layer caps a body at 32 MiB).
            if (lowered.size() > UINT32_MAX || solid > UINT32_MAX) throw std::length_error("page text too large");
            pos_[k] = (uint32_t) lowered.size();
            solid_[k] = (uint32_t) solid;
            const Node &node = doc.nodes[k];
            if (!node.text || node.hidden) continue;
            uint64_t here = 0;
            bool dash = false;
            if (ascii(node.value)) {
                for (char c : node.value) {
                    unsigned char u = (unsigned char) c;
                    if (words.size() != 0) lowered.push_back(u >= 'A' && u <= 'Z' ? (char) (u + 32) : c);
                    if (!Py_UNICODE_ISSPACE(u)) {
                        ++here;
                        dash = u == '-';
                    }
                }
            } else {
                // str.lower() maps each character alone (but for a final
                // sigma, which keeps its length and is no ASCII letter): the
                // lower-case forms of the texts, joined, are the lower-case
                // form of the joined text as far as ASCII words go.
                nb::str t = rt::pystr(node.value);
                PyObject *o = t.ptr();
                int kind = PyUnicode_KIND(o);
                const void *data = PyUnicode_DATA(o);
                for (Py_ssize_t i = 0, m = PyUnicode_GET_LENGTH(o); i < m; ++i) {
                    Py_UCS4 c = PyUnicode_READ(kind, data, i);
                    if (!Py_UNICODE_ISSPACE(c)) {
                        ++here;
                        dash = c == '-';
                    }
                }
                if (words.size() != 0) lowered += rt::to_string(t.attr("lower")());
            }
            solid += here;
            dash_[k] = here == 1 && dash;
        }
        if (lowered.size() > UINT32_MAX || solid > UINT32_MAX) throw std::length_error("page text too large");
        pos_[n] = (uint32_t) lowered.size();
        solid_[n] = (uint32_t) solid;
        next_solid_ = next_where(doc, [&](uint32_t k) { return solid_[k + 1] > solid_[k]; });
        for (std::string_view word : words) {
            std::vector<size_t> &hits = hits_.emplace_back();
            len_.push_back(word.size());
            for (size_t at = lowered.find(word); at != std::string::npos; at = lowered.find(word, at + 1))
                hits.push_back(at);
        }
    }

    // clean_text(element.get_text()) is a true value.
    bool kept(uint32_t i) const {
        uint32_t count = solid_[doc_.nodes[i].end] - solid_[i];
        if (count == 0) return false;
        if (count > 1) return true;
        return !dash_[next_solid_[i + 1]];
    }

    // Word number w occurs in element.get_text().lower().
    bool holds(uint32_t i, size_t w) const {
        size_t from = pos_[i], to = pos_[doc_.nodes[i].end];
        auto it = std::lower_bound(hits_[w].begin(), hits_[w].end(), from);
        return it != hits_[w].end() && *it + len_[w] <= to;
    }

  private:
    static bool ascii(std::string_view s) {
        for (char c : s)
            if ((unsigned char) c >= 0x80) return false;
        return true;
    }

    const Document &doc_;
    std::vector<uint32_t> pos_;     // per node: offset of its texts in the lower-case page text
    std::vector<uint32_t> solid_;   // per node: characters other than white space before it
    std::vector<bool> dash_;        // per text node: its only such character is "-"
    std::vector<uint32_t> next_solid_;
    std::vector<std::vector<size_t>> hits_;
    std::vector<size_t> len_;
};

}  // namespace rt::dom
