// tickora.endpoints.announcements: a company's announcements (financial
// results, board meetings, others) from the tables of its portal page.
#include "rt.hpp"
#include "company_rows.hpp"
#include "urls.hpp"

TICKORA_MODULE_STATE("tickora.endpoints.announcements")

namespace {

// Section of each announcement table by its position on the page.
const char *const kSections[] = {"Financial Results", "Board Meetings", "Others"};

nb::object text_of(nb::handle el) { return el.attr("get_text")("strip"_a = true); }

// The frame of a page without announcements: the result's columns, no rows,
// an empty index named SYMBOL.
nb::object empty_result_frame() {
    nb::list columns;
    for (const char *c : {"TITLE", "SECTION", "IMAGE_LINK", "PDF_LINK"}) columns.append(c);
    nb::object df = G("pd").attr("DataFrame")("columns"_a = columns);
    df.attr("index").attr("name") = "SYMBOL";
    return df;
}

nb::object image_link(nb::handle cell) {
    nb::dict wanted;
    wanted["data-images"] = true;
    nb::object a = cell.attr("find")("a", "attrs"_a = wanted);
    if (a.is_none()) return nb::none();
    return G("get_announcement_image_url")(a[nb::str("data-images")]);
}

nb::object document_link(nb::handle cell) {
    nb::object a = cell.attr("find")("a", "href"_a = true, "target"_a = "_blank");
    if (a.is_none()) return nb::none();
    return rt::portal_link(G("PSX_BASE_URL"), a[nb::str("href")]);
}

// The announcements of the page; the empty result frame when the page holds
// none, None when the page could not be read.
nb::object parse_announcements_html(nb::handle soup, nb::handle symbol) {
    try {
        nb::object tables = soup.attr("select")("div.tabs__panel table.tbl");
        if (rt::len(tables) == 0) {
            log("warning", "No announcement tables found in HTML");
            return empty_result_frame();
        }
        nb::list rows;
        bool failed = false;
        Py_ssize_t i = 0;
        for (nb::handle table : tables) {
            if (i > 2) break;
            nb::str section(kSections[i++]);
            for (nb::handle tr : table.attr("select")("tbody tr")) {
                try {
                    nb::object cells = tr.attr("find_all")("td");
                    if (rt::len(cells) < 3) continue;
                    nb::object date = text_of(cells[nb::int_(0)]);
                    nb::object title = text_of(cells[nb::int_(1)]);
                    nb::object links = cells[nb::int_(2)];
                    nb::object image = image_link(links);
                    nb::object pdf = document_link(links);
                    if (!rt::truthy(date) || !rt::truthy(title)) continue;
                    nb::dict row;
                    row["DATE"] = date;
                    row["TITLE"] = title;
                    row["SECTION"] = section;
                    row["IMAGE_LINK"] = image;
                    row["PDF_LINK"] = pdf;
                    rows.append(row);
                } catch (nb::python_error &e) {
                    if (!rt::is_exception(e)) throw;
                    log("warning", rt::cat("Error parsing announcement row: ", e.value()));
                    failed = true;
                }
            }
        }
        if (rt::len(rows) == 0) {
            log("warning", "No valid announcement data extracted");
            // Rows that could not be read are no proof that there are none.
            return failed ? nb::none() : empty_result_frame();
        }
        nb::object df = company_rows::index_by_symbol(G("pd").attr("DataFrame")(rows), symbol, {"DATE"});
        log("info", rt::cat("Successfully parsed announcements HTML for ", symbol, ": ", (long) rt::len(df),
                            " announcements"));
        return df;
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error parsing announcements HTML: ", e.value()));
        return nb::none();
    }
}

nb::object get_announcements(nb::handle symbol, nb::handle format) {
    try {
        // The page URL is built from the checked symbol, never from the raw argument.
        nb::object checked = G("validate_symbol")(symbol);
        if (!rt::truthy(checked)) {
            log("error", rt::cat("Invalid symbol: ", symbol));
            return nb::none();
        }
        log("info", rt::cat("Fetching announcements data for ", symbol));
        nb::object soup = G("get_html")(G("get_company_url")(checked));
        if (!rt::truthy(soup)) {
            log("error", rt::cat("Failed to fetch announcements data for ", symbol));
            return nb::none();
        }
        nb::object df = G("_parse_announcements_html")(soup, symbol);
        if (rt::none_or_empty(df)) {
            log("warning", rt::cat("No announcements data found for ", symbol));
            if (df.is_none()) return nb::none();  // the page could not be read
            if (rt::eq(format, nb::str("dataframe"))) return empty_result_frame();
            return nb::list();
        }
        df = G("beautify_dataframe")(df);
        log("info", rt::cat("Successfully fetched announcements data for ", symbol, ": ", (long) rt::len(df),
                            " announcements"));
        if (rt::is_json(format)) return G("to_json")(df);
        return df;
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error fetching announcements data for ", symbol, ": ", e.value()));
        return nb::none();
    }
}

const char *DOC =
    "Get company announcements data.\n\n"
    "Fetches the company's announcements from its PSX page, including financial results,\n"
    "board meetings and other announcements.\n\n"
    "Args:\n"
    "    symbol: Stock symbol, e.g. 'OGDC', 'HBL'\n"
    "    format: 'dataframe' or 'json'\n\n"
    "Returns:\n"
    "    DataFrame with announcements data or JSON dict, None if failed\n"
    "    (indexed by SYMBOL, DATE). A page without announcements gives an empty frame\n"
    "    for 'dataframe' and an empty list otherwise. Links point to the PSX portal only;\n"
    "    any other link is None.\n\n"
    "Example:\n"
    "    >>> import tickora\n"
    "    >>> df = tickora.get_announcements(\"OGDC\")\n"
    "    DATE          TITLE                          SECTION            IMAGE_LINK  PDF_LINK\n"
    "    Oct 28, 2025  Financial Results for the ...  Financial Results  https://... https://...";

const char *DOC_PARSE =
    "Parse announcements HTML data into DataFrame.\n\n"
    "Args:\n"
    "    soup: BeautifulSoup object of the HTML page\n"
    "    symbol: Stock symbol\n\n"
    "Returns:\n"
    "    Parsed DataFrame (empty when the page has no announcements) or None if failed";

}  // namespace

TICKORA_MODULE_INIT(announcements, m) {
    m.doc() = "Company announcements from the PSX company page.";
    rt::import_as(m, "pandas", "pd");
    rt::from_import(m, "typing", {"Optional", "Dict", "Any", "Union"});
    rt::setup_quiet_logger(m);
    rt::from_import(m, "tickora.core.fetch", {"get_html"});
    rt::from_import(m, "tickora.core.parse", {"clean_text"});
    rt::from_import(m, "tickora.core.utils", {"beautify_dataframe", "validate_symbol"});
    rt::from_import(m, "tickora.format.wireshape", {"to_json"});
    rt::from_import(m, "tickora.endpoints.constants",
                    {"PSX_BASE_URL", "get_company_url", "get_announcement_image_url"});

    m.def("get_announcements", &get_announcements, "symbol"_a.none(), "format"_a.none() = "dataframe",
          nb::sig("def get_announcements(symbol: str, format: str = 'dataframe') -> "
                  "Optional[Union[pd.DataFrame, Dict[str, Any]]]"),
          DOC);
    m.def("_parse_announcements_html", &parse_announcements_html, "soup"_a.none(), "symbol"_a.none(),
          nb::sig("def _parse_announcements_html(soup, symbol: str) -> Optional[pd.DataFrame]"), DOC_PARSE);
}
