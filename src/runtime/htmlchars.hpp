// Character helpers shared by the HTML readers: case-insensitive prefixes,
// class names, UTF-8 output and the character references they decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace rt::html::chars {

inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? (char) (c + 32) : c; }

// s[i..] starts with `word` (lower-case), in any case.
inline bool ieq_prefix(std::string_view s, size_t i, std::string_view word) {
    if (s.size() - i < word.size()) return false;
    for (size_t k = 0; k < word.size(); ++k)
        if (lower(s[i + k]) != word[k]) return false;
    return true;
}

// HTML's white space: blank, tab, line feed, form feed, carriage return.
inline bool html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// A class attribute's value holds `cls` as one of its names (separated by
// HTML's white space).
inline bool class_list_has(std::string_view classes, std::string_view cls) {
    auto sep = html_space;
    size_t i = 0;
    while (i < classes.size()) {
        while (i < classes.size() && sep(classes[i])) ++i;
        size_t j = i;
        while (j < classes.size() && !sep(classes[j])) ++j;
        if (j > i && classes.substr(i, j - i) == cls) return true;
        i = j;
    }
    return false;
}

// Length in bytes of the white-space character (as str.isspace counts it)
// that starts at s[i] of UTF-8 text, 0 when there is none.
inline size_t py_space_len(std::string_view s, size_t i) {
    unsigned char c = (unsigned char) s[i];
    if (c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f)) return 1;
    auto b = [&](size_t k) { return i + k < s.size() ? (unsigned char) s[i + k] : 0u; };
    if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
    if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
    if (c == 0xE2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
        return 3;                                              // U+2000-200A, 2028, 2029, 202F
    if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
    return 0;
}

// Appends code point cp as UTF-8; NUL, surrogates and values past U+10FFFF
// become U+FFFD.
inline void put_utf8(std::string &out, uint32_t cp) {
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out.push_back((char) cp);
    } else if (cp < 0x800) {
        out.push_back((char) (0xC0 | (cp >> 6)));
        out.push_back((char) (0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back((char) (0xE0 | (cp >> 12)));
        out.push_back((char) (0x80 | ((cp >> 6) & 0x3F)));
        out.push_back((char) (0x80 | (cp & 0x3F)));
    } else {
        out.push_back((char) (0xF0 | (cp >> 18)));
        out.push_back((char) (0x80 | ((cp >> 12) & 0x3F)));
        out.push_back((char) (0x80 | ((cp >> 6) & 0x3F)));
        out.push_back((char) (0x80 | (cp & 0x3F)));
    }
}

struct Named {
    const char *name;
    uint32_t cp;
};
// The references that turn up in portal pages, and the usual Latin-1 ones.
constexpr Named NAMED[] = {
    {"amp", '&'},      {"lt", '<'},        {"gt", '>'},        {"quot", '"'},      {"apos", '\''},
    {"nbsp", 0xA0},    {"copy", 0xA9},     {"reg", 0xAE},      {"trade", 0x2122},  {"ndash", 0x2013},
    {"mdash", 0x2014}, {"hellip", 0x2026}, {"lsquo", 0x2018},  {"rsquo", 0x2019},  {"ldquo", 0x201C},
    {"rdquo", 0x201D}, {"laquo", 0xAB},    {"raquo", 0xBB},    {"bull", 0x2022},   {"middot", 0xB7},
    {"times", 0xD7},   {"divide", 0xF7},   {"deg", 0xB0},      {"plusmn", 0xB1},   {"frac12", 0xBD},
    {"frac14", 0xBC},  {"frac34", 0xBE},   {"cent", 0xA2},     {"pound", 0xA3},    {"yen", 0xA5},
    {"euro", 0x20AC},  {"sect", 0xA7},     {"para", 0xB6},     {"shy", 0xAD},      {"minus", 0x2212},
    {"larr", 0x2190},  {"rarr", 0x2192},   {"uarr", 0x2191},   {"darr", 0x2193},   {"ensp", 0x2002},
    {"emsp", 0x2003},  {"thinsp", 0x2009},
};

// The code point of a named reference (without '&' and ';'), 0 when unknown.
inline uint32_t named_reference(std::string_view name) {
    for (auto &n : NAMED)
        if (name == n.name) return n.cp;
    return 0;
}

// A character reference as far as it reads: "&#" and at most 8 decimal digits
// (hex after 'x' or 'X'), or "&" and a name of at most 10 letters and digits.
struct Reference {
    bool numeric = false;  // "&#..."
    bool read = false;     // digits or a name follow
    bool closed = false;   // and a ';' after them
    uint32_t cp = 0;       // the number; for a name its character when closed, 0 when unknown
    size_t end = 0;        // index after the digits or name, and after the ';' when closed
};

// The reference whose '&' is at s[i].
inline Reference read_reference(std::string_view s, size_t i) {
    Reference r;
    size_t j = i + 1;
    r.numeric = j < s.size() && s[j] == '#';
    size_t start;
    if (r.numeric) {
        ++j;
        bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
        if (hex) ++j;
        start = j;
        while (j < s.size() && j - start < 8) {
            char c = s[j];
            int d = (c >= '0' && c <= '9') ? c - '0'
                    : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                  : -1;
            if (d < 0) break;
            r.cp = r.cp * (hex ? 16 : 10) + (uint32_t) d;
            ++j;
        }
    } else {
        start = j;
        auto name_char = [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        };
        while (j < s.size() && j - start < 10 && name_char(s[j])) ++j;
    }
    r.read = j > start;
    r.closed = j < s.size() && s[j] == ';';
    r.end = j + r.closed;
    if (!r.numeric && r.read && r.closed) r.cp = named_reference(s.substr(start, j - start));
    return r;
}

}  // namespace rt::html::chars
