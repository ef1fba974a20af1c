// Character helpers shared by the HTML readers: case-insensitive prefixes,
// class names, white space and UTF-8 output (character references are read
// by htmltoken.hpp).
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

}  // namespace rt::html::chars
