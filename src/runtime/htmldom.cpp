#include "htmldom.hpp"
#include "htmlchars.hpp"
#include "htmltoken.hpp"

#include <algorithm>
#include <cstring>

namespace rt::dom {

namespace {

using rt::html::token::is_space;
using rt::html::chars::ieq_prefix;
using rt::html::chars::lower;
using rt::html::chars::put_utf8;
using rt::html::chars::py_space_len;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

using rt::html::token::decode;
using rt::html::token::is_void;
using rt::html::token::raw_text;
using rt::html::token::escapable_raw_text;
using rt::html::token::shown_raw_text;

bool one_of(std::string_view n, std::initializer_list<std::string_view> names) {
    for (auto x : names)
        if (n == x) return true;
    return false;
}

// HTML's "special" elements: an end tag of another element is not looked
// for past them, nor an open <li>, <dd> or <dt> by a new one.
bool is_special(std::string_view n) {
    static constexpr std::string_view v[] = {
        "address", "applet", "area", "article", "aside", "base", "basefont", "bgsound", "blockquote", "body", "br",
        "button", "caption", "center", "col", "colgroup", "dd", "details", "dir", "div", "dl", "dt", "embed",
        "fieldset", "figcaption", "figure", "footer", "form", "frame", "frameset", "h1", "h2", "h3", "h4", "h5",
        "h6", "head", "header", "hgroup", "hr", "html", "iframe", "img", "input", "keygen", "li", "link", "listing",
        "main", "marquee", "menu", "meta", "nav", "noembed", "noframes", "noscript", "object", "ol", "p", "param",
        "plaintext", "pre", "script", "search", "section", "select", "source", "style", "summary", "table",
        "tbody", "td", "template", "textarea", "tfoot", "th", "thead", "title", "tr", "track", "ul", "wbr", "xmp"};
    for (auto x : v)
        if (n == x) return true;
    return false;
}

// Elements whose start ends an open <p> (in the same scope).
bool closes_p(std::string_view n) {
    static constexpr std::string_view v[] = {
        "address", "article", "aside", "blockquote", "center", "details", "dialog", "dir", "div", "dl",
        "fieldset", "figcaption", "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6", "header",
        "hgroup", "hr", "listing", "main", "menu", "nav", "ol", "p", "plaintext", "pre", "search", "section",
        "summary", "ul", "xmp", "dd", "dt", "li"};
    for (auto x : v)
        if (n == x) return true;
    return false;
}

bool is_heading(std::string_view n) { return n.size() == 2 && n[0] == 'h' && n[1] >= '1' && n[1] <= '6'; }

// The boundaries of an element's scope: an end tag or a new element does not
// end an element open outside them.
bool scope_boundary(std::string_view n) {
    return one_of(n, {"applet", "caption", "html", "table", "td", "th", "marquee", "object", "template"});
}

bool table_part(std::string_view n) {
    return one_of(n, {"table", "tbody", "thead", "tfoot", "tr", "td", "th", "caption", "colgroup"});
}

struct Builder {
    std::string_view s;
    Document doc;
    std::vector<uint32_t> open{0};
    uint32_t pre_open = 0, tables_open = 0;  // open <pre>/<textarea>, open <table>
    uint32_t hidden_open = 0;                // open <rt>, <rp>
    uint32_t foreign_open = 0;               // open <svg>, <math>
    uint32_t templates_open = 0;
    bool standards = false;  // the page names its document type "html" (no quirks mode)
    // A comment, or an element that a browser makes of an end tag this reader
    // leaves alone (</p>, </br>), stands after the last node: the text that
    // follows is a text of its own, not the last one's continuation.
    bool apart = false;
    // The last text node's value as the page gives it (before blanks are
    // tidied), whether it is all blanks and holds a newline and, once a text
    // has been joined to it, the stored string that holds it and grows with
    // each text joined.
    std::string_view last_text;
    bool last_blank = false, last_newline = false;
    std::string *joined = nullptr;

    std::string_view keep(std::string &&text) { return doc.store.emplace_back(std::move(text)); }

    // Raw text of the page with NUL characters dropped (text) or made U+FFFD
    // (`replace_nul`; an attribute value keeps them as written, for the
    // readers of links to refuse), and with its references decoded (`refs`).
    std::string_view decoded(std::string_view raw, bool refs, bool attribute, bool drop_nul, bool replace_nul = true) {
        if (raw.empty()) return raw;
        bool nul = (drop_nul || replace_nul) && std::memchr(raw.data(), '\0', raw.size()) != nullptr;
        bool amp = refs && std::memchr(raw.data(), '&', raw.size()) != nullptr;
        if (!nul && !amp) return raw;
        std::string src;
        if (nul) {
            src.reserve(raw.size());
            for (char c : raw)
                if (c != '\0') src.push_back(c);
                else if (!drop_nul) src += kReplacement;
            raw = src;
        }
        if (!amp) return keep(std::move(src));
        std::string out;
        decode(raw, out, attribute);
        return keep(std::move(out));
    }

    const std::string_view &name_at(size_t depth) const { return doc.nodes[open[depth]].name; }
    std::string_view current() const { return open.size() > 1 ? name_at(open.size() - 1) : std::string_view{}; }

    void push(uint32_t at) {
        open.push_back(at);
        std::string_view name = doc.nodes[at].name;
        pre_open += keeps_white_space(name);
        tables_open += name == "table";
        hidden_open += name == "rt" || name == "rp";
        foreign_open += name == "svg" || name == "math";
        templates_open += name == "template";
        Shape &sh = doc.shape;
        sh.depth = std::max(sh.depth, (uint32_t) open.size() - 1);
        sh.tables = std::max(sh.tables, tables_open);
        if (sh.depth > kMaxDepth || sh.tables > kMaxTableNesting) sh.over = true;
    }

    static bool keeps_white_space(std::string_view name) { return name == "pre" || name == "textarea"; }

    // The last text as stored: a text of blanks only becomes one newline
    // (when it holds one) or one blank, as the tree builder stores it.
    std::string_view last_stored() const {
        if (last_blank && pre_open == 0) return last_newline ? "\n" : " ";
        return last_text;
    }

    void add_text(std::string_view value, bool hidden) {
        if (value.empty()) return;
        hidden = hidden || hidden_open > 0;
        bool blank = value.find_first_not_of(" \n\t\f\r") == std::string_view::npos;
        bool newline = blank && value.find('\n') != std::string_view::npos;
        Node &last = doc.nodes[doc.nodes.size() - 1];
        if (!apart && last.text && last.parent == (int32_t) open.back() && last.hidden == hidden) {
            // Texts with nothing of the tree between them (only tags that are
            // ignored where they stand) are one text, as a browser inserts them.
            if (!joined) joined = &doc.store.emplace_back(last_text);
            joined->append(value);
            last_text = *joined;
            last_newline = last_newline || newline;
            last_blank = last_blank && blank;
            last.value = last_stored();
            return;
        }
        last_text = value;
        last_blank = blank;
        last_newline = newline;
        joined = nullptr;
        apart = false;
        Node n;
        n.text = true;
        n.hidden = hidden;
        n.value = last_stored();
        n.parent = (int32_t) open.back();
        n.end = (uint32_t) doc.nodes.size() + 1;
        doc.nodes.push_back(n);
    }

    void text(std::string_view raw) { add_text(decoded(raw, true, false, true), false); }

    void close_to(size_t depth) {  // pops the open elements above `depth`
        while (open.size() > depth) {
            uint32_t at = open.back();
            const Node &n = doc.nodes[at];
            pre_open -= keeps_white_space(n.name);
            tables_open -= n.name == "table";
            hidden_open -= n.name == "rt" || n.name == "rp";
            foreign_open -= n.name == "svg" || n.name == "math";
            if (n.name == "template") {
                // Its contents are inert: no part of the page's tree.
                --templates_open;
                doc.nodes.truncate(at + 1);
                doc.attrs.truncate(n.attr_begin + n.attr_count);
            }
            doc.nodes[at].end = (uint32_t) doc.nodes.size();
            open.pop_back();
        }
    }

    // The depth of the innermost open element that `take` takes, looking no
    // further than one that `stop` takes; 0 when there is none.
    template <typename Take, typename Stop> size_t open_within(Take take, Stop stop) const {
        for (size_t k = open.size(); k-- > 1;) {
            std::string_view n = name_at(k);
            if (take(n)) return k;
            if (stop(n)) return 0;
        }
        return 0;
    }

    void close_p() {  // an open <p> in button scope ends
        if (size_t k = open_within([](auto n) { return n == "p"; },
                                   [](auto n) { return scope_boundary(n) || n == "button"; }))
            close_to(k);
    }

    // An element the page leaves out and HTML's tree construction inserts (a
    // table's <tbody>, a row's <tr>, a column's <colgroup>), without
    // attributes; it counts towards the depth like any other.
    void implied(std::string_view name) {
        Node n;
        n.name = name;
        n.attr_begin = (uint32_t) doc.attrs.size();
        n.parent = (int32_t) open.back();
        uint32_t at = (uint32_t) doc.nodes.size();
        n.end = at + 1;
        doc.nodes.push_back(n);
        push(at);
    }

    // Makes the place of a table's part (`name`: a caption, column, column
    // group, section, row or cell) as HTML's table insertion modes make it:
    // the open cell, row, section, caption or column group that it ends is
    // closed, and the section and row (or column group) that it needs and
    // the page leaves out are implied. False when no table is open around it
    // (nor a template, whose inert contents are kept as written): HTML then
    // ignores the tag.
    bool place_table_part(std::string_view name) {
        if (tables_open == 0 && templates_open == 0) return false;  // (no part of a table is open either)
        bool cell = name == "td" || name == "th";
        while (true) {
            size_t k = open_within([](auto n) { return table_part(n) || n == "template"; }, [](auto) { return false; });
            if (!k) return false;
            std::string_view at = name_at(k);
            if (at == "template") return true;
            bool section = at == "tbody" || at == "thead" || at == "tfoot";
            if ((at == "tr" && cell) || (section && (cell || name == "tr")) || (at == "colgroup" && name == "col") ||
                at == "table") {
                close_to(k + 1);  // what a browser moves out of the table (foster parenting) ends here
                if (at == "table" && (cell || name == "tr")) implied("tbody");
                if ((at == "table" || section) && cell) implied("tr");
                if (at == "table" && name == "col") implied("colgroup");
                return true;
            }
            close_to(k);  // the open cell, row, section, caption or column group ends
        }
    }

    // The end tags a start tag `name` implies; false when HTML ignores the tag
    // where it stands.
    bool implied_by_start(std::string_view name) {
        if (name == "col" || (table_part(name) && name != "table")) return place_table_part(name);
        if (name == "table") {
            // A table opened directly in a table (not in one of its cells)
            // ends that table.
            size_t k = open_within([](auto n) { return one_of(n, {"table", "td", "th", "caption", "template"}); },
                                   [](auto) { return false; });
            if (k && name_at(k) == "table") close_to(k);
            else if (standards) close_p();
            return true;
        }
        if (name == "li" || name == "dd" || name == "dt") {
            bool li = name == "li";
            size_t k = open_within([&](auto n) { return li ? n == "li" : (n == "dd" || n == "dt"); },
                                   [](auto n) { return is_special(n) && !one_of(n, {"address", "div", "p"}); });
            if (k) close_to(k);
        }
        if (closes_p(name)) close_p();
        if (is_heading(name) && is_heading(current())) close_to(open.size() - 1);
        if (name == "option" || name == "optgroup") {
            if (current() == "option") close_to(open.size() - 1);
            if (name == "optgroup" && current() == "optgroup") close_to(open.size() - 1);
        }
        if (one_of(name, {"rt", "rp", "rb", "rtc"}) &&
            open_within([](auto n) { return n == "ruby"; }, [](auto n) { return scope_boundary(n); }))
            while (one_of(current(), {"rt", "rp", "rb"}) || (current() == "rtc" && name != "rt" && name != "rp"))
                close_to(open.size() - 1);
        if (name == "button")
            if (size_t k = open_within([](auto n) { return n == "button"; }, [](auto n) { return scope_boundary(n); }))
                close_to(k);
        if (name == "body")
            if (size_t k = open_within([](auto n) { return n == "head"; }, [](auto) { return false; })) close_to(k);
        return true;
    }

    void end_tag(std::string_view name) {
        // A browser makes an element of these where none is open (a <br>, an
        // empty <p>); every other end tag that closes nothing is ignored, and
        // so are </body> and </html> (the page reads on into what is open).
        if (name == "br") apart = true;
        if (is_void(name) || name == "body" || name == "html") return;
        size_t k = 0;
        if (name == "table") {
            k = open_within([](auto n) { return n == "table"; }, [](auto n) { return n == "template"; });
        } else if (table_part(name)) {
            k = open_within([&](auto n) { return n == name; }, [](auto n) { return n == "table" || n == "template"; });
        } else if (name == "template") {
            k = open_within([](auto n) { return n == "template"; }, [](auto) { return false; });
        } else if (is_special(name) || is_heading(name)) {
            bool list = name == "li", button = name == "p";
            k = open_within(
                [&](auto n) { return is_heading(name) ? is_heading(n) : n == name; },
                [&](auto n) { return scope_boundary(n) || (list && (n == "ol" || n == "ul")) || (button && n == "button"); });
        } else {
            k = open_within([&](auto n) { return n == name; }, [](auto n) { return is_special(n); });
        }
        if (k) close_to(k);
        else if (name == "p") apart = true;
    }

    // A tag name from s[i] (to white space, '/' or '>'), ASCII letters
    // lower-cased, NUL as U+FFFD.
    std::string_view tag_name(size_t &i) {
        size_t n0 = i;
        bool upper = false;
        i = rt::html::token::name_end<false>(s, i, upper);
        std::string_view name = s.substr(n0, i - n0);
        bool plain = !upper && !std::memchr(name.data(), '\0', name.size());
        if (plain) return name;
        std::string low;
        for (char c : name)
            if (c == '\0') low += kReplacement;
            else low.push_back(lower(c));
        return keep(std::move(low));
    }

    // The attributes of a tag from s[i] to its '>', read as HTML's tokenizer
    // reads them; returns the index after the tag, s.size() when the page
    // ends inside it (the tag is then dropped: `complete` false). `keep_attrs`
    // false for an end tag, whose attributes are read past.
    size_t attributes(size_t i, bool keep_attrs, bool &self_closing, bool &complete, uint32_t first) {
        self_closing = false;
        complete = false;
        rt::html::token::TagItem item;
        while (true) {
            switch (rt::html::token::tag_step(s, i, item)) {
            case rt::html::token::Step::end: return s.size();
            case rt::html::token::Step::close: return complete = true, i;
            case rt::html::token::Step::self_close: return self_closing = complete = true, i;
            case rt::html::token::Step::attribute: break;
            }
            std::string_view aname = item.name, raw = item.value;
            bool has_value = item.has_value;
            if (!keep_attrs) continue;
            bool plain = true;
            for (char c : aname) plain &= !(c >= 'A' && c <= 'Z') && c != '\0';
            if (!plain) {
                std::string low;
                for (char c : aname)
                    if (c == '\0') low += kReplacement;
                    else low.push_back(lower(c));
                aname = keep(std::move(low));
            }
            bool repeated = false;  // the first of a repeated attribute stands
            for (uint32_t k = first; k < doc.attrs.size() && !repeated; ++k) repeated = doc.attrs[k].first == aname;
            if (repeated) continue;
            doc.attrs.emplace_back(aname, has_value ? decoded(raw, true, true, false, false) : std::string_view{});
            doc.shape.attributes = std::max(doc.shape.attributes, (uint32_t) doc.attrs.size() - first);
            if (doc.shape.attributes > kMaxAttributes) {
                doc.shape.over = true;
                return s.size();
            }
        }
    }

    // The start tag whose name begins at s[i]; returns the index after it (and
    // after the element's text, for an element of raw text).
    size_t start_tag(size_t i) {
        std::string_view name = tag_name(i);
        uint32_t first = (uint32_t) doc.attrs.size();
        bool self_closing, complete;
        i = attributes(i, true, self_closing, complete, first);
        if (!complete || doc.shape.over) {
            doc.attrs.truncate(first);
            return s.size();
        }
        if (!implied_by_start(name)) {  // ignored where it stands
            doc.attrs.truncate(first);
            return i;
        }
        Node n;
        n.name = name;
        n.attr_begin = first;
        n.attr_count = (uint32_t) doc.attrs.size() - first;
        n.parent = (int32_t) open.back();
        uint32_t at = (uint32_t) doc.nodes.size();
        n.end = at + 1;
        doc.nodes.push_back(n);
        // "<x/>" is an empty element only in SVG and MathML; elsewhere the '/' is no part of HTML.
        if (is_void(name) || (self_closing && (foreign_open > 0 || name == "svg" || name == "math"))) return i;
        push(at);
        if (doc.shape.over) return s.size();
        if (name == "plaintext") {
            add_text(decoded(s.substr(i), false, false, true), false);
            return s.size();
        }
        if (!raw_text(name) || foreign_open > 0) return i;
        // Text up to the element's end tag, markup inside left alone.
        size_t p = rt::html::token::raw_text_end(s, i, name);
        add_text(decoded(s.substr(i, p - i), escapable_raw_text(name), false, false), !shown_raw_text(name));
        return p;  // the end tag is read as any other
    }

    // A comment or the like from s[i] ("<!", "<?", "</" not followed by a
    // letter): returns the index after it. A comment is a node of the page's
    // tree (one this reader does not keep), so the texts around it stay
    // apart; a CDATA section is text, a document type past the start is
    // ignored.
    size_t comment(size_t i) {
        if (foreign_open > 0 && s.compare(i, 9, "<![CDATA[") == 0) {
            size_t e = s.find("]]>", i + 9);
            size_t end = e == std::string_view::npos ? s.size() : e;
            add_text(decoded(s.substr(i + 9, end - i - 9), false, false, false), false);
            return e == std::string_view::npos ? s.size() : e + 3;
        }
        if (ieq_prefix(s, i, "<!doctype")) {
            size_t e = s.find('>', i);
            std::string_view body = s.substr(i + 9, (e == std::string_view::npos ? s.size() : e) - i - 9);
            body = body.substr(std::min(body.find_first_not_of(" \t\n\r\f"), body.size()));
            if (ieq_prefix(body, 0, "html") && (body.size() == 4 || is_space(body[4]))) standards = true;
        } else {
            apart = true;
        }
        return rt::html::token::comment_end(s, i);
    }

    void run() {
        Node root;
        root.name = "[document]";
        doc.nodes.push_back(root);
        size_t i = 0;
        using rt::html::token::Markup;
        while (i < s.size() && !doc.shape.over) {
            const char *lt = (const char *) std::memchr(s.data() + i, '<', s.size() - i);
            size_t k = lt ? (size_t) (lt - s.data()) : s.size();
            Markup m = Markup::text;
            // A '<' that opens no tag is text.
            while (k < s.size() && (m = rt::html::token::markup_at(s, k)) == Markup::text) {
                lt = (const char *) std::memchr(s.data() + k + 1, '<', s.size() - k - 1);
                k = lt ? (size_t) (lt - s.data()) : s.size();
            }
            text(s.substr(i, k - i));
            if (k >= s.size()) break;
            i = k;
            switch (m) {
            case Markup::end_tag: {
                size_t j = i + 2;
                std::string_view name = tag_name(j);
                bool self_closing, complete;
                j = attributes(j, false, self_closing, complete, 0);
                if (complete) end_tag(name);
                i = j;
                break;
            }
            case Markup::nothing:
                i += 3;  // "</>" is nothing
                break;
            case Markup::start_tag:
                i = start_tag(i + 1);
                break;
            default:
                i = comment(i);
            }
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
        if (nodes[k].text && !nodes[k].hidden) out += nodes[k].value;
    return out;
}

std::string Document::stripped_text(uint32_t i, std::string_view sep) const {
    std::string out;
    bool first = true;
    for (uint32_t k = i + 1; k < nodes[i].end; ++k) {
        if (!nodes[k].text || nodes[k].hidden) continue;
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

std::string closed_markup(const Document &doc) {
    std::string out;
    auto escaped = [&](std::string_view v, bool attribute) {
        for (char c : v)
            switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += attribute ? "&quot;" : "\""; break;
            default: out.push_back(c);
            }
    };
    std::vector<uint32_t> open;  // elements whose end tag is still to write
    auto close_until = [&](uint32_t k) {
        while (!open.empty() && doc.nodes[open.back()].end <= k) {
            out += "</";
            out += doc.nodes[open.back()].name;
            out += '>';
            open.pop_back();
        }
    };
    for (uint32_t k = 1; k < doc.nodes.size(); ++k) {
        close_until(k);
        const Node &n = doc.nodes[k];
        if (n.text) {
            std::string_view parent = doc.nodes[(uint32_t) n.parent].name;
            if (parent == "script" || parent == "style") out += n.value;  // raw text for that reader too
            else if (n.hidden && raw_text(parent)) continue;  // <noscript>, <iframe>, ...: no browser shows it
            else escaped(n.value, false);
            continue;
        }
        out += '<';
        out += n.name;
        for (uint32_t a = n.attr_begin; a < n.attr_begin + n.attr_count; ++a) {
            out += ' ';
            out += doc.attrs[a].first;
            out += "=\"";
            escaped(doc.attrs[a].second, true);
            out += '"';
        }
        out += '>';
        if (!is_void(n.name)) open.push_back(k);
    }
    close_until((uint32_t) doc.nodes.size());
    return out;
}

Document parse(std::string_view html) {
    Builder b{html};
    b.run();
    return std::move(b.doc);
}

}  // namespace rt::dom
