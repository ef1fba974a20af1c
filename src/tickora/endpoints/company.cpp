// tickora.endpoints.company: a company's quote from its portal page (the REG
// panel's statistics, bid and ask, further labelled metrics) and batch quotes.
#include "rt.hpp"
#include "company_rows.hpp"
#include "dompick.hpp"
#include "tidynames.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

TICKORA_MODULE_STATE("tickora.endpoints.company")

namespace {

namespace dom = rt::dom;

// The objects the module binds at import under these names, kept for the
// life of the process (as the module itself is). While every one of them is
// still in place, the company page is fetched as text and read with the C++
// document reader; a page that reader is not sure of, or any of them replaced
// by the caller, takes the documented path through BeautifulSoup.
const char *const kOwnNames[] = {"get_html",         "_extract_comprehensive_quote_data",
                                 "extract_stats_items", "_extract_bid_ask_data",
                                 "_extract_additional_quote_data", "clean_text",
                                 "parse_number",     "parse_percentage"};
PyObject *own_objects[std::size(kOwnNames)] = {};

bool own_fetch() { return is_own("get_html", own_objects[0]); }
bool own_readers() { return company_rows::all_own(is_own, kOwnNames, own_objects); }

// `x in text` for a Python str.
bool has(nb::handle text, const char *needle) { return rt::contains(text, nb::str(needle)); }

// A further metric's value typed by its text: a percentage, a number when it
// holds a digit, else the text as it stands.
nb::object additional_value(nb::handle value) {
    if (has(value, "%")) return G("parse_percentage")(value);
    if (company_rows::has_digit(value)) return G("parse_number")(value);
    return nb::borrow(value);
}

// clean_text(element.get_text())
nb::object element_text(nb::handle el) { return G("clean_text")(el.attr("get_text")()); }

// ------------------------------------------------------------ page readers

const char *const kBidAskKeys[] = {"BID_PRICE", "ASK_PRICE", "BID_VOLUME", "ASK_VOLUME"};
// The words a bid/ask label is classified by, as `holds` numbers them.
const char *const kBidAskWords[] = {"bid", "ask", "price", "volume"};

// The bid/ask key (an index into kBidAskKeys) of a label, which holds word w
// of kBidAskWords when holds(w); -1 for any other label.
template <typename Holds> int bid_ask_key(Holds &&holds) {
    bool bid = holds(0), ask = holds(1);
    if (!bid && !ask) return -1;
    bool price = holds(2);
    if (bid && price) return 0;
    if (ask && price) return 1;
    bool volume = holds(3);
    if (bid && volume) return 2;
    if (ask && volume) return 3;
    return -1;
}

// Sets the bid/ask key that the label names; other labels are ignored.
void classify_bid_ask(nb::dict &out, nb::handle label, nb::handle value) {
    nb::object l = label.attr("lower")();
    int key = bid_ask_key([&](int w) { return has(l, kBidAskWords[w]); });
    if (key >= 0) out[kBidAskKeys[key]] = G("parse_number")(value);
}

nb::object extract_bid_ask_data(nb::handle soup) {
    try {
        nb::dict bid_ask_data;
        for (nb::handle item : soup.attr("select")(".stats_item")) {
            nb::object label_el = item.attr("select_one")(".stats_label");
            nb::object value_el = item.attr("select_one")(".stats_value");
            if (label_el.is_none() || value_el.is_none()) continue;
            nb::object label = element_text(label_el), value = element_text(value_el);
            if (rt::truthy(label) && rt::truthy(value)) classify_bid_ask(bid_ask_data, label, value);
        }
        // Table rows come second, so a row overrides a statistic of the same name.
        for (nb::handle table : soup.attr("select")("table")) {
            for (nb::handle row : table.attr("select")("tr")) {
                nb::object cells = row.attr("select")("td, th");
                if (rt::len(cells) < 2) continue;
                nb::object label = element_text(cells[nb::int_(0)]), value = element_text(cells[nb::int_(1)]);
                if (rt::truthy(label) && rt::truthy(value)) classify_bid_ask(bid_ask_data, label, value);
            }
        }
        if (rt::len(bid_ask_data) == 0) {
            for (const char *k : kBidAskKeys) bid_ask_data[k] = nb::none();
        }
        return bid_ask_data;
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error extracting bid/ask data: ", e.value()));
        return nb::none();
    }
}

nb::object extract_additional_quote_data(nb::handle soup) {
    try {
        nb::dict additional_data;
        for (nb::handle section : soup.attr("select")(".quote-section, .market-data, .trading-info")) {
            for (nb::handle item : section.attr("select")(".metric, .data-item, .stat")) {
                nb::object label_el = item.attr("select_one")(".label, .metric-label, .stat-label");
                nb::object value_el = item.attr("select_one")(".value, .metric-value, .stat-value");
                if (label_el.is_none() || value_el.is_none()) continue;
                nb::object label = element_text(label_el), value = element_text(value_el);
                if (!rt::truthy(label) || !rt::truthy(value)) continue;
                additional_data[label] = additional_value(value);
            }
        }
        if (rt::len(additional_data) == 0) return nb::none();
        return additional_data;
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error extracting additional quote data: ", e.value()));
        return nb::none();
    }
}

// The quote record under construction. SYMBOL comes first and holds the
// requested symbol: a page label that tidies to that name is not read into
// it. Labels that tidy to one column name (the REG panel's "Open" and a
// section's "OPEN") are one field, which keeps the place of the first and
// takes the value of the later source.
class QuoteRecord {
  public:
    explicit QuoteRecord(nb::handle symbol) {
        data_["SYMBOL"] = symbol;
        slot_["SYMBOL"] = nb::none();
    }
    // quote_data.update(fields), field by field as above.
    void update(nb::handle fields) {
        nb::dict d;
        d.attr("update")(fields);
        for (auto [label, value] : d) put(label, value);
    }
    void put(nb::handle label, nb::handle value) {
        if (!PyUnicode_Check(label.ptr())) {
            data_[label] = value;
            return;
        }
        nb::object name = rt::tidy_name(label);
        PyObject *slot = PyDict_GetItemWithError(slot_.ptr(), name.ptr());
        if (!slot && PyErr_Occurred()) throw nb::python_error();
        if (!slot) {
            slot_[name] = label;
            data_[label] = value;
        } else if (slot != Py_None) {
            data_[nb::handle(slot)] = value;
        }
    }
    // The record, or None unless at least one figure was read: a page
    // without any (an error or "not found" page) yields only SYMBOL and
    // empty bid/ask keys, which is no quote.
    nb::object result() const {
        nb::str symbol_key("SYMBOL");
        for (auto [key, value] : data_)
            if (!value.is_none() && !rt::eq(key, symbol_key)) return data_;
        return nb::none();
    }
    const nb::dict &data() const { return data_; }

  private:
    nb::dict data_, slot_;  // slot_: tidy name -> the label that holds it
};

// The quote record: SYMBOL, then what each reader gives (the REG statistics,
// bid/ask and further metrics), each later source overriding an earlier one.
template <typename... Readers> nb::object quote_record(nb::handle symbol, Readers &&...readers) {
    try {
        QuoteRecord quote_data(symbol);
        auto add = [&](nb::object part) {
            if (rt::truthy(part)) quote_data.update(part);
        };
        (add(readers()), ...);
        return quote_data.result();
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error extracting comprehensive quote data: ", e.value()));
        return nb::none();
    }
}

nb::object extract_comprehensive_quote_data(nb::handle soup, nb::handle symbol) {
    return quote_record(
        symbol, [&] { return G("extract_stats_items")(soup); }, [&] { return G("_extract_bid_ask_data")(soup); },
        [&] { return G("_extract_additional_quote_data")(soup); });
}

// Logs as the parse module's own functions log (rt::log over its globals), for
// the reading that answers for its extract_stats_items: the record is named
// after that module and its logger is the one it binds at the time.
void log_as(nb::handle parse, const char *level, std::string_view msg) {
    static rt::ModuleState state{"tickora.core.parse"};
    if (!state.module) state.module = nb::borrow(parse).release().ptr();  // kept, as the module keeps its own
    rt::log(state, level, msg);
}

// ------------------------------------------------------------ the page read in C++
//
// The readers above over the page read by the document reader, with the same
// answers. Each reads the page in a few passes over its nodes, whatever the
// nesting of items, sections and tables.

class QuotePage {
  public:
    // The text facts hold kBidAskWords, numbered in its order.
    explicit QuotePage(const dom::Document &doc)
        : doc_(doc), facts_(doc, {"bid", "ask", "price", "volume"}),
          label_of_(doc, [&](uint32_t k) { return dom::has_any_class(doc, k, {"stats_label"}); }),
          value_of_(doc, [&](uint32_t k) { return dom::has_any_class(doc, k, {"stats_value"}); }) {}

    // extract_stats_items(page): the REG panel's statistics, cleaned and
    // typed by the functions that the parse module binds at the time. Per
    // label, the first item with a typed value gives the place and the last
    // one the value; values are typed from the last item backwards and from
    // the first forwards, so a nest of items is not read item by item.
    nb::dict stats_items() {
        nb::object parse = rt::import("tickora.core.parse");
        try {
            nb::dict out;
            uint32_t panel = 0;
            for (uint32_t i = 1; i < doc_.nodes.size() && !panel; ++i) {
                if (!dom::has_any_class(doc_, i, {"tabs__panel"})) continue;
                const std::string_view *name = doc_.attr(doc_.nodes[i], "data-name");
                if (name && *name == "REG") panel = i;
            }
            if (!panel) return out;
            nb::object clean = parse.attr("clean_text"), typed_value = parse.attr("_clean_value_by_type");
            // The text facts answer for the module's own clean_text only.
            bool plain = clean.ptr() == own_objects[5];
            nb::dict ids;
            nb::list labels;
            std::vector<std::vector<uint32_t>> values;  // per label: its items' value elements
            for (uint32_t item = panel + 1; item < doc_.nodes[panel].end; ++item) {
                if (!dom::has_any_class(doc_, item, {"stats_item"})) continue;
                uint32_t label_el = label_of_(item), value_el = value_of_(item);
                if (!label_el || !value_el) continue;
                nb::object label;
                if (plain) {
                    if (!facts_.kept(label_el) || !facts_.kept(value_el)) continue;
                    label = clean(text(label_el));
                } else {
                    label = clean(text(label_el));
                    nb::object value = clean(text(value_el));
                    if (!rt::truthy(label) || !rt::truthy(value)) continue;
                }
                size_t key = company_rows::key_of(ids, labels, label);
                if (key == values.size()) values.emplace_back();
                values[key].push_back(value_el);
            }
            auto typed = [&](nb::handle label, uint32_t value_el) {
                return typed_value(label, clean(text(value_el)));
            };
            struct Placed {
                uint32_t first;
                size_t key;
                nb::object value;
            };
            std::vector<Placed> placed;
            for (size_t key = 0; key < values.size(); ++key) {
                const std::vector<uint32_t> &v = values[key];
                nb::object label = labels[key];
                size_t last = v.size();
                nb::object value;
                while (last-- > 0) {
                    value = typed(label, v[last]);
                    if (!value.is_none()) break;
                }
                if (last == (size_t) -1) continue;  // no item of this label gives a value
                uint32_t first = v[last];
                for (size_t i = 0; i < last; ++i)
                    if (!typed(label, v[i]).is_none()) {
                        first = v[i];
                        break;
                    }
                placed.push_back({first, key, value});
            }
            // Labels tied on one value element keep the order they were first seen in.
            std::stable_sort(placed.begin(), placed.end(),
                             [](const Placed &x, const Placed &y) { return x.first < y.first; });
            for (const Placed &p : placed) out[labels[p.key]] = p.value;
            return out;
        } catch (nb::python_error &e) {
            if (!rt::is_exception(e)) throw;
            log_as(parse, "error", rt::cat("Error extracting stats items: ", e.value()));
            return nb::dict();
        }
    }

    // _extract_bid_ask_data(page). Only the figures that stand are read
    // out of the page: the labels are classified from the text facts, so a
    // cell holding a whole nested table is not turned into text for every row.
    nb::object bid_ask() {
        try {
            nb::object clean = G("clean_text"), number = G("parse_number");
            const dom::TextFacts &facts = facts_;
            auto classify = [&](uint32_t label_el) {
                return bid_ask_key([&](int w) { return facts.holds(label_el, (size_t) w); });
            };
            constexpr size_t K = std::size(kBidAskKeys);
            // Statistics anywhere on the page, each once, in document order:
            // per key, the value element of the last one.
            std::vector<uint32_t> order, stat_value(K, 0);
            for (uint32_t item = 1; item < doc_.nodes.size(); ++item) {
                if (!dom::has_any_class(doc_, item, {"stats_item"})) continue;
                uint32_t label_el = label_of_(item), value_el = value_of_(item);
                if (!label_el || !value_el || !facts.kept(label_el) || !facts.kept(value_el)) continue;
                int key = classify(label_el);
                if (key < 0) continue;
                if (!stat_value[key]) order.push_back((uint32_t) key);
                stat_value[key] = value_el;
            }
            // Every row of every table: a row inside nested tables is read
            // once per table; the last of those readings stands (settle).
            auto tables = dom::nearest_above(doc_, [&](uint32_t k) { return doc_.is(k, "table"); });
            dom::FirstBelow cell(doc_, [&](uint32_t k) { return doc_.is(k, "td") || doc_.is(k, "th"); });
            std::vector<dom::Assignment> rows;
            std::vector<uint32_t> row_value;
            for (uint32_t row = 1; row < doc_.nodes.size(); ++row) {
                if (!tables[row] || !doc_.is(row, "tr")) continue;
                uint32_t first = cell(row);
                if (!first) continue;
                uint32_t second = cell.after(first);
                if (!second || second >= doc_.nodes[row].end) continue;
                if (!facts.kept(first) || !facts.kept(second)) continue;
                int key = classify(first);
                if (key < 0) continue;
                rows.push_back({row, tables[row], (uint32_t) key});
                row_value.push_back(second);
            }
            dom::Settled settled = dom::settle(doc_, rows, K);
            for (uint32_t key : settled.order)
                if (!stat_value[key]) order.push_back(key);
            nb::dict out;
            for (uint32_t key : order) {
                size_t w = settled.winner[key];
                uint32_t value_el = w != dom::Settled::npos ? row_value[w] : stat_value[key];
                out[kBidAskKeys[key]] = number(clean(text(value_el)));
            }
            if (rt::len(out) == 0)
                for (const char *k : kBidAskKeys) out[k] = nb::none();
            return out;
        } catch (nb::python_error &e) {
            if (!rt::is_exception(e)) throw;
            log("error", rt::cat("Error extracting bid/ask data: ", e.value()));
            return nb::none();
        }
    }

    // _extract_additional_quote_data(page). A later item of a label always
    // replaces an earlier one, so only the values that stand are read.
    nb::object additional() {
        try {
            nb::object clean = G("clean_text");
            auto sections = dom::nearest_above(doc_, [&](uint32_t k) {
                return dom::has_any_class(doc_, k, {"quote-section", "market-data", "trading-info"});
            });
            dom::FirstBelow label_below(doc_, [&](uint32_t k) {
                return dom::has_any_class(doc_, k, {"label", "metric-label", "stat-label"});
            });
            dom::FirstBelow value_below(doc_, [&](uint32_t k) {
                return dom::has_any_class(doc_, k, {"value", "metric-value", "stat-value"});
            });
            nb::dict ids;
            nb::list labels;
            std::vector<dom::Assignment> items;
            std::vector<uint32_t> value_of;
            for (uint32_t item = 1; item < doc_.nodes.size(); ++item) {
                if (!sections[item] || !dom::has_any_class(doc_, item, {"metric", "data-item", "stat"})) continue;
                uint32_t label_el = label_below(item), value_el = value_below(item);
                if (!label_el || !value_el || !facts_.kept(label_el) || !facts_.kept(value_el)) continue;
                uint32_t key = (uint32_t) company_rows::key_of(ids, labels, clean(text(label_el)));
                items.push_back({item, sections[item], key});
                value_of.push_back(value_el);
            }
            if (items.empty()) return nb::none();
            dom::Settled settled = dom::settle(doc_, items, (size_t) rt::len(labels));
            nb::dict out;
            for (uint32_t key : settled.order)
                out[labels[key]] = additional_value(clean(text(value_of[settled.winner[key]])));
            return out;
        } catch (nb::python_error &e) {
            if (!rt::is_exception(e)) throw;
            log("error", rt::cat("Error extracting additional quote data: ", e.value()));
            return nb::none();
        }
    }

    // _extract_comprehensive_quote_data(page, symbol)
    nb::object record(nb::handle symbol) {
        return quote_record(
            symbol, [&] { return nb::object(stats_items()); }, [&] { return bid_ask(); }, [&] { return additional(); });
    }

  private:
    nb::str text(uint32_t i) const { return rt::pystr(doc_.text(i)); }

    const dom::Document &doc_;
    dom::TextFacts facts_;
    dom::FirstBelow label_of_, value_of_;  // an item's first stats label and value
};

// ------------------------------------------------------------ public functions

// The company page: read with the document reader while the module's readers
// are all in place, else parsed by BeautifulSoup (company_rows::load_whole).
void fetch_page(company_rows::Page &page, nb::handle url) {
    if (own_fetch())
        company_rows::load_whole(page, url, own_readers, log);
    else
        page.soup = G("get_html")(url);
}

// The one-row frame of a quote record, indexed by SYMBOL, tidied: its columns
// built as one-value lists and handed to one DataFrame call.
nb::object quote_frame(nb::handle quote_data, nb::handle symbol) {
    nb::object pd = G("pd");
    nb::object df;
    if (PyDict_CheckExact(quote_data.ptr()) && PyUnicode_CheckExact(symbol.ptr())) {
        QuoteRecord record(symbol);
        record.update(quote_data);
        nb::dict columns;
        nb::str symbol_key("SYMBOL");
        for (auto [label, value] : record.data()) {
            if (rt::eq(label, symbol_key)) continue;
            nb::list cell;
            cell.append(value);
            columns[label] = cell;
        }
        nb::list index;
        index.append(symbol);
        if (rt::len(columns) > 0)
            df = pd.attr("DataFrame")(columns, "index"_a = pd.attr("Index")(index, "name"_a = symbol_key));
    }
    if (!df.is_valid()) {
        nb::list records;
        records.append(quote_data);
        df = pd.attr("DataFrame")(records).attr("set_index")("SYMBOL");
    }
    return G("beautify_dataframe")(df, symbol);
}

nb::object get_quote(nb::handle symbol, nb::handle format) {
    try {
        nb::object normalized_symbol;
        try {
            normalized_symbol = G("validate_symbol")(symbol);
        } catch (nb::python_error &e) {
            if (!e.matches(PyExc_ValueError)) throw;
            log("error", rt::cat("Invalid symbol: ", symbol));
            return nb::none();
        }
        log("info", rt::cat("Fetching quote data for ", normalized_symbol));
        company_rows::Page page;
        fetch_page(page, G("get_company_url")(normalized_symbol));
        nb::object quote_data;
        if (page.doc) {
            quote_data = QuotePage(*page.doc).record(normalized_symbol);
        } else {
            if (page.unreadable) {  // fetched, but past what either reader takes
                log("error", rt::cat("Error fetching quote for ", symbol, ": ", company_rows::kUnreadable));
                return nb::none();
            }
            if (!page.soup.is_valid() || !rt::truthy(page.soup)) {
                log("error", rt::cat("Failed to fetch HTML for ", normalized_symbol));
                return nb::none();
            }
            quote_data = G("_extract_comprehensive_quote_data")(page.soup, normalized_symbol);
        }
        if (!rt::truthy(quote_data)) {
            log("warning", rt::cat("No quote data found for ", normalized_symbol));
            return nb::none();
        }
        nb::object df = quote_frame(quote_data, normalized_symbol);
        log("info", rt::cat("Successfully fetched quote data for ", normalized_symbol));
        if (rt::is_json(format)) return G("to_json")(df);
        return df;
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        if (e.matches(PyExc_ValueError))
            log("error", rt::cat("Invalid symbol ", symbol, ": ", e.value()));
        else
            log("error", rt::cat("Error fetching quote for ", symbol, ": ", e.value()));
        return nb::none();
    }
}

// str(item), or repr(item) when str() fails, or a placeholder; never raises
// an Exception.
nb::object item_text(nb::handle item) {
    for (auto conv : {PyObject_Str, PyObject_Repr}) {
        PyObject *s = conv(item.ptr());
        if (s) return nb::steal(s);
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw nb::python_error();
        PyErr_Clear();
    }
    return nb::str("<unprintable item>");
}

// results[item] = value; an item that cannot be a key is keyed by its text.
void store(nb::dict &results, nb::handle item, nb::handle value) {
    if (PyDict_SetItem(results.ptr(), item.ptr(), value.ptr()) == 0) return;
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw nb::python_error();
    PyErr_Clear();
    results[item_text(item)] = value;
}

// One batch entry: get_quote's answer, or None when it cannot be had or kept.
void quote_one(nb::dict &results, nb::handle item, nb::handle format) {
    try {
        if (PyObject_Hash(item.ptr()) == -1) throw nb::python_error();
        nb::object answer = G("get_quote")(item, format);
        if (PyDict_SetItem(results.ptr(), item.ptr(), answer.ptr()) != 0) throw nb::python_error();
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error fetching quote for ", item_text(item), ": ", e.value()));
        store(results, item, nb::none());
    }
}

nb::dict get_quote_batch(nb::handle symbols, nb::handle format) {
    nb::dict results;
    // A string is one symbol, not a sequence of one-letter symbols.
    if (PyUnicode_Check(symbols.ptr())) {
        quote_one(results, symbols, format);
        return results;
    }
    for (nb::handle item : symbols) quote_one(results, item, format);
    return results;
}

const char *DOC_GET_QUOTE =
    "Get detailed quote data for a stock symbol.\n\n"
    "Reads the symbol's company page on the PSX data portal: OHLCV, LDCP, change %,\n"
    "circuit breaker, day range, 52-week range, bid and ask price and volume, PE ratio,\n"
    "VAT, haircut, 1-year change, YTD, VAR and other key statistics.\n\n"
    "Args:\n"
    "    symbol: Stock symbol, e.g. 'OGDC', 'HBL', 'PSO'\n"
    "    format: 'dataframe' or 'json'\n\n"
    "Returns:\n"
    "    A one-row DataFrame indexed by SYMBOL with the quote data, or its JSON\n"
    "    records; None if failed (invalid symbol, page not fetched, no figures on it).\n"
    "    SYMBOL is always the normalised symbol asked for; page labels that tidy to\n"
    "    one column name (\"Open\", \"OPEN\") are one field, the later source winning.\n\n"
    "Example:\n"
    "    >>> import tickora\n"
    "    >>> print(tickora.get_quote(\"OGDC\"))\n"
    "            OPEN    HIGH     LOW  ...  BID_PRICE  ASK_PRICE  BID_VOLUME  ASK_VOLUME\n"
    "    SYMBOL                          ...\n"
    "    OGDC  105.00  106.99  104.01  ...     106.50     107.00   5233000.0      1000.0";

const char *DOC_BATCH =
    "Get quote data for multiple symbols.\n\n"
    "Symbols are fetched one after another; a string is taken as one symbol.\n\n"
    "Args:\n"
    "    symbols: List of stock symbols\n"
    "    format: 'dataframe' or 'json'\n\n"
    "Returns:\n"
    "    Dictionary mapping symbol -> quote data (None for a symbol that failed; an\n"
    "    item that cannot be a dictionary key is keyed by its text)";

}  // namespace

TICKORA_MODULE_INIT(company, m) {
    m.doc() = "Company quote data endpoint for Tickora library.\n\n"
              "Fetches detailed quote data from PSX company pages.";
    rt::import_as(m, "pandas", "pd");
    rt::from_import(m, "typing", {"Optional", "Dict", "Any", "Union"});
    rt::setup_quiet_logger(m);
    rt::from_import(m, "tickora.core.fetch", {"get_html"});
    rt::from_import(m, "tickora.core.parse", {"extract_stats_items", "clean_text", "parse_number", "parse_percentage"});
    rt::from_import(m, "tickora.core.utils", {"validate_symbol", "beautify_dataframe"});
    rt::from_import(m, "tickora.format.wireshape", {"to_json"});
    rt::from_import(m, "tickora.endpoints.constants", {"get_company_url"});

    m.def("get_quote", &get_quote, "symbol"_a.none(), "format"_a.none() = "dataframe",
          nb::sig("def get_quote(symbol: str, format: str = 'dataframe') -> "
                  "Optional[Union[pd.DataFrame, Dict[str, Any]]]"),
          DOC_GET_QUOTE);
    m.def("get_quote_batch", &get_quote_batch, "symbols"_a.none(), "format"_a.none() = "dataframe",
          nb::sig("def get_quote_batch(symbols: list, format: str = 'dataframe') -> "
                  "Dict[str, Optional[Union[pd.DataFrame, Dict[str, Any]]]]"),
          DOC_BATCH);
    m.def("_extract_comprehensive_quote_data", &extract_comprehensive_quote_data, "soup"_a.none(),
          "symbol"_a.none(),
          nb::sig("def _extract_comprehensive_quote_data(soup, symbol: str) -> Optional[Dict[str, Any]]"),
          "Extract comprehensive quote data from company page HTML.");
    m.def("_extract_bid_ask_data", &extract_bid_ask_data, "soup"_a.none(),
          nb::sig("def _extract_bid_ask_data(soup) -> Optional[Dict[str, Any]]"),
          "Extract bid/ask data from various possible locations in the HTML.");
    m.def("_extract_additional_quote_data", &extract_additional_quote_data, "soup"_a.none(),
          nb::sig("def _extract_additional_quote_data(soup) -> Optional[Dict[str, Any]]"),
          "Extract additional quote data from various sections.");
    company_rows::keep_own(m, kOwnNames, own_objects);
}
