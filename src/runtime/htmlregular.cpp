// regular_markup: whether a page is written plainly enough that the table
// scanner and the document reader read the same tables from it (see
// htmlscan.hpp).
//
// Both readers share HTML's tokenizer (htmltoken.hpp); what the scanner does
// not have is the rest of HTML's tree construction. The check is
// conservative: it accepts the markup that machine-written pages use
// (well-nested elements, tables made of sections, rows and cells, end tags of
// cells, rows and sections left out) and refuses anything where the tree
// construction could build a tree other than the scanner's reading: elements
// left open inside a cell when the cell, row or table ends, elements between
// a table's rows and cells, start tags that end open elements, stray end
// tags, tags and comments that are cut short or malformed, shown raw text
// inside a table, inert or foreign content (template, svg, math), plaintext,
// NUL, nesting near the document reader's bounds.
//
// plain_class_table reads class_table's table in the same pass, for the pages
// the check accepts.
#include "htmlchars.hpp"
#include "htmldom.hpp"
#include "htmlscan_core.hpp"
#include "htmltoken.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace rt::html {

namespace {

using chars::lower;

// Elements told apart by the check. Everything before FIRST_OTHER is known by name.
enum El : uint16_t {
    // table structure
    TABLE, THEAD, TBODY, TFOOT, TR, TD, TH, CAPTION, COLGROUP, COL,
    // allowed inside cells: phrasing
    A, SPAN, STRONG, B, I, EM, SMALL, SUP, SUB, U, ABBR, CODE, FONT, LABEL, S, BIG, TT, STRIKE, CITE,
    // blocks
    DIV, P, UL, OL, LI, H1, H2, H3, H4, H5, H6,
    // void
    BR, IMG, INPUT, HR, META, LINK, AREA, BASE, PARAM, BASEFONT, FRAME, ISINDEX,
    // raw text: hidden, then shown
    SCRIPT, STYLE, NOSCRIPT, IFRAME, NOEMBED, NOFRAMES, XMP, TITLE, TEXTAREA,
    // document
    HTML, HEAD, BODY, FRAMESET,
    // refused anywhere: inert or foreign content
    TEMPLATE, SVG, MATH,
    FIRST_OTHER
};

constexpr std::string_view KNOWN[FIRST_OTHER] = {
    "table", "thead", "tbody", "tfoot", "tr", "td", "th", "caption", "colgroup", "col",
    "a", "span", "strong", "b", "i", "em", "small", "sup", "sub", "u", "abbr", "code", "font", "label", "s", "big",
    "tt", "strike", "cite",
    "div", "p", "ul", "ol", "li", "h1", "h2", "h3", "h4", "h5", "h6",
    "br", "img", "input", "hr", "meta", "link", "area", "base", "param", "basefont", "frame", "isindex",
    "script", "style", "noscript", "iframe", "noembed", "noframes", "xmp", "title", "textarea",
    "html", "head", "body", "frameset",
    "template", "svg", "math"};

// Names of at most eight bytes as one number, for the look-up below.
inline uint64_t name_key(const char *name, size_t size) {
    uint64_t k = 0;
    for (size_t i = 0; i < size && i < 8; ++i) k |= (uint64_t) (unsigned char) name[i] << (8 * i);
    return k;
}

// The known names in an open-addressed table keyed by name_key.
struct KnownNames {
    static constexpr size_t kSlots = 256;
    uint64_t key[kSlots] = {};
    uint16_t id[kSlots] = {};
    static size_t slot(uint64_t k) { return (size_t) ((k * 0x9E3779B97F4A7C15ULL) >> 56); }
    KnownNames() {
        for (uint16_t e = 0; e < FIRST_OTHER; ++e) {
            uint64_t k = name_key(KNOWN[e].data(), KNOWN[e].size());
            size_t at = slot(k);
            while (key[at]) at = (at + 1) % kSlots;
            key[at] = k;
            id[at] = e;
        }
    }
    // The element of a known name (its key and length), FIRST_OTHER otherwise.
    uint16_t find(uint64_t k, size_t size) const {
        if (size > 8) return FIRST_OTHER;
        for (size_t at = slot(k);; at = (at + 1) % kSlots) {
            if (key[at] == k) return id[at];
            if (!key[at]) return FIRST_OTHER;
        }
    }
};
const KnownNames kKnown;

inline bool is_struct(uint16_t e) { return e <= COL; }
inline bool is_section(uint16_t e) { return e == THEAD || e == TBODY || e == TFOOT; }
inline bool is_cell(uint16_t e) { return e == TD || e == TH; }
inline bool is_phrasing(uint16_t e) { return e >= A && e <= CITE; }
inline bool is_block(uint16_t e) { return e >= DIV && e <= H6; }
inline bool is_heading(uint16_t e) { return e >= H1 && e <= H6; }
// Elements without content.
inline bool is_void(uint16_t e) { return e == COL || (e >= BR && e <= ISINDEX); }
inline bool is_raw(uint16_t e) { return e >= SCRIPT && e <= TEXTAREA; }
inline bool is_shown_raw(uint16_t e) { return e >= XMP && e <= TEXTAREA; }
inline bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The bytes of names, one table look-up each: element names are a letter, then
// letters, digits and '-'; attribute names may also start with '_' or ':' and
// hold '_', ':' and '.'.
enum : uint8_t { TAG_FIRST = 1, TAG_MORE = 2, ATTR_FIRST = 4, ATTR_MORE = 8 };
struct NameBytes {
    uint8_t of[256] = {};
    constexpr NameBytes() {
        for (int c = 0; c < 256; ++c) {
            bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'), digit = c >= '0' && c <= '9';
            if (letter) of[c] |= TAG_FIRST | ATTR_FIRST;
            if (letter || digit || c == '-') of[c] |= TAG_MORE | ATTR_MORE;
            if (c == '_' || c == ':') of[c] |= ATTR_FIRST | ATTR_MORE;
            if (c == '.') of[c] |= ATTR_MORE;
        }
    }
};
constexpr NameBytes kNameBytes;

// Longest element or attribute name accepted.
constexpr size_t kMaxName = 40;
// Deepest nesting accepted, well within the document reader's bound (it may
// add a few elements of its own: tbody, tr).
constexpr size_t kMaxDepth = 200;
// Attributes accepted on one tag.
constexpr size_t kMaxAttrs = 64;

struct Check {
    std::string_view s;
    size_t i = 0;
    std::vector<uint16_t> open;           // the elements open, outermost first
    std::vector<uint32_t> structs;        // positions in `open` of table, section, row and cell elements
    std::unordered_map<std::string, uint16_t> others;  // names of other elements
    int tables = 0;                       // tables open
    bool class_tag = false;               // the start tag read last has class "tag"
    std::string_view tag_class;           // and its (first) class attribute's value
    bool has_tag_class = false;

    // Reading class_table's table on the way (see plain_class_table).
    static constexpr size_t npos = (size_t) -1;
    ClassTable *collect = nullptr;
    std::string_view want;                // the class looked for
    size_t target = npos, head_at = npos, body_at = npos, cell_at = npos;  // positions in `open`
    bool target_done = false, cell_in_head = false;
    std::string piece;
    bool seen_content = false;            // an element or text came before (a doctype must come first)
    char name_buf[kMaxName + 17];  // room for a last sixteen-byte store
    uint64_t name_key_read = 0;

    bool in_table() const { return !structs.empty(); }
    static constexpr uint16_t kNone = 0xFFFF;
    uint16_t top() const { return open.empty() ? kNone : open.back(); }
    // The innermost table element, and whether it is on top (nothing open inside it).
    uint16_t inner_struct() const { return structs.empty() ? kNone : open[structs.back()]; }
    bool struct_on_top() const { return !structs.empty() && structs.back() + 1 == open.size(); }

    uint16_t element(std::string_view lname) {
        uint16_t known = kKnown.find(name_key(lname.data(), lname.size()), lname.size());
        if (known != FIRST_OTHER) return known;
        auto it = others.find(std::string(lname));
        if (it != others.end()) return it->second;
        if (others.size() >= 60000) return FIRST_OTHER;  // names past this share one id
        uint16_t id = (uint16_t) (FIRST_OTHER + 1 + others.size());
        others.emplace(std::string(lname), id);
        return id;
    }

    bool push(uint16_t e) {
        if (open.size() >= kMaxDepth) return false;
        if (e == TABLE && tables >= (int) dom::kMaxTableNesting) return false;
        if (collect && !take(e)) return false;
        if (is_struct(e)) structs.push_back((uint32_t) open.size());
        tables += e == TABLE;
        open.push_back(e);
        return true;
    }
    void pop() {
        if (collect) {
            size_t at = open.size() - 1;
            if (at == cell_at) cell_at = npos;
            if (at == head_at) head_at = npos;
            if (at == body_at) body_at = npos;
            if (at == target) {
                target = npos;
                target_done = true;
            }
        }
        if (!structs.empty() && structs.back() + 1 == open.size()) structs.pop_back();
        tables -= open.back() == TABLE;
        open.pop_back();
    }
    // Pops down to (and including) the innermost element `e` of the table
    // structure; false unless only table structure lies above it.
    bool close_struct(uint16_t e, bool also_through_rows) {
        if (!struct_on_top()) return false;
        size_t k = structs.size();
        while (k-- > 0) {
            uint16_t at = open[structs[k]];
            if (at == e) break;
            if (at == TABLE) return false;
            if (!also_through_rows && !is_cell(at)) return false;
            // every table element above `e` must follow the one below it directly
            if (k == 0 || structs[k] != structs[k - 1] + 1) return false;
        }
        if (k == (size_t) -1) return false;
        while (open.size() > structs[k]) pop();
        return true;
    }

    // A name at s[k]: letters first, then letters, digits and `more`; lower-cased
    // into name_buf, and its first eight bytes into name_key_read (as name_key
    // gives them, kept in a register: read back from name_buf, the bytes just
    // stored one by one would stall the load).
    bool name_at(size_t &k, std::string_view &out, bool attribute) {
        size_t n0 = k, n = s.size();
        if (k >= n) return false;
        const unsigned char *p = (const unsigned char *) s.data();
        if (!(kNameBytes.of[p[k]] & (attribute ? ATTR_FIRST : TAG_FIRST))) return false;
        const uint8_t more = attribute ? ATTR_MORE : TAG_MORE;
        uint64_t key = 0;
        bool keyed = false;
#if defined(__SSE2__)
        // Sixteen bytes at a time: the name's end found and its letters lowered at once.
        auto in = [](__m128i b, char lo, char hi) {
            return _mm_and_si128(_mm_cmpgt_epi8(b, _mm_set1_epi8((char) (lo - 1))),
                                 _mm_cmplt_epi8(b, _mm_set1_epi8((char) (hi + 1))));
        };
        while (k + 16 <= n && k - n0 <= kMaxName) {
            __m128i b = _mm_loadu_si128((const __m128i *) (p + k));
            __m128i upper = in(b, 'A', 'Z');
            __m128i low = _mm_or_si128(b, _mm_and_si128(upper, _mm_set1_epi8(0x20)));
            __m128i ok = _mm_or_si128(_mm_or_si128(upper, in(b, 'a', 'z')),
                                      _mm_or_si128(in(b, '0', '9'), _mm_cmpeq_epi8(b, _mm_set1_epi8('-'))));
            if (attribute)
                ok = _mm_or_si128(ok, _mm_or_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8('_')),
                                                   _mm_or_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8(':')),
                                                                _mm_cmpeq_epi8(b, _mm_set1_epi8('.')))));
            unsigned stop = ~(unsigned) _mm_movemask_epi8(ok) & 0xFFFFu;
            size_t run = stop ? (size_t) __builtin_ctz(stop) : 16;
            _mm_storeu_si128((__m128i *) (name_buf + (k - n0)), low);
            if (k == n0) {
                key = (uint64_t) _mm_cvtsi128_si64(low);
                if (run < 8) key &= (1ULL << (8 * run)) - 1;
                keyed = true;
            }
            k += run;
            if (run < 16) break;
        }
        if (k + 16 > n)  // near the end of the page: a byte at a time
#endif
            while (k < n && k - n0 <= kMaxName && (kNameBytes.of[p[k]] & more)) {
                char c = lower((char) p[k]);
                name_buf[k - n0] = c;
                if (!keyed && k - n0 < 8) key |= (uint64_t) (unsigned char) c << (8 * (k - n0));
                ++k;
            }
        if (k - n0 > kMaxName) return false;  // too long
        name_key_read = key;
        out = std::string_view(name_buf, k - n0);
        return true;
    }

    // The element of the name name_at read last.
    uint16_t element_read(std::string_view lname) {
        uint16_t known = kKnown.find(name_key_read, lname.size());
        return known != FIRST_OTHER ? known : element(lname);
    }

    // The attributes of a start tag from s[k]; k ends after '>'.
    bool attributes(size_t &k, bool &self_closing) {
        size_t count = 0;
        self_closing = false;
        class_tag = false;
        has_tag_class = false;
        while (true) {
            if (k >= s.size()) return false;
            char c = s[k];
            if (c == '>') {
                ++k;
                return true;
            }
            if (c == '/') {
                if (k + 1 < s.size() && s[k + 1] == '>') {
                    self_closing = true;
                    k += 2;
                    return true;
                }
                return false;
            }
            if (!is_blank(c)) return false;  // attributes are set apart by white space
            if (c == '\r') return false;
            while (k < s.size() && (s[k] == ' ' || s[k] == '\t' || s[k] == '\n')) ++k;
            if (k >= s.size()) return false;
            if (s[k] == '>' || s[k] == '/') continue;
            std::string_view name;
            if (!name_at(k, name, true)) return false;
            if (++count > kMaxAttrs) return false;
            size_t j = k;
            while (j < s.size() && (s[j] == ' ' || s[j] == '\t' || s[j] == '\n')) ++j;
            if (j < s.size() && s[j] == '=') {
                ++j;
                while (j < s.size() && (s[j] == ' ' || s[j] == '\t' || s[j] == '\n')) ++j;
                if (j >= s.size()) return false;
                char q = s[j];
                if (q == '"' || q == '\'') {
                    size_t v1 = scanning::find_byte(s, j + 1, q);
                    if (v1 >= s.size()) return false;
                    note_class(name, s.substr(j + 1, v1 - j - 1));
                    k = v1 + 1;
                } else {
                    size_t v0 = j;
                    while (j < s.size() && !is_blank(s[j]) && s[j] != '>') {
                        char c2 = s[j];
                        if (c2 == '"' || c2 == '\'' || c2 == '<' || c2 == '=' || c2 == '`') return false;
                        ++j;
                    }
                    if (j == v0 || j >= s.size()) return false;
                    if (s[j] == '>' && s[j - 1] == '/') return false;  // "x/>": a value or the tag's end?
                    note_class(name, s.substr(v0, j - v0));
                    k = j;
                }
            }
        }
    }

    // A class attribute naming "tag" (or written with references: taken as naming it).
    void note_class(std::string_view name, std::string_view value) {
        if (name != std::string_view("class")) return;
        class_tag |= chars::class_list_has(value, "tag") || value.find('&') != std::string_view::npos;
        if (!has_tag_class) {
            has_tag_class = true;
            tag_class = value;
        }
    }

    // The element about to be pushed at open.size(), for class_table's reading:
    // the first table of the class, its first thead and tbody, their rows and
    // cells. False for a table inside that table and for a row directly in
    // it (in a <tbody> that HTML implies), which class_table reads.
    bool take(uint16_t e) {
        size_t at = open.size();
        if (e == TABLE) {
            if (target != npos) return false;
            if (target_done || !has_tag_class) return true;
            if (tag_class.find('&') != std::string_view::npos) return false;
            if (chars::class_list_has(tag_class, want)) {
                target = at;
                collect->table = true;
            }
            return true;
        }
        if (target == npos) return true;
        if (e == THEAD && !collect->head) {
            collect->head = true;
            head_at = at;
        } else if (e == TBODY && !collect->body) {
            collect->body = true;
            body_at = at;
        } else if (e == TH && head_at != npos) {
            collect->header.emplace_back();
            cell_at = at;
            cell_in_head = true;
        } else if (e == TR && open.size() == target + 1) {
            return false;
        } else if (e == TR && body_at != npos) {
            collect->rows.emplace_back();
        } else if ((e == TD || e == TH) && body_at != npos) {
            collect->rows.back().emplace_back();
            cell_at = at;
            cell_in_head = false;
        }
        return true;
    }

    // A text of the cell being read: its references decoded, stripped as
    // Python strips, appended to the cell's text.
    bool take_text(size_t from, size_t to) {
        std::string_view raw = s.substr(from, to - from);
        std::string_view text = raw;
        if (raw.find('&') != std::string_view::npos) {
            piece.clear();
            token::decode(raw, piece, false);
            text = piece;
        }
        append_stripped(cell_in_head ? collect->header.back() : collect->rows.back().back(), text);
        return true;
    }

    // Elements allowed to start where `t` is the innermost open element of a
    // cell: none that would end `t` or another open element.
    static bool allowed_in_cell(uint16_t e, uint16_t t, bool link_open) {
        if (e == A) return !link_open;
        if (is_phrasing(e) || e == BR || e == IMG || e == INPUT) return true;
        if (!is_block(e) && e != HR) return false;
        if (t == P || is_heading(t) || t == CAPTION) return false;
        if (e == P && (t == TT || t == I || t == B || t == U || t == S || t == STRIKE || t == BIG || t == SMALL))
            return false;
        if ((e == UL || e == OL) && (t == UL || t == OL)) return false;
        if (e == LI && t == LI) return false;
        return true;
    }

    bool link_open_in_cell() const {
        for (size_t k = open.size(); k-- > 0;) {
            if (is_struct(open[k])) return false;
            if (open[k] == A) return true;
        }
        return false;
    }

    bool start_tag(uint16_t e, bool self_closing) {
        seen_content = true;
        if (self_closing && !is_void(e)) return false;
        if (is_struct(e)) {
            switch (e) {
            case TABLE:
                // A nested table of class "tag" is a tag marker for the document reader's cell texts.
                if (in_table() && (!(struct_on_top() && is_cell(inner_struct())) || class_tag)) return false;
                return push(e);
            case THEAD:
                if (!(struct_on_top() && inner_struct() == TABLE)) return false;
                return push(e);
            case TBODY:
            case TFOOT: {
                if (!in_table()) return false;
                if (!struct_on_top()) return false;
                // They end the cell, row and section open (a tfoot not another tfoot)
                while (inner_struct() != TABLE) {
                    uint16_t at = inner_struct();
                    if (e == TFOOT && at == TFOOT) return false;
                    if (structs.size() < 2 || structs.back() != structs[structs.size() - 2] + 1) return false;
                    pop();
                }
                return push(e);
            }
            case TR:
                if (!in_table() || !struct_on_top()) return false;
                while (inner_struct() == TD || inner_struct() == TH || inner_struct() == TR) {
                    if (structs.size() < 2 || structs.back() != structs[structs.size() - 2] + 1) return false;
                    pop();
                }
                if (inner_struct() != TABLE && !is_section(inner_struct())) return false;
                return push(e);
            case TD:
            case TH:
                if (!struct_on_top()) return false;
                if (is_cell(inner_struct())) pop();
                if (!struct_on_top() || inner_struct() != TR) return false;
                return push(e);
            case CAPTION:
                if (!(struct_on_top() && inner_struct() == TABLE)) return false;
                return push(e);
            default:
                return false;  // column groups
            }
        }
        if (e == HTML || e == HEAD || e == BODY || e == FRAMESET) {
            if (in_table()) return false;
            return push(e);
        }
        if (e == TEMPLATE || e == SVG || e == MATH) return false;
        if (in_table()) {
            // Inside a table: only inside cells, and only what nests plainly there.
            if (struct_on_top() && !is_cell(inner_struct()) && inner_struct() != CAPTION) return false;
            // The markup of a nested table's cells counts for the cells around
            // it in the document reader's reading, not in the scanner's: text only.
            if (tables > 1) return false;
            // Hidden raw text is stepped over by the caller; shown raw text
            // (xmp, title, textarea) is text of the cell for one reader only.
            if (is_raw(e)) return !is_shown_raw(e);
            if (!allowed_in_cell(e, top(), e == A && link_open_in_cell())) return false;
            if (is_void(e)) return true;
            return push(e);
        }
        if (is_raw(e) || is_void(e)) return true;
        // Outside tables the elements only count toward the nesting depth.
        return push(e);
    }

    bool end_tag(uint16_t e) {
        if (e == HTML || e == HEAD || e == BODY || e == FRAMESET) {
            if (in_table()) return false;
            if (top() == e) pop();
            return true;
        }
        if (is_void(e) || is_raw(e) || e == TEMPLATE || e == SVG || e == MATH) return false;
        if (is_struct(e)) {
            switch (e) {
            case TABLE:
                return close_struct(TABLE, true);
            case THEAD:
            case TBODY:
            case TFOOT:
                return close_struct(e, true);
            case TR:
                return close_struct(TR, false);
            case TD:
            case TH:
            case CAPTION:
                if (!struct_on_top() || inner_struct() != e) return false;
                pop();
                return true;
            default:
                return false;
            }
        }
        if (in_table()) {
            if (struct_on_top() || top() != e) return false;
            pop();
            return true;
        }
        if (top() == e) pop();
        return true;
    }

    // Raw text up to its end tag, written "</name" [blanks] ">".
    bool raw_text(std::string_view name) {
        size_t p = token::raw_text_end(s, i, name);
        if (p >= s.size()) return false;
        size_t k = p + 2 + name.size();
        while (k < s.size() && (s[k] == ' ' || s[k] == '\t' || s[k] == '\n')) ++k;
        if (k >= s.size() || s[k] != '>') return false;
        i = k + 1;
        return true;
    }

    // NUL: text drops it, names make it U+FFFD in the document reader only.
    bool no_nul() const { return !std::memchr(s.data(), '\0', s.size()); }

    bool run() { return no_nul() && run_to(s.size()) && finish(); }

    // Reads the page from i up to `end` (a tag's '<', or the page's end);
    // false as soon as it is irregular.
    bool run_to(size_t end) {
        while (i < end) {
            size_t k = scanning::find_byte(s, i, '<');
            if (k > i) {
                if (cell_at != npos && !take_text(i, k)) return false;
                if (!seen_content)
                    for (size_t j = i; j < k && !seen_content; ++j) seen_content = !is_blank(s[j]);
            }
            i = k;
            if (k >= end) break;
            if (i + 1 >= s.size()) return false;
            char c = s[i + 1];
            if (c == '!') {
                if (s.compare(i, 4, "<!--") == 0) {
                    size_t e = s.find("-->", i + 4);
                    if (e == std::string_view::npos) return false;
                    std::string_view body = s.substr(i + 4, e - i - 4);
                    if (!body.empty() && (body[0] == '>' || (body[0] == '-' && body.size() > 1 && body[1] == '>')))
                        return false;
                    if (body.find("--!>") != std::string_view::npos) return false;
                    i = e + 3;
                    continue;
                }
                // A doctype, first in the page: <!DOCTYPE html>
                if (seen_content || !chars::ieq_prefix(s, i + 2, "doctype")) return false;
                size_t j = i + 9;
                if (j >= s.size() || !is_blank(s[j])) return false;
                while (j < s.size() && is_blank(s[j])) ++j;
                if (!chars::ieq_prefix(s, j, "html")) return false;
                j += 4;
                while (j < s.size() && is_blank(s[j])) ++j;
                if (j >= s.size() || s[j] != '>') return false;
                seen_content = true;
                i = j + 1;
                continue;
            }
            bool closing = c == '/';
            size_t j = i + (closing ? 2 : 1);
            std::string_view name;
            if (!name_at(j, name, false)) return false;
            uint16_t e = element_read(name);
            if (closing) {
                while (j < s.size() && (s[j] == ' ' || s[j] == '\t' || s[j] == '\n')) ++j;
                if (j >= s.size() || s[j] != '>') return false;
                i = j + 1;
                if (!end_tag(e)) return false;
                continue;
            }
            if (j < s.size() && !(is_blank(s[j]) || s[j] == '>' || s[j] == '/')) return false;
            if (name == std::string_view("plaintext")) return false;  // the rest of the page is its text
            bool self_closing = false;
            if (!attributes(j, self_closing)) return false;
            i = j;
            if (!start_tag(e, self_closing)) return false;
            if (is_raw(e) && !raw_text(KNOWN[e])) return false;
        }
        return true;
    }

    bool finish() const {
        // Cut short: whatever is open in a cell must be table structure only.
        return !(in_table() && !struct_on_top());
    }
};

}  // namespace

bool plain_class_table(std::string_view html, std::string_view cls, ClassTable &out) {
    ClassTable got;
    if (!html.empty()) {
        Check c;
        c.s = html;
        c.collect = &got;
        c.want = cls;
        c.open.reserve(64);
        if (!c.run()) return false;
    }
    out = std::move(got);
    return true;
}

bool regular_markup(std::string_view html) {
    if (html.empty()) return true;
    Check c;
    c.s = html;
    c.open.reserve(64);
    return c.run();
}

struct MarkupCheck::State : Check {};

MarkupCheck::MarkupCheck(std::string_view html) : state_(std::make_unique<State>()) {
    state_->s = html;
    state_->open.reserve(64);
    ok_ = state_->no_nul();
}

MarkupCheck::~MarkupCheck() = default;

bool MarkupCheck::to(size_t at) {
    if (ok_ && state_->i != at) ok_ = state_->run_to(at) && state_->i == at;
    return ok_;
}

bool MarkupCheck::row(size_t end) {
    // Its cells open and close inside it, holding what a cell may hold: the
    // row is read as its start and end tags are.
    if (ok_) ok_ = state_->start_tag(TR, false) && state_->end_tag(TR);
    state_->i = end;
    return ok_;
}

bool MarkupCheck::done() {
    if (ok_) ok_ = state_->run_to(state_->s.size()) && state_->finish();
    return ok_;
}

}  // namespace rt::html
