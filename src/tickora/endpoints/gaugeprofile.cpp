// tickora.endpoints.gaugeprofile: the detailed snapshot of an index from its
// tab panel on the portal's home page, all main indices stacked, and a
// side-by-side comparison of indices.
#include "htmldom_py.hpp"
#include "rt.hpp"

#include <array>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// Turns the portal's home page into pandas frames of index metrics. An index name picks one tab
// panel, the panel's texts are collected into an ordered dictionary of label and value pairs, and
// that dictionary becomes a frame with one row per metric. Two readers fill the dictionary by the
// same rules, one walking the C++ document and one calling BeautifulSoup, so a change to the rules
// of one has to be made in the other. The single, stacked and comparison calls share one per-index
// step, and the latter two hand it the same page object. Errors that rt::is_exception accepts are
// logged and end as None or an empty dictionary; others travel on to the caller.
TICKORA_MODULE_STATE("tickora.endpoints.gaugeprofile")

namespace {

const char *HOMEPAGE_URL = "https://dps.psx.com.pk";

namespace dom = rt::dom;

// The objects the module binds at import under these names, kept for the
// life of the process (as the module itself is). While the module globals are
// still these, the home page is read with the C++ document reader; a page that
// reader is not sure of, or globals replaced by the caller, take the
// documented path through BeautifulSoup.
PyObject *own_soup_class = nullptr;
PyObject *own_index_data = nullptr;       // _extract_index_data
PyObject *own_additional_data = nullptr;  // _extract_additional_data

// The home page, downloaded on first use and shared by every index of one
// call: read by the C++ document reader, or parsed by BeautifulSoup, or, when
// it is too large or nested too deep for either, left unread (no index is
// found on it). A failed download is kept and raised again for each index.
class HomePage {
  public:
    // Leaves the page in one of three states: a C++ document, a soup, or unread. The callers test
    // unread() first, then document(), and use soup() when neither applies. Later calls return at
    // once, because a valid html_ marks the work as done.
    void load() {
        // Throws a copy, so the stored error stays in place for the next index. Without this check
        // a failed download would be tried again for each index of the call.
        if (error_) throw *error_;
        if (html_.is_valid()) return;
        try {
            html_ = G("fetch_html")(HOMEPAGE_URL, "timeout"_a = 15.0, "ttl"_a = nb::none());
            bool documented_ok = true;
            // The C++ reader stands in for these three objects, so it is used only while none of
            // them has been replaced. The range parser and the frame builder need no such test,
            // since both paths still call them through the module globals.
            if (is_own("BeautifulSoup", own_soup_class) && is_own("_extract_index_data", own_index_data) &&
                is_own("_extract_additional_data", own_additional_data)) {
                dom::Reading r = dom::read_page(html_);  // html_ holds the text
                doc_ = std::move(r.doc);
                documented_ok = r.documented_ok;
            }
            // The soup is built when the C++ reader was skipped, or when it gave no document but
            // reported that BeautifulSoup can take the page. With no document and documented_ok
            // false, nothing is parsed and the page counts as unread.
            if (!doc_ && documented_ok) soup_ = G("BeautifulSoup")(html_, "html.parser");
            unread_ = !doc_ && !documented_ok;
        } catch (nb::python_error &e) {
            // Errors outside rt::is_exception are passed on but not kept, so they are not raised
            // again from error_ for the next index.
            if (rt::is_exception(e)) error_.emplace(e);
            throw;
        }
    }
    const dom::Document *document() const { return doc_ ? &*doc_ : nullptr; }
    nb::object soup() const { return soup_; }
    bool unread() const { return unread_; }

  private:
    nb::object html_, soup_;
    bool unread_ = false;
    // Declared after html_ so that it is destroyed first. The views must not outlive the text they
    // point into, which also means html_ may not be replaced while a document is held.
    std::optional<dom::Document> doc_;  // views into html_
    std::optional<nb::python_error> error_;
};

// The tab panel whose data-name equals the name. The name is compared as
// text, never spliced into a selector.
nb::object find_panel(nb::handle soup, nb::handle index_name) {
    // Converting to str first means a name that is not text is compared by its printed form, so
    // None looks for a panel called "None" instead of raising.
    nb::object wanted = nb::str(index_name);
    // The first matching panel in document order wins. nb::borrow takes a reference of its own,
    // because the loop handle is valid only while the iteration holds the element.
    for (nb::handle p : soup.attr("select")(".tabs__panel.marketIndices__details[data-name]"))
        if (rt::eq(p.attr("get")("data-name"), wanted)) return nb::borrow(p);
    return nb::none();
}

// The same panel in the page read by the document reader; 0 when none.
uint32_t find_panel(const dom::Document &doc, nb::handle index_name) {
    nb::object wanted = nb::str(index_name);
    // Node 0 is skipped and can never be a panel, which leaves the value 0 free to mean that none
    // was found. The callers rely on this when they test the result as a condition.
    for (uint32_t i = 1; i < doc.nodes.size(); ++i) {
        const dom::Node &n = doc.nodes[i];
        if (n.text || !doc.has_class(n, "tabs__panel") || !doc.has_class(n, "marketIndices__details")) continue;
        const std::string_view *name = doc.attr(n, "data-name");
        if (name && rt::eq(rt::pystr(*name), wanted)) return i;
    }
    return 0;
}

// Declared ahead of its body because snapshot() needs it, while the panel readers sit together
// further down.
nb::object read_panel(const dom::Document &doc, uint32_t panel, nb::handle index_name);

// One index's snapshot read from the home page.
nb::object snapshot(nb::handle index_name, nb::handle format, HomePage &page) {
    // Steps run in a fixed order: load the page, find the panel, read it into a dictionary, build
    // the frame, beautify it. A step that yields nothing logs its own message and returns None, so
    // the log tells which one stopped.
    try {
        log("info", rt::cat("Fetching detailed index snapshot for ", index_name));
        page.load();
        nb::object data;
        if (page.unread()) {
            log("error", rt::cat("No data found for index: ", index_name));
            return nb::none();
        }
        if (const dom::Document *doc = page.document()) {
            uint32_t panel = find_panel(*doc, index_name);
            if (!panel) {
                log("error", rt::cat("No data found for index: ", index_name));
                return nb::none();
            }
            // Called directly and not through the module globals, because a document exists only
            // if _extract_index_data was still the module's own object when the page was loaded.
            data = read_panel(*doc, panel, index_name);
        } else {
            nb::object panel = find_panel(page.soup(), index_name);
            if (panel.is_none()) {
                log("error", rt::cat("No data found for index: ", index_name));
                return nb::none();
            }
            data = G("_extract_index_data")(panel, index_name);
        }
        // An empty dictionary here means that the extraction failed, since a successful one holds
        // at least the "Index" entry. A panel that was found but has no readable figures passes
        // this test and is stopped at the frame check below.
        if (!rt::truthy(data)) {
            log("warning", rt::cat("No data extracted for index ", index_name));
            return nb::none();
        }
        nb::object frame = G("_create_index_dataframe")(data, index_name);
        if (rt::none_or_empty(frame)) {
            log("warning", rt::cat("Failed to create DataFrame for index ", index_name));
            return nb::none();
        }
        frame = G("beautify_dataframe")(frame);
        log("info", rt::cat("Successfully fetched detailed index snapshot for ", index_name, ": ",
                            (long) rt::len(frame), " metrics"));
        if (rt::is_json(format)) return G("to_json")(frame);
        return frame;
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        // Both branches return None; the error type only decides the wording of the log. A
        // download error kept by the page object arrives here once per index, so each index gets
        // its own log line.
        if (e.matches(G("PSXHTTPError").ptr()) || e.matches(G("PSXTimeoutError").ptr()))
            log("error", rt::cat("Request failed for index ", index_name, ": ", e.value()));
        else
            log("error", rt::cat("Error fetching detailed index snapshot for ", index_name, ": ", e.value()));
        return nb::none();
    }
}

// The page object lives for this one call, so two calls in a row each ask fetch_html for the page.
nb::object get_gaugeprofile(nb::handle index_name, nb::handle format) {
    HomePage page;
    return snapshot(index_name, format, page);
}

// Stacks the per-index frames into one frame keyed by INDEX and METRIC. Indices that give nothing
// are left out, and None is returned only when no index gives a frame or an error ends the whole
// step.
nb::object get_all_gaugeboard_detailed(nb::handle format) {
    try {
        log("info", "Fetching detailed snapshot for all indices");
        static const char *codes[] = {"KSE100", "KMI30", "KSE30", "KSEALLSHR", "KMIALLSHR"};
        HomePage page;  // one download for every index
        nb::list frames;
        for (const char *c : codes) {
            nb::str code(c);
            try {
                // Always asks for a frame, whatever format the caller chose, because the pieces
                // have to be joined first. Conversion to JSON happens once, on the combined
                // result.
                nb::object df = snapshot(code, nb::str("dataframe"), page);
                if (rt::none_or_empty(df)) continue;
                // The metric names are the frame's index, and concat with ignore_index would throw
                // them away. Resetting the index moves them into an ordinary METRIC column, which
                // later becomes the second level of the combined index.
                df = df.attr("reset_index")();
                df.attr("__setitem__")("INDEX", code);
                frames.append(df);
            } catch (nb::python_error &e) {
                // Catching here keeps a failure in one index from losing the frames already
                // gathered from the others.
                if (!rt::is_exception(e)) throw;
                log("warning", rt::cat("Failed to get data for ", code, ": ", e.value()));
            }
        }
        if (rt::len(frames) == 0) {
            log("warning", "No detailed index data retrieved");
            return nb::none();
        }
        nb::object combined = G("pd").attr("concat")(frames, "ignore_index"_a = true);
        nb::object columns = combined.attr("columns");
        if (rt::contains(columns, nb::str("INDEX")) && rt::contains(columns, nb::str("METRIC"))) {
            nb::list keys;
            keys.append("INDEX");
            keys.append("METRIC");
            combined = combined.attr("set_index")(keys);
        } else {
            // The combined frame is still returned in this case, with its plain running index
            // instead of the two-level one.
            log("warning", "Missing required columns for multi-index setup");
        }
        log("info", rt::cat("Successfully fetched detailed snapshot for ", (long) rt::len(frames), " indices"));
        if (rt::is_json(format)) return G("to_json")(combined);
        return combined;
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error fetching detailed snapshot for all indices: ", e.value()));
        return nb::none();
    }
}

// ------------------------------------------------------------ panel reading

const char *const kBounds[] = {"low", "high", "current"};

// The low, high and current figures of a stats value that reads as a range
// ("10 \u2014 20"), as "<label> low" and so on.
// The range a stats value reads as, None when it reads as none.
nb::object text_range(nb::handle value) {
    // A cheap test that spares the regular expressions for plain figures. A value without either
    // dash gets no bounds from here, so "10 to 20" is not split although the range parser itself
    // knows that form.
    if (!rt::contains(value, nb::str("\u2014")) && !rt::contains(value, nb::str("-"))) return nb::none();
    nb::object range = G("_extract_range_from_text")(value);
    return rt::truthy(range) ? range : nb::none();
}

// Its figures into data under the label's bound keys ("<label> low", ...).
void put_text_range(nb::handle data, const std::array<nb::object, 3> &keys, nb::handle range) {
    if (range.is_none()) return;
    for (int i = 0; i < 3; ++i) {
        nb::object v = range[kBounds[i]];
        // A figure the text lacks never replaces one the page gave.
        if (v.is_none() && rt::contains(data, keys[(size_t) i])) continue;
        data[keys[(size_t) i]] = v;
    }
}

// Builds the three keys from the label and passes them on with the parsed range. The document
// reader skips this helper and calls put_text_range itself, because it keeps keys and ranges for
// reuse.
void add_text_range(nb::handle data, const std::string &label_s, nb::handle value) {
    std::array<nb::object, 3> keys;
    for (int i = 0; i < 3; ++i) keys[(size_t) i] = rt::pystr(label_s + " " + kBounds[i]);
    put_text_range(data, keys, text_range(value));
}

// Fills the dictionary in page order: index, price, change, date, stats items, then the additional
// pairs. A repeated label keeps its first position but takes the last value. Any error that is
// caught drops what was gathered so far and returns an empty dictionary, which snapshot() treats
// as no data.
nb::object extract_index_data(nb::handle panel, nb::handle index_name) {
    nb::dict data;
    data["Index"] = index_name;
    try {
        nb::object price = panel.attr("select_one")(".marketIndices__price");
        if (!price.is_none()) {
            // The first word is the price and the remaining words, joined again, are the change:
            // "163,012.45 1,245.10 (0.77%)" gives "163,012.45" and "1,245.10 (0.77%)". Splitting
            // an empty text on a space yields one empty word, so an empty price element stores an
            // empty Price and no Change.
            nb::object words = price.attr("get_text")(" ", "strip"_a = true).attr("split")(" ");
            Py_ssize_t n = rt::len(words);
            if (n > 0) data["Price"] = words[nb::int_(0)];
            if (n >= 2) {
                nb::object rest = words[nb::slice(nb::int_(1), nb::none(), nb::none())];
                data["Change"] = nb::str(" ").attr("join")(rest);
            }
        }
        nb::object date = panel.attr("select_one")(".marketIndices__date");
        if (!date.is_none()) data["Date"] = date.attr("get_text")("strip"_a = true);

        for (nb::handle item : panel.attr("select")(".stats_item")) {
            nb::object label_el = item.attr("select_one")(".stats_label");
            nb::object value_el = item.attr("select_one")(".stats_value");
            // An item lacking either part is passed over whole, including any numRange attributes
            // it carries.
            if (label_el.is_none() || value_el.is_none()) continue;
            nb::object label = label_el.attr("get_text")("strip"_a = true);
            // The space separator keeps figures held in neighbouring child elements apart. Joined
            // without it, "10" and "20" would read as "1020".
            nb::object value = value_el.attr("get_text")(" ", "strip"_a = true);
            data[label] = value;
            std::string label_s = rt::str(label);

            nb::object range_el = item.attr("select_one")(".numRange");
            if (!range_el.is_none()) {
                for (const char *b : kBounds) {
                    std::string attr = std::string("data-") + b;
                    if (rt::truthy(range_el.attr("has_attr")(attr.c_str())))
                        data[rt::pystr(label_s + " " + b)] = range_el[rt::pystr(attr)];
                }
            }
            // Has to follow the attribute block, because put_text_range decides by what is already
            // in the dictionary.
            add_text_range(data, label_s, value);
        }
        // Looked up by its module name, so a replacement set by the caller takes effect. It
        // changes the dictionary in place, and its labels can overwrite entries stored above.
        G("_extract_additional_data")(panel, data);
        return data;
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error extracting data from panel: ", e.value()));
        return nb::dict();
    }
}

// Returns a dictionary of low, high and current as floats, with current None when no figure
// follows the range. Text without a range gives None. Input that is not a string fails at the
// replace call, which is logged and also gives None.
nb::object extract_range_from_text(nb::handle text) {
    try {
        nb::object re = rt::import("re");
        // Thousands separators go first, since the patterns accept plain digits with an optional
        // fraction: "161,766.61 - 163,570.83" gives 161766.61 and 163570.83. With the commas left
        // in, the match would be 766.61 and 163.
        nb::object cleaned = text.attr("replace")(",", "").attr("strip")();
        // Dates such as 2024-01-15 or 15-01-2024 are not ranges.
        cleaned = re.attr("sub")(R"((?<![\d.])(?:\d{4}-\d{1,2}-\d{1,2}|\d{1,2}-\d{1,2}-\d{4})(?![\d.]))", " ",
                                 cleaned);
        static const char *patterns[] = {
            "(\\d+(?:\\.\\d+)?)\\s*\u2014\\s*(\\d+(?:\\.\\d+)?)",
            R"((\d+(?:\.\d+)?)\s*-\s*(\d+(?:\.\d+)?))",
            R"((\d+(?:\.\d+)?)\s*to\s*(\d+(?:\.\d+)?))",
        };
        // The order is a priority: a range with the long dash beats a hyphen found earlier in the
        // text, and the word "to" is tried last. Within one pattern the leftmost match counts.
        for (const char *p : patterns) {
            nb::object m = re.attr("search")(p, cleaned);
            if (m.is_none()) continue;
            try {
                // PyNumber_Float returns a new reference, which nb::steal takes over. A null
                // result means a Python error is pending, and throwing python_error picks it up so
                // that the handler below can move on to the next pattern.
                nb::object low = nb::steal(PyNumber_Float(m.attr("group")(1).ptr()));
                if (!low.is_valid()) throw nb::python_error();
                nb::object high = nb::steal(PyNumber_Float(m.attr("group")(2).ptr()));
                if (!high.is_valid()) throw nb::python_error();
                // The current value is the first figure after the range.
                nb::object current = nb::none();
                nb::object after = cleaned[nb::slice(m.attr("end")(), nb::none(), nb::none())];
                nb::object n = re.attr("search")(R"(\d+(?:\.\d+)?)", after);
                if (!n.is_none()) {
                    PyObject *f = PyNumber_Float(n.attr("group")(0).ptr());
                    if (f)
                        current = nb::steal(f);
                    else if (PyErr_ExceptionMatches(PyExc_ValueError) || PyErr_ExceptionMatches(PyExc_IndexError))
                        PyErr_Clear();
                    else
                        throw nb::python_error();
                }
                nb::dict out;
                out["low"] = low;
                out["high"] = high;
                out["current"] = current;
                return out;
            } catch (nb::python_error &e) {
                // A figure that float() refuses moves on to the next pattern; other errors leave
                // the loop and are handled by the outer catch.
                if (e.matches(PyExc_ValueError) || e.matches(PyExc_IndexError)) continue;
                throw;
            }
        }
        return nb::none();
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("warning", rt::cat("Error extracting range from text '", text, "': ", e.value()));
        return nb::none();
    }
}

// Adds pairs to the caller's dictionary and returns nothing. An error stops the scan and is
// logged, but pairs stored before it stay, so the main metrics survive a failure here.
void extract_additional_data(nb::handle panel, nb::handle data) {
    try {
        for (nb::handle el : panel.attr("select")(".marketIndices__metric, .index__stat, .metric__item")) {
            nb::object label_el = el.attr("select_one")(".label, .metric__label");
            nb::object value_el = el.attr("select_one")(".value, .metric__value");
            if (label_el.is_none() || value_el.is_none()) continue;
            nb::object label = label_el.attr("get_text")("strip"_a = true);
            nb::object value = value_el.attr("get_text")("strip"_a = true);
            // Pairs with an empty label or value are dropped here, unlike stats items, which are
            // stored even when empty.
            if (rt::truthy(label) && rt::truthy(value)) data[label] = value;
        }
        for (nb::handle table : panel.attr("select")("table")) {
            for (nb::handle row : table.attr("select")("tr")) {
                // The cells are searched at any depth below the row, and only the first two count.
                // A heading row made of th cells has no td and is skipped. Rows of a nested table
                // are visited once for each table around them.
                nb::object cells = row.attr("select")("td");
                if (rt::len(cells) < 2) continue;
                nb::object label = cells[nb::int_(0)].attr("get_text")("strip"_a = true);
                nb::object value = cells[nb::int_(1)].attr("get_text")("strip"_a = true);
                if (rt::truthy(label) && rt::truthy(value)) data[label] = value;
            }
        }
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("warning", rt::cat("Error extracting additional data: ", e.value()));
    }
}

// Texts of a panel's elements, each read once: items and rows may hold
// items and rows, and then find the same label or value below them.
struct PanelTexts {
    // Held by reference, so the document has to outlive this object; both users create it locally
    // while the page is alive.
    const dom::Document &doc;
    std::unordered_map<uint64_t, nb::object> texts;

    nb::object stripped(uint32_t el, bool spaced = false) {
        // One number encodes the element and the spacing, so both forms of a text can be kept:
        // element 7 uses key 14 without spaces and 15 with them. Widening to 64 bits first keeps
        // the doubling from overflowing.
        auto [at, fresh] = texts.try_emplace((uint64_t) el * 2 + spaced);
        if (fresh) at->second = rt::pystr(doc.stripped_text(el, spaced ? " " : ""));
        return at->second;
    }
};

// _extract_additional_data over a panel of the page read by the document reader.
void additional_data(const dom::Document &doc, uint32_t panel, nb::handle data) {
    try {
        PanelTexts texts{doc, {}};
        dom::FirstBelow label_of(
            doc, [&](uint32_t k) { return doc.has_class(doc.nodes[k], "label") || doc.has_class(doc.nodes[k], "metric__label"); },
            panel);
        dom::FirstBelow value_of(
            doc, [&](uint32_t k) { return doc.has_class(doc.nodes[k], "value") || doc.has_class(doc.nodes[k], "metric__value"); },
            panel);
        // Nodes are stored in document order and end is one past the last descendant, so this
        // range covers everything below the panel but not the panel itself, just as select() does
        // in the BeautifulSoup version.
        for (uint32_t el = panel + 1; el < doc.nodes[panel].end; ++el) {
            const dom::Node &n = doc.nodes[el];
            if (n.text || !(doc.has_class(n, "marketIndices__metric") || doc.has_class(n, "index__stat") ||
                            doc.has_class(n, "metric__item")))
                continue;
            uint32_t label_el = label_of(el);
            uint32_t value_el = value_of(el);
            if (!label_el || !value_el) continue;
            nb::object label = texts.stripped(label_el);
            nb::object value = texts.stripped(value_el);
            if (rt::truthy(label) && rt::truthy(value)) data[label] = value;
        }
        dom::FirstBelow td(doc, [&](uint32_t k) { return doc.is(k, "td"); }, panel);
        for (uint32_t t = panel + 1; t < doc.nodes[panel].end; ++t) {
            if (!doc.is(t, "table")) continue;
            for (uint32_t r = t + 1; r < doc.nodes[t].end; ++r) {
                if (!doc.is(r, "tr")) continue;
                uint32_t first = td(r);
                // The next td may lie outside the row, which is why its position is checked. For a
                // row with end 45, a first cell at 41 and the next td at 47, the second cell
                // belongs elsewhere and the row is skipped.
                uint32_t second = first ? td.after(first) : 0;
                if (!second || second >= doc.nodes[r].end) continue;
                nb::object label = texts.stripped(first);
                nb::object value = texts.stripped(second);
                if (rt::truthy(label) && rt::truthy(value)) data[label] = value;
            }
        }
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("warning", rt::cat("Error extracting additional data: ", e.value()));
    }
}

// _extract_index_data over a panel of the page read by the document reader.
nb::object read_panel(const dom::Document &doc, uint32_t panel, nb::handle index_name) {
    // Follows extract_index_data step by step, with the same keys, the same storing order and the
    // same empty dictionary on failure, so the frame does not depend on which reader was used.
    nb::dict data;
    data["Index"] = index_name;
    try {
        if (uint32_t price = doc.find_class(panel, {"marketIndices__price"})) {
            nb::object words = rt::pystr(doc.stripped_text(price, " ")).attr("split")(" ");
            Py_ssize_t n = rt::len(words);
            if (n > 0) data["Price"] = words[nb::int_(0)];
            if (n >= 2) {
                nb::object rest = words[nb::slice(nb::int_(1), nb::none(), nb::none())];
                data["Change"] = nb::str(" ").attr("join")(rest);
            }
        }
        if (uint32_t date = doc.find_class(panel, {"marketIndices__date"}))
            data["Date"] = rt::pystr(doc.stripped_text(date));

        PanelTexts texts{doc, {}};
        auto with_class = [&](const char *cls) {
            return dom::FirstBelow(doc, [&](uint32_t k) { return doc.has_class(doc.nodes[k], cls); }, panel);
        };
        dom::FirstBelow label_of = with_class("stats_label"), value_of = with_class("stats_value"),
                        range_of = with_class("numRange");
        // A label's bound keys, and a value's range, worked out once each.
        std::unordered_map<uint32_t, std::array<nb::object, 3>> keys_of;
        // Keyed by the value element, so nested items that find the same value parse it once. The
        // stored range is only read by put_text_range, so sharing it between items has no side
        // effects.
        std::unordered_map<uint32_t, nb::object> range_in;
        for (uint32_t item = panel + 1; item < doc.nodes[panel].end; ++item) {
            if (doc.nodes[item].text || !doc.has_class(doc.nodes[item], "stats_item")) continue;
            uint32_t label_el = label_of(item);
            uint32_t value_el = value_of(item);
            if (!label_el || !value_el) continue;
            nb::object label = texts.stripped(label_el);
            nb::object value = texts.stripped(value_el, true);
            data[label] = value;
            auto [k, fresh] = keys_of.try_emplace(label_el);
            if (fresh) {
                std::string label_s = rt::str(label);
                for (int i = 0; i < 3; ++i) k->second[(size_t) i] = rt::pystr(label_s + " " + kBounds[i]);
            }
            const std::array<nb::object, 3> &keys = k->second;

            // An attribute that is present but empty is stored as an empty string, since only a
            // missing attribute gives a null pointer here. The values stay text, whereas figures
            // parsed from a range are floats.
            if (uint32_t range_el = range_of(item)) {
                for (int i = 0; i < 3; ++i) {
                    std::string attr = std::string("data-") + kBounds[i];
                    if (const std::string_view *v = doc.attr(doc.nodes[range_el], attr))
                        data[keys[(size_t) i]] = rt::pystr(*v);
                }
            }
            auto [r, new_range] = range_in.try_emplace(value_el);
            // The parsed result is kept even when it is None, so a value that is no range is not
            // searched a second time.
            if (new_range) r->second = text_range(value);
            put_text_range(data, keys, r->second);
        }
        // Direct call for the same reason as in snapshot(): the page is read this way only if the
        // additional-data function had not been replaced at load time.
        additional_data(doc, panel, data);
        return data;
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error extracting data from panel: ", e.value()));
        return nb::dict();
    }
}

// Makes one row for each entry except "Index". Bound entries such as "Day Range low" also get rows
// of their own, besides filling the LOW column of "Day Range". A dictionary holding nothing but
// "Index" gives None.
nb::object create_index_dataframe(nb::handle data, nb::handle index_name) {
    (void) index_name;
    try {
        if (!rt::truthy(data)) return nb::none();
        nb::list rows;
        nb::str index_key("Index");
        static const char *bounds[] = {"low", "high", "current"};
        static const char *columns[] = {"LOW", "HIGH", "CURRENT"};
        for (nb::handle kv : data.attr("items")()) {
            nb::object key = kv[nb::int_(0)];
            if (rt::eq(key, index_key)) continue;
            nb::dict row;
            row["METRIC"] = key;
            row["VALUE"] = kv[nb::int_(1)];
            // The bound columns start as None so that each row has the same keys, and the frame
            // has all three columns even if no metric is a range.
            row["LOW"] = nb::none();
            row["HIGH"] = nb::none();
            row["CURRENT"] = nb::none();
            // Only the metric's own bounds: "<key> low", "<key> high", "<key> current".
            std::string k = rt::str(key);
            for (int i = 0; i < 3; ++i) {
                nb::str range_key = rt::pystr(k + " " + bounds[i]);
                // For the key "Day Range" this looks up "Day Range low", "Day Range high" and "Day
                // Range current". The full key is matched, so a metric that merely begins with the
                // same words does not lend its bounds.
                if (rt::contains(data, range_key)) row[columns[i]] = data[range_key];
            }
            rows.append(row);
        }
        if (rt::len(rows) == 0) return nb::none();
        return G("pd").attr("DataFrame")(rows).attr("set_index")("METRIC");
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error creating DataFrame: ", e.value()));
        return nb::none();
    }
}

// Builds one row per index with the metrics as columns, using just the VALUE column of each
// snapshot. LOW, HIGH and CURRENT are not copied, but bounds still show up through their own
// metric rows.
nb::object get_index_comparison(nb::handle indices_arg, nb::handle format) {
    try {
        nb::object indices = nb::borrow(indices_arg);
        if (indices.is_none()) {
            nb::list d;
            d.append("KSE100");
            d.append("KMI30");
            d.append("KSE30");
            indices = d;
        }
        log("info", rt::cat("Getting comparison data for indices: ", indices));
        nb::list rows;
        HomePage page;  // one download for every index
        nb::str value_col("VALUE");
        for (nb::handle item : indices) {
            try {
                nb::object df = snapshot(item, nb::str("dataframe"), page);
                if (rt::none_or_empty(df)) continue;
                nb::dict row;
                nb::object loc = df.attr("loc");
                // Label and column are passed as one tuple, so loc looks up a single cell instead
                // of a whole row.
                for (nb::handle label : df.attr("index")) row[label] = loc[nb::make_tuple(label, value_col)];
                // Set after the metrics, so a metric that happens to be called INDEX cannot
                // replace the index code used as the row key.
                row["INDEX"] = item;
                rows.append(row);
            } catch (nb::python_error &e) {
                if (!rt::is_exception(e)) throw;
                log("warning", rt::cat("Failed to get comparison data for ", item, ": ", e.value()));
            }
        }
        if (rt::len(rows) == 0) {
            log("warning", "No comparison data retrieved");
            return nb::none();
        }
        // pandas takes the union of the row keys as columns, so a metric that one index lacks
        // shows up as a missing value in that index's row.
        nb::object frame = G("pd").attr("DataFrame")(rows).attr("set_index")("INDEX");
        log("info", rt::cat("Successfully created comparison for ", (long) rt::len(frame), " indices"));
        if (rt::is_json(format)) return G("to_json")(frame);
        return frame;
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error creating index comparison: ", e.value()));
        return nb::none();
    }
}

const char *DOC_PROFILE =
    "Get detailed index snapshot data with comprehensive metrics.\n\n"
    "Reads the index's tab on the PSX home page: price, change, date and all\n"
    "available stats items, ranges with their low, high and current bounds.\n\n"
    "Args:\n"
    "    index_name: Index name, e.g. 'KSE100', 'KMI30', 'KSE30'\n"
    "    format: 'dataframe' or 'json'\n\n"
    "Returns:\n"
    "    DataFrame indexed by METRIC or JSON records, None if failed\n\n"
    "Example:\n"
    "    METRIC          VALUE                  LOW        HIGH       CURRENT\n"
    "    Price           163,012.45             None       None       None\n"
    "    Day Range       161,766.61 - 163,570.83 161766.61 163570.83  None";

const char *DOC_ALL =
    "Get detailed snapshot data for all available indices.\n\n"
    "Args:\n"
    "    format: 'dataframe' or 'json'\n\n"
    "Returns:\n"
    "    DataFrame with all indices detailed data or JSON dict, None if failed";

const char *DOC_COMPARISON =
    "Get comparison data for multiple indices.\n\n"
    "Args:\n"
    "    indices: List of index codes (default: KSE100, KMI30, KSE30)\n"
    "    format: 'dataframe' or 'json'\n\n"
    "Returns:\n"
    "    DataFrame with comparison data or JSON dict, None if failed";

}  // namespace

TICKORA_MODULE_INIT(gaugeprofile, m) {
    m.doc() = "Detailed index snapshots from the PSX home page.";
    rt::import_as(m, "pandas", "pd");
    rt::from_import(m, "typing", {"Optional", "Dict", "Any", "Union"});
    rt::bind_logger(m);
    rt::from_import(m, "bs4", {"BeautifulSoup"});
    rt::from_import(m, "tickora.core.utils", {"beautify_dataframe"});
    rt::from_import(m, "tickora.format.wireshape", {"to_json"});
    rt::from_import(m, "tickora.core.fetchers", {"fetch_html"});
    rt::from_import(m, "tickora.core.errors", {"PSXHTTPError", "PSXTimeoutError"});

    // The none() marks let Python's None reach the functions as an argument. For the comparison's
    // indices it is the default and selects the built-in list.
    m.def("get_gaugeprofile", &get_gaugeprofile, "index_name"_a.none() = "KSE100", "format"_a.none() = "dataframe",
          nb::sig("def get_gaugeprofile(index_name: str = 'KSE100', format: str = 'dataframe') -> "
                  "Optional[Union[pd.DataFrame, Dict[str, Any]]]"),
          DOC_PROFILE);
    m.def("get_all_gaugeboard_detailed", &get_all_gaugeboard_detailed, "format"_a.none() = "dataframe",
          nb::sig("def get_all_gaugeboard_detailed(format: str = 'dataframe') -> "
                  "Optional[Union[pd.DataFrame, Dict[str, Any]]]"),
          DOC_ALL);
    m.def("_extract_index_data", &extract_index_data, "panel"_a.none(), "index_name"_a.none(),
          nb::sig("def _extract_index_data(panel, index_name: str) -> Dict[str, Any]"),
          "Read an index's tab panel into an ordered dictionary of metrics.");
    m.def("_extract_range_from_text", &extract_range_from_text, "text"_a.none(),
          nb::sig("def _extract_range_from_text(text: str) -> Optional[Dict[str, Any]]"),
          "Low, high and current value of a range written as text, or None.");
    m.def("_extract_additional_data", &extract_additional_data, "panel"_a.none(), "data"_a.none(),
          nb::sig("def _extract_additional_data(panel, data: Dict[str, Any]) -> None"),
          "Add the panel's further label and value pairs and two-cell table rows to data.");
    m.def("_create_index_dataframe", &create_index_dataframe, "data"_a.none(), "index_name"_a.none(),
          nb::sig("def _create_index_dataframe(data: Dict[str, Any], index_name: str) -> "
                  "Optional[pd.DataFrame]"),
          "Build the metric frame (METRIC index; VALUE, LOW, HIGH, CURRENT) from the metric dictionary.");
    // Must come after the import of BeautifulSoup and the definitions of both helpers, since it
    // reads them back from the module.
    own_soup_class = m.attr("BeautifulSoup").ptr();
    own_index_data = m.attr("_extract_index_data").ptr();
    own_additional_data = m.attr("_extract_additional_data").ptr();
    // ptr() gives a borrowed pointer. The added references keep the objects alive after a caller
    // replaces the globals, so their addresses cannot be reused by other objects and mistaken for
    // the module's own.
    Py_INCREF(own_soup_class);
    Py_INCREF(own_index_data);
    Py_INCREF(own_additional_data);
    m.def("get_index_comparison", &get_index_comparison, "indices"_a.none() = nb::none(),
          "format"_a.none() = "dataframe",
          nb::sig("def get_index_comparison(indices: list = None, format: str = 'dataframe') -> "
                  "Optional[Union[pd.DataFrame, Dict[str, Any]]]"),
          DOC_COMPARISON);
}
