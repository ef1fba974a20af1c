// The table scanner's tokenizer and table model, shared by every reader that
// scans a page (htmlscan.hpp's views, the quote table's columns).
//
// One pass over the page: a small tokenizer (tags, attributes, comments,
// doctype, script and style, character references) drives the table model
// (open tables, rows and cells, the texts of a cell with markup inside), which
// tells a sink what it meets: a table, a row or a cell opening and closing.
// The sink keeps what it needs: scan_views keeps everything as views of the
// page; a reader that only needs some columns keeps only those. Include it
// only where a sink is written; other code uses htmlscan.hpp.
// Pure C++, touches no Python object, so it can run with the GIL released.
#pragma once

#include "htmlchars.hpp"
#include "htmlscan.hpp"
#include "htmltoken.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rt::html::scanning {

using token::ends_name;
using token::is_alpha;
using token::is_space;
using token::kClass;
using token::name_end;
using token::SPACE;
using token::TAG_END;
using token::UPPER;

// The index of the first byte c at or after i, s.size() when there is none.
// What the scanner looks for (the next '<', a closing quote) is mostly a few
// bytes away: 16 bytes at a time with SSE2 where the machine has it, a byte at
// a time elsewhere, and memchr once the search runs long.
inline size_t find_byte(std::string_view s, size_t i, char c) {
    const char *p = s.data();
    size_t n = s.size(), near = std::min(n, i + 64);
#if defined(__SSE2__)
    const __m128i want = _mm_set1_epi8(c);
    for (; i + 16 <= near; i += 16) {
        __m128i block = _mm_loadu_si128((const __m128i *) (p + i));
        unsigned hits = (unsigned) _mm_movemask_epi8(_mm_cmpeq_epi8(block, want));
        if (hits) return i + (size_t) __builtin_ctz(hits);
    }
#endif
    for (; i < near; ++i)
        if (p[i] == c) return i;
    if (i >= n) return n;
    const char *hit = (const char *) std::memchr(p + i, c, n - i);
    return hit ? (size_t) (hit - p) : n;
}

// An attribute written name="value" (or with single quotes) that ends within
// 32 bytes, as read_attrs reads it: where its name ends, where its value
// begins and ends, whether the name holds an upper-case letter and the value
// an '&'. Offsets from the name's first byte.
struct QuotedAttribute {
    size_t name_size = 0, value_begin = 0, value_end = 0;
    bool upper = false, amp = false;
};

// Reads such an attribute from p, which has 32 bytes to read; false for any
// other (the caller then reads it byte by byte).
inline bool quoted_attribute(const char *p, QuotedAttribute &a) {
#if defined(__SSE2__)
    __m128i b0 = _mm_loadu_si128((const __m128i *) p);
    // The first byte that may end the name: '/', '>', '=' or any byte up to
    // ' ' (white space among them). The form is read here only when that byte
    // is '=', so a control byte that does not end a name (read byte by byte
    // instead) needs no test of its own.
    __m128i ends = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(b0, _mm_set1_epi8(' ')), b0),
                                             _mm_cmpeq_epi8(b0, _mm_set1_epi8('/'))),
                                _mm_or_si128(_mm_cmpeq_epi8(b0, _mm_set1_epi8('>')),
                                             _mm_cmpeq_epi8(b0, _mm_set1_epi8('='))));
    unsigned end_bits = (unsigned) _mm_movemask_epi8(ends);
    if (!end_bits) return false;
    unsigned at = (unsigned) __builtin_ctz(end_bits);  // at most 15
    char q = p[at + 1];
    if (at == 0 || p[at] != '=' || (q != '"' && q != '\'')) return false;
    __m128i b1 = _mm_loadu_si128((const __m128i *) (p + 16));
    __m128i want = _mm_set1_epi8(q), ref = _mm_set1_epi8('&');
    uint32_t quotes = (uint32_t) _mm_movemask_epi8(_mm_cmpeq_epi8(b0, want)) |
                      (uint32_t) _mm_movemask_epi8(_mm_cmpeq_epi8(b1, want)) << 16;
    uint32_t amps = (uint32_t) _mm_movemask_epi8(_mm_cmpeq_epi8(b0, ref)) |
                    (uint32_t) _mm_movemask_epi8(_mm_cmpeq_epi8(b1, ref)) << 16;
    unsigned v0 = at + 2;  // at most 17
    quotes >>= v0;
    if (!quotes) return false;
    unsigned len = (unsigned) __builtin_ctz(quotes);
    __m128i up = _mm_sub_epi8(b0, _mm_set1_epi8('A'));
    unsigned up_bits = (unsigned) _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(up, _mm_set1_epi8(25)), up));
    a.name_size = at;
    a.value_begin = v0;
    a.value_end = v0 + len;
    a.upper = (up_bits & ((1u << at) - 1)) != 0;
    a.amp = ((amps >> v0) & ((1u << len) - 1)) != 0;
    return true;
#else
    (void) p;
    (void) a;
    return false;
#endif
}

// The index of the closing quote q of a value that starts at s[i] (s.size()
// when there is none), and whether an '&' comes before it: one look finds both.
inline size_t closing_quote(std::string_view s, size_t i, char q, bool &amp) {
    const char *p = s.data();
    size_t n = s.size();
#if defined(__SSE2__)
    // Most values end within 32 bytes.
    const __m128i want = _mm_set1_epi8(q), ref = _mm_set1_epi8('&');
    for (size_t k = i; k + 16 <= n && k < i + 32; k += 16) {
        __m128i b = _mm_loadu_si128((const __m128i *) (p + k));
        unsigned quotes = (unsigned) _mm_movemask_epi8(_mm_cmpeq_epi8(b, want));
        unsigned amps = (unsigned) _mm_movemask_epi8(_mm_cmpeq_epi8(b, ref));
        if (quotes) {
            unsigned at = (unsigned) __builtin_ctz(quotes);
            amp = (amps & ((1u << at) - 1)) != 0;
            if (k > i && !amp) amp = std::memchr(p + i, '&', k - i) != nullptr;
            return k + at;
        }
    }
#endif
    size_t e = find_byte(s, i, q);
    amp = find_byte(s.substr(0, e), i, '&') < e;
    return e;
}

// The index of the first '<' at or after i, s.size() when there is none.
inline size_t next_lt(std::string_view s, size_t i) { return find_byte(s, i, '<'); }

// Appends s with its character references decoded.
void decode(std::string_view s, std::string &out);

// The text of a cell that holds nothing but text (`raw`, as it stands in the
// page), as Cell::text gives it; `scratch` holds it when it is not a view of
// the page.
std::string_view plain_text(std::string_view raw, std::string &scratch);

// s with its white space collapsed as collapse() does it: s itself when it
// already is, else `scratch` holding it.
std::string_view collapsed(std::string_view s, std::string &scratch);

// The elements the scanner tells apart, by lower-case name.
// `raw`: an element of raw text (script, style, noscript, title, ...), whose
// content the scanner steps over.
enum class Tag { other, table, thead, tbody, tfoot, tr, td, th, br, a, raw, block, void_ };
Tag tag_of(std::string_view lower_name);

// The attributes of the start tag being read: names in lower case, values
// with character references decoded, the first of a repeated name kept, at
// most kMaxAttributes. Views of the page, or of `pool` for what had to be
// lowered or decoded (valid until the next tag).
struct TagAttrs {
    std::vector<AttrView> list;
    std::deque<std::string> pool;
    size_t used = 0;
    bool spans = false;  // a colspan or rowspan is in the list

    void clear() {
        list.clear();
        used = 0;
        spans = false;
    }
    std::string &scratch() {
        if (used == pool.size()) pool.emplace_back();
        std::string &s = pool[used++];
        s.clear();
        return s;
    }
    const std::string_view *find(std::string_view name) const {
        for (auto &a : list)
            if (a.first.size() == name.size() && a.first == name) return &a.second;
        return nullptr;
    }
    bool has_class(std::string_view cls) const {
        const std::string_view *c = find("class");
        return c && chars::class_list_has(*c, cls);
    }
};

// Reads the attributes of a start tag from s[i]; stops at its '>' (returns
// its index, or s.size()). Sets self_closing when the tag ends with "/>".
// With `keep` false the attributes are only stepped over.
size_t read_attrs(std::string_view s, size_t i, TagAttrs &out, bool keep, bool &self_closing);

// The colspan and rowspan of a cell, as browsers read them.
void spans_of(const TagAttrs &a, int &colspan, int &rowspan);

// An element open inside a cell.
struct Open {
    std::string name;
    bool tag = false;    // class "tag": its text is a tag marker
    bool link = false;   // the cell's first <a>
    bool block = false;
};

// A cell being read. Until markup turns up inside it, its text is the one raw
// piece of the page seen so far (`chunk`), kept as a view; from then on its
// texts are assembled.
struct OpenCell {
    bool plain = true, have_chunk = false;
    std::string_view chunk;
    std::string all, own, link, href, tag_text;
    std::vector<std::string> tags;
    std::vector<Open> stack;
    bool have_link = false, in_tag = false, in_link = false;
    bool had_tag = false;  // until a tag marker opens, `own` equals `all`

    // Its raw text when plain.
    std::string_view raw() const { return have_chunk ? chunk : std::string_view(); }
    // Texts as Cell gives them (the assembled ones valid until the cell is reset).
    std::string_view text(std::string &scratch) const {
        if (plain) return plain_text(raw(), scratch);
        return collapsed(all, scratch);
    }
    std::string_view own_text(std::string &scratch) const {
        if (plain || !had_tag) return text(scratch);
        return collapsed(own, scratch);
    }
    std::string_view link_text(std::string &scratch) const {
        if (plain || !have_link) return {};
        return collapsed(link, scratch);
    }
};

// Elements open inside one cell beyond this many are read as if absent, so
// that matching an end tag stays cheap on any page.
constexpr size_t kMaxOpenElements = 256;

// The table model over a sink. A sink provides:
//   size_t table_open(const TagAttrs &);          a handle for the table
//   bool table_close(size_t table);               true when nothing more is wanted
//                                                 once no table is open
//   void row_open(size_t table, bool in_head, const TagAttrs *);  null: a row a cell opened
//   void row_close(size_t table);
//   void cell_open(size_t table, bool header, int colspan, int rowspan, const TagAttrs &);
//   void cell_close(size_t table, OpenCell &);   the cell's texts, its markup closed
// and may provide
//   size_t plain_row(std::string_view page, size_t i, size_t table);
//                                                 reads the row whose "<tr" is at i
//                                                 itself, as the calls above would give
//                                                 it; the index past it, or 0 to leave
//                                                 it to the scanner (the sink untouched)
template <typename Sink> struct Scanner {
    struct Level {
        size_t table = 0;
        bool row_open = false, in_head = false, cell_open = false;
        OpenCell cell;
    };

    explicit Scanner(Sink &s) : sink(s) {}

    Sink &sink;
    std::array<Level, kMaxTableNesting> levels;
    size_t depth = 0;      // open tables
    int skipped = 0;       // tables open beyond kMaxTableNesting, skipped with their content
    bool stopped = false;  // the sink wants nothing more
    bool wanted = false;   // the sink asked to stop once no table is open
    std::string buf;       // decoded text

    // Whether the attributes of a start tag are looked at.
    bool reads_attrs(Tag tag) const {
        if (skipped) return false;
        if (tag == Tag::table || tag == Tag::tr || tag == Tag::td || tag == Tag::th) return true;
        return depth && levels[depth - 1].cell_open;
    }

    // The cell gets markup inside: from now on its text is assembled.
    void assemble(OpenCell &c) {
        c.plain = false;
        if (c.have_chunk) decode(c.chunk, c.all);
        c.have_chunk = false;
    }

    [[gnu::always_inline]] void text(std::string_view raw) {
        if (skipped || !depth) return;
        if (depth == 1) {  // most texts: one table open, the first text of a cell or none
            Level &l = levels[0];
            if (!l.cell_open) return;
            OpenCell &c = l.cell;
            if (c.plain && !c.have_chunk) {
                c.chunk = raw;
                c.have_chunk = true;
                return;
            }
        }
        add_text(raw);
    }

    // The text to every open cell.
    [[gnu::noinline]] void add_text(std::string_view raw) {
        bool decoded = false;
        std::string_view text = raw;
        for (size_t k = 0; k < depth; ++k) {
            Level &l = levels[k];
            if (!l.cell_open) continue;
            OpenCell &c = l.cell;
            if (c.plain) {
                if (!c.have_chunk) {
                    c.chunk = raw;
                    c.have_chunk = true;
                    continue;
                }
                assemble(c);
            }
            if (!decoded) {
                decoded = true;
                if (std::memchr(raw.data(), '&', raw.size())) {
                    buf.clear();
                    decode(raw, buf);
                    text = buf;
                }
            }
            c.all += text;
            if (c.had_tag) (c.in_tag ? c.tag_text : c.own) += text;
            if (c.in_link) c.link += text;
        }
    }

    void pop_element(OpenCell &c) {
        const Open &top = c.stack.back();
        struct {
            bool block, tag, link;
        } e{top.block, top.tag, top.link};
        c.stack.pop_back();
        if (e.block) {
            c.all += ' ';
            if (!c.in_tag && c.had_tag) c.own += ' ';
        }
        if (e.tag) {
            std::string s = collapse(c.tag_text);
            if (!s.empty()) c.tags.push_back(std::move(s));
            c.tag_text.clear();
            c.in_tag = false;
            c.own += ' ';
        }
        if (e.link) c.in_link = false;
    }

    void close_cell(Level &l) {
        if (!l.cell_open) return;
        OpenCell &c = l.cell;
        if (!c.plain)
            while (!c.stack.empty()) pop_element(c);
        sink.cell_close(l.table, c);
        if (!c.plain) {
            // Reset, keeping the buffers for the next cell.
            c.all.clear();
            c.own.clear();
            c.link.clear();
            c.href.clear();
            c.tag_text.clear();
            c.tags.clear();
            c.have_link = c.in_tag = c.in_link = c.had_tag = false;
        }
        c.plain = true;
        c.have_chunk = false;
        l.cell_open = false;
    }

    void close_row(Level &l) {
        close_cell(l);
        if (l.row_open) sink.row_close(l.table);
        l.row_open = false;
    }

    void open_row(Level &l, const TagAttrs *attrs) {
        close_row(l);
        sink.row_open(l.table, l.in_head, attrs);
        l.row_open = true;
    }

    void start(std::string_view name, Tag tag, const TagAttrs &attrs, bool self_closing) {
        if (skipped || (tag == Tag::table && depth >= (size_t) kMaxTableNesting)) {
            if (tag == Tag::table) ++skipped;
            return;
        }
        if (tag == Tag::table) {
            Level &l = levels[depth++];
            l.table = sink.table_open(attrs);
            l.row_open = l.in_head = l.cell_open = false;
            return;
        }
        if (!depth) return;
        Level &l = levels[depth - 1];
        if (tag == Tag::thead || tag == Tag::tbody || tag == Tag::tfoot) {
            close_row(l);
            l.in_head = tag == Tag::thead;
            return;
        }
        if (tag == Tag::tr) {
            open_row(l, &attrs);
            return;
        }
        if (tag == Tag::td || tag == Tag::th) {
            close_cell(l);
            if (!l.row_open) open_row(l, nullptr);
            int colspan = 1, rowspan = 1;
            if (attrs.spans) spans_of(attrs, colspan, rowspan);
            sink.cell_open(l.table, tag == Tag::th, colspan, rowspan, attrs);
            l.cell_open = true;
            return;
        }
        if (l.cell_open) open_inside(l.cell, name, tag, attrs, self_closing);
    }

    // An element opens inside a cell.
    // A '/' before '>' ends no element in HTML: <span/> opens a span.
    [[gnu::noinline]] void open_inside(OpenCell &c, std::string_view name, Tag tag, const TagAttrs &attrs, bool) {
        if (c.plain) assemble(c);
        if (tag == Tag::br) {
            c.all += ' ';
            if (!c.in_tag && c.had_tag) c.own += ' ';
            return;
        }
        if (tag == Tag::void_ || c.stack.size() >= kMaxOpenElements) return;
        Open e;
        e.name = std::string(name);
        if (tag == Tag::a && !c.have_link) {
            c.have_link = true;
            e.link = true;
            c.in_link = true;
            if (const std::string_view *h = attrs.find("href")) c.href.append(h->data(), h->size());  // empty until the cell ends
        }
        if (!c.in_tag && attrs.has_class("tag")) {
            e.tag = true;
            if (!c.had_tag) {
                c.had_tag = true;
                c.own = c.all;  // everything so far was outside tag markers
            }
        }
        e.block = tag == Tag::block;
        if (e.block) {
            c.all += ' ';
            if (!c.in_tag && !e.tag && c.had_tag) c.own += ' ';
        }
        if (e.tag) c.in_tag = true;
        c.stack.push_back(std::move(e));
    }

    void end(std::string_view name, Tag tag) {
        if (skipped) {
            if (tag == Tag::table) --skipped;
            return;
        }
        if (!depth) return;
        Level &l = levels[depth - 1];
        if (tag == Tag::table) {
            close_row(l);
            wanted |= sink.table_close(l.table);
            --depth;
            stopped = wanted && depth == 0;
            return;
        }
        if (tag == Tag::thead || tag == Tag::tbody || tag == Tag::tfoot) {
            close_row(l);
            l.in_head = false;
            return;
        }
        if (tag == Tag::tr) {
            close_row(l);
            return;
        }
        if (tag == Tag::td || tag == Tag::th) {
            close_cell(l);
            return;
        }
        if (l.cell_open) close_inside(l.cell, name);
    }

    // An element closes inside a cell: the innermost open one of that name,
    // with the ones inside it.
    [[gnu::noinline]] void close_inside(OpenCell &c, std::string_view name) {
        if (c.plain) assemble(c);
        for (size_t k = c.stack.size(); k-- > 0;) {
            const std::string &open = c.stack[k].name;
            if (open.size() == name.size() && std::memcmp(open.data(), name.data(), name.size()) == 0) {
                while (c.stack.size() > k) pop_element(c);
                return;
            }
        }
    }

    void finish() {
        while (depth) {
            Level &l = levels[depth - 1];
            close_row(l);
            sink.table_close(l.table);
            --depth;
        }
    }
};

// The tags that make up most of a table page (td, tr, th, a and strong,
// opening or closing), told apart from their first bytes: sets `closing`, the
// end of the name and its Tag when s[i] == '<' starts one of them, written in
// lower case and ended as name_end ends a name. False for any other tag.
inline bool common_tag(std::string_view s, size_t i, bool &closing, size_t &name_end, Tag &tag) {
    if (i + 10 > s.size()) return false;
    const char *p = s.data() + i + 1;
    closing = *p == '/';
    p += closing;
    size_t len = 2;
    if (p[0] == 't') {
        if (p[1] == 'd') tag = Tag::td;
        else if (p[1] == 'r') tag = Tag::tr;
        else if (p[1] == 'h') tag = Tag::th;
        else return false;
    } else if (p[0] == 'a') {
        tag = Tag::a;
        len = 1;
    } else if (std::memcmp(p, "strong", 6) == 0) {
        tag = Tag::other;
        len = 6;
    } else {
        return false;
    }
    if (!(kClass.of[(unsigned char) p[len]] & TAG_END)) return false;
    name_end = (size_t) (p - s.data()) + len;
    return true;
}

// Reads the page s into the sink; stops early when the sink wants nothing more.
template <typename Sink> void scan(std::string_view s, Sink &sink) {
    Scanner<Sink> sc(sink);
    TagAttrs attrs;
    size_t i = 0;
    std::string lowered;
    while (i < s.size() && !sc.stopped) {
        size_t k = next_lt(s, i);
        if (k > i) sc.text(std::string_view(s.data() + i, k - i));  // k <= s.size()
        if (k >= s.size()) break;
        i = k;
        if (i + 1 >= s.size()) {
            sc.text(s.substr(i));
            break;
        }
        bool closing;
        size_t n0, n1;
        std::string_view name;
        Tag tag;
        if (common_tag(s, i, closing, n1, tag)) {  // most tags of a table page
            if constexpr (requires { sink.plain_row(s, i, size_t{}); }) {
                // A sink that reads plainly written rows itself is offered each
                // row of a single open table, once the row before is closed.
                if (tag == Tag::tr && !closing && sc.depth == 1 && !sc.skipped && !sc.levels[0].in_head) {
                    sc.close_row(sc.levels[0]);
                    if (size_t e = sink.plain_row(s, i, sc.levels[0].table)) {
                        i = e;
                        continue;
                    }
                }
            }
            n0 = i + (closing ? 2 : 1);
            name = std::string_view(s.data() + n0, n1 - n0);
        } else {
            token::Markup m = token::markup_at(s, i);
            if (m == token::Markup::comment) {
                i = token::comment_end(s, i);
                continue;
            }
            if (m == token::Markup::nothing) {  // "</>"
                i += 3;
                continue;
            }
            if (m == token::Markup::text) {  // a literal '<'
                sc.text(s.substr(i, 1));
                ++i;
                continue;
            }
            closing = m == token::Markup::end_tag;
            n0 = i + (closing ? 2 : 1);
            bool upper = false;
            n1 = name_end<false>(s, n0, upper);
            name = std::string_view(s.data() + n0, n1 - n0);  // n0 < n1 <= s.size()
            if (upper) {  // names compare in lower case
                lowered.assign(name);
                for (char &ch : lowered) ch = chars::lower(ch);
                name = lowered;
            }
            tag = tag_of(name);
        }
        bool self_closing = false;
        attrs.clear();
        // An end tag's attributes are read past; a tag that the page ends
        // inside is no tag, and nothing follows it.
        size_t e = n1 < s.size() && s[n1] == '>' ? n1
                                                 : read_attrs(s, n1, attrs, !closing && sc.reads_attrs(tag), self_closing);
        if (e >= s.size()) break;
        i = e + 1;
        if (closing) {
            sc.end(name, tag);
            continue;
        }
        if (tag == Tag::raw) {
            // Raw text up to the element's end tag, stepped over with that end tag.
            size_t p = token::raw_text_end(s, i, name);
            if (p >= s.size()) break;
            size_t q = p + 2 + name.size();
            e = read_attrs(s, q, attrs, false, self_closing);
            if (e >= s.size()) break;
            i = e + 1;
            continue;
        }
        sc.start(name, tag, attrs, self_closing);
    }
    if (!sc.stopped) sc.finish();
}

}  // namespace rt::html::scanning
