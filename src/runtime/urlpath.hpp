// Caller input placed in a portal URL path: one percent-encoded segment.
#pragma once

#include "rt.hpp"

#include <string>
#include <string_view>

namespace rt {

// Percent-encode one URL path segment (RFC 3986 unreserved characters stay).
inline std::string quote_segment(std::string_view s) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '_' || c == '~';
        if (keep) {
            out.push_back((char) c);
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// One path segment from any value (its str()); "." and ".." are encoded too,
// so the request itself never steps to another page of the portal. A browser
// still reads "%2E" and "%2E%2E" as dot segments: a link handed to users is
// read back through rt::url (urls.hpp) before it is given out.
inline std::string url_segment(nb::handle value) {
    nb::object s = nb::str(value);
    std::string text = rt::to_string(s);
    if (text == ".") return "%2E";
    if (text == "..") return "%2E%2E";
    return quote_segment(text);
}

}  // namespace rt
