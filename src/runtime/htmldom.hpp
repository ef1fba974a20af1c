// A page read into its element tree as a browser reads it.
//
// The tokenizer follows HTML's own rules: what is a tag, an attribute (the
// first of a repeated name stands), a comment (bogus ones too: "<?x>",
// "<!x>", "</ x>"), raw text (script, style and the like, up to their end
// tag) and a character reference (every name of html.entities.html5, the
// legacy ones without ';', bare ampersands left as they stand). The tree
// follows the rules of HTML's tree construction that decide where elements
// end: end tags that HTML makes optional are implied (a <td> ends the open
// cell, a <tr> the open row, an <li> the open item, a <div> the open <p>,
// ...), an end tag closes its element only within its scope (a table, a cell,
// a template) and is otherwise ignored; </body> and </html> close nothing (the
// page reads on into what is open). A table's parts are placed as a browser
// places them: a row written directly in a table gets the <tbody> the page
// leaves out, a cell written directly in a table or a section gets its <tr>
// (and <tbody>), a <col> written directly in a table its <colgroup>; these
// implied elements carry no attributes and count towards the depth. Table
// tags outside any table (<td>, <tr>, <tbody>, <caption>, <col>, ...) are
// ignored, and the texts on either side of an ignored tag are one text, as a
// browser joins them (a comment between two texts keeps them apart). The
// contents of a <template> are not part of the tree (they are inert), and
// the texts that a page shows no part of (script, style, noscript, ruby
// annotations <rt> and <rp>, ...) are kept as hidden texts. It builds no
// <html>, <head> or <body> the page does not write and moves no element (no
// foster parenting of what a table holds outside its cells, no adoption of
// misnested formatting elements): where a page writes its elements closed and
// nested, and its tables' rows in their sections, its tree is the one
// BeautifulSoup builds with "html.parser".
// A text of blanks only (outside <pre> and <textarea>) is kept as one
// newline or one blank, as that builder stores it.
// Pure C++, touches no Python object, so it can run with the GIL released.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <new>
#include <type_traits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rt::dom {

struct Node {
    bool text = false;        // a text node (else an element)
    bool hidden = false;      // a text the page does not show (script, style, <rt>, <rp>, ...)
    std::string_view name;    // element name, lower case
    std::string_view value;   // text of a text node, decoded
    uint32_t attr_begin = 0, attr_count = 0;
    int32_t parent = -1;
    uint32_t end = 0;         // one past the last descendant (nodes are in document order)
};

// Bounds of a page this reader is sure of. Every walk its callers make below
// each element or above it stays within the page's size times these.
constexpr uint32_t kMaxDepth = 256;         // elements open inside each other
constexpr uint32_t kMaxTableNesting = 8;    // tables open inside each other
constexpr uint32_t kMaxAttributes = 256;    // attributes of one element

// How deep a page nests, as far as it was read: the most elements and tables
// open at once, the most attributes on one element. `over` when one of them
// passed its bound; the reading stops there.
struct Shape {
    uint32_t depth = 0, tables = 0, attributes = 0;
    bool over = false;
};

// A list that grows a fixed chunk at a time: nothing already in it moves or
// is copied while it grows, so reading a large page never holds its nodes
// twice (a vector's growth does, for a moment: twice the page's nodes at the
// peak of a page of small elements).
template <typename T> class ChunkedList {
    static_assert(std::is_trivially_destructible_v<T>);

  public:
    T &operator[](size_t i) { return at(i); }
    const T &operator[](size_t i) const { return const_cast<ChunkedList *>(this)->at(i); }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    template <typename... A> T &emplace_back(A &&...a) {
        if (size_ / kChunk == chunks_.size()) chunks_.emplace_back(new std::byte[sizeof(T) * kChunk]);
        T *slot = new (chunks_[size_ / kChunk].get() + sizeof(T) * (size_ % kChunk)) T(std::forward<A>(a)...);
        ++size_;
        return *slot;
    }
    // Drops the items from n on (their chunks are kept for the next ones).
    void truncate(size_t n) {
        if (n < size_) size_ = n;
    }
    void push_back(const T &v) { emplace_back(v); }

  private:
    static constexpr size_t kChunk = 1024;
    T &at(size_t i) { return *std::launder(reinterpret_cast<T *>(chunks_[i / kChunk].get() + sizeof(T) * (i % kChunk))); }
    std::vector<std::unique_ptr<std::byte[]>> chunks_;
    size_t size_ = 0;
};

struct Document {
    Shape shape;  // of the whole page as far as it was read
    ChunkedList<Node> nodes;
    ChunkedList<std::pair<std::string_view, std::string_view>> attrs;
    std::deque<std::string> store;  // decoded texts

    const std::string_view *attr(const Node &n, std::string_view name) const;
    // The class attribute holds `cls` as one of its whitespace-separated names.
    bool has_class(const Node &n, std::string_view cls) const;
    bool is(uint32_t i, std::string_view name) const { return !nodes[i].text && nodes[i].name == name; }
    // The first element below node i (document order) of that name and, when
    // given, that class; 0 when there is none (node 0 is the document).
    uint32_t find(uint32_t i, std::string_view name, std::string_view cls = {}) const;
    // The first element below node i that has one of the classes; 0 when none.
    uint32_t find_class(uint32_t i, std::initializer_list<std::string_view> classes) const;
    // Every text below node i that the page shows, joined, as Tag.get_text()
    // gives it.
    std::string text(uint32_t i) const;
    // Every shown text below node i stripped of surrounding white space (as
    // str.strip() strips it), empty ones dropped, joined with `sep`:
    // get_text(sep, strip=True).
    std::string stripped_text(uint32_t i, std::string_view sep = {}) const;
};

// For one kind of element (those `match` takes), the first of them below any
// node of the subtree of `root`, in document order: one pass over that
// subtree, then each answer at once, where Document::find walks the node's
// subtree up to it.
class FirstBelow {
  public:
    template <typename Match>
    FirstBelow(const Document &doc, Match match, uint32_t root = 0) : doc_(doc) {
        for (uint32_t k = root + 1; k < doc.nodes[root].end; ++k)
            if (match(k)) hits_.push_back(k);
    }
    // The first below node i (i in the subtree), 0 when none.
    uint32_t operator()(uint32_t i) const {
        uint32_t k = after(i);
        return k && k < doc_.nodes[i].end ? k : 0;
    }
    // The first after node k in the subtree (not necessarily below the same
    // node), 0 when none.
    uint32_t after(uint32_t k) const {
        auto it = std::upper_bound(hits_.begin(), hits_.end(), k);
        return it == hits_.end() ? 0 : *it;
    }

  private:
    const Document &doc_;
    std::vector<uint32_t> hits_;  // the nodes taken, in document order: memory by matches, not by page
};

// The page read into its tree; a page past one of the bounds is read no
// further (its shape tells).
Document parse(std::string_view html);

// The page written back from its tree with every element closed by its own
// end tag (void elements excepted), texts and attribute values escaped, the
// implied elements written out: markup that BeautifulSoup ("html.parser")
// reads into this same tree. The hidden texts of <noscript>, <iframe> and the
// like are left out (that builder would read them as markup or shown text);
// those of <script> and <style> are written as they stand.
std::string closed_markup(const Document &doc);

// s without the white space around it, as Python's str.strip() removes it.
std::string_view strip(std::string_view s);

}  // namespace rt::dom
