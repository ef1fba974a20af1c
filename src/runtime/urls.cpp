/*
 * Reads a web address in one forward pass and rebuilds it from its parts, so different spellings
 * of one address come out alike. Input is trimmed and checked for control characters, its scheme
 * is settled, and a cursor then moves through authority, path, query and fragment, filling one
 * result that is dropped if a step refuses. A base supplies whatever a relative reference leaves
 * out. The link functions sit on top of this reading: one requires the host and port of its base,
 * another returns the text untouched when reading leaves the host unchanged. The Python wrappers
 * turn a refusal into None.
 */
#include "urls.hpp"

#include <cstdint>
#include <cstring>

namespace rt::url {

namespace {

inline bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? (char) (c + 32) : c; }
inline bool is_slash(char c) { return c == '/' || c == '\\'; }  // http(s): a backslash is a slash
inline int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// What browsers percent-encode in each part of the URL.
inline bool c0_escaped(unsigned char c) { return c < 0x20 || c > 0x7E; }
// '%' is in none of these three sets, so an escape already present stays as it is: a space becomes
// "%20", while "%20" is not turned into "%2520".
inline bool path_escaped(unsigned char c) { return c0_escaped(c) || (c && std::strchr(" \"#<>?^`{}", c)); }
inline bool query_escaped(unsigned char c) { return c0_escaped(c) || (c && std::strchr(" \"#<>'", c)); }
inline bool fragment_escaped(unsigned char c) { return c0_escaped(c) || (c && std::strchr(" \"<>`", c)); }

void put(std::string &out, unsigned char c, bool escaped) {
    static const char hex[] = "0123456789ABCDEF";
    if (!escaped) {
        out.push_back((char) c);
        return;
    }
    out.push_back('%');
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
}

// Only a is lower-cased, so b must already be lower case or a letter in it can never match.
bool ieq(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != b[i]) return false;
    return true;
}
bool single_dot(std::string_view s) { return s == "." || ieq(s, "%2e"); }
// Browsers take escaped dots as dots here, so "/a/%2E%2e/b" resolves to "/b" just as "/a/../b"
// does.
bool double_dot(std::string_view s) { return s == ".." || ieq(s, ".%2e") || ieq(s, "%2e.") || ieq(s, "%2e%2e"); }

// One part of a dotted IPv4 host: decimal, 0x-hex or 0-octal.
std::optional<uint64_t> ipv4_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    int radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        radix = 16;
        s.remove_prefix(2);
    } else if (s.size() >= 2 && s[0] == '0') {
        radix = 8;
        s.remove_prefix(1);
    }
    // The cap keeps long digit strings from wrapping round to a small, valid-looking number. With
    // v at most 2^40, the next step stays below 2^45, well inside 64 bits, and the capped value
    // still fails the range checks in ipv4.
    uint64_t v = 0;
    for (char c : s) {
        int d = hex_value(c);
        if (d < 0 || d >= radix) return std::nullopt;
        v = v * (uint64_t) radix + (uint64_t) d;
        if (v > (uint64_t) 1 << 40) v = (uint64_t) 1 << 40;  // far past any address; stays "too large"
    }
    return v;
}

std::vector<std::string_view> split_dots(std::string_view host) {
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (true) {
        size_t d = host.find('.', i);
        parts.push_back(host.substr(i, d == std::string_view::npos ? std::string_view::npos : d - i));
        if (d == std::string_view::npos) break;
        i = d + 1;
    }
    // One trailing dot is dropped, so "1.2.3.4." has four parts. Empty parts elsewhere remain and
    // make ipv4 refuse the host. At least one part is always returned, which lets callers use
    // back().
    if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
    return parts;
}

// Decides whether a host must be an IPv4 address. The digits test catches what ipv4_number
// rejects: "example.09" is no valid octal number, yet it ends in a number, so read_host sends it
// to ipv4 and it is refused instead of passing as a name.
bool ends_in_number(std::string_view host) {
    std::vector<std::string_view> parts = split_dots(host);
    std::string_view last = parts.back();
    if (last.empty()) return false;
    bool digits = true;
    for (char c : last) digits &= is_digit(c);
    return digits || ipv4_number(last).has_value();
}

std::optional<std::string> ipv4(std::string_view host) {
    std::vector<std::string_view> parts = split_dots(host);
    if (parts.size() > 4) return std::nullopt;
    std::vector<uint64_t> numbers;
    for (std::string_view p : parts) {
        std::optional<uint64_t> n = ipv4_number(p);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    if (numbers.back() >= ((uint64_t) 1 << (8 * (5 - numbers.size())))) return std::nullopt;
    uint64_t address = numbers.back();
    for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (shift != 24) out.push_back('.');
        out += std::to_string((address >> shift) & 255);
    }
    return out;
}

// The host as browsers keep it; nothing for a host refused here.
std::optional<std::string> read_host(std::string_view raw) {
    if (raw.empty() || raw.find('[') != std::string_view::npos) return std::nullopt;  // IPv6 is not read
    std::string host;
    // Escapes are decoded before the character check, so an escaped delimiter such as "%2F" is
    // refused like a plain '/'. A '%' without two hex digits after it is copied and then refused
    // too.
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 && hex_value(raw[i + 2]) >= 0) {
            host.push_back((char) (hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2])));
            i += 2;
        } else {
            host.push_back(raw[i]);
        }
    }
    for (char &c : host) {
        unsigned char u = (unsigned char) c;
        if (u < 0x21 || u >= 0x7F || std::strchr("#%/:<>?@[\\]^|", c)) return std::nullopt;
        c = lower(c);
    }
    // This runs on the decoded host, so a numeric host written with escapes is also read as an
    // address.
    if (ends_in_number(host)) return ipv4(host);
    return host;
}

// The methods return false when they refuse, and url may then be half filled and must not be used.
// path() appends to url.path, so the caller first leaves there the segments it should build on.
struct Reader {
    std::string_view s;
    Url url;

    // Path segments from s[p] up to '?', '#' or the end; then the query and the fragment.
    bool path(size_t p) {
        std::string buffer;
        while (true) {
            // The '\0' only stands in past the end; read() has already refused NUL bytes, and end
            // is decided by position.
            char c = p < s.size() ? s[p] : '\0';
            bool end = p >= s.size() || c == '?' || c == '#';
            if (end || is_slash(c)) {
                bool slash = !end;
                // A dot segment in last place leaves an empty segment, which keeps the trailing
                // slash: "/a/b/.." becomes "a" and "", written "/a/". At the root, ".." has
                // nothing to remove and is ignored.
                if (double_dot(buffer)) {
                    if (!url.path.empty()) url.path.pop_back();
                    if (!slash) url.path.emplace_back();
                } else if (single_dot(buffer)) {
                    if (!slash) url.path.emplace_back();
                } else {
                    // Empty segments are kept, so "/a//b" holds three segments, and a URL with
                    // nothing after its host gets one empty segment, written as "/".
                    url.path.push_back(buffer);
                }
                buffer.clear();
                if (end) break;
            } else {
                put(buffer, (unsigned char) c, path_escaped((unsigned char) c));
            }
            ++p;
        }
        return rest(p);
    }

    bool rest(size_t p) {
        if (p < s.size() && s[p] == '?') {
            url.has_query = true;
            url.query.clear();
            for (++p; p < s.size() && s[p] != '#'; ++p) put(url.query, (unsigned char) s[p], query_escaped((unsigned char) s[p]));
        }
        if (p < s.size() && s[p] == '#') {
            url.has_fragment = true;
            for (++p; p < s.size(); ++p) put(url.fragment, (unsigned char) s[p], fragment_escaped((unsigned char) s[p]));
        }
        return true;
    }

    // After the slashes that open the authority.
    bool authority(size_t p) {
        while (p < s.size() && is_slash(s[p])) ++p;
        size_t e = p;
        while (e < s.size() && !is_slash(s[e]) && s[e] != '?' && s[e] != '#') ++e;
        std::string_view auth = s.substr(p, e - p);
        if (auth.find('@') != std::string_view::npos) return false;  // user info
        // User info and '[' hosts are refused, so the first ':' can only start the port. Without
        // one, colon is npos and substr takes the whole authority.
        size_t colon = auth.find(':');
        std::optional<std::string> host = read_host(auth.substr(0, colon));
        if (!host) return false;
        url.host = *host;
        if (colon != std::string_view::npos) {
            std::string_view digits = auth.substr(colon + 1);
            uint32_t port = 0;
            for (char c : digits) {
                if (!is_digit(c)) return false;
                port = port * 10 + (uint32_t) (c - '0');
                // Checking after each digit keeps port from overflowing, however many digits
                // follow.
                if (port > 65535) return false;
            }
            uint32_t standard = url.scheme == "https" ? 443 : 80;
            // The number is compared, not its spelling, so ":0080" on http is dropped as the
            // default. A bare ':' counts as no port.
            if (!digits.empty() && port != standard) url.port = std::to_string(port);
        }
        url.path.clear();
        if (e < s.size() && is_slash(s[e])) ++e;
        return path(e);
    }

    // A reference without a scheme of its own (or the base's scheme), from s[p].
    bool relative(size_t p, const Url &base) {
        char c = p < s.size() ? s[p] : '\0';
        if (p < s.size() && is_slash(c)) {
            // Two slashes name a new host, so nothing but the scheme is kept from the base.
            if (p + 1 < s.size() && is_slash(s[p + 1])) return authority(p);
            url.host = base.host;
            url.port = base.port;
            return path(p + 1);
        }
        url.host = base.host;
        url.port = base.port;
        url.path = base.path;
        if (p >= s.size()) {
            url.query = base.query;
            url.has_query = base.has_query;
            return true;
        }
        if (c == '#') {
            url.query = base.query;
            url.has_query = base.has_query;
            return rest(p);
        }
        if (c == '?') return rest(p);
        // The base's last segment is replaced, not extended: "c" against "/a/b" gives "/a/c", and
        // against "/a/b/", whose last segment is empty, "/a/b/c".
        if (!url.path.empty()) url.path.pop_back();
        return path(p);
    }
};

}  // namespace

// The flags, not the strings, decide on '?' and '#', so an empty query such as "/a?" keeps its
// mark.
std::string Url::href() const {
    std::string out = scheme + "://" + host;
    if (!port.empty()) out += ":" + port;
    for (const std::string &segment : path) out += "/" + segment;
    if (has_query) out += "?" + query;
    if (has_fragment) out += "#" + fragment;
    return out;
}

std::optional<Url> read(std::string_view input, const Url *base) {
    size_t b = 0, e = input.size();
    while (b < e && (unsigned char) input[b] <= 0x20) ++b;
    while (e > b && (unsigned char) input[e - 1] <= 0x20) --e;
    std::string text;
    text.reserve(e - b);
    for (size_t i = b; i < e; ++i) {
        unsigned char c = (unsigned char) input[i];
        // Dropped before the scheme is looked for, so a tab inside "http" does not hide it.
        if (c == '\t' || c == '\n' || c == '\r') continue;
        if (c < 0x20 || c == 0x7F) return std::nullopt;                       // control characters
        if (c == 0xC2 && i + 1 < e && (unsigned char) input[i + 1] >= 0x80 && (unsigned char) input[i + 1] <= 0x9F)
            return std::nullopt;                                                 // C1 controls
        text.push_back((char) c);
    }
    // The reader only views text, while Url owns its strings, so the result outlives this call.
    Reader r{text, {}};
    size_t p = 0;
    if (!text.empty() && is_alpha(text[0])) {
        size_t k = 1;
        while (k < text.size() && (is_alpha(text[k]) || is_digit(text[k]) || text[k] == '+' || text[k] == '-' ||
                                   text[k] == '.'))
            ++k;
        if (k < text.size() && text[k] == ':') {
            for (size_t i = 0; i < k; ++i) r.url.scheme.push_back(lower(text[i]));
            // A letter-led run before ':' always counts as a scheme, so "localhost:8080/x" is
            // refused here even when a base is given.
            if (r.url.scheme != "http" && r.url.scheme != "https") return std::nullopt;
            p = k + 1;
            // With the base's scheme, "http:c" is a relative reference; otherwise the same text
            // names the host "c".
            bool ok = (base && base->scheme == r.url.scheme) ? r.relative(p, *base) : r.authority(p);
            if (!ok) return std::nullopt;
            return r.url;
        }
    }
    if (!base) return std::nullopt;
    r.url.scheme = base->scheme;
    if (!r.relative(0, *base)) return std::nullopt;
    return r.url;
}

std::optional<std::string> absolute_web_url(std::string_view input) {
    std::optional<Url> u = read(input);
    if (!u) return std::nullopt;
    return u->href();
}

namespace {

// The characters URLs are written with: unreserved, reserved and '%'.
inline bool url_char(char c) { return is_alpha(c) || is_digit(c) || (c && std::strchr("-._~:/?#[]@!$&'()*+,;=%", c)); }

// `t` is a plain address: URL characters only, the host starting at
// `authority` without user info, and a browser reads it with that host.
bool written_plainly(std::string_view t, size_t authority, bool www) {
    for (char c : t)
        if (!url_char(c)) return false;
    std::string_view auth = t.substr(authority);
    auth = auth.substr(0, auth.find_first_of("/?#"));
    std::string_view host = auth.substr(0, auth.find(':'));
    if (host.empty() || auth.find_first_of("@%[]") != std::string_view::npos) return false;
    std::optional<Url> u = www ? read("http://" + std::string(t)) : read(t);
    return u && ieq(host, u->host);
}

}  // namespace

std::optional<std::string> website(std::string_view input) {
    size_t b = 0, e = input.size();
    while (b < e && (unsigned char) input[b] <= 0x20) ++b;
    while (e > b && (unsigned char) input[e - 1] <= 0x20) --e;
    std::string_view t = input.substr(b, e - b);
    bool www = t.size() > 4 && ieq(t.substr(0, 4), "www.");
    size_t authority = std::string_view::npos;  // where the host begins
    if (www) authority = 0;
    else if (t.substr(0, 7) == "http://") authority = 7;
    else if (t.substr(0, 8) == "https://") authority = 8;
    if (authority != std::string_view::npos && written_plainly(t, authority, www)) return std::string(t);
    if (www) return std::nullopt;  // without a scheme only a plain address is one
    return absolute_web_url(t);
}

std::optional<std::string> portal_link(std::string_view base, std::string_view href) {
    std::optional<Url> origin = read(base);
    if (!origin) return std::nullopt;
    std::optional<Url> u = read(href, &*origin);
    if (!u || u->host != origin->host || u->port != origin->port) return std::nullopt;
    return u->href();
}

}  // namespace rt::url

namespace rt {

namespace {
nb::object as_py(const std::optional<std::string> &s) {
    if (!s) return nb::none();
    return pystr(*s);
}
}  // namespace

nb::object portal_link(nb::handle base, nb::handle href) {
    if (!PyUnicode_Check(base.ptr()) || !PyUnicode_Check(href.ptr()) || !is_valid_text(base) || !is_valid_text(href))
        return nb::none();
    return as_py(url::portal_link(to_string(base), to_string(href)));
}

nb::object website(nb::handle text) {
    if (!PyUnicode_Check(text.ptr()) || !is_valid_text(text)) return nb::none();
    return as_py(url::website(to_string(text)));
}

}  // namespace rt
