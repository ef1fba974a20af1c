// Character helpers shared by the HTML readers: case-insensitive prefixes,
// class names, UTF-8 output and the named character references they decode.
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

// A class attribute's value holds `cls` as one of its names (separated by
// blanks, tabs and line breaks).
inline bool class_list_has(std::string_view classes, std::string_view cls) {
    auto sep = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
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

}  // namespace rt::html::chars
