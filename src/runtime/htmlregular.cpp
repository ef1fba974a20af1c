// regular_markup: whether a page is written plainly enough that the table
// scanner and libxml2 read the same tables from it (see htmlscan.hpp).
//
// The check is conservative: it accepts the markup that machine-written pages
// use (well-nested elements, tables made of sections, rows and cells, end tags
// of cells, rows and sections left out, known character references) and
// refuses anything where libxml2's error recovery could build a tree other
// than the scanner's reading: elements left open inside a cell when the cell,
// row or table ends, elements between a table's rows and cells, start tags
// that libxml2 closes others for, stray end tags, tags, comments and
// references that are cut short or malformed, characters libxml2 refuses,
// nesting deep enough to reach libxml2's limit.
//
// plain_class_table reads class_table's table in the same pass, for the pages
// the check accepts.
#include "htmlchars.hpp"
#include "htmlscan_core.hpp"

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>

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
    // raw text
    SCRIPT, STYLE,
    // document
    HTML, HEAD, BODY, FRAMESET,
    FIRST_OTHER
};

constexpr std::string_view KNOWN[FIRST_OTHER] = {
    "table", "thead", "tbody", "tfoot", "tr", "td", "th", "caption", "colgroup", "col",
    "a", "span", "strong", "b", "i", "em", "small", "sup", "sub", "u", "abbr", "code", "font", "label", "s", "big",
    "tt", "strike", "cite",
    "div", "p", "ul", "ol", "li", "h1", "h2", "h3", "h4", "h5", "h6",
    "br", "img", "input", "hr", "meta", "link", "area", "base", "param", "basefont", "frame", "isindex",
    "script", "style",
    "html", "head", "body", "frameset"};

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
// Elements libxml2 knows to have no content.
inline bool is_void(uint16_t e) { return e == COL || (e >= BR && e <= ISINDEX); }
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

// Longest element or attribute name accepted (libxml2 cuts names at 100 bytes).
constexpr size_t kMaxName = 40;
// Deepest nesting accepted; libxml2 stops reading a page at 256 open elements,
// and may add a few of its own (html, body, p).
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

    // A character reference at s[i] == '&' that both readers decode alike, or
    // an '&' that both take as it stands. Returns the index after it, npos
    // when it is neither.
    size_t reference(size_t at) const {
        if (at + 1 >= s.size()) return at + 1;
        char c = s[at + 1];
        if (!(is_letter(c) || is_digit(c) || c == '#' || c == '_' || c == ':' || (unsigned char) c >= 0x80))
            return at + 1;  // a plain '&'
        chars::Reference r = chars::read_reference(s, at);
        if (!r.read || !r.closed) return std::string_view::npos;
        if (r.numeric) {
            uint32_t v = r.cp;
            bool ok = v == 0x9 || v == 0xA || v == 0xD || (v >= 0x20 && v < 0x7F) || (v >= 0xA0 && v < 0xD800) ||
                      (v >= 0xE000 && v <= 0xFFFD) || (v >= 0x10000 && v <= 0x10FFFF);
            return ok ? r.end : std::string_view::npos;
        }
        if (!r.cp) return std::string_view::npos;
        std::string name(s.substr(at + 1, r.end - at - 2));
        const htmlEntityDesc *d = htmlEntityLookup((const xmlChar *) name.c_str());
        return d && d->value == r.cp ? r.end : std::string_view::npos;
    }

    // Text from i to `to` (no markup): characters and references.
    bool text(size_t from, size_t to, bool in_tag) {
        for (size_t k = from; k < to;) {
#if defined(__SSE2__)
            // Sixteen bytes at a time while they are printable ASCII without
            // '&' (bytes from 0x80 are negative, so below 0x20, as signed).
            while (k < to && k + 16 <= s.size()) {
                __m128i b = _mm_loadu_si128((const __m128i *) (s.data() + k));
                __m128i special = _mm_or_si128(_mm_cmplt_epi8(b, _mm_set1_epi8(0x20)),
                                               _mm_cmpeq_epi8(b, _mm_set1_epi8('&')));
                unsigned hits = (unsigned) _mm_movemask_epi8(special);
                size_t span = to - k < 16 ? to - k : 16;
                if (span < 16) hits &= (1u << span) - 1;
                if (hits) {
                    k += (size_t) __builtin_ctz(hits);
                    break;
                }
                k += span;
            }
#endif
            // Eight bytes at a time while they are printable ASCII without '&'.
            while (k + 8 <= to) {
                uint64_t w;
                std::memcpy(&w, s.data() + k, 8);
                constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
                uint64_t amp = w ^ (ones * '&');
                uint64_t special = ((w - ones * 0x20) | (amp - ones) | w) & highs;
                if (special) break;
                k += 8;
            }
            if (k >= to) break;
            unsigned char c = (unsigned char) s[k];
            if (c >= 0x20 && c < 0x80 && c != '&') {
                ++k;
                continue;
            }
            if (c == '&') {
                size_t e = reference(k);
                if (e == std::string_view::npos || e > to) return false;
                k = e;
                continue;
            }
            if (c == '\t' || c == '\n') {
                ++k;
                continue;
            }
            if (c == '\r') {  // libxml2 reads it as a line feed: only where white space is collapsed
                if (in_tag) return false;
                ++k;
                continue;
            }
            if (c < 0x80) return false;  // control characters
            size_t n = utf8(k, to);
            if (!n) return false;
            k += n;
        }
        return true;
    }

    // Length of the UTF-8 character at s[k] that libxml2 accepts, 0 otherwise.
    size_t utf8(size_t k, size_t to) const {
        auto b = [&](size_t j) -> unsigned { return k + j < to ? (unsigned char) s[k + j] : 0u; };
        unsigned c = b(0);
        auto cont = [&](size_t j) { return (b(j) & 0xC0) == 0x80; };
        if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
        if (c >= 0xE0 && c <= 0xEF) {
            if (!cont(1) || !cont(2)) return 0;
            uint32_t cp = ((c & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
            if (cp < 0x800 || (cp >= 0xD800 && cp < 0xE000) || cp >= 0xFFFE || cp == 0xFEFF) return 0;
            return 3;
        }
        if (c >= 0xF0 && c <= 0xF4) {
            if (!cont(1) || !cont(2) || !cont(3)) return 0;
            uint32_t cp = ((c & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
            return cp >= 0x10000 && cp <= 0x10FFFF ? 4 : 0;
        }
        return 0;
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
                    if (!text(j + 1, v1, true)) return false;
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
                    if (!text(v0, j, true)) return false;
                    note_class(name, s.substr(v0, j - v0));
                    k = j;
                }
            } else {
                // A bare attribute: libxml2 gives some of them their own name as value.
                std::string z(name);
                if (htmlIsBooleanAttr((const xmlChar *) z.c_str())) return false;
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
    // cells. False for a table inside that table (read by libxml2 instead).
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
        if (raw.find('\r') != std::string_view::npos) return false;  // libxml2 reads it as a line feed
        std::string_view text = raw;
        if (raw.find('&') != std::string_view::npos) {
            piece.clear();
            for (size_t k = 0; k < raw.size();) {
                size_t amp = raw.find('&', k);
                if (amp == std::string_view::npos) amp = raw.size();
                piece.append(raw.substr(k, amp - k));
                if (amp >= raw.size()) break;
                chars::Reference r = chars::read_reference(raw, amp);
                if (r.read && r.closed && r.cp) {
                    chars::put_utf8(piece, r.cp);
                    k = r.end;
                } else {
                    piece.push_back('&');
                    k = amp + 1;
                }
            }
            text = piece;
        }
        append_stripped(cell_in_head ? collect->header.back() : collect->rows.back().back(), text);
        return true;
    }

    // Elements allowed to start where `t` is the innermost open element of a
    // cell: none that libxml2 would close `t` for.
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
                // A nested table of class "tag" is a tag marker for libxml2's reading.
                if (in_table() && (!(struct_on_top() && is_cell(inner_struct())) || class_tag)) return false;
                return push(e);
            case THEAD:
                if (!(struct_on_top() && inner_struct() == TABLE)) return false;
                return push(e);
            case TBODY:
            case TFOOT: {
                if (!in_table()) return false;
                if (!struct_on_top()) return false;
                // libxml2 closes the cell, row and section open (a tfoot not another tfoot)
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
        if (in_table()) {
            // Inside a table: only inside cells, and only what nests plainly there.
            if (struct_on_top() && !is_cell(inner_struct()) && inner_struct() != CAPTION) return false;
            // The markup of a nested table's cells counts for the cells around
            // it in libxml2's reading, not in the scanner's: text only.
            if (tables > 1) return false;
            if (e == SCRIPT || e == STYLE) return true;  // read as raw text by the caller
            if (!allowed_in_cell(e, top(), e == A && link_open_in_cell())) return false;
            if (is_void(e)) return true;
            return push(e);
        }
        if (e == SCRIPT || e == STYLE || is_void(e)) return true;
        // Outside tables the elements only count toward the nesting depth.
        return push(e);
    }

    bool end_tag(uint16_t e) {
        if (e == HTML || e == HEAD || e == BODY || e == FRAMESET) {
            if (in_table()) return false;
            if (top() == e) pop();
            return true;
        }
        if (is_void(e) || e == SCRIPT || e == STYLE) return false;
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

    // script or style: raw text up to "</name" [blanks] ">".
    bool raw_text(std::string_view name) {
        size_t j = i;
        while (true) {
            size_t p = s.find("</", j);
            if (p == std::string_view::npos) return false;
            if (chars::ieq_prefix(s, p + 2, name)) {
                size_t k = p + 2 + name.size();
                while (k < s.size() && (s[k] == ' ' || s[k] == '\t' || s[k] == '\n')) ++k;
                if (k >= s.size() || s[k] != '>') return false;
                if (!text_chars(s.substr(i, p - i))) return false;  // no characters libxml2 refuses
                i = k + 1;
                return true;
            }
            j = p + 2;
        }
    }

    bool run() {
        while (i < s.size()) {
            size_t k = scanning::find_byte(s, i, '<');
            if (k > i) {
                if (!text(i, k, false)) return false;
                if (cell_at != npos && !take_text(i, k)) return false;
                if (!seen_content)
                    for (size_t j = i; j < k && !seen_content; ++j) seen_content = !is_blank(s[j]);
            }
            if (k >= s.size()) break;
            i = k;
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
                    if (!text_chars(body)) return false;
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
            bool self_closing = false;
            if (!attributes(j, self_closing)) return false;
            i = j;
            if (!start_tag(e, self_closing)) return false;
            if (e == SCRIPT || e == STYLE) {
                if (!raw_text(KNOWN[e])) return false;
            }
        }
        // Cut short: whatever is open in a cell must be table structure only.
        if (in_table() && !struct_on_top()) return false;
        return true;
    }

    bool text_chars(std::string_view body) {
        // a comment: no references, but the same characters
        for (size_t k = 0; k < body.size();) {
            unsigned char c = (unsigned char) body[k];
            if ((c >= 0x20 && c < 0x80) || c == '\t' || c == '\n' || c == '\r') {
                ++k;
                continue;
            }
            if (c < 0x80) return false;
            size_t off = (size_t) (body.data() - s.data()) + k;
            size_t n = utf8(off, s.size());
            if (!n || k + n > body.size()) return false;
            k += n;
        }
        return true;
    }
};

}  // namespace

bool plain_class_table(std::string_view html, std::string_view cls, ClassTable &out) {
    ClassTable got;
    if (!html.empty()) {
        ensure_libxml2();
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
    ensure_libxml2();
    Check c;
    c.s = html;
    c.open.reserve(64);
    return c.run();
}

}  // namespace rt::html
