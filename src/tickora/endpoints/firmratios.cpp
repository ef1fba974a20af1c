// tickora.endpoints.firmratios: a company's profile, key people, equity
// profile, annual and quarterly financials and ratios from its portal page,
// as one long frame of text values indexed by SYMBOL, CATEGORY and METRIC.
#include "rt.hpp"
#include "company_rows.hpp"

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
const char *kWebsiteTextPattern = R"((https?://[^\s]+|www\.[^\s]+))";

struct TableSource {
    const char *category;
    const char *selector;
    const char *guard_message;
};
const TableSource kTables[] = {
    {"Financials Annual", "#financials .tabs__panel[data-name='Annual'] table.tbl tbody tr",
     "Error parsing annual financials row: "},
    {"Financials Quarterly", "#financials .tabs__panel[data-name='Quarterly'] table.tbl tbody tr",
     "Error parsing quarterly financials row: "},
    {"Ratios", ".company__ratios table.tbl tbody tr", "Error parsing ratios row: "},
};

nb::object text_of(nb::handle el) { return el.attr("get_text")("strip"_a = true); }

void add_row(nb::list &rows, const char *category, nb::handle metric, nb::handle value) {
    nb::dict row;
    row["CATEGORY"] = category;
    row["METRIC"] = metric;
    row["VALUE"] = value;
    rows.append(row);
}

// Runs one row's reading; a failure is logged with the source's message and
// leaves the row out.
template <typename F> void guarded_row(const char *message, F &&read) {
    try {
        read();
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("warning", rt::cat(message, e.value()));
    }
}

bool website_by_anchors(nb::handle soup, nb::list &rows) {
    nb::str http("http"), www("www");
    for (const char *selector : kWebsiteSelectors) {
        for (nb::handle a : soup.attr("select")(selector)) {
            nb::object href = a.attr("get")("href", "");
            if (rt::truthy(href) && (rt::contains(href, http) || rt::contains(href, www))) {
                add_row(rows, "Profile", nb::str("Website"), href);
                return true;
            }
        }
    }
    return false;
}

void website_by_text(nb::handle soup, nb::list &rows) {
    nb::object re = G("re");
    nb::str www("www."), http("http");
    for (nb::handle item : soup.attr("select")("#profile .profile__item")) {
        nb::object text = text_of(item);
        if (!rt::contains(text, www) && !rt::contains(text, http)) continue;
        nb::object match = re.attr("search")(kWebsiteTextPattern, text);
        if (match.is_none()) continue;
        add_row(rows, "Profile", nb::str("Website"), match.attr("group")(1));
        return;
    }
}

nb::object parse_fundamentals_html(nb::handle soup, nb::handle symbol) {
    try {
        nb::list rows;

        nb::object desc = soup.attr("select_one")("#profile .profile__item--decription p");
        if (!desc.is_none()) add_row(rows, "Profile", nb::str("Business Description"), text_of(desc));

        for (nb::handle tr : soup.attr("select")("#profile .profile__item--people table.tbl tbody tr")) {
            guarded_row("Error parsing key people row: ", [&] {
                nb::object name = tr.attr("select_one")("td strong");
                nb::object title = tr.attr("select_one")("td:nth-child(2)");
                if (!name.is_none() && !title.is_none()) add_row(rows, "Governance", text_of(name), text_of(title));
            });
        }

        nb::object address = soup.attr("select_one")("#profile .profile__items .profile__item p");
        if (!address.is_none()) add_row(rows, "Profile", nb::str("Address"), text_of(address));

        if (!website_by_anchors(soup, rows)) website_by_text(soup, rows);

        for (nb::handle item : soup.attr("select")("#equity .stats_item")) {
            guarded_row("Error parsing equity profile item: ", [&] {
                nb::object label = item.attr("select_one")(".stats_label");
                nb::object value = item.attr("select_one")(".stats_value");
                if (!label.is_none() && !value.is_none())
                    add_row(rows, "Equity Profile", text_of(label), text_of(value));
            });
        }

        nb::str separator(" | ");
        for (const TableSource &source : kTables) {
            for (nb::handle tr : soup.attr("select")(source.selector)) {
                guarded_row(source.guard_message, [&] {
                    nb::object cols = tr.attr("select")("td");
                    Py_ssize_t n = rt::len(cols);
                    if (n < 2) return;
                    nb::list values;
                    for (Py_ssize_t i = 1; i < n; ++i) values.append(text_of(cols[nb::int_(i)]));
                    add_row(rows, source.category, text_of(cols[nb::int_(0)]), separator.attr("join")(values));
                });
            }
        }

        if (rt::len(rows) == 0) {
            log("warning", "No valid fundamentals data extracted");
            return nb::none();
        }
        nb::object df =
            company_rows::index_by_symbol(G("pd").attr("DataFrame")(rows), symbol, {"CATEGORY", "METRIC"});
        log("info", rt::cat("Successfully parsed company fundamentals HTML for ", symbol, ": ", (long) rt::len(df),
                            " data points"));
        return df;
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error parsing company fundamentals HTML: ", e.value()));
        return nb::none();
    }
}

nb::object get_firmratios(nb::handle symbol, nb::handle format) {
    try {
        // The page URL is built from the checked symbol, never from the raw argument.
        nb::object checked = G("validate_symbol")(symbol);
        if (!rt::truthy(checked)) {
            log("error", rt::cat("Invalid symbol: ", symbol));
            return nb::none();
        }
        log("info", rt::cat("Fetching company fundamentals data for ", symbol));
        nb::object url = G("get_company_url")(checked);
        nb::object soup = G("get_html")(url);
        if (!rt::truthy(soup)) {
            log("error", rt::cat("Failed to fetch company fundamentals data for ", symbol));
            return nb::none();
        }
        nb::object df = G("_parse_fundamentals_html")(soup, symbol);
        if (rt::none_or_empty(df)) {
            log("warning", rt::cat("No fundamentals data parsed for ", symbol));
            return nb::none();
        }
        df = G("beautify_dataframe")(df);
        log("info", rt::cat("Successfully fetched company fundamentals data for ", symbol, ": ", (long) rt::len(df),
                            " data points"));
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
    "Values are the texts the page shows; a table row's value cells are joined with ' | '.\n\n"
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
    rt::import_as(m, "re", "re");
    rt::bind_logger(m);
    rt::from_import(m, "tickora.core.fetch", {"get_html"});
    rt::from_import(m, "tickora.core.parse", {"clean_text"});
    rt::from_import(m, "tickora.core.utils", {"beautify_dataframe", "validate_symbol"});
    rt::from_import(m, "tickora.format.wireshape", {"to_json"});
    rt::from_import(m, "tickora.endpoints.constants", {"get_company_url"});

    m.def("get_firmratios", &get_firmratios, "symbol"_a.none(), "format"_a.none() = "dataframe",
          nb::sig("def get_firmratios(symbol: str, format: str = 'dataframe') -> "
                  "Optional[Union[pd.DataFrame, Dict[str, Any]]]"),
          DOC);
    m.def("_parse_fundamentals_html", &parse_fundamentals_html, "soup"_a.none(), "symbol"_a.none(),
          nb::sig("def _parse_fundamentals_html(soup, symbol: str) -> Optional[pd.DataFrame]"), DOC_PARSE);
}
