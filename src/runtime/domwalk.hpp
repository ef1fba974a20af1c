// Selections and texts over a page read by the document reader, answering as
// BeautifulSoup's `select`, `select_one`, `find` and `get_text(strip=True)`
// answer on the tree that "html.parser" builds of the same page.
//
// A selector here is a chain of compound selectors joined by descendant
// combinators ("#profile .profile__item p"): each compound names an element,
// an id, classes, attribute tests ([a], [a='v'], [a^='v'], [a*='v']) and
// :nth-child(n). Matching follows soupsieve: the ancestors that a chain names
// may lie outside the element selected from, :nth-child counts the element
// children of the parent (the document reader keeps no template contents).
// `get_text` follows BeautifulSoup: an element's text is made of the strings
// of its own kind, so the text of <rt>, <rp>, <script> and <style> is no part
// of the text around them (and is the text of the element itself); the
// hidden texts of <noscript>, <iframe> and the like are no part of any text
// (a browser shows none of them). Every selection is worked out once for the whole page, in
// time linear in its size; a select within an element then costs what it
// finds. Pure C++, so it can run with the GIL released.
#pragma once

#include "htmldom.hpp"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace rt::dom {

// Thrown when the answer would take work far beyond the page's size (texts of
// elements nested inside one another, each holding all below it); the caller
// answers its failure path rather than read on.
struct TooLarge {};

struct AttrTest {
    std::string_view name;
    char op = 0;  // 0: present; '=': equals; '^': starts with; '*': contains
    std::string_view value{};
};

struct Compound {
    std::string_view name{};  // empty: any element
    std::string_view id{};
    std::vector<std::string_view> classes{};
    std::vector<AttrTest> attrs{};
    uint32_t nth_child = 0;   // 0: no :nth-child
};

class Walk {
  public:
    explicit Walk(const Document &d) : doc(d) {
        size_t n = d.nodes.size();
        budget_ = 8 * n + (1u << 20);
        position_.assign(n, 0);
        template_.assign(n, 0);
        kind_.assign(n, 0);
        std::vector<uint32_t> children(n, 0);  // element children counted so far, per node
        for (uint32_t i = 1; i < n; ++i) {
            const Node &node = d.nodes[i];
            uint32_t p = (uint32_t) node.parent;
            template_[i] = d.is(p, "template") ? p : template_[p];
            if (node.text) continue;
            position_[i] = ++children[p];
            uint8_t k = container(node.name);
            kind_[i] = k ? k : kind_[p];
        }
    }

    const Document &doc;

    // The elements that a chain selects anywhere, in document order; the
    // first of them within an element is found by binary search, and the
    // selection takes memory by its matches, not by the page.
    struct Selection {
        std::vector<uint32_t> hits;
        // The first selected node after node k, or `none` when there is none.
        uint32_t after(uint32_t k, uint32_t none) const {
            auto it = std::upper_bound(hits.begin(), hits.end(), k);
            return it == hits.end() ? none : *it;
        }
    };

    Selection selection(std::initializer_list<Compound> chain) const {
        size_t n = doc.nodes.size();
        std::vector<uint8_t> hit(n, 0), up(n, 0);
        bool first = true;
        for (const Compound &c : chain) {
            for (uint32_t i = 1; i < n; ++i) {
                uint32_t p = match_parent(i);
                hit[i] = !doc.nodes[i].text && (first || (p && up[p])) && matches(i, c);
            }
            if (&c != chain.end() - 1)
                for (uint32_t i = 1; i < n; ++i) {
                    uint32_t p = match_parent(i);
                    up[i] = hit[i] || (p && up[p]);
                }
            first = false;
        }
        Selection s;
        for (uint32_t i = 1; i < n; ++i)
            if (hit[i]) s.hits.push_back(i);
        return s;
    }

    // `scope.select(selector)`: the selected elements below scope (node 0: the
    // whole page) that soupsieve reaches from it, in document order; at most
    // `limit` of them when it is not 0.
    std::vector<uint32_t> select(const Selection &s, uint32_t scope, size_t limit = 0) const {
        std::vector<uint32_t> out;
        size_t seen = 0;
        uint32_t n = (uint32_t) doc.nodes.size();
        for (uint32_t j = s.after(scope, n); j < doc.nodes[scope].end && (limit == 0 || out.size() < limit);
             j = s.after(j, n), ++seen)
            if (reached(j, scope)) out.push_back(j);
        spend(seen);
        return out;
    }

    // `scope.select_one(selector)`: the first of them, 0 when there is none.
    uint32_t select_one(const Selection &s, uint32_t scope) const {
        uint32_t n = (uint32_t) doc.nodes.size();
        for (uint32_t j = s.after(scope, n); j < doc.nodes[scope].end; j = s.after(j, n)) {
            spend(1);
            if (reached(j, scope)) return j;
        }
        return 0;
    }

    // BeautifulSoup's own searches (`find_all`, `find`) go through every
    // descendant: the selected elements below scope, at most `limit` of them
    // when it is not 0.
    std::vector<uint32_t> find_all(const Selection &s, uint32_t scope, size_t limit = 0) const {
        std::vector<uint32_t> out;
        uint32_t n = (uint32_t) doc.nodes.size();
        for (uint32_t j = s.after(scope, n); j < doc.nodes[scope].end && (limit == 0 || out.size() < limit);
             j = s.after(j, n))
            out.push_back(j);
        spend(out.size());
        return out;
    }
    uint32_t find(const Selection &s, uint32_t scope) const {
        uint32_t j = s.after(scope, (uint32_t) doc.nodes.size());
        return j < doc.nodes[scope].end ? j : 0;
    }

    // Node i's `get_text(strip=True)`.
    std::string text(uint32_t i) const {
        const Node &node = doc.nodes[i];
        uint8_t want = container(node.name);
        spend(node.end - i);
        std::string out;
        for (uint32_t k = i + 1; k < node.end; ++k) {
            const Node &t = doc.nodes[k];
            if (!t.text || kind_[(uint32_t) t.parent] != want || (t.hidden && want == 0)) continue;
            out += strip(t.value);
        }
        return out;
    }

    // The value of attribute `name`, or nullptr.
    const std::string_view *attr(uint32_t i, std::string_view name) const { return doc.attr(doc.nodes[i], name); }

  private:
    mutable size_t budget_;            // nodes that texts and selections may still go through
    std::vector<uint32_t> position_;  // 1-based place among the parent's element children
    std::vector<uint32_t> template_;  // nearest <template> above, 0 when none
    std::vector<uint8_t> kind_;       // kind of string that texts directly inside hold

    void spend(size_t work) const {
        if (work > budget_) throw TooLarge{};
        budget_ -= work;
    }

    // BeautifulSoup keeps the strings of these elements as kinds of their own.
    static uint8_t container(std::string_view name) {
        if (name == "rt") return 1;
        if (name == "rp") return 2;
        if (name == "template") return 3;
        if (name == "script" || name == "style") return 4;
        return 0;
    }

    // The parent that a descendant combinator looks at: none past a template or at the page.
    uint32_t match_parent(uint32_t i) const {
        int32_t p = doc.nodes[i].parent;
        if (p <= 0 || doc.is((uint32_t) p, "template")) return 0;
        return (uint32_t) p;
    }

    bool reached(uint32_t j, uint32_t scope) const { return template_[j] == 0 || template_[j] <= scope; }

    bool matches(uint32_t i, const Compound &c) const {
        const Node &node = doc.nodes[i];
        if (!c.name.empty() && node.name != c.name) return false;
        if (c.nth_child && position_[i] != c.nth_child) return false;
        if (!c.id.empty()) {
            const std::string_view *id = doc.attr(node, "id");
            if (!id || *id != c.id) return false;
        }
        for (std::string_view cls : c.classes)
            if (!doc.has_class(node, cls)) return false;
        for (const AttrTest &t : c.attrs) {
            const std::string_view *v = doc.attr(node, t.name);
            if (!v) return false;
            if (t.op == '=' && *v != t.value) return false;
            if (t.op == '^' && (t.value.empty() || v->substr(0, t.value.size()) != t.value)) return false;
            if (t.op == '*' && (t.value.empty() || v->find(t.value) == std::string_view::npos)) return false;
        }
        return true;
    }
};

}  // namespace rt::dom
