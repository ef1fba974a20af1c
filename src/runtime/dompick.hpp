// Selections over a page read by the document reader, each made in one pass
// over the nodes, so that readers stay linear in the page however its
// elements nest.
//
// `select` walks of BeautifulSoup revisit a subtree once for every matching
// ancestor: "every row of every table", with a table inside a table, reads
// the inner rows twice. The answer of such a walk (a dictionary filled pass
// after pass) is settled here without the repeated walks: see `settle`.
#pragma once

#include "htmldom.hpp"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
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
template <class Pred> std::vector<uint32_t> next_where(const Document &doc, Pred pred) {
    uint32_t n = (uint32_t) doc.nodes.size();
    std::vector<uint32_t> next(n + 1, n);
    for (uint32_t k = n; k-- > 0;) next[k] = pred(k) ? k : next[k + 1];
    return next;
}

// The first node below node i that `next` (made by next_where) marks; 0 when
// none: `select_one` on the element.
inline uint32_t first_below(const Document &doc, const std::vector<uint32_t> &next, uint32_t i) {
    uint32_t k = next[i + 1];
    return k < doc.nodes[i].end ? k : 0;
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

}  // namespace rt::dom
