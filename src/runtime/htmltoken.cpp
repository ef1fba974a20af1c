/*
 * Finds where markup pieces end and turns character references into text, working by byte index
 * over a view of the page. The functions keep no state between calls: a reader's position is the
 * index it passes in and gets back. A tag is read by calling tag_step until it returns something
 * other than `attribute`; the name and value it yields are slices of the page, and a value still
 * needs decode to resolve its references. Input that stops short is an ordinary result, reported
 * as s.size() or Step::end.
 */
#include "htmltoken.hpp"

#include "htmlchars.hpp"
#include "htmlentities.hpp"

#include <algorithm>
#include <cstring>

namespace rt::html::token {

namespace {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }

// What a numeric reference to cp gives: U+FFFD for none at all, a surrogate
// or past U+10FFFF, the windows-1252 character for the C1 codes it names,
// otherwise cp itself.
uint32_t numeric_code_point(uint64_t cp) {
    static constexpr uint16_t c1[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                        0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
    // Indexed from 0x80: "&#150;" is 0x96, entry 22, which gives U+2013. Codes without a
    // windows-1252 character, such as 0x81, map to themselves.
    if (cp >= 0x80 && cp <= 0x9F) return c1[cp - 0x80];
    return (uint32_t) cp;
}

}  // namespace

// Appends to `out` without clearing it. Text between references is copied in whole runs, and each
// '&' moves i forward by at least one byte, so the loop ends.
void decode(std::string_view s, std::string &out, bool attribute) {
    size_t i = 0;
    while (i < s.size()) {
        const char *amp = (const char *) std::memchr(s.data() + i, '&', s.size() - i);
        size_t k = amp ? (size_t) (amp - s.data()) : s.size();
        out.append(s.data() + i, k - i);
        if (k >= s.size()) break;
        size_t j = k + 1;
        i = j;  // unless a reference is read: a literal '&'
        if (j < s.size() && s[j] == '#') {
            size_t d = j + 1;
            bool hex = d < s.size() && (s[d] == 'x' || s[d] == 'X');
            if (hex) ++d;
            size_t d0 = d;
            uint64_t cp = 0;
            for (; d < s.size(); ++d) {
                char c = s[d];
                int v = is_digit(c) ? c - '0'
                        : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                      : -1;
                if (v < 0) break;
                // Held at 0x110000, one past the last code point, so a long run of digits cannot
                // overflow and wrap round to a valid character; numeric_code_point turns the cap
                // into U+FFFD.
                cp = std::min<uint64_t>(cp * (hex ? 16 : 10) + (uint64_t) v, 0x110000);
            }
            // No digits, as in "&#;" or "&#x;": only the '&' is written here, and since i is still
            // j the next pass copies the rest as text.
            if (d == d0) {
                out.push_back('&');
                continue;
            }
            if (d < s.size() && s[d] == ';') ++d;
            chars::put_utf8(out, numeric_code_point(cp));
            i = d;
            continue;
        }
        size_t run = j;
        while (run < s.size() && run - j < entities::kLongestName && is_alnum(s[run])) ++run;
        const entities::Entity *e = nullptr;
        size_t end = j;
        if (run > j && run < s.size() && s[run] == ';') {
            // The name with its ';' (names are written with it, in full).
            std::string name(s.substr(j, run - j + 1));
            if ((e = entities::find(name))) end = run + 1;
        }
        // In text, "&notit;" has no full match, so "notit", "noti" and then "not" are tried; "not"
        // matches and "it;" stays as text.
        if (!e)  // the longest of the names read without ';' that starts the run
            for (size_t len = std::min(run - j, entities::kLongestLegacyName); len >= 2 && !e; --len)
                if ((e = entities::find(s.substr(j, len)))) end = j + len;
        if (!e) {
            out.push_back('&');
            continue;
        }
        // In an attribute, a name read without ';' and followed by '=' or a
        // letter or digit is left as written ("?a=1&copy=2").
        if (attribute && s[end - 1] != ';' && end < s.size() && (s[end] == '=' || is_alnum(s[end]))) {
            out.push_back('&');
            continue;
        }
        out += e->value;
        i = end;
    }
}

bool is_void(std::string_view n) {
    static constexpr std::string_view v[] = {
        "area", "base", "br", "col", "embed", "hr", "img", "input", "keygen", "link", "menuitem", "meta", "param",
        "source", "track", "wbr", "basefont", "bgsound", "command", "frame", "image", "isindex", "nextid", "spacer"};
    for (auto x : v)
        if (n == x) return true;
    return false;
}

// Includes noscript, which browsers treat as raw text only when scripting is on, so markup inside
// it is not read as elements.
bool raw_text(std::string_view n) {
    static constexpr std::string_view v[] = {"script",   "style",    "xmp",   "iframe",   "noembed",
                                             "noframes", "noscript", "title", "textarea", "plaintext"};
    for (auto x : v)
        if (n == x) return true;
    return false;
}

size_t raw_text_end(std::string_view s, size_t i, std::string_view name) {
    if (name == "plaintext") return s.size();  // no end tag ends it
    size_t j = i;
    while (true) {
        size_t p = s.find("</", j);
        if (p == std::string_view::npos) return s.size();
        size_t after = p + 2 + name.size();
        // The name must end here too: "</scripts>" does not close a script, while "</script" cut
        // off by the end of the page does.
        if (chars::ieq_prefix(s, p + 2, name) &&
            (after >= s.size() || is_space(s[after]) || s[after] == '>' || s[after] == '/'))
            return p;
        // Moves past this "</" only, so in "</</script>" the second one is still found.
        j = p + 2;
    }
}

size_t comment_end(std::string_view s, size_t i) {
    if (s.compare(i, 4, "<!--") == 0) {
        size_t j = i + 4;
        if (s.compare(j, 1, ">") == 0) return j + 1;   // "<!-->"
        if (s.compare(j, 2, "->") == 0) return j + 2;  // "<!--->"
        // In "<!--a--b-->" the dashes at 5 lead to 'b', so the search goes on from 7, finds those
        // at 8 and returns 11.
        size_t e = s.find("--", j);
        while (e != std::string_view::npos) {
            size_t k = e + 2;
            while (k < s.size() && s[k] == '-') ++k;  // "--->" ends it too
            if (k < s.size() && s[k] == '>') return k + 1;
            if (s.compare(k, 2, "!>") == 0) return k + 2;
            e = s.find("--", k);
        }
        return s.size();
    }
    size_t e = s.find('>', i + 2);  // a bogus comment or a doctype, to the next '>'
    return e == std::string_view::npos ? s.size() : e + 1;
}

// On `end`, i and item may be partly updated, so neither should be used. The views in item point
// into s and are valid only as long as the page's text is.
Step tag_step(std::string_view s, size_t &i, TagItem &item) {
    while (true) {
        while (i < s.size() && is_space(s[i])) ++i;
        if (i >= s.size()) return Step::end;
        if (s[i] == '>') {
            ++i;
            return Step::close;
        }
        // A stray '/' only separates: "<a/b>" gives the attribute "b".
        if (s[i] != '/') break;
        ++i;
        if (i < s.size() && s[i] == '>') {
            ++i;
            return Step::self_close;
        }
    }
    // The name: to white space, '/', '>' or '=' (an '=' first is part of it).
    size_t a0 = i++;
    bool upper = false;
    // i is already past the first byte, so a leading '=' cannot give an empty name and each
    // attribute makes progress.
    i = name_end<true>(s, i, upper);
    item.name = s.substr(a0, i - a0);
    item.value = {};
    item.has_value = false;
    size_t j = i;
    while (j < s.size() && is_space(s[j])) ++j;
    if (j >= s.size() || s[j] != '=') return Step::attribute;  // i stays after the name
    ++j;
    while (j < s.size() && is_space(s[j])) ++j;
    if (j >= s.size()) return Step::end;
    item.has_value = true;
    if (s[j] == '"' || s[j] == '\'') {
        char q = s[j++];
        const char *e = (const char *) std::memchr(s.data() + j, q, s.size() - j);
        if (!e) return Step::end;
        size_t v1 = (size_t) (e - s.data());
        item.value = s.substr(j, v1 - j);
        i = v1 + 1;
    } else if (s[j] == '>') {
        // "href=>" counts as having a value, an empty one; the '>' is left for the next call,
        // which closes the tag.
        i = j;  // no value
    } else {
        // '/' does not end an unquoted value: "<a href=x/>" gives "x/" and then `close`, not
        // `self_close`.
        size_t v0 = j;
        while (j < s.size() && !is_space(s[j]) && s[j] != '>') ++j;
        item.value = s.substr(v0, j - v0);
        i = j;
    }
    return Step::attribute;
}

}  // namespace rt::html::token
