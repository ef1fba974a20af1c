// parse_quotewall_html: the market-watch page's quote table as a frame.
//
// A plainly written page (as regular_markup finds it) is read by the fast
// table scanner with the GIL released, in one pass: the quote table's columns
// are read while it is scanned (figures parsed as their cells open or close,
// sector and index-list texts interned, nothing else of the page kept), the
// scan stops once the table is read, and the columns are handed to pandas in
// one go. Any other page is read by the document reader, its tables handed to
// the same reader.
#include "arrays.hpp"
#include "blockframe.hpp"
#include "parsers_internal.hpp"

#include "cellnum.hpp"
#include "domtables.hpp"
#include "htmlscan_core.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

namespace {

namespace scan = rt::html::scanning;

// Position of each field among the page's columns, found by header text.
enum Field { SYMBOL, SECTOR, LISTED_IN, LDCP, OPEN, HIGH, LOW, CURRENT, CHANGE, CHANGE_PCT, VOLUME, N_FIELDS };

constexpr int N_NUMERIC = VOLUME - LDCP + 1;  // LDCP .. VOLUME
constexpr unsigned kFigures = ((1u << (VOLUME + 1)) - 1) & ~((1u << LDCP) - 1);  // their bits

// Labels of the frame, in column order (SYMBOL becomes the index).
constexpr std::array<const char *, N_FIELDS> LABELS = {
    "Symbol", "Sector", "Listed In", "LDCP", "Open", "High", "Low", "Current", "Change", "Change %", "Volume"};

// Header text reduced to upper-case letters, digits and "%", so that
// "CHANGE (%)", "Change %" and "change(%)" compare equal.
std::string header_key(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (c >= 'a' && c <= 'z')
            out.push_back((char) (c - 'a' + 'A'));
        else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '%')
            out.push_back((char) c);
    }
    return out;
}

int field_of(const std::string &key) {
    static const std::array<std::pair<const char *, int>, 12> known = {{
        {"SYMBOL", SYMBOL}, {"SECTOR", SECTOR}, {"LISTEDIN", LISTED_IN}, {"LDCP", LDCP},
        {"OPEN", OPEN}, {"HIGH", HIGH}, {"LOW", LOW}, {"CURRENT", CURRENT}, {"CHANGE", CHANGE},
        {"CHANGE%", CHANGE_PCT}, {"%CHANGE", CHANGE_PCT}, {"VOLUME", VOLUME},
    }};
    for (auto &[k, f] : known)
        if (key == k) return f;
    return -1;
}

// A cell of a row that may be the header: the field its text names (-1 for
// none) and the columns it spans.
struct HeadCell {
    int field;
    int span;
};

// Column positions of the quote table from its header cells (spans expanded,
// at most kMaxColumns), or nothing when some field is missing.
std::optional<std::array<int, N_FIELDS>> locate(const std::vector<HeadCell> &head) {
    std::array<int, N_FIELDS> pos;
    pos.fill(-1);
    size_t at = 0;
    for (const HeadCell &c : head) {
        if (at >= rt::html::kMaxColumns) break;
        if (c.field >= 0 && pos[(size_t) c.field] < 0) pos[(size_t) c.field] = (int) at;
        at += std::min((size_t) c.span, rt::html::kMaxColumns - at);
    }
    for (int p : pos)
        if (p < 0) return std::nullopt;
    return pos;
}

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// A figure of the quote table: "1,234.50", "+0.75", "-1.2%" in the change
// column; "-", blank or anything else unreadable gives NaN.
double read_number(std::string_view s, bool percent) {
    rt::num::Number plain;  // most figures: read where they stand
    if (rt::num::plain_figure(s, plain)) return plain.value;
    return rt::num::number_or_nan(s, {.percent = percent ? rt::num::PercentSign::anywhere
                                                          : rt::num::PercentSign::refused});
}

// The symbol of a symbol cell: the link text (the cell's own text when it has
// no link), without the tag markers that the portal puts beside it.
void cell_symbol(const scan::OpenCell &c, std::string &out, std::string &scratch) {
    std::string_view src = c.link_text(scratch);
    if (src.empty()) src = c.own_text(scratch);
    out.clear();
    if (src.find(' ') == std::string_view::npos) {
        out.append(src.data(), src.size());  // one word: the symbol, never a marker
    } else {
        // The markers, sorted, so that a cell of many words and markers stays cheap.
        std::vector<std::string_view> tags(c.tags.begin(), c.tags.end());
        std::sort(tags.begin(), tags.end());
        size_t i = 0;
        bool first = true;
        while (i < src.size()) {
            size_t j = src.find(' ', i);
            if (j == std::string_view::npos) j = src.size();
            std::string_view word = src.substr(i, j - i);
            bool is_tag = !first && std::binary_search(tags.begin(), tags.end(), word);
            if (!is_tag && !word.empty()) {
                if (!out.empty()) out.push_back(' ');
                out += word;
            }
            first = false;
            i = j + 1;
        }
    }
    for (char &ch : out)
        if (ch >= 'a' && ch <= 'z') ch = (char) (ch - 'a' + 'A');
}

// Ids of texts, by their bytes: open addressing over a power-of-two table.
// A key that finds no slot within kMaxProbes is not kept (its text then gets
// an id of its own), so that no page can make the look-ups quadratic.
class TextMap {
  public:
    static constexpr uint32_t kNone = UINT32_MAX;

    uint32_t find(std::string_view key, uint64_t h) const {
        if (slots_.empty()) return kNone;
        size_t mask = slots_.size() - 1;
        for (size_t k = 0, at = h & mask; k < kMaxProbes; ++k, at = (at + 1) & mask) {
            const Slot &s = slots_[at];
            if (s.id == kNone) return kNone;
            if (s.hash == h && s.len == key.size() && (key.empty() || std::memcmp(s.data, key.data(), key.size()) == 0))
                return s.id;
        }
        return kNone;
    }
    void insert(std::string_view key, uint64_t h, uint32_t id) {
        if (2 * (count_ + 1) > slots_.size()) grow();
        size_t mask = slots_.size() - 1;
        for (size_t k = 0, at = h & mask; k < kMaxProbes; ++k, at = (at + 1) & mask) {
            Slot &s = slots_[at];
            if (s.id != kNone) continue;
            s = {key.data(), key.size(), h, id};
            ++count_;
            return;
        }
    }
    static uint64_t hash(std::string_view s) {
        uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
        size_t i = 0;
        for (; i + 8 <= s.size(); i += 8) {
            uint64_t w;
            std::memcpy(&w, s.data() + i, 8);
            h = (h ^ w) * 0xFF51AFD7ED558CCDull;
            h ^= h >> 32;
        }
        if (i < s.size()) {  // the last bytes: the last 8 read again, or byte by byte when fewer
            uint64_t w = 0;
            if (s.size() >= 8)
                std::memcpy(&w, s.data() + s.size() - 8, 8);
            else
                for (size_t k = i; k < s.size(); ++k) w = w << 8 | (unsigned char) s[k];
            h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
        }
        return h ^ (h >> 29);
    }

  private:
    static constexpr size_t kMaxProbes = 64;
    struct Slot {
        const char *data = nullptr;
        size_t len = 0;
        uint64_t hash = 0;
        uint32_t id = kNone;
    };
    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
        count_ = 0;
        for (const Slot &s : old)
            if (s.id != kNone) insert(std::string_view(s.data, s.len), s.hash, s.id);
    }
    std::vector<Slot> slots_;
    size_t count_ = 0;
};

// Each distinct text once (sectors and index lists repeat down the table).
struct Interned {
    std::deque<std::string> texts;
    TextMap ids;     // by text
    TextMap by_raw;  // by a plain cell's raw text in the page
    std::string scratch;

    uint32_t of_text(std::string_view t) {
        uint64_t h = TextMap::hash(t);
        uint32_t id = ids.find(t, h);
        if (id != TextMap::kNone) return id;
        id = (uint32_t) texts.size();
        ids.insert(texts.emplace_back(t), h, id);
        return id;
    }
    uint32_t of(const scan::OpenCell &c) {
        if (!c.plain) return of_text(c.text(scratch));
        std::string_view raw = c.raw();
        uint64_t h = TextMap::hash(raw);
        uint32_t id = by_raw.find(raw, h);
        if (id != TextMap::kNone) return id;
        id = of_text(c.text(scratch));
        by_raw.insert(raw, h, id);
        return id;
    }
};

// The columns of the quote table, row by row.
struct Columns {
    std::string symbol_chars;
    std::vector<size_t> symbol_ends;
    std::vector<uint32_t> sector, listed_in;  // ids of Interned texts
    // The figures, column after column, each with room for `cap` rows: the
    // frame's float block as it stands (memory that rows never reach is never
    // touched).
    struct Free {
        void operator()(double *p) const noexcept { std::free(p); }
    };
    std::unique_ptr<double, Free> figures;
    size_t cap = 0;

    size_t size() const { return symbol_ends.size(); }
    void clear() {
        symbol_chars.clear();
        symbol_ends.clear();
        sector.clear();
        listed_in.clear();
    }
    // Room for `rows` rows of figures, the figures so far kept.
    void grow(size_t rows) {
        size_t n = size();
        double *to = static_cast<double *>(std::malloc(rows * N_NUMERIC * sizeof(double)));
        if (!to) throw std::bad_alloc();
        for (size_t k = 0; k < (size_t) N_NUMERIC && n; ++k)
            std::memcpy(to + k * rows, figures.get() + k * cap, n * sizeof(double));
        figures.reset(to);
        cap = rows;
    }
    // Adds a row. Room for `room` rows is made at the first, and `room` then
    // set to 0 (one table of a page makes room).
    void push(std::string_view symbol, uint32_t sector_id, uint32_t listed_id,
              const std::array<double, N_NUMERIC> &numbers, size_t &room) {
        size_t n = size();
        if (n == 0 && room) {
            symbol_ends.reserve(room);
            sector.reserve(room);
            listed_in.reserve(room);
            symbol_chars.reserve(room * 8);
            if (cap < room) grow(room);
            room = 0;
        }
        if (n == cap) grow(std::max<size_t>(16, 2 * cap));
        symbol_chars += symbol;
        symbol_ends.push_back(symbol_chars.size());
        sector.push_back(sector_id);
        listed_in.push_back(listed_id);
        double *slot = figures.get() + n;
        for (size_t k = 0; k < (size_t) N_NUMERIC; ++k) slot[k * cap] = numbers[k];
    }
    // The figures of column k, row after row.
    std::vector<double> column(size_t k) const {
        const double *c = figures.get() + k * cap;
        return std::vector<double>(c, c + size());
    }
};

// A table being read: its header row as far as known, and its body rows read
// into columns from the row after the header on. Rows follow the rules of
// Table::header_row and Table::body: the header is the last row of <thead>,
// else the first row that has cells when it holds only <th>; body rows come
// after it, outside <thead>, with at least one <td>.
struct TableState {
    int position = 0;
    bool head_seen = false;      // a row of <thead> was met
    bool first_decided = false;  // the first row with cells was met (without <thead>)
    bool located = false;
    std::array<int, N_FIELDS> pos{};
    std::vector<int8_t> field_at;  // the field read from each position, -1 for none
    size_t width = 0;              // positions up to the last one read
    Columns cols;

    // The row being read.
    bool row_head = false, row_candidate = false, row_any_td = false, row_all_th = true;
    size_t row_cells = 0, covered = 0;  // cells; positions covered, at most width + 1
    std::vector<HeadCell> head;         // cells of a row that may be the header
    uint16_t cell_fields = 0;
    int cell_colspan = 1, symbol_colspan = 1;
    std::string symbol;
    uint32_t sector = 0, listed_in = 0;
    std::array<double, N_NUMERIC> numbers{};

    void reset(int at) {
        position = at;
        head_seen = first_decided = located = false;
        width = 0;
        cols.clear();
    }
    void use_header() {
        auto p = locate(head);
        cols.clear();
        located = p.has_value();
        if (!located) return;
        pos = *p;
        width = 0;
        for (int q : pos) width = std::max(width, (size_t) q + 1);
        field_at.assign(width, -1);
        for (int f = 0; f < N_FIELDS; ++f) field_at[(size_t) pos[(size_t) f]] = (int8_t) f;
    }
};

// ---------------------------------------------------------- plainly written rows
//
// Nearly every row of the portal's table is written the same plain way: <tr>,
// then cells <td name="value" ...>text</td>, the symbol cell holding
// <a ...><strong>SYMBOL</strong></a> and perhaps tag markers
// <div class="tag" ...>XD</div>. Such a row is read straight from the page and
// handed to the sink as the attributes and texts the scanner reads from it;
// any other row (other markup, references in attribute values or in the
// symbol, spans, comments, end tags left out) is left to the scanner.

// The one attribute of a tag that a reader looks at, as the sink looks it up.
struct OneAttr {
    std::string_view name, value;
    bool has = false;
    const std::string_view *find(std::string_view n) const {
        return has && ((n.data() == name.data() && n.size() == name.size()) || n == name) ? &value : nullptr;
    }
};

// s[i..] starts with `lit`.
inline bool at(std::string_view s, size_t i, std::string_view lit) {
    return s.size() - i >= lit.size() && std::memcmp(s.data() + i, lit.data(), lit.size()) == 0;
}

// s[i..] starts with the `len` bytes at p, which lie before s[i] in s.
inline bool same_bytes(std::string_view s, size_t i, const char *p, size_t len) {
    const char *q = s.data() + i;
#if defined(__SSE2__)
    if (i + len + 16 <= s.size()) {  // 16 bytes at a time, within the page (p lies before q)
        size_t k = 0;
        for (; k + 16 <= len; k += 16) {
            __m128i a = _mm_loadu_si128((const __m128i *) (p + k)), b = _mm_loadu_si128((const __m128i *) (q + k));
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)) != 0xFFFF) return false;
        }
        if (k == len) return true;
        __m128i a = _mm_loadu_si128((const __m128i *) (p + k)), b = _mm_loadu_si128((const __m128i *) (q + k));
        unsigned need = (1u << (len - k)) - 1;
        return ((unsigned) _mm_movemask_epi8(_mm_cmpeq_epi8(a, b)) & need) == need;
    }
#endif
    return s.size() - i >= len && std::memcmp(q, p, len) == 0;
}

// scan::find_byte, with the common case inline: c within the next 16 bytes.
[[gnu::always_inline]] inline size_t find_near(std::string_view s, size_t i, char c) {
#if defined(__SSE2__)
    if (i + 16 <= s.size()) {
        __m128i b = _mm_loadu_si128((const __m128i *) (s.data() + i));
        unsigned hits = (unsigned) _mm_movemask_epi8(_mm_cmpeq_epi8(b, _mm_set1_epi8(c)));
        if (hits) return i + (size_t) __builtin_ctz(hits);
    }
#endif
    return scan::find_byte(s, i, c);
}

// At most this many attributes in a tag read here.
constexpr size_t kPlainAttributes = 16;

// The attributes of a start tag whose name ends at s[i], each written
// ` name="value"` (or with single quotes) and read by the scanner's own
// reading of that form, with names in lower case and values without '&', up
// to the tag's '>': the scanner reads the same names and values from them.
// Returns the index past '>', or 0 for a tag written any other way; sets
// `want` to the first value of the attribute of its name, if any. colspan
// and rowspan are left to the scanner.
inline size_t plain_attrs(std::string_view s, size_t i, OneAttr &want) {
    size_t n = s.size(), count = 0;
    want.has = false;
    while (i < n) {
        if (s[i] == '>') return i + 1;
        if (s[i] != ' ' || i + 33 > n || count++ == kPlainAttributes) return 0;
        ++i;
        scan::QuotedAttribute a;
        if (!scan::quoted_attribute(s.data() + i, a) || a.upper || a.amp) return 0;
        const char *name = s.data() + i;
        if (a.name_size == 7 && (std::memcmp(name, "colspan", 7) == 0 || std::memcmp(name, "rowspan", 7) == 0))
            return 0;
        if (!want.has && a.name_size == want.name.size() && std::memcmp(name, want.name.data(), a.name_size) == 0) {
            want.value = std::string_view(name + a.value_begin, a.value_end - a.value_begin);
            want.has = true;
        }
        i += a.value_end + 1;
    }
    return 0;
}

// A cell of a plainly written row: its data-order and either its raw text
// or, for a symbol cell, the symbol's text and markers.
struct PlainCell {
    bool has_order = false;
    bool marked = false;    // the symbol markup
    std::string_view order;
    std::string_view raw;   // the text of a plain cell; the symbol of a marked one
    uint32_t tag_begin = 0, tag_end = 0;  // markers, in PlainRow::tags
};

// The attribute the table's reader looks at in its cells.
constexpr std::string_view kOrder = "data-order";

struct PlainRow {
    std::vector<PlainCell> cells;
    std::vector<std::string> tags;
    size_t tag_count = 0;
    std::string scratch;

    void clear() {
        cells.clear();
        tag_count = 0;
    }
    void add_tag(std::string_view text) {
        if (tag_count == tags.size()) tags.emplace_back();
        tags[tag_count++].assign(text);
    }
};

// The content of a symbol cell from s[i] (just past its <td ...>):
// <a ...><strong>SYMBOL</strong></a> or <a ...>SYMBOL</a>, then markers
// <div class="tag" ...>XD</div>, then </td>. Returns the index past </td>, or
// 0 for anything else. The scanner reads the same link text and markers from
// it (an <a> of class "tag", markup inside the symbol or a marker, '&', or a
// symbol of white space alone are left to it).
size_t plain_symbol(std::string_view s, size_t i, PlainRow &row, PlainCell &cell) {
    size_t first_tag = row.tag_count;
    OneAttr cls{"class"};
    if (!at(s, i, "<a")) return 0;
    i = plain_attrs(s, i + 2, cls);
    if (!i || (cls.has && rt::html::chars::class_list_has(cls.value, "tag"))) return 0;
    bool strong = at(s, i, "<strong>");
    if (strong) i += 8;
    size_t e = scan::find_byte(s, i, '<');
    std::string_view symbol(s.data() + i, e - i);
    if (!(strong ? at(s, e, "</strong></a>") : at(s, e, "</a>")) || std::memchr(symbol.data(), '&', symbol.size()) ||
        scan::collapsed(symbol, row.scratch).empty())
        return 0;
    i = e + (strong ? 13 : 4);
    while (!at(s, i, "</td>")) {
        if (!at(s, i, "<div")) return 0;
        i = plain_attrs(s, i + 4, cls);
        if (!i || !cls.has || !rt::html::chars::class_list_has(cls.value, "tag")) return 0;
        e = scan::find_byte(s, i, '<');
        std::string_view text(s.data() + i, e - i);
        if (!at(s, e, "</div>") || std::memchr(text.data(), '&', text.size())) return 0;
        std::string t = rt::html::collapse(text);
        if (!t.empty()) row.add_tag(t);
        i = e + 6;
    }
    cell.marked = true;
    cell.raw = symbol;
    cell.tag_begin = (uint32_t) first_tag;
    cell.tag_end = (uint32_t) row.tag_count;
    return i + 5;
}

// Reads the quote table while the page is scanned: the first table, in page
// order, whose header holds every field.
struct QuoteSink {
    std::array<TableState, rt::html::kMaxTableNesting> open;
    size_t depth = 0;
    int opened = 0;  // tables so far
    int best_position = -1;
    Columns best;
    Interned texts;
    std::string scratch, scratch2;
    size_t room = 0;  // rows the first table read makes room for: as many as the page could hold

    // The page's check (see extract), told of the rows read here.
    rt::html::MarkupCheck *check = nullptr;

    // The plainly written row being read, and its cells as handed on.
    PlainRow plain;
    scan::OpenCell plain_cell, marked_cell;

    // The cells of a column are mostly written alike row after row: the last
    // two ways a cell's attributes were written at each position, as far as
    // the first data-order value (when it is the last attribute), or whole
    // (when there is none). A cell written the same way is read from that:
    // bytes alike read alike, and the value that follows ends at its quote.
    struct Written {
        const char *p = nullptr;
        uint32_t len = 0;
        bool order = false;
    };
    std::vector<std::array<Written, 2>> written;
    static constexpr size_t kWrittenPositions = 64;

    // plain_attrs of a cell at `position` whose name ends at s[i].
    size_t cell_attrs(std::string_view s, size_t i, size_t position, OneAttr &order) {
        if (position < written.size()) {
            for (const Written &w : written[position]) {
                if (!w.len || !same_bytes(s, i, w.p, w.len)) continue;
                size_t v0 = i + w.len;
                if (!w.order) {
                    order.has = false;
                    return v0;
                }
                size_t v1 = find_near(s, v0, '"');
                if (v1 + 1 < s.size() && s[v1 + 1] == '>' && !std::memchr(s.data() + v0, '&', v1 - v0)) {
                    order.value = std::string_view(s.data() + v0, v1 - v0);
                    order.has = true;
                    return v1 + 2;
                }
                break;
            }
        }
        size_t e = plain_attrs(s, i, order);
        if (!e || position >= kWrittenPositions) return e;
        Written w;
        if (!order.has) {
            w = {s.data() + i, (uint32_t) (e - i), false};
        } else {
            size_t v0 = (size_t) (order.value.data() - s.data()), v1 = v0 + order.value.size();
            if (s[v0 - 1] != '"' || v1 + 2 != e) return e;  // not the last attribute, or in single quotes
            w = {s.data() + i, (uint32_t) (v0 - i), true};
        }
        if (written.size() <= position) written.resize(position + 1);
        written[position][1] = written[position][0];
        written[position][0] = w;
        return e;
    }

    // A plainly written body row of a located table, from s[i] (its "<tr"),
    // read as the scanner would read it: the index past its </tr>, or 0 (the
    // sink untouched) when the row is written otherwise.
    size_t plain_row(std::string_view s, size_t i, size_t t) {
        TableState &st = open[t];
        if (!st.located || !(st.head_seen || st.first_decided)) return 0;
        if (check && !check->to(i)) return 0;
        plain.clear();
        OneAttr order{kOrder};
        i = plain_attrs(s, i + 3, order);  // the row's own attributes are not looked at
        if (!i) return 0;
        while (true) {
            if (i >= s.size() || s[i] != '<') i = scan::find_byte(s, i, '<');  // text between cells is not read
            if (at(s, i, "</tr>")) {
                i += 5;
                break;
            }
            if (!at(s, i, "<td")) return 0;
            i = cell_attrs(s, i + 3, plain.cells.size(), order);
            if (!i) return 0;
            PlainCell &cell = plain.cells.emplace_back();
            cell.has_order = order.has;
            cell.order = order.value;
            size_t e = find_near(s, i, '<');
            if (at(s, e, "</td>")) {
                cell.raw = std::string_view(s.data() + i, e - i);
                i = e + 5;
                continue;
            }
            size_t position = plain.cells.size() - 1;
            if (e != i || position >= st.width || st.field_at[position] != SYMBOL) return 0;
            i = plain_symbol(s, i, plain, cell);
            if (!i) return 0;
        }
        // Read: handed to the sink as the scanner hands it a row, and stepped
        // over by the check.
        if (check) check->row(i);
        row_open(t, false, nullptr);
        for (const PlainCell &cell : plain.cells) {
            cell_open(t, false, 1, 1, OneAttr{kOrder, cell.order, cell.has_order});
            if (!cell.marked) {
                plain_cell.chunk = cell.raw;
                plain_cell.have_chunk = !cell.raw.empty();
                cell_close(t, plain_cell);
                continue;
            }
            marked_cell.plain = false;
            marked_cell.have_link = true;
            marked_cell.link.assign(cell.raw);
            marked_cell.tags.assign(plain.tags.begin() + cell.tag_begin, plain.tags.begin() + cell.tag_end);
            cell_close(t, marked_cell);
        }
        row_close(t);
        return i;
    }

    size_t table_open(const scan::TagAttrs &) {
        open[depth].reset(opened++);
        return depth++;
    }
    bool table_close(size_t t) {
        TableState &s = open[t];
        if (s.located && (best_position < 0 || s.position < best_position)) {
            best_position = s.position;
            std::swap(best, s.cols);
        }
        --depth;
        return best_position >= 0;
    }
    void row_open(size_t t, bool in_head, const scan::TagAttrs *) {
        TableState &s = open[t];
        s.row_head = in_head;
        if (in_head) s.head_seen = true;
        s.row_candidate = in_head || (!s.head_seen && !s.first_decided);
        s.row_any_td = false;
        s.row_all_th = true;
        s.row_cells = s.covered = 0;
        s.head.clear();
    }
    void row_close(size_t t) {
        TableState &s = open[t];
        if (s.row_head) {
            s.use_header();
        } else if (s.row_candidate) {
            if (s.row_cells == 0) return;
            s.first_decided = true;
            if (s.row_all_th) s.use_header();
        } else if (s.located && s.row_any_td && s.covered >= s.width && s.symbol_colspan <= 1 &&
                   !s.symbol.empty()) {
            s.cols.push(s.symbol, s.sector, s.listed_in, s.numbers, room);
        }
    }
    template <typename Attrs> void cell_open(size_t t, bool header, int colspan, int, const Attrs &attrs) {
        TableState &s = open[t];
        ++s.row_cells;
        if (!header) {
            s.row_any_td = true;
            s.row_all_th = false;
        }
        s.cell_colspan = colspan;
        s.cell_fields = 0;
        if (!s.located || s.row_head) return;
        // Cells by column position, spans expanded; positions past the last
        // one read only count.
        size_t end = std::min(s.covered + (size_t) colspan, s.width + 1);
        for (size_t p = s.covered; p < end && p < s.width; ++p)
            if (s.field_at[p] >= 0) s.cell_fields |= (uint16_t) (1u << s.field_at[p]);
        s.covered = end;
        if (!s.cell_fields) return;
        if (s.cell_fields & (1u << SYMBOL)) {
            s.symbol_colspan = colspan;
            s.symbol.clear();
        }
        // Figures: the cell's `data-order` when that reads as a number, else its text.
        unsigned figures = s.cell_fields & kFigures;
        if (!figures) return;
        const std::string_view *order = attrs.find(kOrder);
        for (; figures; figures &= figures - 1) {
            int f = __builtin_ctz(figures);
            s.numbers[(size_t) (f - LDCP)] = order ? read_number(*order, f == CHANGE_PCT) : NaN;
        }
    }
    void cell_close(size_t t, scan::OpenCell &c) {
        TableState &s = open[t];
        if (s.row_candidate) {
            if (s.head.size() < rt::html::kMaxColumns)
                s.head.push_back({field_of(header_key(c.text(scratch))), s.cell_colspan});
        }
        uint16_t fields = s.cell_fields;
        if (!fields) return;
        s.cell_fields = 0;
        if (fields & (1u << SYMBOL)) cell_symbol(c, s.symbol, scratch);
        if (fields & (1u << SECTOR)) s.sector = texts.of(c);
        if (fields & (1u << LISTED_IN)) s.listed_in = texts.of(c);
        std::string_view text;
        bool have_text = false;
        for (unsigned figures = fields & kFigures; figures; figures &= figures - 1) {
            int f = __builtin_ctz(figures);
            double &v = s.numbers[(size_t) (f - LDCP)];
            if (!std::isnan(v)) continue;
            if (!have_text) {
                text = c.text(scratch2);
                have_text = true;
            }
            v = read_number(text, f == CHANGE_PCT);
        }
    }
};

// Reads the first quote table of the page into `sink`; false when the page
// has none (or lies past the document reader's bounds). The page is scanned
// and checked in the same pass (the rows the sink reads itself are stepped
// over by the check, the rest read by it as regular_markup reads it); a page
// that the check finds irregular is read again by the document reader, as a
// browser reads it.
bool extract(std::string_view text, std::optional<QuoteSink> &sink) {
    size_t room = text.size() / 400 + 16;  // the portal's rows take about 600 bytes
    sink.emplace();
    sink->room = room;
    rt::html::MarkupCheck check(text);
    sink->check = &check;
    scan::scan(text, *sink);
    sink->check = nullptr;
    if (!check.done()) {
        sink.emplace();
        sink->room = room;
        rt::dom::Document doc = rt::dom::parse(text);
        if (doc.shape.over) return false;
        scan::walk_tables(doc, *sink);
    }
    return sink->best_position >= 0;
}

// A str of the text: ASCII (most texts of the table) copied straight in.
PyObject *new_str(std::string_view s) {
    bool ascii = true;
    for (unsigned char ch : s) ascii &= ch < 0x80;
    if (!ascii) return rt::pystr(s).release().ptr();
    PyObject *o = PyUnicode_New((Py_ssize_t) s.size(), 127);
    if (!o) nb::raise_python_error();
    if (!s.empty()) std::memcpy(PyUnicode_1BYTE_DATA(o), s.data(), s.size());
    return o;
}

// The texts as a numpy object array, each slot filled with make(i) (a new
// reference): pandas takes it as it stands instead of copying a list into
// one. Empty, a list: pandas types an empty list and an empty object array
// apart.
template <typename F> nb::object text_array(size_t n, F &&make) {
    if (n == 0) return nb::steal(PyList_New(0));
    return rt::object_array(parsers::global("np"), n, std::forward<F>(make));
}

// The symbols, one str each.
nb::object symbol_array(const Columns &c) {
    return text_array(c.size(), [&](size_t i) {
        size_t begin = i ? c.symbol_ends[i - 1] : 0;
        return new_str(std::string_view(c.symbol_chars.data() + begin, c.symbol_ends[i] - begin));
    });
}

// Interned texts: one str per distinct text, shared by its rows.
nb::object interned_array(const std::vector<uint32_t> &ids, const Interned &texts, std::vector<nb::object> &made) {
    if (made.size() < texts.texts.size()) made.resize(texts.texts.size());
    return text_array(ids.size(), [&](size_t i) {
        nb::object &o = made[ids[i]];
        if (!o.is_valid()) o = nb::steal(new_str(texts.texts[ids[i]]));
        return o.inc_ref().ptr();
    });
}

// The frame from ready blocks, where pandas takes them and reads texts as its
// python-backed "str" columns: the figures as one float64 block, each text
// column and the index a str array over its object array as it stands (every
// slot a str). The frame the constructor gives, without its inference and
// checks. An invalid object where pandas lacks a piece or stores texts
// otherwise (the caller then uses the constructor). pandas' functions are
// looked up at each call, as every global is.
nb::object frame_from_blocks(nb::handle pd, Columns &cols, nb::handle sector, nb::handle listed_in,
                             nb::handle symbols) {
    rt::BlockFrame made = rt::block_frame(pd, parsers::global("np"));
    if (!made || !made.takes_as_is()) return {};
    // The figures as read: column after column, the rows of each column
    // `cap` apart.
    size_t shape[2] = {(size_t) N_NUMERIC, cols.size()};
    int64_t strides[2] = {(int64_t) cols.cap, 1};
    nb::capsule owner(cols.figures.get(), [](void *p) noexcept { std::free(p); });
    double *block = cols.figures.release();
    nb::object figures = nb::ndarray<nb::numpy, double>(block, 2, shape, owner, strides).cast();
    std::vector<long long> figure_at;
    for (int f = LDCP; f <= VOLUME; ++f) figure_at.push_back(f - 1);  // the index takes SYMBOL's place
    nb::list parts;
    parts.append(nb::make_tuple(made.text_as_is(sector), rt::numpy_array(std::vector<long long>{0})));
    parts.append(nb::make_tuple(made.text_as_is(listed_in), rt::numpy_array(std::vector<long long>{1})));
    parts.append(nb::make_tuple(figures, rt::numpy_array(std::move(figure_at))));
    nb::object labels = text_array(N_FIELDS - 1, [](size_t i) { return new_str(LABELS[i + 1]); });
    nb::object index = made.index(made.text_as_is(symbols), nb::str(LABELS[SYMBOL]));
    return made.frame(parts, index, made.index(made.text_as_is(labels), nb::none()));
}

nb::object parse_quotewall_html(nb::handle page) {
    const char *data = nullptr;
    Py_ssize_t size = 0;
    std::string held;  // text with lone surrogates, read as the other readers read it
    if (PyUnicode_Check(page.ptr())) {
        data = PyUnicode_AsUTF8AndSize(page.ptr(), &size);
        if (!data) {
            PyErr_Clear();
            held = rt::to_string(page);
            data = held.data();
            size = (Py_ssize_t) held.size();
        }
    } else if (PyBytes_Check(page.ptr())) {
        char *b = nullptr;
        if (PyBytes_AsStringAndSize(page.ptr(), &b, &size) < 0) nb::raise_python_error();
        data = b;
    } else {
        rt::raise(PyExc_TypeError, "parse_quotewall_html expects the page text, got " +
                                       rt::str(nb::type_name(page.type())));
    }

    std::optional<QuoteSink> read;
    bool found;
    {
        nb::gil_scoped_release unlocked;  // `page` stays referenced by the caller
        found = extract(std::string_view(data, (size_t) size), read);
    }
    if (!found) return nb::none();
    QuoteSink &sink = *read;

    Columns &cols = sink.best;
    nb::object pd = parsers::global("pd");
    std::vector<nb::object> made;
    nb::object sector = interned_array(cols.sector, sink.texts, made);
    nb::object listed_in = interned_array(cols.listed_in, sink.texts, made);
    nb::object symbols = symbol_array(cols);
    if (cols.size() > 0) {
        nb::object frame = frame_from_blocks(pd, cols, sector, listed_in, symbols);
        if (frame.is_valid()) return frame;
    }
    nb::dict columns;
    columns[LABELS[SECTOR]] = sector;
    columns[LABELS[LISTED_IN]] = listed_in;
    for (int f = LDCP; f <= VOLUME; ++f)
        columns[LABELS[(size_t) f]] = rt::numpy_array(cols.column((size_t) (f - LDCP)));
    nb::object index = pd.attr("Index")(symbols, "name"_a = LABELS[SYMBOL]);
    return pd.attr("DataFrame")(columns, "index"_a = index);
}

}  // namespace

void parsers::register_quotewall(nb::module_ &m) {
    m.def("parse_quotewall_html", &parse_quotewall_html, "html"_a,
          nb::sig("def parse_quotewall_html(html)"),
          "Read the market-watch page into the quote table.\n\n"
          "Returns a frame indexed by ``Symbol`` (upper-case) with the columns ``Sector``,\n"
          "``Listed In``, ``LDCP``, ``Open``, ``High``, ``Low``, ``Current``, ``Change``,\n"
          "``Change %`` and ``Volume``; the eight figures are float64 (thousands separators\n"
          "and \"%\" removed, \"-\" or unreadable as NaN). Columns are found by their header\n"
          "text. Returns None when the page holds no such table.");
}
