// tickora.endpoints.firmratios: a company's profile, key people, equity
// profile, annual and quarterly financials and ratios from its portal page,
// as one long frame of text values indexed by SYMBOL, CATEGORY and METRIC.
#include "rt.hpp"
#include "company_rows.hpp"
#include "htmlchars.hpp"
#include "urls.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Turns one company page into rows of category, metric and value, and those rows into a frame.
// get_firmratios checks the symbol and has parse_page choose between two readings:
// read_fundamentals walks the page in C++ without the GIL, and parse_fundamentals_html queries a
// BeautifulSoup tree. Both collect the same sections in the same order and end in finish_parse, so
// a change to a selector or a row rule has to be made in both. The choice rests on the own_
// pointers, which the module's set-up fills after the names they refer to are bound.
TICKORA_MODULE_STATE("tickora.endpoints.firmratios")

namespace {

// The website is searched for inside the profile only: a navigation or footer
// link elsewhere on the page is never the company's website. The order is the
// priority.
const char *const kWebsiteSelectors[] = {
    "#profile .profile__items .profile__item a",
    "#profile a[href^='http']",
    "#profile .profile__item a",
    "#profile a[href*='www']",
    "#profile a[href*='http']",
    "#profile .profile__items a",
    "#profile a",
};
// Group 1 spans the whole match, which runs to the next white space, so punctuation touching the
// address is part of it. web_address_in repeats this pattern by hand and has to change with it.
const char *kWebsiteTextPattern = R"((https?://[^\s]+|www\.[^\s]+))";
// Used by both readings, so the VALUE text of a table row is the same whichever one ran.
const char *const kSeparator = " | ";

// The selector and guard message serve the BeautifulSoup reading alone; read_fundamentals takes
// just the category and has its own compiled selections.
struct TableSource {
    const char *category;
    const char *selector;
    const char *guard_message;
};
// The order sets the order of the output rows, and read_fundamentals pairs its tables array with
// these entries by index. An entry added or moved here needs the same change there, along with the
// loop bound of 3.
const TableSource kTables[] = {
    {"Financials Annual", "#financials .tabs__panel[data-name='Annual'] table.tbl tbody tr",
     "Error parsing annual financials row: "},
    {"Financials Quarterly", "#financials .tabs__panel[data-name='Quarterly'] table.tbl tbody tr",
     "Error parsing quarterly financials row: "},
    {"Ratios", ".company__ratios table.tbl tbody tr", "Error parsing ratios row: "},
};

// BeautifulSoup strips each text piece before joining them with nothing in between, so a cell
// holding "<b>Net</b> <i>Sales</i>" yields "NetSales".
nb::object text_of(nb::handle el) { return el.attr("get_text")("strip"_a = true); }

// The rows read off the page, as columns.
struct Columns {
    // Parallel lists: position i in all three describes one row, so they have to stay the same
    // length.
    nb::list category, metric, value;
    // The texts are computed by the caller before the first append, so a failure while reading a
    // cell cannot leave one list longer than the others.
    void add(const char *c, nb::handle m, nb::handle v) {
        category.append(c);
        metric.append(m);
        value.append(v);
    }
};

// Runs one row's reading; a failure is logged with the source's message and
// leaves the row out.
template <typename F> void guarded_row(const char *message, F &&read) {
    // The callbacks add their row as the last step, so a row that fails earlier contributes
    // nothing and the loop goes on with the next one.
    try {
        read();
    } catch (nb::python_error &e) {
        // Errors that is_exception does not accept are passed on to the caller instead of being
        // logged as a bad row.
        if (!rt::is_exception(e)) throw;
        log("warning", rt::cat(message, e.value()));
    }
}

// The company's website: the first anchor of the profile whose link is a web
// site's address (rt::url::website: as written when plain, else as a browser
// reads an absolute http or https URL).
bool website_by_anchors(nb::handle soup, Columns &rows) {
    // Selectors form the outer loop, so priority beats page order: the third anchor of the first
    // selector wins over the first anchor of the second.
    for (const char *selector : kWebsiteSelectors) {
        for (nb::handle a : soup.attr("select")(selector)) {
            // An anchor without an href is tried as an empty string, and a rejected link moves the
            // search to the next anchor instead of ending it.
            nb::object url = rt::website(a.attr("get")("href", ""));
            if (url.is_none()) continue;
            rows.add("Profile", nb::str("Website"), url);
            return true;
        }
    }
    // Tells the caller to fall back on website_by_text; at most one Website row is added between
    // the two.
    return false;
}

// Else the first web address written in a profile item's text.
void website_by_text(nb::handle soup, Columns &rows) {
    nb::object re = G("re");
    nb::str www("www."), http("http");
    for (nb::handle item : soup.attr("select")("#profile .profile__item")) {
        nb::object text = text_of(item);
        // Both branches of the pattern contain one of these substrings, so an item with neither
        // cannot match and is spared the regex.
        if (!rt::contains(text, www) && !rt::contains(text, http)) continue;
        // Just the first match in an item is tried. If rt::website rejects it, the search goes on
        // with the next item, not with a later address in the same text.
        nb::object match = re.attr("search")(kWebsiteTextPattern, text);
        if (match.is_none()) continue;
        nb::object url = rt::website(match.attr("group")(1));
        if (url.is_none()) continue;
        rows.add("Profile", nb::str("Website"), url);
        return;
    }
}

// The parser's messages and result once the rows are read; shared by both readings.
nb::object finish_parse(const Columns &c, nb::handle symbol) {
    // No rows means None, not an empty frame, and get_firmratios reports that as nothing parsed.
    if (rt::len(c.category) == 0) {
        log("warning", "No valid fundamentals data extracted");
        return nb::none();
    }
    // The symbol column is sized from the category list, which relies on the three lists being
    // equally long. The first group of columns becomes the index and the second the data.
    nb::object df = company_rows::frame(
        G("pd"),
        {{"SYMBOL", company_rows::symbol_column(symbol, (size_t) rt::len(c.category))},
         {"CATEGORY", c.category},
         {"METRIC", c.metric}},
        {{"VALUE", c.value}});
    log("info", rt::cat("Successfully parsed company fundamentals HTML for ", symbol, ": ", (long) rt::len(df),
                        " data points"));
    return df;
}

// Sections are read in a fixed order: description, people, address, website, equity, then the
// tables. A missing section just adds no rows.
nb::object parse_fundamentals_html(nb::handle soup, nb::handle symbol) {
    try {
        Columns rows;

        nb::object desc = soup.attr("select_one")("#profile .profile__item--decription p");
        if (!desc.is_none()) rows.add("Profile", nb::str("Business Description"), text_of(desc));

        for (nb::handle tr : soup.attr("select")("#profile .profile__item--people table.tbl tbody tr")) {
            guarded_row("Error parsing key people row: ", [&] {
                nb::object name = tr.attr("select_one")("td strong");
                nb::object title = tr.attr("select_one")("td:nth-child(2)");
                // A row needs both a bold name and a second cell. The name goes into METRIC and
                // the title into VALUE, so the person is the key.
                if (!name.is_none() && !title.is_none()) rows.add("Governance", text_of(name), text_of(title));
            });
        }

        nb::object address = soup.attr("select_one")("#profile .profile__items .profile__item p");
        if (!address.is_none()) rows.add("Profile", nb::str("Address"), text_of(address));

        if (!website_by_anchors(soup, rows)) website_by_text(soup, rows);

        for (nb::handle item : soup.attr("select")("#equity .stats_item")) {
            guarded_row("Error parsing equity profile item: ", [&] {
                nb::object label = item.attr("select_one")(".stats_label");
                nb::object value = item.attr("select_one")(".stats_value");
                if (!label.is_none() && !value.is_none())
                    rows.add("Equity Profile", text_of(label), text_of(value));
            });
        }

        nb::str separator(kSeparator);
        for (const TableSource &source : kTables) {
            for (nb::handle tr : soup.attr("select")(source.selector)) {
                guarded_row(source.guard_message, [&] {
                    nb::object cols = tr.attr("select")("td");
                    Py_ssize_t n = rt::len(cols);
                    // Leaves the lambda only, so the loop goes on. A row with a single cell, such
                    // as a heading that spans the table, has no value to record.
                    if (n < 2) return;
                    nb::list values;
                    for (Py_ssize_t i = 1; i < n; ++i) values.append(text_of(cols[nb::int_(i)]));
                    // Cells "Sales", "10" and "12" become metric "Sales" with value "10 | 12"; an
                    // empty cell still takes its place between separators, so positions keep
                    // matching the table's columns.
                    rows.add(source.category, text_of(cols[nb::int_(0)]), separator.attr("join")(values));
                });
            }
        }
        return finish_parse(rows, symbol);
    } catch (nb::python_error &e) {
        // Reached by failures outside guarded_row, such as a failing select. The rows gathered so
        // far are then dropped and the result is None.
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error parsing company fundamentals HTML: ", e.value()));
        return nb::none();
    }
}

// ------------------------------------------------ the C++ document reading

namespace dom = rt::dom;

// What the module's set-up bound under these names. While they are still
// there, the page is read with the C++ document reader; a caller that
// replaced one gets the documented reading through BeautifulSoup.
PyObject *own_get_html = nullptr;
PyObject *own_parser = nullptr;  // _parse_fundamentals_html
PyObject *own_re = nullptr;

// Holds no Python objects, so rows can be built while the GIL is released. The category points at
// a string literal and is not owned; the two texts are copies that outlive the document.
struct Row {
    const char *category;
    std::string metric, value;
};

// The first match of the website text pattern in text (Python's \s for white
// space), or nothing.
std::optional<std::string_view> web_address_in(std::string_view text) {
    auto rest = [&](size_t from) {  // [^\s]+ from `from`: its end, or `from` when empty
        size_t k = from;
        while (k < text.size() && !rt::html::chars::py_space_len(text, k)) ++k;
        // py_space_len gives zero where no white space starts, so k stops at the first space or at
        // the end of the text.
        return k;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        size_t after = 0;
        if (text.compare(i, 8, "https://") == 0 && rest(i + 8) > i + 8) after = i + 8;
        else if (text.compare(i, 7, "http://") == 0 && rest(i + 7) > i + 7) after = i + 7;
        else if (text.compare(i, 4, "www.") == 0 && rest(i + 4) > i + 4) after = i + 4;
        // The result is a view into text, so the caller has to keep that string alive while using
        // it.
        if (after) return text.substr(i, rest(after) - i);
    }
    return std::nullopt;
}

// _parse_fundamentals_html over the page read by the document reader (GIL released).
std::vector<Row> read_fundamentals(const dom::Document &doc) {
    // In the calls below, 0 as the starting element searches the whole page, and a 0 from
    // select_one means that nothing matched.
    dom::Walk w(doc);
    // Shared first step of the profile selections; each entry in a selection's list matches
    // somewhere below the one before it, like a space in a CSS selector.
    const dom::Compound profile{.id = "profile"};
    std::vector<Row> rows;

    auto desc = w.selection({profile, {.classes = {"profile__item--decription"}}, {.name = "p"}});
    if (uint32_t p = w.select_one(desc, 0)) rows.push_back({"Profile", "Business Description", w.text(p)});

    auto people = w.selection({profile, {.classes = {"profile__item--people"}}, {.name = "table", .classes = {"tbl"}},
                               {.name = "tbody"}, {.name = "tr"}});
    auto strong = w.selection({{.name = "td"}, {.name = "strong"}});
    auto second = w.selection({{.name = "td", .nth_child = 2}});
    for (uint32_t tr : w.select(people, 0)) {
        // Both lookups start from tr, so a name is never paired with a title from another row.
        uint32_t name = w.select_one(strong, tr), title = w.select_one(second, tr);
        if (name && title) rows.push_back({"Governance", w.text(name), w.text(title)});
    }

    auto address = w.selection({profile, {.classes = {"profile__items"}}, {.classes = {"profile__item"}}, {.name = "p"}});
    if (uint32_t p = w.select_one(address, 0)) rows.push_back({"Profile", "Address", w.text(p)});

    // The website selectors, in their order.
    const dom::Compound a{.name = "a"};
    // One entry for each of kWebsiteSelectors, in the same order; '^' stands for "starts with" and
    // '*' for "contains". Reordering one list alone would let the two readings pick different
    // websites.
    const dom::Walk::Selection sites[] = {
        w.selection({profile, {.classes = {"profile__items"}}, {.classes = {"profile__item"}}, a}),
        w.selection({profile, {.name = "a", .attrs = {{"href", '^', "http"}}}}),
        w.selection({profile, {.classes = {"profile__item"}}, a}),
        w.selection({profile, {.name = "a", .attrs = {{"href", '*', "www"}}}}),
        w.selection({profile, {.name = "a", .attrs = {{"href", '*', "http"}}}}),
        w.selection({profile, {.classes = {"profile__items"}}, a}),
        w.selection({profile, a}),
    };
    bool website = false;
    for (const auto &site : sites) {
        for (uint32_t el : w.select(site, 0)) {
            const std::string_view *href = w.attr(el, "href");
            // A missing href is tried as empty text, matching the default that website_by_anchors
            // passes to get.
            std::optional<std::string> url = rt::url::website(href ? *href : std::string_view());
            if (!url) continue;
            rows.push_back({"Profile", "Website", std::move(*url)});
            website = true;
            break;
        }
        // The break above leaves only the anchor loop; this one stops the remaining,
        // lower-priority selectors from adding a second Website row.
        if (website) break;
    }
    if (!website) {
        auto items = w.selection({profile, {.classes = {"profile__item"}}});
        for (uint32_t item : w.select(items, 0)) {
            // A named string, not a temporary, because found points into it until the website has
            // been checked.
            std::string text = w.text(item);
            std::optional<std::string_view> found = web_address_in(text);
            if (!found) continue;
            std::optional<std::string> url = rt::url::website(*found);
            if (!url) continue;
            rows.push_back({"Profile", "Website", std::move(*url)});
            break;
        }
    }

    auto equity = w.selection({{.id = "equity"}, {.classes = {"stats_item"}}});
    auto label = w.selection({{.classes = {"stats_label"}}});
    auto value = w.selection({{.classes = {"stats_value"}}});
    for (uint32_t item : w.select(equity, 0)) {
        uint32_t l = w.select_one(label, item), v = w.select_one(value, item);
        if (l && v) rows.push_back({"Equity Profile", w.text(l), w.text(v)});
    }

    auto td = w.selection({{.name = "td"}});
    // Same order as kTables, whose category is looked up with the same index below.
    const dom::Walk::Selection tables[] = {
        w.selection({{.id = "financials"}, {.classes = {"tabs__panel"}, .attrs = {{"data-name", '=', "Annual"}}},
                     {.name = "table", .classes = {"tbl"}}, {.name = "tbody"}, {.name = "tr"}}),
        w.selection({{.id = "financials"}, {.classes = {"tabs__panel"}, .attrs = {{"data-name", '=', "Quarterly"}}},
                     {.name = "table", .classes = {"tbl"}}, {.name = "tbody"}, {.name = "tr"}}),
        w.selection({{.classes = {"company__ratios"}}, {.name = "table", .classes = {"tbl"}}, {.name = "tbody"},
                     {.name = "tr"}}),
    };
    for (size_t t = 0; t < 3; ++t) {
        for (uint32_t tr : w.select(tables[t], 0)) {
            std::vector<uint32_t> cols = w.select(td, tr);
            // Same rule as the BeautifulSoup reading: a row counts only with a label cell and at
            // least one value cell.
            if (cols.size() < 2) continue;
            std::string joined;
            for (size_t i = 1; i < cols.size(); ++i) {
                // Skipped for the first value, so n values get n - 1 separators and the text never
                // starts with one.
                if (i > 1) joined += kSeparator;
                joined += w.text(cols[i]);
            }
            rows.push_back({kTables[t].category, w.text(cols[0]), std::move(joined)});
        }
    }
    return rows;
}

// The parsed fundamentals of the page at url, read with the document reader
// while the module's own fetch and parser are in place; a false `fetched`
// when there is no page.
nb::object parse_page(nb::handle url, nb::handle symbol, bool &fetched) {
    // Looks the parser up by name at the time of the call, so a replacement set on the module is
    // the one that runs.
    auto parse = [&](nb::handle soup) { return G("_parse_fundamentals_html")(soup, symbol); };
    // Replacing any one of the three sends the whole page through BeautifulSoup. re counts because
    // website_by_text searches with the module's re, which web_address_in never calls.
    if (!is_own("get_html", own_get_html) || !is_own("_parse_fundamentals_html", own_parser) ||
        !is_own("re", own_re))
        return company_rows::parse_documented(G("get_html")(url), parse, fetched);
    // Creates Python objects and so needs the GIL, unlike read_fundamentals. Going through
    // finish_parse gives this reading the same log messages and frame layout as the other.
    auto build = [&](const std::vector<Row> &rows) {
        Columns c;
        for (const Row &r : rows) c.add(r.category, rt::pystr(r.metric), rt::pystr(r.value));
        return finish_parse(c, symbol);
    };
    return company_rows::parse_page(url, "Error parsing company fundamentals HTML: ", log, read_fundamentals, build,
                                    parse, fetched);
}

nb::object get_firmratios(nb::handle symbol, nb::handle format) {
    try {
        // The page URL is built from the checked symbol, never from the raw argument.
        nb::object checked = G("validate_symbol")(symbol);
        // Covers a validator that returns an empty result; one that raises is handled by the catch
        // at the end.
        if (!rt::truthy(checked)) {
            log("error", rt::cat("Invalid symbol: ", symbol));
            return nb::none();
        }
        log("info", rt::cat("Fetching company fundamentals data for ", symbol));
        // Set to false by parse_page when there is no page. The frame alone could not show this,
        // since a page without usable rows also gives None.
        bool fetched = true;
        // The argument as passed, not the checked symbol, is handed on for the rows and the
        // parser's messages.
        nb::object df = parse_page(G("get_company_url")(checked), symbol, fetched);
        if (!fetched) {
            log("error", rt::cat("Failed to fetch company fundamentals data for ", symbol));
            return nb::none();
        }
        // finish_parse answers None when there are no rows; the test for an empty frame also
        // covers a replaced parser that returns one.
        if (rt::none_or_empty(df)) {
            log("warning", rt::cat("No fundamentals data parsed for ", symbol));
            return nb::none();
        }
        df = G("beautify_dataframe")(df);
        log("info", rt::cat("Successfully fetched company fundamentals data for ", symbol, ": ", (long) rt::len(df),
                            " data points"));
        // The format matters only here, after the frame is complete; a value that is_json does not
        // accept yields the frame.
        if (rt::is_json(format)) return G("to_json")(df);
        return df;
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error fetching company fundamentals data for ", symbol, ": ", e.value()));
        return nb::none();
    }
}

const char *DOC =
    "Get comprehensive company fundamentals data.\n\n"
    "Fetches company fundamentals from the company's PSX page,\n"
    "including business description, key people, financials, ratios, and equity profile.\n"
    "Values are the texts the page shows; a table row's value cells are joined with ' | '.\n"
    "The website is the profile's http, https or \"www.\" address as written when that is a\n"
    "plain address, else an absolute http or https link as a browser reads it; any other\n"
    "link is left out.\n\n"
    "Args:\n"
    "    symbol: Stock symbol, e.g. 'OGDC', 'HBL'\n"
    "    format: 'dataframe' or 'json'\n\n"
    "Returns:\n"
    "    DataFrame with fundamentals data or JSON dict, None if failed\n"
    "    (indexed by SYMBOL, CATEGORY, METRIC; one column VALUE)\n\n"
    "Example:\n"
    "    >>> import tickora\n"
    "    >>> df = tickora.get_firmratios(\"OGDC\")\n"
    "    >>> print(df.head())\n"
    "    CATEGORY          METRIC                 VALUE\n"
    "    Profile           Business Description   Oil & Gas Development Company ...\n"
    "    Governance        Ahmed Hayat Lak        Managing Director/CEO\n"
    "    Financials Annual Sales                  458,976,543 | 413,578,201";

const char *DOC_PARSE =
    "Parse company fundamentals HTML data into DataFrame.\n\n"
    "Args:\n"
    "    soup: BeautifulSoup object of the HTML page\n"
    "    symbol: Stock symbol\n\n"
    "Returns:\n"
    "    Parsed DataFrame or None if failed";

}  // namespace

TICKORA_MODULE_INIT(firmratios, m) {
    m.doc() =
        "Company fundamentals data endpoint for Tickora library.\n\n"
        "Fetches comprehensive company fundamentals data from PSX company page.";
    rt::import_as(m, "pandas", "pd");
    rt::from_import(m, "typing", {"Optional", "Dict", "Any", "Union"});
    // Bound on the module because website_by_text looks re up there, and because own_re is taken
    // from this name below.
    rt::import_as(m, "re", "re");
    rt::bind_logger(m);
    rt::from_import(m, "tickora.core.fetch", {"get_html"});
    rt::from_import(m, "tickora.core.parse", {"clean_text"});
    rt::from_import(m, "tickora.core.utils", {"beautify_dataframe", "validate_symbol"});
    rt::from_import(m, "tickora.format.wireshape", {"to_json"});
    rt::from_import(m, "tickora.endpoints.constants", {"get_company_url"});

    // none() lets None past the binding, so it reaches validate_symbol inside the function's own
    // error handling.
    m.def("get_firmratios", &get_firmratios, "symbol"_a.none(), "format"_a.none() = "dataframe",
          nb::sig("def get_firmratios(symbol: str, format: str = 'dataframe') -> "
                  "Optional[Union[pd.DataFrame, Dict[str, Any]]]"),
          DOC);
    // Exposed under its own name so that parse_page can find it there and notice when it has been
    // replaced.
    m.def("_parse_fundamentals_html", &parse_fundamentals_html, "soup"_a.none(), "symbol"_a.none(),
          nb::sig("def _parse_fundamentals_html(soup, symbol: str) -> Optional[pd.DataFrame]"), DOC_PARSE);
    // Has to follow the imports and definitions above, since it records the objects they bound.
    // is_own later compares against these pointers.
    own_get_html = m.attr("get_html").ptr();
    own_parser = m.attr("_parse_fundamentals_html").ptr();
    own_re = m.attr("re").ptr();
    // ptr() hands over no reference. Without one of its own, a replaced object could be freed and
    // its address reused, and the check against it would then mean nothing.
    Py_INCREF(own_get_html);
    Py_INCREF(own_parser);
    Py_INCREF(own_re);
}
