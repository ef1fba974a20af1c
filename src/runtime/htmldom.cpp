#include "htmldom.hpp"
#include "htmlchars.hpp"

#include <algorithm>
#include <cstring>

namespace rt::dom {

namespace {

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
inline bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
using rt::html::chars::ieq_prefix;
using rt::html::chars::lower;
using rt::html::chars::put_utf8;
using rt::html::chars::py_space_len;

// A code point that a numeric reference gives as itself.
bool plain_code_point(uint32_t cp) {
    if (cp == 0x9 || cp == 0xA || cp == 0xC) return true;
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return false;
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    if (cp >= 0xFDD0 && cp <= 0xFDEF) return false;
    if ((cp & 0xFFFE) == 0xFFFE || cp > 0x10FFFF) return false;
    return true;
}

// Decodes the character references of s into out. False for a reference
// whose reading is not certain here.
bool decode(std::string_view s, std::string &out) {
    size_t i = 0;
    while (i < s.size()) {
        const char *amp = (const char *) std::memchr(s.data() + i, '&', s.size() - i);
        size_t k = amp ? (size_t) (amp - s.data()) : s.size();
        out.append(s.data() + i, k - i);
        if (k >= s.size()) break;
        size_t j = k + 1;
        if (j >= s.size() || std::strchr("\t\n\f\r <&;", s[j])) {  // a literal '&'
            out.push_back('&');
            i = j;
            continue;
        }
        rt::html::chars::Reference r = rt::html::chars::read_reference(s, k);
        if (!r.read || !r.closed || (r.numeric ? !plain_code_point(r.cp) : !r.cp)) return false;
        put_utf8(out, r.cp);
        i = r.end;
    }
    return true;
}

bool is_void(std::string_view n) {
    static constexpr std::string_view v[] = {
        "area", "base", "br", "col", "embed", "hr", "img", "input", "keygen", "link", "menuitem", "meta", "param",
        "source", "track", "wbr", "basefont", "bgsound", "command", "frame", "image", "isindex", "nextid", "spacer"};
    for (auto x : v)
        if (n == x) return true;
    return false;
}

struct Builder {
    std::string_view s;
    Document doc;
    std::vector<uint32_t> open{0};
    uint32_t pre_open = 0, tables_open = 0;  // open <pre>/<textarea>, open <table>

    std::string_view keep(std::string &&text) { return doc.store.emplace_back(std::move(text)); }

    std::string_view decoded(std::string_view raw) {
        if (raw.empty()) return raw;
        if (std::memchr(raw.data(), '\0', raw.size())) doc.exact = false;
        if (!std::memchr(raw.data(), '&', raw.size())) return raw;
        std::string out;
        if (!decode(raw, out)) doc.exact = false;
        return keep(std::move(out));
    }

    bool preserves_white_space() const { return pre_open > 0; }

    static bool keeps_white_space(std::string_view name) { return name == "pre" || name == "textarea"; }

    void push(uint32_t at) {
        open.push_back(at);
        std::string_view name = doc.nodes[at].name;
        pre_open += keeps_white_space(name);
        tables_open += name == "table";
        Shape &sh = doc.shape;
        sh.depth = std::max(sh.depth, (uint32_t) open.size() - 1);
        sh.tables = std::max(sh.tables, tables_open);
        if (sh.depth > kMaxDepth || sh.tables > kMaxTableNesting) sh.over = true;
    }

    void text(std::string_view raw) {
        if (raw.empty()) return;
        Node n;
        n.text = true;
        n.value = decoded(raw);
        // A text of blanks only becomes one newline (when it holds one) or one
        // blank, as the tree builder stores it.
        if (n.value.find_first_not_of(" \n\t\f\r") == std::string_view::npos && !preserves_white_space())
            n.value = n.value.find('\n') != std::string_view::npos ? "\n" : " ";
        n.parent = (int32_t) open.back();
        n.end = (uint32_t) doc.nodes.size() + 1;
        doc.nodes.push_back(n);
    }

    void close_to(size_t depth) {  // pops the open elements above `depth`
        while (open.size() > depth) {
            const Node &n = doc.nodes[open.back()];
            pre_open -= keeps_white_space(n.name);
            tables_open -= n.name == "table";
            doc.nodes[open.back()].end = (uint32_t) doc.nodes.size();
            open.pop_back();
        }
    }

    void end_tag(std::string_view name) {
        if (is_void(name)) {
            doc.exact = false;
            return;
        }
        for (size_t k = open.size(); k-- > 1;)
            if (doc.nodes[open[k]].name == name) {
                close_to(k);
                return;
            }
    }

    // A name of letters, digits and '-' from s[i]; lower-cased. A name that
    // goes on with other characters runs, as the tree builder reads it, to
    // white space, '/' or '>' (and the page is not one this reader is sure of).
    std::string_view tag_name(size_t &i) {
        size_t n0 = i;
        bool upper = false;
        while (i < s.size() && (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '-')) upper |= (s[i++] <= 'Z' && s[i - 1] >= 'A');
        if (i < s.size() && !is_space(s[i]) && s[i] != '/' && s[i] != '>') {
            doc.exact = false;
            while (i < s.size() && !is_space(s[i]) && s[i] != '/' && s[i] != '>' && s[i] != '\0')
                upper |= (s[i++] <= 'Z' && s[i - 1] >= 'A');
        }
        std::string_view name = s.substr(n0, i - n0);
        if (!upper) return name;
        std::string low(name);
        for (char &c : low) c = lower(c);
        return keep(std::move(low));
    }

    // The start tag whose name begins at s[i]; returns the index after it.
    // Attribute syntax the reader is not sure of ends the tag at the next '>'
    // (the page then is not exact, and is read on only for its shape).
    size_t start_tag(size_t i) {
        std::string_view name = tag_name(i);
        uint32_t first = (uint32_t) doc.attrs.size();
        bool self_closing = false;
        auto skip_rest = [&](size_t from) {
            doc.exact = false;
            const char *gt = (const char *) std::memchr(s.data() + from, '>', s.size() - from);
            return gt ? (size_t) (gt - s.data()) + 1 : s.size();
        };
        while (true) {
            while (i < s.size() && is_space(s[i])) ++i;
            if (i >= s.size()) {
                doc.exact = false;
                return s.size();
            }
            if (s[i] == '>') {
                ++i;
                break;
            }
            if (s[i] == '/' && i + 1 < s.size() && s[i + 1] == '>') {
                self_closing = true;
                i += 2;
                break;
            }
            if (!(is_alpha(s[i]) || s[i] == '_' || s[i] == ':')) {
                i = skip_rest(i);
                if (i >= s.size()) return s.size();
                break;
            }
            size_t a0 = i;
            bool upper = false;
            while (i < s.size() && (is_alpha(s[i]) || is_digit(s[i]) || std::strchr("-_:.", s[i]))) {
                upper |= s[i] >= 'A' && s[i] <= 'Z';
                ++i;
            }
            std::string_view aname = s.substr(a0, i - a0);
            if (upper) {
                std::string low(aname);
                for (char &c : low) c = lower(c);
                aname = keep(std::move(low));
            }
            size_t j = i;
            while (j < s.size() && is_space(s[j])) ++j;
            std::string_view value;
            if (j < s.size() && s[j] == '=') {
                ++j;
                while (j < s.size() && is_space(s[j])) ++j;
                if (j < s.size() && (s[j] == '"' || s[j] == '\'')) {
                    char q = s[j++];
                    const char *e = (const char *) std::memchr(s.data() + j, q, s.size() - j);
                    if (!e) {
                        i = skip_rest(j);
                        if (i >= s.size()) return s.size();
                        break;
                    }
                    size_t v1 = (size_t) (e - s.data());
                    value = decoded(s.substr(j, v1 - j));
                    i = v1 + 1;
                } else {
                    size_t v0 = j;
                    while (j < s.size() && !is_space(s[j]) && !std::strchr("\"'=<>`/", s[j])) ++j;
                    if (j == v0 || (j < s.size() && s[j] == '/')) {
                        i = skip_rest(j);
                        if (i >= s.size()) return s.size();
                        break;
                    }
                    value = decoded(s.substr(v0, j - v0));
                    i = j;
                }
            }
            if (aname == "class")
                for (char c : value)
                    if ((unsigned char) c >= 0x80 || (c >= 0x1c && c <= 0x1f) || c == '\v') doc.exact = false;
            bool replaced = false;  // a repeated attribute keeps its last value
            for (uint32_t k = first; k < doc.attrs.size(); ++k)
                if (doc.attrs[k].first == aname) {
                    doc.attrs[k].second = value;
                    replaced = true;
                }
            if (!replaced) doc.attrs.emplace_back(aname, value);
            doc.shape.attributes = std::max(doc.shape.attributes, (uint32_t) doc.attrs.size() - first);
            if (doc.shape.attributes > kMaxAttributes) {
                doc.shape.over = true;
                return s.size();
            }
        }
        Node n;
        n.name = name;
        n.attr_begin = first;
        n.attr_count = (uint32_t) doc.attrs.size() - first;
        n.parent = (int32_t) open.back();
        uint32_t at = (uint32_t) doc.nodes.size();
        n.end = at + 1;
        doc.nodes.push_back(n);
        if (self_closing || is_void(name)) return i;
        push(at);
        bool raw = name == "script" || name == "style";
        bool rcdata = name == "title" || name == "textarea";
        if (raw || rcdata) {
            // Text up to the element's end tag: no text for scripts and
            // styles, plain text for titles (markup inside is left alone).
            size_t j = i;
            while (true) {
                size_t p = s.find("</", j);
                if (p == std::string_view::npos) {
                    doc.exact = false;
                    return s.size();
                }
                if (ieq_prefix(s, p + 2, name) && p + 2 + name.size() < s.size() &&
                    (is_space(s[p + 2 + name.size()]) || s[p + 2 + name.size()] == '>' || s[p + 2 + name.size()] == '/')) {
                    if (rcdata) {
                        std::string_view body = s.substr(i, p - i);
                        if (body.find('<') != std::string_view::npos) doc.exact = false;
                        text(body);
                    }
                    return p;
                }
                j = p + 2;
            }
        }
        return i;
    }

    void run() {
        Node root;
        root.name = "[document]";
        doc.nodes.push_back(root);
        size_t i = 0;
        while (i < s.size() && !doc.shape.over) {
            const char *lt = (const char *) std::memchr(s.data() + i, '<', s.size() - i);
            size_t k = lt ? (size_t) (lt - s.data()) : s.size();
            text(s.substr(i, k - i));
            if (k >= s.size()) break;
            i = k;
            if (s.compare(i, 4, "<!--") == 0) {
                size_t e = s.find("-->", i + 4);
                size_t bang = s.find("--!>", i + 4);
                if (e == std::string_view::npos && bang == std::string_view::npos) {
                    doc.exact = false;
                    break;
                }
                if (bang < e) {  // read on from the earlier end
                    doc.exact = false;
                    i = bang + 4;
                    continue;
                }
                i = e + 3;
                continue;
            }
            if (ieq_prefix(s, i, "<!doctype")) {
                size_t e = s.find('>', i);
                if (e == std::string_view::npos) {
                    doc.exact = false;
                    break;
                }
                i = e + 1;
                continue;
            }
            if (i + 2 < s.size() && s[i + 1] == '/' && is_alpha(s[i + 2])) {
                size_t j = i + 2;
                std::string_view name = tag_name(j);
                while (j < s.size() && is_space(s[j])) ++j;
                if (j >= s.size() || s[j] != '>') {  // the end tag runs to the next '>'
                    doc.exact = false;
                    const char *gt = (const char *) std::memchr(s.data() + j, '>', s.size() - j);
                    if (!gt) break;
                    end_tag(name);
                    i = (size_t) (gt - s.data()) + 1;
                    continue;
                }
                end_tag(name);
                i = j + 1;
                continue;
            }
            if (i + 1 < s.size() && is_alpha(s[i + 1])) {
                ++i;
                i = start_tag(i);
                continue;
            }
            doc.exact = false;  // "<?", "<!x", "</ ", a stray "<": read on after the '<'
            ++i;
        }
        close_to(1);
        doc.nodes[0].end = (uint32_t) doc.nodes.size();
    }
};

// Whether s ends with a white space character; its length in bytes.
bool py_space_before(std::string_view s, size_t end, size_t &len) {
    for (size_t k = 1; k <= 3 && k <= end; ++k) {
        if (((unsigned char) s[end - k] & 0xC0) == 0x80 && k < 3) continue;  // inside a character
        if (py_space_len(s, end - k) == k) return len = k, true;
        return false;
    }
    return false;
}

}  // namespace

std::string_view strip(std::string_view s) {
    size_t b = 0, e = s.size(), len;
    while (b < e && (len = py_space_len(s, b))) b += len;
    while (e > b && py_space_before(s, e, len)) e -= len;
    return s.substr(b, e - b);
}

const std::string_view *Document::attr(const Node &n, std::string_view name) const {
    for (uint32_t k = n.attr_begin; k < n.attr_begin + n.attr_count; ++k)
        if (attrs[k].first == name) return &attrs[k].second;
    return nullptr;
}

bool Document::has_class(const Node &n, std::string_view cls) const {
    const std::string_view *c = attr(n, "class");
    return c && rt::html::chars::class_list_has(*c, cls);
}

uint32_t Document::find(uint32_t i, std::string_view name, std::string_view cls) const {
    for (uint32_t k = i + 1; k < nodes[i].end; ++k)
        if (is(k, name) && (cls.empty() || has_class(nodes[k], cls))) return k;
    return 0;
}

std::string Document::text(uint32_t i) const {
    std::string out;
    for (uint32_t k = i + 1; k < nodes[i].end; ++k)
        if (nodes[k].text) out += nodes[k].value;
    return out;
}

std::string Document::stripped_text(uint32_t i, std::string_view sep) const {
    std::string out;
    bool first = true;
    for (uint32_t k = i + 1; k < nodes[i].end; ++k) {
        if (!nodes[k].text) continue;
        std::string_view piece = strip(nodes[k].value);
        if (piece.empty()) continue;
        if (!first) out += sep;
        out += piece;
        first = false;
    }
    return out;
}

uint32_t Document::find_class(uint32_t i, std::initializer_list<std::string_view> classes) const {
    for (uint32_t k = i + 1; k < nodes[i].end; ++k) {
        if (nodes[k].text) continue;
        for (auto c : classes)
            if (has_class(nodes[k], c)) return k;
    }
    return 0;
}

Document parse(std::string_view html) {
    Builder b{html, {}, {0}};
    b.run();
    return std::move(b.doc);
}

}  // namespace rt::dom
