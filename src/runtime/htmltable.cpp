#include "htmltable.hpp"

#include "htmlchars.hpp"
#include "htmlscan.hpp"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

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

namespace {

inline bool name_is(xmlNode *n, const char *name) {
    return n->type == XML_ELEMENT_NODE && n->name && std::strcmp((const char *) n->name, name) == 0;
}

Attrs attrs_of(xmlNode *n) {
    Attrs out;
    for (xmlAttr *a = n->properties; a; a = a->next) {
        std::string value;
        if (a->children) {
            xmlChar *v = xmlNodeListGetString(n->doc, a->children, 1);
            if (v) {
                value = (const char *) v;
                xmlFree(v);
            }
        }
        out.emplace_back((const char *) a->name, std::move(value));
    }
    return out;
}

bool node_has_class(xmlNode *n, const char *cls) {
    xmlChar *v = xmlGetProp(n, (const xmlChar *) "class");
    if (!v) return false;
    bool in = chars::class_list_has((const char *) v, cls);
    xmlFree(v);
    return in;
}

// Collects a cell's texts in one pass.
struct CellText {
    std::string all, own, link, href;
    std::vector<std::string> tags;
    bool have_link = false;
};

// `tables` is the number of tables open around n.
void gather(xmlNode *n, int tables, CellText &t, std::string *tag_text, std::string *link_text) {
    for (xmlNode *c = n->children; c; c = c->next) {
        if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
            const char *s = (const char *) c->content;
            if (!s) continue;
            t.all += s;
            if (tag_text)
                *tag_text += s;
            else
                t.own += s;
            if (link_text) *link_text += s;
        } else if (c->type == XML_ELEMENT_NODE) {
            if (name_is(c, "br")) {
                t.all += ' ';
                if (!tag_text) t.own += ' ';
                continue;
            }
            if (name_is(c, "script") || name_is(c, "style")) continue;
            bool table = name_is(c, "table");
            if (table && tables >= kMaxTableNesting) continue;
            std::string *tt = tag_text;
            std::string local_tag;
            bool is_tag = !tag_text && node_has_class(c, "tag");
            if (is_tag) tt = &local_tag;
            std::string *lt = link_text;
            std::string local_link;
            bool is_link = !t.have_link && name_is(c, "a");
            if (is_link) {
                t.have_link = true;
                xmlChar *h = xmlGetProp(c, (const xmlChar *) "href");
                if (h) {
                    t.href = (const char *) h;
                    xmlFree(h);
                }
                lt = &local_link;
            }
            // Block-level children are separated as the browser would show them.
            bool block = name_is(c, "div") || name_is(c, "p") || name_is(c, "li");
            if (block) {
                t.all += ' ';
                if (!tag_text && !is_tag) t.own += ' ';
            }
            gather(c, tables + table, t, tt, lt);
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
    std::vector<Table> tables;
    std::vector<size_t> stack;  // open tables
    Row *row = nullptr;
    bool in_head = false;

    void walk(xmlNode *n) {
        for (xmlNode *c = n->children; c; c = c->next) {
            if (c->type != XML_ELEMENT_NODE) continue;
            if (name_is(c, "table")) {
                if ((int) stack.size() >= kMaxTableNesting) continue;
                Table t;
                t.position = (int) tables.size();
                t.attrs = attrs_of(c);
                tables.push_back(std::move(t));
                stack.push_back(tables.size() - 1);
                Row *saved_row = row;
                bool saved_head = in_head;
                row = nullptr;
                in_head = false;
                walk(c);
                row = saved_row;
                in_head = saved_head;
                stack.pop_back();
            } else if (name_is(c, "thead")) {
                bool saved = in_head;
                in_head = true;
                walk(c);
                in_head = saved;
            } else if (name_is(c, "tr") && !stack.empty()) {
                Table &t = tables[stack.back()];
                t.rows.emplace_back();
                t.rows.back().in_head = in_head;
                t.rows.back().attrs = attrs_of(c);
                size_t tidx = stack.back();
                size_t ridx = t.rows.size() - 1;
                walk_row(c, tidx, ridx);
            } else {
                walk(c);
            }
        }
    }

    void walk_row(xmlNode *tr, size_t tidx, size_t ridx) {
        for (xmlNode *c = tr->children; c; c = c->next) {
            if (c->type != XML_ELEMENT_NODE) continue;
            if (name_is(c, "td") || name_is(c, "th")) {
                Cell cell;
                cell.header = name_is(c, "th");
                cell.attrs = attrs_of(c);
                cell.colspan = colspan_value(cell.attr("colspan"));
                cell.rowspan = rowspan_value(cell.attr("rowspan"));
                CellText t;
                gather(c, (int) stack.size(), t, nullptr, nullptr);
                cell.text = collapse(t.all);
                cell.own_text = collapse(t.own);
                cell.link_text = collapse(t.link);
                cell.link_href = t.href;
                cell.tags = std::move(t.tags);
                tables[tidx].rows[ridx].cells.push_back(std::move(cell));
                // Tables nested in a cell are read as tables of their own.
                walk(c);
            } else if (name_is(c, "table")) {
                walk_one(c);
            }
        }
    }

    void walk_one(xmlNode *n) {
        // Walk a single node as if it were the child of a container.
        xmlNode *saved_next = n->next;
        xmlNode fake{};
        fake.children = n;
        n->next = nullptr;
        walk(&fake);
        n->next = saved_next;
    }
};

}  // namespace

void ensure_libxml2() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

htmlDocPtr read_document(std::string_view html) {
    ensure_libxml2();
    std::string trimmed;
    if (trim_attributes(html, trimmed)) html = trimmed;
    return htmlReadMemory(html.data(), (int) html.size(), nullptr, "UTF-8",
                          HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                              HTML_PARSE_COMPACT);
}

std::vector<Table> read_tables(std::string_view html) {
    ensure_libxml2();
    Walker w;
    if (html.empty()) return w.tables;
    htmlDocPtr doc = read_document(html);
    if (!doc) return w.tables;
    xmlNode *root = xmlDocGetRootElement(doc);
    if (root) w.walk_one(root);
    xmlFreeDoc(doc);
    return w.tables;
}

namespace {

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

// The number of tables open around c once c is entered; -1 for a table nested
// too deep, which is skipped.
int tables_in(xmlNode *c, int tables) {
    if (!name_is(c, "table")) return tables;
    return tables >= kMaxTableNesting ? -1 : tables + 1;
}

void stripped_text(xmlNode *n, int tables, std::string &out) {
    for (xmlNode *c = n->children; c; c = c->next) {
        if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
            if (c->content) append_stripped(out, (const char *) c->content);
        } else if (c->type == XML_ELEMENT_NODE && !name_is(c, "script") && !name_is(c, "style")) {
            int inner = tables_in(c, tables);
            if (inner >= 0) stripped_text(c, inner, out);
        }
    }
}

// Texts of every element below n named `a` or `b`, in document order (tables
// nested too deep are skipped, as by the other readers).
void texts_below(xmlNode *n, const char *a, const char *b, int tables, std::vector<std::string> &out) {
    for (xmlNode *c = n->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        int inner = tables_in(c, tables);
        if (inner < 0) continue;
        if (name_is(c, a) || (b && name_is(c, b))) {
            out.emplace_back();
            stripped_text(c, inner, out.back());
        }
        texts_below(c, a, b, inner, out);
    }
}

// Every <tr> below n, each as the texts of the elements inside it named `a`
// or `b`.
void rows_below(xmlNode *n, const char *a, const char *b, int tables, std::vector<std::vector<std::string>> &rows) {
    for (xmlNode *c = n->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        int inner = tables_in(c, tables);
        if (inner < 0) continue;
        if (name_is(c, "tr")) {
            rows.emplace_back();
            texts_below(c, a, b, inner, rows.back());
        }
        rows_below(c, a, b, inner, rows);
    }
}

}  // namespace

std::vector<std::vector<std::string>> td_rows(std::string_view html) {
    ensure_libxml2();
    std::vector<std::vector<std::string>> rows;
    if (html.empty()) return rows;
    htmlDocPtr doc = read_document(html);
    if (!doc) return rows;
    rows_below((xmlNode *) doc, "td", nullptr, 0, rows);
    xmlFreeDoc(doc);
    return rows;
}

namespace {

// First element named `name` below n (n itself excluded), in document order.
xmlNode *first_below(xmlNode *n, const char *name, const char *cls = nullptr) {
    for (xmlNode *c = n->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if (name_is(c, name) && (!cls || node_has_class(c, cls))) return c;
        if (xmlNode *f = first_below(c, name, cls)) return f;
    }
    return nullptr;
}

}  // namespace

ClassTable class_table(std::string_view html, std::string_view cls) {
    ensure_libxml2();
    ClassTable out;
    if (html.empty()) return out;
    htmlDocPtr doc = read_document(html);
    if (!doc) return out;
    std::string cls_z(cls);
    if (xmlNode *table = first_below((xmlNode *) doc, "table", cls_z.c_str())) {
        out.table = true;
        if (xmlNode *head = first_below(table, "thead")) {
            out.head = true;
            texts_below(head, "th", nullptr, 1, out.header);
        }
        if (xmlNode *body = first_below(table, "tbody")) {
            out.body = true;
            rows_below(body, "td", "th", 1, out.rows);
        }
    }
    xmlFreeDoc(doc);
    return out;
}

}  // namespace rt::html
