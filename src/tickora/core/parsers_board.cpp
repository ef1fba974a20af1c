// Market-board parsers of tickora.core.parsers: the performers page (and its
// feed), the sector-summary page and the order-book page.
//
// The pages are read with the table readers (with_tables) and the frames are built
// directly from C++ values; numbers drop thousands separators, and a cell that
// holds no number ("-", "", "N/A") stays missing instead of becoming 0.
#include "arrays.hpp"
#include "cellnum.hpp"
#include "htmltable.hpp"
#include "parsers_internal.hpp"

#include <cctype>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Num = std::optional<double>;

// Works byte by byte. The cast to unsigned char is needed because std::toupper is undefined for
// negative values, which a plain char of non-ASCII text can hold.
std::string upper(std::string_view s) {
    std::string out(s);
    for (auto &c : out) c = (char) std::toupper((unsigned char) c);
    return out;
}

std::string strip(std::string_view s) {
    // The text kept is the half-open range from b to e. For blank or empty text both meet and the
    // result is an empty string.
    size_t b = 0, e = s.size();
    while (b < e && std::isspace((unsigned char) s[b])) ++b;
    while (e > b && std::isspace((unsigned char) s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

bool contains(std::string_view hay, std::string_view needle) {
    return hay.find(needle) != std::string_view::npos;
}

// A number as the portal writes it: optional sign, thousands separators,
// blanks between digit groups, an optional trailing per-cent sign.
Num parse_num(std::string_view text) {
    // The per-cent sign is accepted at the end, so split_change can pass on "2.50%" without
    // cutting the sign off first.
    return rt::num::number_or_none(text, {.percent = rt::num::PercentSign::trailing});
}

// "-0.46 (-7.57%)" -> (-0.46, -7.57); "1,234.00 (2.50%)" -> (1234.0, 2.5);
// "0.50" -> (0.5, none); "(1.15%)" -> (none, 1.15).
std::pair<Num, Num> split_change(std::string_view text) {
    std::string s = strip(text);
    size_t open = s.find('(');
    // Without a parenthesis the cell holds a single figure, and the sign at its end decides which
    // half it belongs to: "1.15%" is a percentage, "0.50" an absolute change.
    if (open == std::string::npos) {
        if (!s.empty() && s.back() == '%') return {std::nullopt, parse_num(s)};
        return {parse_num(s), std::nullopt};
    }
    // A missing closing parenthesis is tolerated by reading to the end of the text. For "-0.46
    // (-7.57%)" open is 6 and close is 13, so the inner text is the 6 characters from position 7,
    // "-7.57%".
    size_t close = s.find(')', open);
    std::string inner = s.substr(open + 1, (close == std::string::npos ? s.size() : close) - open - 1);
    return {parse_num(s.substr(0, open)), parse_num(inner)};
}

// The symbol of a cell: its data-search attribute, the company link, the
// link text, then the first word of the text outside the tag markers.
template <typename P> std::string cell_symbol(P &page, const typename P::CellT &c) {
    // The attribute is taken whole, inner blanks included. One that is absent or blank falls
    // through to the link.
    if (std::optional<std::string_view> ds = page.attr(c, "data-search")) {
        std::string s = strip(*ds);
        if (!s.empty()) return upper(s);
    }
    std::string_view href = page.link_href(c);
    if (!href.empty()) {
        // Upper-casing the whole address makes the search for the path independent of its case and
        // gives the symbol in its final form.
        std::string h = upper(href);
        size_t p = h.find("/COMPANY/");
        if (p != std::string::npos) {
            std::string sym;
            // The 9 is the length of "/COMPANY/". Reading stops at the first character that is not
            // a letter or digit, so "/company/abc?x=1" gives "ABC"; an empty run leaves the choice
            // to the text below.
            for (size_t i = p + 9; i < h.size() && std::isalnum((unsigned char) h[i]); ++i) sym.push_back(h[i]);
            if (!sym.empty()) return sym;
        }
    }
    std::string_view link = page.link_text(c);
    std::string_view t = !link.empty() ? link : page.own_text(c);
    // When there is no blank, find returns npos and substr keeps the whole text. An empty result
    // tells the callers to skip the row.
    size_t sp = t.find(' ');
    return upper(strip(t.substr(0, sp)));
}

std::string header_key(const std::string &h) { return upper(rt::html::collapse(h)); }

// A numeric column: int64 when every value is a whole number, nullable
// Int64 for counts and volumes with gaps, float64 with NaN otherwise (an
// empty column stays a plain empty list).
nb::object num_column(const std::vector<Num> &vals, bool integral) {
    // There is no value to infer a type from here, so the column goes to pandas as a list.
    if (vals.empty()) return nb::list();
    // The flag starts from the caller's choice: with integral false, a column of whole prices such
    // as 10 and 12 still becomes float64. One fractional value in an integral column turns the
    // whole column to float64.
    bool whole = integral, gaps = false;
    for (auto &v : vals) {
        if (!v) gaps = true;
        else if (std::floor(*v) != *v || std::fabs(*v) > 9e15) whole = false;
    }
    // The limit of 9e15 lies just below 2^53, up to which a double holds every whole number
    // exactly, so the cast to int64 loses nothing.
    if (whole) {
        std::vector<int64_t> ints(vals.size());
        // The mask is allocated only when there are gaps. For the values 1200 and none, ints
        // becomes {1200, 0} and missing {0, 1}; the 0 is a filler that the mask hides.
        std::vector<uint8_t> missing(gaps ? vals.size() : 0);
        for (size_t i = 0; i < vals.size(); ++i) {
            if (vals[i]) ints[i] = (int64_t) *vals[i];
            else missing[i] = 1;
        }
        if (!gaps) return rt::numpy_array(std::move(ints));
        // IntegerArray requires a boolean mask. The flags are 0 or 1 in one byte each, so the same
        // memory can be viewed as bool without converting it.
        nb::object mask = rt::numpy_array(std::move(missing)).attr("view")("bool");
        return parsers::global("pd").attr("arrays").attr("IntegerArray")(rt::numpy_array(std::move(ints)), mask);
    }
    // In a float column a gap is written as NaN, as float64 has no separate mask.
    std::vector<double> out(vals.size());
    for (size_t i = 0; i < vals.size(); ++i) out[i] = vals[i] ? *vals[i] : std::nan("");
    return rt::numpy_array(std::move(out));
}

nb::list text_column(const std::vector<std::string> &vals) {
    nb::list out;
    for (auto &v : vals) out.append(rt::pystr(v));
    return out;
}

// The order in which the caller filled the dictionary is the column order of the frame. Each
// column must have one entry per index label, so callers push to all their vectors for a row or to
// none.
nb::object make_frame(nb::dict columns, const std::vector<std::string> &index, const char *index_name) {
    nb::object pd = parsers::global("pd");
    nb::object idx = pd.attr("Index")(text_column(index), "name"_a = index_name);
    // The columns are new arrays and lists that nothing else holds: no copy.
    return pd.attr("DataFrame")(columns, "index"_a = idx, "copy"_a = false);
}

// This is the one bounds check for all cell access. A position of -1 from find_col, or a row
// shorter than the header, gives nullptr, which text_at turns into empty text and num_at into a
// missing value. A column the page lacks therefore needs no special case in the row loops.
template <typename R> auto cell_at(const R &r, int i) -> decltype(&r.cells[0]) {
    return i >= 0 && (size_t) i < r.cells.size() ? &r.cells[(size_t) i] : nullptr;
}

template <typename P> std::string_view text_at(P &page, const typename P::RowT &r, int i) {
    auto *c = cell_at(r, i);
    return c ? page.text(*c) : std::string_view();
}

template <typename P> Num num_at(P &page, const typename P::RowT &r, int i) {
    auto *c = cell_at(r, i);
    return c ? parse_num(page.text(*c)) : std::nullopt;
}

// The leftmost match wins when several headers satisfy the test. The -1 for no match can be passed
// straight to text_at and num_at.
int find_col(const std::vector<std::string> &keys, bool (*match)(const std::string &)) {
    for (size_t i = 0; i < keys.size(); ++i)
        if (match(keys[i])) return (int) i;
    return -1;
}

// Keys are upper-cased with blanks collapsed, so the matchers below compare against upper-case
// names. Their positions are the column positions used to read the body rows.
template <typename P> std::vector<std::string> header_keys(P &page, const typename P::TableT &t) {
    std::vector<std::string> keys;
    for (auto &h : page.header(t)) keys.push_back(header_key(h));
    return keys;
}

// ------------------------------------------------------------- performers

const char *const PERFORMER_KEYS[3] = {"top_active", "top_advancers", "top_decliners"};

bool is_perf_symbol(const std::string &k) { return k == "SYMBOL" || k == "SCRIP" || k == "STOCK"; }
bool is_perf_price(const std::string &k) {
    return k == "PRICE" || k == "CURRENT" || k == "LTP" || k == "LAST" || k == "CLOSE";
}
// Both spellings count, such as "CHANGE (%)" and "PERCENT CHANGE". These names also contain
// "CHANGE", which is why is_change has to exclude them.
bool is_pct(const std::string &k) {
    return contains(k, "%") || contains(k, "PERCENT");
}
bool is_change(const std::string &k) { return contains(k, "CHANGE") && !is_pct(k); }
bool is_volume(const std::string &k) { return contains(k, "VOLUME") || k == "VOL." || k == "VOL"; }

// Only the symbol and the price are required. Change, percentage and volume may be absent and then
// give columns of missing values.
template <typename P> bool performers_shaped(P &page, const typename P::TableT &t) {
    auto keys = header_keys(page, t);
    return find_col(keys, is_perf_symbol) >= 0 && find_col(keys, is_perf_price) >= 0;
}

template <typename P> nb::object performers_frame(P &page, const typename P::TableT &t) {
    auto keys = header_keys(page, t);
    // The positions are looked up once per table. Any of them except the symbol and price, which
    // performers_shaped has already checked, may be -1.
    int c_sym = find_col(keys, is_perf_symbol), c_price = find_col(keys, is_perf_price),
        c_chg = find_col(keys, is_change), c_pct = find_col(keys, is_pct), c_vol = find_col(keys, is_volume);
    std::vector<std::string> symbols;
    std::vector<Num> price, change, pct, volume;
    for (auto *r : page.body(t)) {
        auto *sc = cell_at(*r, c_sym);
        // Rows without a usable symbol are dropped before anything is pushed, which keeps the five
        // vectors the same length.
        if (!sc) continue;
        std::string sym = cell_symbol(page, *sc);
        if (sym.empty()) continue;
        // The change cell may carry both figures. With "-0.46 (-7.57%)" and no percentage column,
        // CHANGE gets -0.46 and %CHANGE gets -7.57.
        auto [chg, chg_pct] = c_chg >= 0 ? split_change(text_at(page, *r, c_chg)) : std::pair<Num, Num>{};
        // A figure of the table's own percentage column wins; the one in
        // parentheses of the change cell fills in when there is none.
        Num p = c_pct >= 0 ? num_at(page, *r, c_pct) : std::nullopt;
        symbols.push_back(sym);
        price.push_back(num_at(page, *r, c_price));
        change.push_back(chg);
        pct.push_back(p ? p : chg_pct);
        volume.push_back(num_at(page, *r, c_vol));
    }
    nb::dict cols;
    cols["PRICE"] = num_column(price, false);
    cols["CHANGE"] = num_column(change, false);
    cols["%CHANGE"] = num_column(pct, false);
    // Volume alone is asked for as whole numbers; the other three stay float64 even when every
    // figure is whole.
    cols["VOLUME"] = num_column(volume, true);
    return make_frame(cols, symbols, "SYMBOL");
}

// The performers dictionary, with the frames of every category or only of
// the one under `only` (a result key; nullptr for all).
nb::object performers_of(nb::handle html, const char *only) {
    if (html.is_none()) return nb::none();
    // The return type is spelled out because the branches return different types, an object for
    // None and a dict, from which the lambda could not deduce one.
    return parsers::with_tables(html, [&](auto &page) -> nb::object {
        // The page lists three tables in this order: most active, top
        // advancers, top decliners.
        std::vector<const typename std::remove_reference_t<decltype(page)>::TableT *> found;
        // Tables of another shape are passed over, so they do not count towards the order that
        // decides the category.
        for (auto &t : page.all())
            if (performers_shaped(page, t)) found.push_back(&t);
        if (found.empty()) return nb::none();
        // The result can be empty rather than None: asking for "top_decliners" on a page with two
        // matching tables finds tables but none in third place.
        nb::dict out;
        for (size_t i = 0; i < 3 && i < found.size(); ++i)
            if (!only || std::string_view(only) == PERFORMER_KEYS[i])
                out[PERFORMER_KEYS[i]] = performers_frame(page, *found[i]);
        return out;
    });
}

nb::object parse_performers_html(nb::handle html) { return performers_of(html, nullptr); }

// The dictionary of parse_performers_html holding only the frame under `key`
// (none when `key` is no result key): what a caller that reads one category
// gets from it, without building the other two.
nb::object parse_performers_html_only(nb::handle html, nb::handle key) {
    if (!nb::isinstance<nb::str>(key)) return performers_of(html, "");
    std::string k = rt::to_string(key);
    // The known key itself is passed on, so performers_of compares against exactly the names it
    // stores frames under.
    for (const char *known : PERFORMER_KEYS)
        if (k == known) return performers_of(html, known);
    return performers_of(html, "");
}

// One category's records as a frame indexed by SYMBOL; None without a symbol column.
nb::object category_frame(nb::handle pd, nb::handle records) {
    // Records that pandas cannot lay out raise here. The caller catches the error for this
    // category alone.
    nb::object df = pd.attr("DataFrame")(records);
    nb::list cols;
    for (nb::handle c : df.attr("columns")) {
        // The labels are brought to the names of the HTML frames first, as the lookups below are
        // by exact name: " ltp " becomes PRICE and "change_percent" becomes %CHANGE.
        std::string k = upper(strip(rt::str(c)));
        if (k == "CURRENT" || k == "LTP") k = "PRICE";
        if (is_pct(k)) k = "%CHANGE";
        cols.append(rt::pystr(k));
    }
    df.attr("columns") = cols;
    if (!rt::has_column(df, "SYMBOL")) return nb::none();
    for (const char *c : {"PRICE", "CHANGE", "%CHANGE", "VOLUME"}) {
        // The values go through text so that numbers and strings can share a column. "1,234.50"
        // becomes "1234.50" and "2.5%" becomes "2.5"; regex is off so that both signs are taken
        // literally.
        nb::object col = rt::has_column(df, c)
                             ? df[c].attr("astype")(nb::str("str"))
                                   .attr("str").attr("replace")(",", "", "regex"_a = false)
                                   .attr("str").attr("replace")("%", "", "regex"_a = false)
                             : nb::object(nb::none());
        // With coerce, text that is still no number, such as "-", becomes NaN instead of raising.
        df[c] = pd.attr("to_numeric")(col, "errors"_a = "coerce");
    }
    df["SYMBOL"] = df["SYMBOL"].attr("astype")(nb::str("str")).attr("str").attr("strip")().attr("str").attr("upper")();
    // Selecting by this list fixes the column order and drops further fields of the records.
    nb::list keep;
    for (const char *c : {"PRICE", "CHANGE", "%CHANGE", "VOLUME"}) keep.append(nb::str(c));
    return df.attr("set_index")("SYMBOL")[keep];
}

// The decoded performers feed: a mapping whose "data" entry (or the document
// itself) holds one list of records per category, keyed by the category name
// or by its result key.
nb::object parse_performers_json(nb::handle doc) {
    nb::object pd = parsers::global("pd");
    nb::object dict_t = nb::borrow(reinterpret_cast<PyObject *>(&PyDict_Type));
    if (!rt::isinstance(doc, dict_t)) return nb::none();
    nb::object body = nb::borrow(doc);
    // The wrapper is opened only when its "data" entry is itself a dict; otherwise the categories
    // are looked for at the top level.
    if (rt::contains(body, nb::str("data")) && rt::isinstance(body[nb::str("data")], dict_t))
        body = body[nb::str("data")];
    const char *names[3] = {"active", "advancers", "decliners"};
    nb::dict out;
    for (int i = 0; i < 3; ++i) {
        nb::object records;
        // The result key is tried before the short name, so "top_active" wins when a document has
        // both. A category under neither name is skipped and does not fail the others.
        if (rt::contains(body, nb::str(PERFORMER_KEYS[i])))
            records = body[nb::str(PERFORMER_KEYS[i])];
        else if (rt::contains(body, nb::str(names[i])))
            records = body[nb::str(names[i])];
        else
            continue;
        try {
            nb::object df = category_frame(pd, records);
            if (!df.is_none()) out[PERFORMER_KEYS[i]] = df;
        } catch (nb::python_error &e) {
            if (!rt::is_exception(e)) throw;  // records that make no frame: the category is left out
        }
    }
    // Unlike the HTML reader, this one never hands back an empty dictionary: with every category
    // absent or unusable the answer is None.
    if (rt::len(out) == 0) return nb::none();
    return out;
}

// ---------------------------------------------------------- sector summary

bool is_code(const std::string &k) { return k == "SECTOR CODE" || k == "CODE"; }
bool is_sector_name(const std::string &k) { return k == "SECTOR NAME" || k == "SECTOR" || k == "NAME"; }
// Searching backwards from position 0 can match only at the start, so this and the four tests
// below are prefix tests: "ADVANCE" and "ADVANCES" both match.
bool is_adv(const std::string &k) { return k.rfind("ADVANCE", 0) == 0; }
bool is_dec(const std::string &k) { return k.rfind("DECLINE", 0) == 0; }
bool is_unch(const std::string &k) { return k.rfind("UNCHANGE", 0) == 0; }
bool is_turnover(const std::string &k) { return k.rfind("TURNOVER", 0) == 0; }
bool is_mcap(const std::string &k) { return k.rfind("MARKET CAP", 0) == 0; }

template <typename P> nb::object sector_summary_frame(P &page) {
    // The summary is the first table whose header names the sector code.
    const typename P::TableT *t = nullptr;
    // The keys are refilled for each candidate. The break leaves those of the chosen table in
    // place for the column lookups that follow.
    std::vector<std::string> keys;
    for (auto &cand : page.all()) {
        keys = header_keys(page, cand);
        if (find_col(keys, is_code) >= 0) {
            t = &cand;
            break;
        }
    }
    if (!t) return nb::none();
    int c_code = find_col(keys, is_code), c_name = find_col(keys, is_sector_name), c_adv = find_col(keys, is_adv),
        c_dec = find_col(keys, is_dec), c_unch = find_col(keys, is_unch), c_turn = find_col(keys, is_turnover),
        c_mcap = find_col(keys, is_mcap);
    std::vector<std::string> codes, names;
    std::vector<Num> adv, dec, unch, turn, mcap;
    for (auto *r : page.body(*t)) {
        // Codes stay text: "0801" keeps its leading zero.
        std::string code = strip(text_at(page, *r, c_code));
        // A row without a code, such as a blank or spacer row, has no index label and is left out
        // before any vector grows.
        if (code.empty()) continue;
        codes.push_back(code);
        // A missing name is stored as empty text, not as None, because text_at returns an empty
        // view for an absent cell.
        names.emplace_back(text_at(page, *r, c_name));
        adv.push_back(num_at(page, *r, c_adv));
        dec.push_back(num_at(page, *r, c_dec));
        unch.push_back(num_at(page, *r, c_unch));
        turn.push_back(num_at(page, *r, c_turn));
        mcap.push_back(num_at(page, *r, c_mcap));
    }
    nb::dict cols;
    cols["SECTOR_NAME"] = text_column(names);
    cols["ADVANCES"] = num_column(adv, true);
    cols["DECLINES"] = num_column(dec, true);
    cols["UNCHANGED"] = num_column(unch, true);
    // Turnover is int64 while all its figures are whole and falls back to float64 at the first
    // fraction; MARKET_CAP below is float64 whenever there are rows.
    cols["TURNOVER"] = num_column(turn, true);
    cols["MARKET_CAP"] = num_column(mcap, false);
    return make_frame(cols, codes, "SECTOR_CODE");
}

nb::object parse_sector_summary_html(nb::handle html) {
    if (html.is_none()) return nb::none();
    return parsers::with_tables(html, [](auto &page) { return sector_summary_frame(page); });
}

// -------------------------------------------------------------- order book

bool is_book_symbol(const std::string &k) { return k == "SYMBOL" || k == "SCRIP"; }
bool is_bid(const std::string &k) { return contains(k, "BID") || contains(k, "BUY"); }
bool is_ask(const std::string &k) { return contains(k, "ASK") || contains(k, "OFFER") || contains(k, "SELL"); }
bool is_vol(const std::string &k) { return contains(k, "VOL") || contains(k, "QTY") || contains(k, "QUANTITY"); }
// Price columns are recognised by what they lack: "BID" and "BUY PRICE" are prices, while "BID
// VOL" and "BUY QTY" go to is_bid_vol. The ask side works the same way.
bool is_bid_price(const std::string &k) { return is_bid(k) && !is_vol(k); }
bool is_bid_vol(const std::string &k) { return is_bid(k) && is_vol(k); }
bool is_ask_price(const std::string &k) { return is_ask(k) && !is_vol(k); }
bool is_ask_vol(const std::string &k) { return is_ask(k) && is_vol(k); }
bool is_spread(const std::string &k) { return contains(k, "SPREAD"); }

template <typename P> nb::object bookdepth_frame(P &page) {
    const typename P::TableT *t = nullptr;
    std::vector<std::string> keys;
    for (auto &cand : page.all()) {
        keys = header_keys(page, cand);
        // Both price columns are required, so a table with only one side of the book is not taken.
        if (find_col(keys, is_bid_price) >= 0 && find_col(keys, is_ask_price) >= 0) {
            t = &cand;
            break;
        }
    }
    if (!t) return nb::none();
    int c_sym = find_col(keys, is_book_symbol);
    // A table with no recognised symbol header is still read, taking the symbol from its first
    // column.
    if (c_sym < 0) c_sym = 0;
    int c_bp = find_col(keys, is_bid_price), c_bv = find_col(keys, is_bid_vol), c_ap = find_col(keys, is_ask_price),
        c_av = find_col(keys, is_ask_vol), c_sp = find_col(keys, is_spread);
    std::vector<std::string> symbols;
    std::vector<Num> bp, bv, ap, av, sp;
    for (auto *r : page.body(*t)) {
        auto *sc = cell_at(*r, c_sym);
        if (!sc) continue;
        std::string sym = cell_symbol(page, *sc);
        if (sym.empty()) continue;
        symbols.push_back(sym);
        bp.push_back(num_at(page, *r, c_bp));
        bv.push_back(num_at(page, *r, c_bv));
        ap.push_back(num_at(page, *r, c_ap));
        av.push_back(num_at(page, *r, c_av));
        // A spread given by the page takes precedence. It is derived only for a row with both
        // prices, which were pushed just above and so are the last elements: 10.00 bid and 10.05
        // ask give 0.05. Without one of them it stays missing.
        Num s = c_sp >= 0 ? num_at(page, *r, c_sp) : std::nullopt;
        if (!s && bp.back() && ap.back())
            // Prices have at most four decimals; rounding drops the binary noise
            // of the subtraction (0.05 rather than 0.049999...).
            s = std::round((*ap.back() - *bp.back()) * 1e4) / 1e4;
        sp.push_back(s);
    }
    nb::dict cols;
    cols["BID_PRICE"] = num_column(bp, false);
    cols["BID_VOLUME"] = num_column(bv, true);
    cols["ASK_PRICE"] = num_column(ap, false);
    cols["ASK_VOLUME"] = num_column(av, true);
    cols["SPREAD"] = num_column(sp, false);
    return make_frame(cols, symbols, "SYMBOL");
}

nb::object parse_bookdepth_html(nb::handle html) {
    if (html.is_none()) return nb::none();
    return parsers::with_tables(html, [](auto &page) { return bookdepth_frame(page); });
}

}  // namespace

void parsers::register_board(nb::module_ &m) {
    // The none() annotations let None through the binding, so each parser receives it and answers
    // with None itself instead of the call failing with a TypeError.
    m.def("parse_performers_html", &parse_performers_html, "html"_a.none(),
          nb::sig("def parse_performers_html(html)"),
          "Read the performers page into a dictionary of frames under 'top_active', 'top_advancers'\n"
          "and 'top_decliners', each indexed by SYMBOL with the columns PRICE, CHANGE, %CHANGE and\n"
          "VOLUME. Returns None when the page holds no performers table.");
    m.def("_parse_performers_html_only", &parse_performers_html_only, "html"_a.none(), "key"_a.none(),
          nb::sig("def _parse_performers_html_only(html, key)"),
          "parse_performers_html's dictionary with only the frame under `key` built.");
    m.def("parse_performers_json", &parse_performers_json, "data"_a.none(),
          nb::sig("def parse_performers_json(data)"),
          "Read a decoded performers feed into the same dictionary of frames as\n"
          "parse_performers_html. Returns None when the document holds no category.");
    m.def("parse_sector_summary_html", &parse_sector_summary_html, "html"_a.none(),
          nb::sig("def parse_sector_summary_html(html)"),
          "Read the sector summary page into a frame indexed by SECTOR_CODE (text, such as '0801')\n"
          "with the columns SECTOR_NAME, ADVANCES, DECLINES, UNCHANGED, TURNOVER and MARKET_CAP.\n"
          "Returns None when the page holds no sector summary table.");
    m.def("parse_bookdepth_html", &parse_bookdepth_html, "html"_a.none(),
          nb::sig("def parse_bookdepth_html(html)"),
          "Read the order-book page into a frame indexed by SYMBOL with the columns BID_PRICE,\n"
          "BID_VOLUME, ASK_PRICE, ASK_VOLUME and SPREAD (ask less bid when the page gives none).\n"
          "Returns None when the page holds no order-book table.");
}
