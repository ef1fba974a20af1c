// HTML's tokenizer rules, written once for every reader of pages here (the
// document reader, the table scanner and the check that decides which pages
// the scanner may read): what '<' opens, what a comment is, where raw text
// ends, how a tag's attributes read and where a tag cut short by the end of
// the page leaves off, and the character references with the full table of
// html.entities.html5.
// Pure C++, touches no Python object, so it can run with the GIL released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rt::html::token {

// Character classes of the tokenizer, one table look-up per byte.
enum : uint8_t { SPACE = 1, NAME_END = 2, UPPER = 4, TAG_END = 8 };
struct Classes {
    uint8_t of[256] = {};
    constexpr Classes() {
        for (char c : {' ', '\t', '\n', '\r', '\f'}) of[(unsigned char) c] = SPACE | NAME_END;
        for (char c : {'/', '>', '='}) of[(unsigned char) c] = NAME_END;
        for (char c : {' ', '\t', '\n', '\r', '\f', '/', '>'}) of[(unsigned char) c] |= TAG_END;
        for (int c = 'A'; c <= 'Z'; ++c) of[c] = UPPER;
    }
};
inline constexpr Classes kClass;
inline bool is_space(char c) { return kClass.of[(unsigned char) c] & SPACE; }
// Ends an attribute name: white space, '/', '>' or '='.
inline bool ends_name(char c) { return kClass.of[(unsigned char) c] & NAME_END; }
inline bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The end of the name that starts at s[i]: the first byte of white space, '/'
// or '>' (and '=' for an attribute name), as HTML's tokenizer ends tag and
// attribute names. Sets `upper` when the name holds an upper-case letter.
template <bool Attribute> inline size_t name_end(std::string_view s, size_t i, bool &upper) {
    constexpr uint8_t stop = Attribute ? NAME_END : TAG_END;
    const char *p = s.data();
    size_t n = s.size();
#if defined(__SSE2__)
    // Names are short: one 16-byte look finds the end of most.
    if (i + 16 <= n) {
        __m128i b = _mm_loadu_si128((const __m128i *) (p + i));
        __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8(' ')),
                                    _mm_or_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8('/')),
                                                 _mm_cmpeq_epi8(b, _mm_set1_epi8('>'))));
        if (Attribute) ends = _mm_or_si128(ends, _mm_cmpeq_epi8(b, _mm_set1_epi8('=')));
        // '\t' to '\r' except '\v': (b - '\t') <= 4 unsigned, and not 2.
        __m128i ctl = _mm_sub_epi8(b, _mm_set1_epi8('\t'));
        __m128i in_range = _mm_cmpeq_epi8(_mm_min_epu8(ctl, _mm_set1_epi8(4)), ctl);
        ends = _mm_or_si128(ends, _mm_andnot_si128(_mm_cmpeq_epi8(ctl, _mm_set1_epi8(2)), in_range));
        unsigned end_bits = (unsigned) _mm_movemask_epi8(ends);
        if (end_bits) {
            unsigned at = (unsigned) __builtin_ctz(end_bits);
            __m128i up = _mm_sub_epi8(b, _mm_set1_epi8('A'));
            unsigned up_bits = (unsigned) _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(up, _mm_set1_epi8(25)), up));
            upper |= (up_bits & ((1u << at) - 1)) != 0;
            return i + at;
        }
    }
#endif
    uint8_t seen = 0;
    for (; i < n; ++i) {
        uint8_t k = kClass.of[(unsigned char) p[i]];
        if (k & stop) break;
        seen |= k;
    }
    upper |= (seen & UPPER) != 0;
    return i;
}

// Appends s with its character references decoded, as HTML's tokenizer reads
// them in text or (`attribute`) in an attribute value: every name of the
// table, the legacy ones also without ';' (in an attribute not when '=' or a
// letter or digit follows), numeric ones as HTML maps them, any other '&' as
// it stands.
void decode(std::string_view s, std::string &out, bool attribute);

// Elements without content (lower-case names).
bool is_void(std::string_view name);

// Elements whose content is raw text up to their own end tag (script, style,
// xmp, iframe, noembed, noframes, noscript, title, textarea; plaintext to the
// end of the page).
bool raw_text(std::string_view name);
// Of those, the ones whose references are decoded, and the ones shown.
inline bool escapable_raw_text(std::string_view n) { return n == "title" || n == "textarea"; }
inline bool shown_raw_text(std::string_view n) { return n == "xmp" || n == "title" || n == "textarea"; }

// Where the raw text of element `name` (lower case) that starts at s[i] ends:
// the index of the "</" of its end tag, s.size() when the page ends first.
size_t raw_text_end(std::string_view s, size_t i, std::string_view name);

// What the '<' at s[k] opens.
enum class Markup {
    text,       // nothing: the '<' is text
    start_tag,  // "<" and a letter
    end_tag,    // "</" and a letter
    nothing,    // "</>", read as nothing
    comment,    // "<!", "<?" or "</" and another character: a comment or the like
};
inline Markup markup_at(std::string_view s, size_t k) {
    if (k + 1 >= s.size()) return Markup::text;
    char c = s[k + 1];
    if (is_alpha(c)) return Markup::start_tag;
    if (c == '!' || c == '?') return Markup::comment;
    if (c != '/' || k + 2 >= s.size()) return Markup::text;
    if (is_alpha(s[k + 2])) return Markup::end_tag;
    return s[k + 2] == '>' ? Markup::nothing : Markup::comment;
}

// The index after the comment or the like that starts at s[i] (markup_at
// gives Markup::comment): "<!--" to "-->" (or "--!>", "<!-->", "<!--->"),
// anything else ("<!doctype ...>", "<?x>", "</ x>", "<!x>") to the next '>';
// s.size() when the page ends inside it.
size_t comment_end(std::string_view s, size_t i);

// One step through a tag from s[i], after its name: the next attribute, or
// the tag's end. Names run to white space, '/', '>' or '=' (an '=' first is
// part of the name); a value is quoted, or runs to white space or '>'; a '/'
// not before '>' is nothing. `end` when the page ends inside the tag (the tag
// is then no tag at all).
struct TagItem {
    std::string_view name, value;  // as written: not lowered, references not decoded
    bool has_value = false;
};
enum class Step { attribute, close, self_close, end };
// On `attribute` i is past it and `item` holds it; on `close` and
// `self_close` i is past the '>'.
Step tag_step(std::string_view s, size_t &i, TagItem &item);

}  // namespace rt::html::token
