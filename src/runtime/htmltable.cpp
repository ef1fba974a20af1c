#include "htmltable.hpp"

#include "htmlchars.hpp"
#include "htmlscan.hpp"

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include <algorithm>
#include <climits>
#include <new>

#include <cstdlib>
#include <mutex>
#include <cstring>

namespace rt::html {

const std::string *find_attr(const Attrs &attrs, std::string_view name) {
    for (auto &kv : attrs)
        if (kv.first == name) return &kv.second;
    return nullptr;
}

bool has_class(const Attrs &attrs, std::string_view cls) {
    const std::string *c = find_attr(attrs, "class");
    return c && chars::class_list_has(*c, cls);
}

std::string collapse(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool pending = false;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = (unsigned char) s[i];
        bool ws = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
        if (!ws && c == 0xC2 && i + 1 < s.size() && (unsigned char) s[i + 1] == 0xA0) {
            ws = true;
            ++i;
        }
        if (ws) {
            pending = !out.empty();
            continue;
        }
        if (pending) out.push_back(' ');
        pending = false;
        out.push_back((char) c);
    }
    return out;
}

namespace {

int span_value(const std::string *value, int lo, int hi) {
    if (!value) return 1;
    std::string_view s(*value);
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\f')) ++i;
    if (i < s.size() && s[i] == '+') ++i;
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return 1;
    long v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        if (v <= hi) v = v * 10 + (s[i] - '0');
    return v < lo ? lo : v > hi ? hi : (int) v;
}

}  // namespace

int colspan_value(const std::string *value) { return span_value(value, 1, 1000); }
int rowspan_value(const std::string *value) { return span_value(value, 0, 65534); }

bool Row::all_header() const { return row_rules::all_header(*this); }

int Table::header_row() const { return row_rules::header_row(*this); }

std::vector<std::string> Table::header() const {
    std::vector<std::string> out;
    int h = header_row();
    if (h < 0) return out;
    for (auto &c : rows[(size_t) h].cells)
        for (int k = 0; k < (c.colspan > 0 ? c.colspan : 1) && out.size() < kMaxColumns; ++k)
            out.push_back(c.text);
    return out;
}

std::vector<const Row *> Table::body() const { return row_rules::body(*this); }

std::string Table::all_text() const {
    std::string out;
    for (auto &r : rows)
        for (auto &c : r.cells) {
            if (!out.empty()) out.push_back(' ');
            out += c.text;
        }
    return out;
}

// ------------------------------------------------------------------ the tree

Tree::Tree() = default;
Tree::Tree(Tree &&o) noexcept { *this = std::move(o); }
Tree &Tree::operator=(Tree &&o) noexcept {
    if (this != &o) {
        if (dict_) xmlDictFree((xmlDictPtr) dict_);
        nodes_ = std::move(o.nodes_);
        attrs_ = std::move(o.attrs_);
        text_ = std::move(o.text_);
        count_ = std::exchange(o.count_, 0);
        attr_count_ = std::exchange(o.attr_count_, 0);
        text_at_ = std::exchange(o.text_at_, nullptr);
        text_left_ = std::exchange(o.text_left_, 0);
        dict_ = std::exchange(o.dict_, nullptr);
    }
    return *this;
}
Tree::~Tree() {
    if (dict_) xmlDictFree((xmlDictPtr) dict_);
}

bool Tree::is(uint32_t i, const char *name) const {
    const Node &n = node(i);
    return n.kind == kElement && std::strcmp(n.str, name) == 0;
}

bool Tree::attr(uint32_t i, const char *name, std::string_view &value) const {
    const Node &n = node(i);
    if (n.kind != kElement) return false;
    for (uint32_t k = n.a; k < n.a + n.b; ++k)
        if (std::strcmp(attrs_[k].name, name) == 0) {
            value = std::string_view(attrs_[k].value, attrs_[k].len);
            return true;
        }
    return false;
}

Attrs Tree::attrs(uint32_t i) const {
    Attrs out;
    const Node &n = node(i);
    if (n.kind != kElement) return out;
    for (uint32_t k = n.a; k < n.a + n.b; ++k)
        out.emplace_back(attrs_[k].name, std::string(attrs_[k].value, attrs_[k].len));
    return out;
}

bool Tree::has_class(uint32_t i, std::string_view cls) const {
    std::string_view v;
    return attr(i, "class", v) && chars::class_list_has(v, cls);
}

uint32_t Tree::root() const {
    for (uint32_t c = 0; c < count_; c = end(c))
        if (kind(c) == kElement) return c;
    return npos;
}

// Builds a Tree from the events of libxml2's HTML parser, as libxml2's own
// tree builder (SAX2) would build its tree from them.
struct TreeBuilder {
    Tree t;
    std::vector<uint32_t> open;  // elements open, outermost first
    std::string pending;         // adjacent texts (or CDATA blocks), joined as one node
    Tree::Kind pending_kind = Tree::kText;
    bool has_pending = false;

    const char *keep(const char *s, size_t n) {
        if (n > t.text_left_) {
            size_t size = std::max<size_t>(n, 1 << 16);
            t.text_.emplace_back(new char[size]);
            t.text_at_ = t.text_.back().get();
            t.text_left_ = size;
        }
        char *at = t.text_at_;
        if (n) std::memcpy(at, s, n);
        t.text_at_ += n;
        t.text_left_ -= n;
        return at;
    }

    uint32_t add(Tree::Kind kind) {
        t.nodes_.grow(t.count_);
        Tree::Node &n = t.nodes_[t.count_];
        n = Tree::Node{};
        n.kind = kind;
        n.end = t.count_ + 1;
        return t.count_++;
    }

    void flush() {
        if (!has_pending) return;
        has_pending = false;
        uint32_t i = add(pending_kind);
        const char *at = keep(pending.data(), pending.size());
        Tree::Node &n = t.nodes_[i];
        n.str = at;
        n.a = (uint32_t) pending.size();
        pending.clear();
        if (pending.capacity() > (1 << 20)) pending.shrink_to_fit();
    }

    // A text joins the one before it when nothing came between (as libxml2's
    // tree joins them); a text outside every element is dropped, as there.
    void text(Tree::Kind kind, const xmlChar *ch, int len) {
        if (open.empty() || len <= 0) return;
        if (has_pending && pending_kind != kind) flush();
        pending_kind = kind;
        has_pending = true;
        pending.append((const char *) ch, (size_t) len);
    }

    // What libxml2's tree does beyond joining texts: it holds elements open
    // inside each other up to xmlParserMaxDepth and stops reading the page at
    // the element past that (XML_PARSE_HUGE is not set); an element that starts
    // after the document's first child closed goes below that child when it is
    // an element, else to the end of the document. Comments and processing
    // instructions outside every element are left out here: no reader looks at
    // them and they sit between nothing.
    static constexpr size_t kMaxOpen = 256;
    xmlParserCtxtPtr ctxt = nullptr;
    enum { kNone, kFirstElement, kFirstOther } first_child = kNone;
    bool below_first = false;  // the elements open started below the first child

    void start(const xmlChar *name, const xmlChar **atts) {
        flush();
        if (open.empty()) {
            if (first_child == kNone) first_child = kFirstElement;
            below_first = first_child == kFirstElement && t.count_ > 0;
        }
        if (open.size() > kMaxOpen) {
            xmlStopParser(ctxt);
            return;
        }
        uint32_t i = add(Tree::kElement);
        uint32_t first = t.attr_count_, count = 0;
        for (const xmlChar **p = atts; p && p[0]; p += 2) {
            const char *value = (const char *) p[1];
            // A boolean attribute written bare holds its own name in libxml2's tree.
            if (!value && htmlIsBooleanAttr(p[0])) value = (const char *) p[0];
            size_t len = value ? std::strlen(value) : 0;
            t.attrs_.grow(t.attr_count_);
            t.attrs_[t.attr_count_++] = Tree::Attr{(const char *) p[0], keep(value ? value : "", len), (uint32_t) len};
            ++count;
        }
        Tree::Node &n = t.nodes_[i];
        n.str = (const char *) name;
        n.a = first;
        n.b = count;
        open.push_back(i);
    }

    void finish() {
        flush();
        if (open.empty()) return;
        t.nodes_[open.back()].end = t.count_;
        open.pop_back();
        if (open.empty() && below_first) t.nodes_[0].end = t.count_;
    }

    void other() {
        flush();
        if (!open.empty())
            add(Tree::kOther);
        else if (first_child == kNone)
            first_child = kFirstOther;
    }

    // The document type goes first among the document's children.
    void doctype() { first_child = kFirstOther; }

    // The handlers let no exception into libxml2: running out of memory stops
    // the parser, and read_tree reports it once libxml2 is done.
    bool failed = false;
    template <typename F> static void guarded(void *ctx, F f) {
        auto &b = *(TreeBuilder *) ((xmlParserCtxtPtr) ctx)->_private;
        if (b.failed) return;
        try {
            f(b);
        } catch (...) {
            b.failed = true;
            xmlStopParser((xmlParserCtxtPtr) ctx);
        }
    }
    static void on_start(void *ctx, const xmlChar *name, const xmlChar **atts) {
        guarded(ctx, [&](TreeBuilder &b) { b.start(name, atts); });
    }
    static void on_end(void *ctx, const xmlChar *) {
        guarded(ctx, [](TreeBuilder &b) { b.finish(); });
    }
    static void on_text(void *ctx, const xmlChar *ch, int len) {
        guarded(ctx, [&](TreeBuilder &b) { b.text(Tree::kText, ch, len); });
    }
    static void on_cdata(void *ctx, const xmlChar *ch, int len) {
        guarded(ctx, [&](TreeBuilder &b) { b.text(Tree::kCdata, ch, len); });
    }
    static void on_comment(void *ctx, const xmlChar *) {
        guarded(ctx, [](TreeBuilder &b) { b.other(); });
    }
    static void on_pi(void *ctx, const xmlChar *, const xmlChar *) {
        guarded(ctx, [](TreeBuilder &b) { b.other(); });
    }
    static void on_doctype(void *ctx, const xmlChar *, const xmlChar *, const xmlChar *) {
        guarded(ctx, [](TreeBuilder &b) { b.doctype(); });
    }
};

Tree read_tree(std::string_view html) {
    ensure_libxml2();
    TreeBuilder b;
    std::string trimmed;
    if (trim_attributes(html, trimmed)) html = trimmed;
    if (html.empty() || html.size() > (size_t) INT_MAX) return std::move(b.t);
    // The parser and its options as htmlReadMemory sets them up, with handlers
    // of our own where libxml2's would build its tree.
    xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(html.data(), (int) html.size());
    if (!ctxt) return std::move(b.t);
    if (ctxt->sax) {
        std::memset(ctxt->sax, 0, sizeof(xmlSAXHandler));
        ctxt->sax->initialized = 1;
        ctxt->sax->startElement = TreeBuilder::on_start;
        ctxt->sax->endElement = TreeBuilder::on_end;
        ctxt->sax->characters = TreeBuilder::on_text;
        ctxt->sax->ignorableWhitespace = TreeBuilder::on_text;
        ctxt->sax->cdataBlock = TreeBuilder::on_cdata;
        ctxt->sax->comment = TreeBuilder::on_comment;
        ctxt->sax->processingInstruction = TreeBuilder::on_pi;
        ctxt->sax->internalSubset = TreeBuilder::on_doctype;
    }
    ctxt->_private = &b;
    b.ctxt = ctxt;
    htmlCtxtUseOptions(ctxt, HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                                 HTML_PARSE_COMPACT);
    ctxt->html = 1;
    if (xmlCharEncodingHandlerPtr utf8 = xmlFindCharEncodingHandler("UTF-8")) {
        xmlSwitchToEncoding(ctxt, utf8);
        if (ctxt->input->encoding) xmlFree((xmlChar *) ctxt->input->encoding);
        ctxt->input->encoding = xmlStrdup((const xmlChar *) "UTF-8");
    }
    htmlParseDocument(ctxt);
    if (ctxt->myDoc) {
        xmlFreeDoc(ctxt->myDoc);
        ctxt->myDoc = nullptr;
    }
    if (ctxt->dict) {
        xmlDictReference(ctxt->dict);
        b.t.dict_ = ctxt->dict;
    }
    xmlFreeParserCtxt(ctxt);
    if (b.failed) throw std::bad_alloc();
    // A page of at most INT_MAX bytes gives fewer nodes than the tree counts.
    while (!b.open.empty()) b.finish();
    b.flush();
    return std::move(b.t);
}

namespace {

// Collects a cell's texts in one pass.
struct CellText {
    std::string all, own, link, href;
    std::vector<std::string> tags;
    bool have_link = false;
};

// `tables` is the number of tables open around n.
void gather(const Tree &d, uint32_t n, int tables, CellText &t, std::string *tag_text, std::string *link_text) {
    for (uint32_t c = n + 1; c < d.end(n); c = d.end(c)) {
        Tree::Kind k = d.kind(c);
        if (k == Tree::kText || k == Tree::kCdata) {
            std::string_view s = d.text(c);
            t.all += s;
            if (tag_text)
                *tag_text += s;
            else
                t.own += s;
            if (link_text) *link_text += s;
        } else if (k == Tree::kElement) {
            if (d.is(c, "br")) {
                t.all += ' ';
                if (!tag_text) t.own += ' ';
                continue;
            }
            if (d.is(c, "script") || d.is(c, "style")) continue;
            bool table = d.is(c, "table");
            if (table && tables >= kMaxTableNesting) continue;
            std::string *tt = tag_text;
            std::string local_tag;
            bool is_tag = !tag_text && d.has_class(c, "tag");
            if (is_tag) tt = &local_tag;
            std::string *lt = link_text;
            std::string local_link;
            bool is_link = !t.have_link && d.is(c, "a");
            if (is_link) {
                t.have_link = true;
                std::string_view h;
                if (d.attr(c, "href", h)) t.href = h;
                lt = &local_link;
            }
            // Block-level children are separated as the browser would show them.
            bool block = d.is(c, "div") || d.is(c, "p") || d.is(c, "li");
            if (block) {
                t.all += ' ';
                if (!tag_text && !is_tag) t.own += ' ';
            }
            gather(d, c, tables + table, t, tt, lt);
            if (block) {
                t.all += ' ';
                if (!tag_text && !is_tag) t.own += ' ';
            }
            if (is_tag) {
                std::string s = collapse(local_tag);
                if (!s.empty()) t.tags.push_back(std::move(s));
                t.own += ' ';
            }
            if (is_link) t.link = local_link;
        }
    }
}

struct Walker {
    const Tree &d;
    std::vector<Table> tables;
    std::vector<size_t> stack;  // open tables
    bool in_head = false;

    void walk(uint32_t n) {
        for (uint32_t c = n + 1; c < d.end(n); c = d.end(c)) visit(c);
    }

    void visit(uint32_t c) {
        if (d.kind(c) != Tree::kElement) return;
        if (d.is(c, "table")) {
            if ((int) stack.size() >= kMaxTableNesting) return;
            Table t;
            t.position = (int) tables.size();
            t.attrs = d.attrs(c);
            tables.push_back(std::move(t));
            stack.push_back(tables.size() - 1);
            bool saved_head = in_head;
            in_head = false;
            walk(c);
            in_head = saved_head;
            stack.pop_back();
        } else if (d.is(c, "thead")) {
            bool saved = in_head;
            in_head = true;
            walk(c);
            in_head = saved;
        } else if (d.is(c, "tr") && !stack.empty()) {
            Table &t = tables[stack.back()];
            t.rows.emplace_back();
            t.rows.back().in_head = in_head;
            t.rows.back().attrs = d.attrs(c);
            walk_row(c, stack.back(), t.rows.size() - 1);
        } else {
            walk(c);
        }
    }

    void walk_row(uint32_t tr, size_t tidx, size_t ridx) {
        size_t cells = 0;
        for (uint32_t c = tr + 1; c < d.end(tr); c = d.end(c)) cells += d.is(c, "td") || d.is(c, "th");
        tables[tidx].rows[ridx].cells.reserve(cells);
        for (uint32_t c = tr + 1; c < d.end(tr); c = d.end(c)) {
            if (d.kind(c) != Tree::kElement) continue;
            if (d.is(c, "td") || d.is(c, "th")) {
                Cell cell;
                cell.header = d.is(c, "th");
                cell.attrs = d.attrs(c);
                cell.colspan = colspan_value(cell.attr("colspan"));
                cell.rowspan = rowspan_value(cell.attr("rowspan"));
                CellText t;
                gather(d, c, (int) stack.size(), t, nullptr, nullptr);
                cell.text = collapse(t.all);
                cell.own_text = collapse(t.own);
                cell.link_text = collapse(t.link);
                cell.link_href = t.href;
                cell.tags = std::move(t.tags);
                tables[tidx].rows[ridx].cells.push_back(std::move(cell));
                // Tables nested in a cell are read as tables of their own.
                walk(c);
            } else if (d.is(c, "table")) {
                visit(c);
            }
        }
    }
};

}  // namespace

void ensure_libxml2() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

std::vector<Table> read_tables(std::string_view html) {
    ensure_libxml2();
    std::vector<Table> out;
    if (html.empty()) return out;
    Tree d = read_tree(html);
    uint32_t root = d.root();
    if (root == Tree::npos) return out;
    Walker w{d, {}, {}, false};
    w.visit(root);
    return std::move(w.tables);
}

void append_stripped(std::string &out, std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e) {
        size_t n = chars::py_space_len(s, b);
        if (!n) break;
        b += n;
    }
    // Trailing white space: scan forward, remembering where the last non-space ends.
    size_t last = b;
    for (size_t i = b; i < e;) {
        unsigned char c = (unsigned char) s[i];
        if (c > 0x20 && c < 0x7F) {  // printable ASCII: never white space
            ++i;
            while (i < e && ((unsigned char) s[i] & 0xC0) == 0x80) ++i;
            last = i;
            continue;
        }
        size_t n = chars::py_space_len(s, i);
        if (n) {
            i += n;
        } else {
            ++i;
            while (i < e && ((unsigned char) s[i] & 0xC0) == 0x80) ++i;  // rest of the character
            last = i;
        }
    }
    out.append(s.substr(b, last - b));
}

namespace {

// The number of tables open around c once c is entered; -1 for a table nested
// too deep, which is skipped.
int tables_in(const Tree &d, uint32_t c, int tables) {
    if (!d.is(c, "table")) return tables;
    return tables >= kMaxTableNesting ? -1 : tables + 1;
}

// Below, the children of a node are the nodes from `c` to `to`, each the
// first after the one before and its descendants (the document's own
// children: 0 to size()).
void stripped_text(const Tree &d, uint32_t n, int tables, std::string &out) {
    for (uint32_t c = n + 1; c < d.end(n); c = d.end(c)) {
        Tree::Kind k = d.kind(c);
        if (k == Tree::kText || k == Tree::kCdata) {
            append_stripped(out, d.text(c));
        } else if (k == Tree::kElement && !d.is(c, "script") && !d.is(c, "style")) {
            int inner = tables_in(d, c, tables);
            if (inner >= 0) stripped_text(d, c, inner, out);
        }
    }
}

// Texts of every element among the children from c to `to` and below them
// named `a` or `b`, in document order (tables nested too deep are skipped, as
// by the other readers).
void texts_below(const Tree &d, uint32_t c, uint32_t to, const char *a, const char *b, int tables,
                 std::vector<std::string> &out) {
    for (; c < to; c = d.end(c)) {
        if (d.kind(c) != Tree::kElement) continue;
        int inner = tables_in(d, c, tables);
        if (inner < 0) continue;
        if (d.is(c, a) || (b && d.is(c, b))) {
            out.emplace_back();
            stripped_text(d, c, inner, out.back());
        }
        texts_below(d, c + 1, d.end(c), a, b, inner, out);
    }
}

// Every <tr> among the children from c to `to` and below them, each as the
// texts of the elements inside it named `a` or `b`.
void rows_below(const Tree &d, uint32_t c, uint32_t to, const char *a, const char *b, int tables,
                std::vector<std::vector<std::string>> &rows) {
    for (; c < to; c = d.end(c)) {
        if (d.kind(c) != Tree::kElement) continue;
        int inner = tables_in(d, c, tables);
        if (inner < 0) continue;
        if (d.is(c, "tr")) {
            rows.emplace_back();
            texts_below(d, c + 1, d.end(c), a, b, inner, rows.back());
        }
        rows_below(d, c + 1, d.end(c), a, b, inner, rows);
    }
}

}  // namespace

std::vector<std::vector<std::string>> td_rows(std::string_view html) {
    ensure_libxml2();
    std::vector<std::vector<std::string>> rows;
    if (html.empty()) return rows;
    Tree d = read_tree(html);
    rows_below(d, 0, d.size(), "td", nullptr, 0, rows);
    return rows;
}

namespace {

// First element named `name` among the children from c to `to` and below
// them, in document order; npos when there is none.
uint32_t first_below(const Tree &d, uint32_t c, uint32_t to, const char *name, const char *cls = nullptr) {
    // Nodes are in document order, so the first match is the first in the range.
    for (; c < to; ++c)
        if (d.is(c, name) && (!cls || d.has_class(c, cls))) return c;
    return Tree::npos;
}

}  // namespace

ClassTable class_table(std::string_view html, std::string_view cls) {
    ensure_libxml2();
    ClassTable out;
    if (html.empty()) return out;
    Tree d = read_tree(html);
    std::string cls_z(cls);
    uint32_t table = first_below(d, 0, d.size(), "table", cls_z.c_str());
    if (table != Tree::npos) {
        out.table = true;
        uint32_t head = first_below(d, table + 1, d.end(table), "thead");
        if (head != Tree::npos) {
            out.head = true;
            texts_below(d, head + 1, d.end(head), "th", nullptr, 1, out.header);
        }
        uint32_t body = first_below(d, table + 1, d.end(table), "tbody");
        if (body != Tree::npos) {
            out.body = true;
            rows_below(d, body + 1, d.end(body), "td", "th", 1, out.rows);
        }
    }
    return out;
}

}  // namespace rt::html
