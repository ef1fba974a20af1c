// tickora.endpoints.snapshot: the stats items of every market tab of a
// company's portal page, typed, as a dictionary by tab or a long frame.
#include "rt.hpp"
#include "company_rows.hpp"
#include "dompick.hpp"

#include <algorithm>
#include <vector>

TICKORA_MODULE_STATE("tickora.endpoints.snapshot")

namespace {

namespace dom = rt::dom;

// The objects the module binds at import under these names, kept for the
// life of the process (as the module itself is). While every one of them is
// still in place, the company page is fetched as text and read with the C++
// document reader; a page that reader is not sure of, or any of them replaced
// by the caller, takes the documented path through BeautifulSoup.
const char *const kOwnNames[] = {"get_html",   "_extract_snapshot_data", "_parse_snapshot_value",
                                 "clean_text", "parse_number",           "parse_percentage"};
PyObject *own_objects[std::size(kOwnNames)] = {};

bool own_fetch() { return is_own("get_html", own_objects[0]); }
bool own_readers() { return company_rows::all_own(is_own, kOwnNames, own_objects); }

nb::object read_snapshot(const dom::Document &doc);

// element.find_all("div", class_=cls)
nb::object divs(nb::handle element, const char *cls) {
    return element.attr("find_all")("div", "class_"_a = cls);
}

nb::object get_snapshot(nb::handle symbol, nb::handle format) {
    try {
        nb::object normalized_symbol;
        try {
            normalized_symbol = G("validate_symbol")(symbol);
        } catch (nb::python_error &e) {
            if (!e.matches(PyExc_ValueError)) throw;
            log("error", rt::cat("Invalid symbol: ", symbol));
            return nb::none();
        }
        log("info", rt::cat("Fetching snapshot data for ", normalized_symbol));
        nb::object url = G("get_company_url")(normalized_symbol);
        // The page read with the document reader while the module's readers
        // are all in place, else parsed by BeautifulSoup (company_rows::load_whole).
        company_rows::Page page;
        if (own_fetch())
            company_rows::load_whole(page, url, own_readers, log);
        else
            page.soup = G("get_html")(url);
        nb::object snapshot_data;
        if (page.doc) {
            snapshot_data = read_snapshot(*page.doc);
        } else {
            if (page.unreadable) {  // fetched, but past what either reader takes
                log("error", rt::cat("Error fetching snapshot for ", symbol, ": ", company_rows::kUnreadable));
                return nb::none();
            }
            if (!page.soup.is_valid() || !rt::truthy(page.soup)) {
                log("error", rt::cat("Failed to fetch HTML for ", normalized_symbol));
                return nb::none();
            }
            snapshot_data = G("_extract_snapshot_data")(page.soup, normalized_symbol);
        }
        if (!rt::truthy(snapshot_data)) {
            log("warning", rt::cat("No snapshot data found for ", normalized_symbol));
            return nb::none();
        }
        log("info", rt::cat("Successfully fetched snapshot data for ", normalized_symbol, ": ",
                            (long) rt::len(snapshot_data), " tabs"));
        if (rt::eq(format, nb::str("dataframe")))
            return G("_snapshot_dict_to_dataframe")(snapshot_data, normalized_symbol);
        return snapshot_data;
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error fetching snapshot for ", symbol, ": ", e.value()));
        return nb::none();
    }
}

nb::object extract_snapshot_data(nb::handle soup, nb::handle /*symbol*/) {
    try {
        nb::dict snapshot_data;
        nb::object panels = divs(soup, "tabs__panel");
        if (!rt::truthy(panels)) {
            log("warning", "No tabs found on company page");
            return nb::none();
        }
        for (nb::handle panel : panels) {
            nb::object tab_name = panel.attr("get")("data-name");
            if (!rt::truthy(tab_name)) continue;
            nb::dict panel_data;
            for (nb::handle block : divs(panel, "stats")) {
                for (nb::handle item : divs(block, "stats_item")) {
                    nb::object label_el = item.attr("find")("div", "class_"_a = "stats_label");
                    nb::object value_el = item.attr("find")("div", "class_"_a = "stats_value");
                    if (label_el.is_none() || value_el.is_none()) continue;
                    nb::object label = G("clean_text")(label_el.attr("get_text")());
                    nb::object value = G("clean_text")(value_el.attr("get_text")());
                    if (!rt::truthy(label) || !rt::truthy(value)) continue;
                    panel_data[label] = G("_parse_snapshot_value")(label, value);
                }
            }
            if (rt::len(panel_data) > 0) snapshot_data[tab_name] = panel_data;
        }
        if (rt::len(snapshot_data) > 0) return snapshot_data;
        return nb::none();
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error extracting snapshot data: ", e.value()));
        return nb::none();
    }
}

// _extract_snapshot_data over the page read by the document reader, with the
// same answer. Each stats item is read once, whatever the nesting of panels,
// blocks and items: BeautifulSoup's walk reads an item once per block above
// it inside the panel, and the last of those readings stands (dom::settle);
// of the panels that share a tab name, the last one holding a usable item
// stands, in the place of the first such panel.
nb::object read_snapshot(const dom::Document &doc) {
    try {
        auto div_with = [&](uint32_t k, std::string_view cls) {
            return doc.is(k, "div") && doc.has_class(doc.nodes[k], cls);
        };
        std::vector<uint32_t> panels;
        for (uint32_t k = 1; k < doc.nodes.size(); ++k)
            if (div_with(k, "tabs__panel")) panels.push_back(k);
        if (panels.empty()) {
            log("warning", "No tabs found on company page");
            return nb::none();
        }
        // Every usable item below a block: its label (as a key number) and
        // value element; values are typed only for the items that stand.
        nb::object clean = G("clean_text"), typed_value = G("_parse_snapshot_value");
        nb::dict ids;
        nb::list labels;
        std::vector<dom::Assignment> items;
        std::vector<uint32_t> value_of;
        {  // the page-sized tables of this pass are freed before the next one
            auto blocks = dom::nearest_above(doc, [&](uint32_t k) { return div_with(k, "stats"); });
            dom::FirstBelow label_below(doc, [&](uint32_t k) { return div_with(k, "stats_label"); });
            dom::FirstBelow value_below(doc, [&](uint32_t k) { return div_with(k, "stats_value"); });
            dom::TextFacts facts(doc, {});
            for (uint32_t item = 1; item < doc.nodes.size(); ++item) {
                if (!blocks[item] || !div_with(item, "stats_item")) continue;
                uint32_t label_el = label_below(item), value_el = value_below(item);
                if (!label_el || !value_el || !facts.kept(label_el) || !facts.kept(value_el)) continue;
                uint32_t key = (uint32_t) company_rows::key_of(ids, labels, clean(rt::pystr(doc.text(label_el))));
                items.push_back({item, blocks[item], key});
                value_of.push_back(value_el);
            }
        }
        std::vector<nb::object> values(items.size());
        auto value = [&](size_t i) {
            if (!values[i].is_valid()) {
                nb::object label = labels[items[i].key];
                values[i] = typed_value(label, clean(rt::pystr(doc.text(value_of[i]))));
            }
            return values[i];
        };

        // deepest[k]: the innermost block above any usable item of k's subtree;
        // a panel holds a usable item when that block lies inside it.
        std::vector<uint32_t> deepest(doc.nodes.size(), 0);
        for (const dom::Assignment &a : items) deepest[a.node] = a.container;
        for (uint32_t k = (uint32_t) doc.nodes.size(); k-- > 1;) {
            int32_t p = doc.nodes[k].parent;
            if (p >= 0 && deepest[k] > deepest[(uint32_t) p]) deepest[(uint32_t) p] = deepest[k];
        }

        nb::dict snapshot_data;
        nb::dict chosen;  // tab name -> the panel that stands
        for (uint32_t panel : panels) {
            const std::string_view *name = doc.attr(doc.nodes[panel], "data-name");
            if (!name || name->empty() || deepest[panel] <= panel) continue;
            nb::str tab_name = rt::pystr(*name);
            if (!rt::contains(snapshot_data, tab_name)) snapshot_data[tab_name] = nb::none();
            chosen[tab_name] = nb::int_(panel);
        }
        for (auto [tab_name, which] : chosen) {
            uint32_t panel = nb::cast<uint32_t>(which);
            uint32_t end = doc.nodes[panel].end;
            auto first = std::lower_bound(items.begin(), items.end(), panel + 1,
                                          [](const dom::Assignment &a, uint32_t n) { return a.node < n; });
            std::vector<dom::Assignment> inside;
            std::vector<size_t> where;
            for (auto it = first; it != items.end() && it->node < end; ++it) {
                if (it->container <= panel) continue;  // no block of this panel above it
                inside.push_back(*it);
                where.push_back((size_t) (it - items.begin()));
            }
            dom::Settled settled = dom::settle(doc, inside, (size_t) rt::len(labels));
            nb::dict panel_data;
            for (uint32_t key : settled.order) panel_data[labels[key]] = value(where[settled.winner[key]]);
            snapshot_data[tab_name] = panel_data;
        }
        if (rt::len(snapshot_data) > 0) return snapshot_data;
        return nb::none();
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error extracting snapshot data: ", e.value()));
        return nb::none();
    }
}

// (low, high) of "low - high" or "low — high", or None.
nb::object snapshot_range(nb::handle value) {
    try {
        nb::object parts = value.attr("replace")(" \u2014 ", " - ").attr("split")(" - ");
        if (rt::len(parts) != 2) return nb::none();
        nb::object low = G("parse_number")(parts[nb::int_(0)].attr("strip")());
        nb::object high = G("parse_number")(parts[nb::int_(1)].attr("strip")());
        if (low.is_none() || high.is_none()) return nb::none();
        return nb::make_tuple(low, high);
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        return nb::none();
    }
}

// A stats value typed by its text: None for a missing value or a lone dash,
// a percentage, a (low, high) range, a number, or the stripped text. A change
// in points ("1.25", "-3.10") is a number like any other figure.
nb::object parse_snapshot_value(nb::handle label, nb::handle value) {
    (void) label;
    if (!rt::truthy(value)) return nb::none();
    nb::object stripped = value.attr("strip")();
    if (rt::eq(stripped, nb::str("-"))) return nb::none();
    if (rt::contains(value, nb::str("%"))) return G("parse_percentage")(value);
    if (rt::contains(value, nb::str(" \u2014 ")) || rt::contains(value, nb::str(" - "))) {
        nb::object range = snapshot_range(value);
        if (!range.is_none()) return range;
    }
    if (PyUnicode_Check(value.ptr()) && company_rows::has_digit(value)) {
        nb::object number = G("parse_number")(value);
        if (!number.is_none()) return number;
    }
    return stripped;
}

// The long frame: its index levels and its one column built as lists and
// handed to one DataFrame call.
nb::object snapshot_dict_to_dataframe(nb::handle snapshot_data, nb::handle symbol) {
    nb::list symbols, tabs, metrics, values;
    for (nb::handle tab : snapshot_data.attr("items")()) {
        nb::object tab_name = tab[nb::int_(0)];
        for (nb::handle metric : tab[nb::int_(1)].attr("items")()) {
            symbols.append(symbol);
            tabs.append(tab_name);
            metrics.append(metric[nb::int_(0)]);
            values.append(metric[nb::int_(1)]);
        }
    }
    nb::object pd = G("pd");
    if (rt::len(values) == 0) return pd.attr("DataFrame")();
    nb::list names, arrays;
    for (const char *k : {"SYMBOL", "TAB", "METRIC"}) names.append(nb::str(k));
    arrays.append(symbols);
    arrays.append(tabs);
    arrays.append(metrics);
    nb::dict columns;
    columns["VALUE"] = values;
    nb::object index = pd.attr("MultiIndex").attr("from_arrays")(arrays, "names"_a = names);
    nb::object df = pd.attr("DataFrame")(columns, "index"_a = index);
    return G("beautify_dataframe")(df);
}

const char *DOC_GET_SNAPSHOT =
    "Get comprehensive snapshot data from all tabs on company page.\n\n"
    "A more holistic approach than get_quote(): extracts the stats of every tab\n"
    "(REG, Intraday and the like) of the company page.\n\n"
    "Args:\n"
    "    symbol: Stock symbol, e.g. 'OGDC', 'BOP', 'PPL'\n"
    "    format: 'dict' (default) or 'dataframe'\n\n"
    "Returns:\n"
    "    Dictionary with tab names as keys and stats as values, or a DataFrame\n"
    "    indexed by (SYMBOL, TAB, METRIC) with one column VALUE; None if failed.\n\n"
    "Example:\n"
    "    >>> import tickora\n"
    "    >>> snap = tickora.get_snapshot(\"BOP\")\n"
    "    >>> print(snap['REG'])\n"
    "    {'Open': 10.5, 'High': 10.9, 'Low': 10.4, ...}";

const char *DOC_PARSE_VALUE =
    "Parse snapshot value based on label and content.\n\n"
    "Args:\n"
    "    label: Stats label\n"
    "    value: Raw value string\n\n"
    "Returns:\n"
    "    Parsed value (number, percentage, range tuple, or string)";

}  // namespace

TICKORA_MODULE_INIT(snapshot, m) {
    m.doc() = "Company snapshot endpoint for Tickora library.\n\n"
              "Fetches comprehensive snapshot data from all tabs of PSX company pages,\n"
              "more than get_quote() reads.";
    rt::import_as(m, "pandas", "pd");
    rt::from_import(m, "typing", {"Optional", "Dict", "Any", "Union", "List"});
    rt::setup_quiet_logger(m);
    rt::from_import(m, "tickora.core.fetch", {"get_html"});
    rt::from_import(m, "tickora.core.utils", {"validate_symbol", "beautify_dataframe"});
    rt::from_import(m, "tickora.format.wireshape", {"to_json"});
    rt::from_import(m, "tickora.core.parse", {"clean_text", "parse_number", "parse_percentage"});
    rt::from_import(m, "tickora.endpoints.constants", {"get_company_url"});

    m.def("get_snapshot", &get_snapshot, "symbol"_a.none(), "format"_a.none() = "dict",
          nb::sig("def get_snapshot(symbol: str, format: str = 'dict') -> "
                  "Optional[Union[Dict[str, Any], pd.DataFrame]]"),
          DOC_GET_SNAPSHOT);
    m.def("_extract_snapshot_data", &extract_snapshot_data, "soup"_a.none(), "symbol"_a.none(),
          nb::sig("def _extract_snapshot_data(soup, symbol: str) -> Optional[Dict[str, Dict[str, Any]]]"),
          "Stats items of every named tab panel of a company page, typed, by tab name; None when\n"
          "there are none.");
    m.def("_parse_snapshot_value", &parse_snapshot_value, "label"_a.none(), "value"_a.none(),
          nb::sig("def _parse_snapshot_value(label: str, value: str) -> Any"), DOC_PARSE_VALUE);
    m.def("_snapshot_dict_to_dataframe", &snapshot_dict_to_dataframe, "snapshot_data"_a.none(),
          "symbol"_a.none(),
          nb::sig("def _snapshot_dict_to_dataframe(snapshot_data: Dict[str, Dict[str, Any]], symbol: str) -> "
                  "pd.DataFrame"),
          "Long frame of a snapshot dictionary, indexed by (SYMBOL, TAB, METRIC) with one column VALUE;\n"
          "an empty frame when it holds no stats.");
    company_rows::keep_own(m, kOwnNames, own_objects);
}
