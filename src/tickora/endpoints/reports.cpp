// tickora.endpoints.reports: a company's financial reports from its reports
// page on the portal, indexed by SYMBOL and REPORT_TYPE.
#include "rt.hpp"
#include "company_rows.hpp"
#include "urls.hpp"

TICKORA_MODULE_STATE("tickora.endpoints.reports")

namespace {

// Text of the first element within the row that the selector matches, or None.
nb::object cell_text(nb::handle row, const char *selector) {
    nb::object cell = row.attr("select_one")(selector);
    if (cell.is_none()) return nb::none();
    return cell.attr("get_text")("strip"_a = true);
}

// The document link of the row's first anchor, made absolute against the
// portal; None without an href, or when it leads off the portal.
nb::object document_link(nb::handle row) {
    nb::object a = row.attr("select_one")("a");
    if (a.is_none()) return nb::none();
    nb::object href = a.attr("get")("href");
    if (!rt::truthy(href)) return nb::none();
    return rt::portal_link(G("PSX_BASE_URL"), href);
}

nb::object parse_reports_html(nb::handle soup, nb::handle symbol) {
    try {
        nb::object trs = soup.attr("select")("table.tbl tbody tr");
        if (rt::len(trs) == 0) {
            log("warning", "No reports table found in HTML");
            return nb::none();
        }
        nb::list rows;
        for (nb::handle tr : trs) {
            try {
                nb::object type = cell_text(tr, "td:nth-child(1)");
                nb::object period = cell_text(tr, "td:nth-child(2)");
                nb::object posted = cell_text(tr, "td:nth-child(3)");
                nb::object link = document_link(tr);
                if (!rt::truthy(type) || !rt::truthy(period) || !rt::truthy(posted)) continue;
                nb::dict row;
                row["REPORT_TYPE"] = type;
                row["PERIOD_ENDED"] = period;
                row["POSTING_DATE"] = posted;
                row["PDF_LINK"] = link;
                rows.append(row);
            } catch (nb::python_error &e) {
                if (!rt::is_exception(e)) throw;
                log("warning", rt::cat("Error parsing report row: ", e.value()));
            }
        }
        if (rt::len(rows) == 0) {
            log("warning", "No valid report data extracted");
            return nb::none();
        }
        nb::object df = company_rows::index_by_symbol(G("pd").attr("DataFrame")(rows), symbol, {"REPORT_TYPE"});
        log("info", rt::cat("Successfully parsed reports HTML for ", symbol, ": ", (long) rt::len(df), " reports"));
        return df;
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error parsing reports HTML: ", e.value()));
        return nb::none();
    }
}

nb::object get_reports(nb::handle symbol, nb::handle format) {
    try {
        // The page URL is built from the checked symbol, never from the raw argument.
        nb::object checked = G("validate_symbol")(symbol);
        if (!rt::truthy(checked)) {
            log("error", rt::cat("Invalid symbol: ", symbol));
            return nb::none();
        }
        log("info", rt::cat("Fetching reports data for ", symbol));
        nb::object soup = G("get_html")(G("get_company_reports_url")(checked));
        if (!rt::truthy(soup)) {
            log("error", rt::cat("Failed to fetch reports data for ", symbol));
            return nb::none();
        }
        nb::object df = G("_parse_reports_html")(soup, symbol);
        if (rt::none_or_empty(df)) {
            log("warning", rt::cat("No reports data parsed for ", symbol));
            return nb::none();
        }
        df = G("beautify_dataframe")(df);
        log("info", rt::cat("Successfully fetched reports data for ", symbol, ": ", (long) rt::len(df), " reports"));
        if (rt::is_json(format)) return G("to_json")(df);
        return df;
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error fetching reports data for ", symbol, ": ", e.value()));
        return nb::none();
    }
}

const char *DOC =
    "Get financial reports for a company.\n\n"
    "Fetches financial reports data for a company including report_type, period_ended,\n"
    "posting_date and pdf_link.\n\n"
    "Args:\n"
    "    symbol: Stock symbol, e.g. 'OGDC', 'HBL'\n"
    "    format: \"dataframe\" or \"json\"\n\n"
    "Returns:\n"
    "    DataFrame with reports data or JSON dict, None if failed\n"
    "    (indexed by SYMBOL, REPORT_TYPE). PDF_LINK points to the PSX portal only;\n"
    "    any other link is None.\n\n"
    "Example:\n"
    "    >>> import tickora\n"
    "    >>> df = tickora.get_reports(\"OGDC\")\n"
    "    REPORT_TYPE  PERIOD_ENDED  POSTING_DATE  PDF_LINK\n"
    "    Annual       2025-06-30    2025-09-25    https://dps.psx.com.pk/download/document/...\n"
    "    Quarterly    2025-09-30    2025-10-28    https://dps.psx.com.pk/download/document/...";

const char *DOC_PARSE =
    "Parse reports HTML data into DataFrame.\n\n"
    "Args:\n"
    "    soup: BeautifulSoup object of the HTML page\n"
    "    symbol: Stock symbol\n\n"
    "Returns:\n"
    "    Parsed DataFrame or None if failed";

}  // namespace

TICKORA_MODULE_INIT(reports, m) {
    m.doc() = "Financial reports from the PSX company reports page.";
    rt::import_as(m, "pandas", "pd");
    rt::from_import(m, "typing", {"Optional", "Dict", "Any", "Union"});
    rt::setup_quiet_logger(m);
    rt::from_import(m, "tickora.core.fetch", {"get_html"});
    rt::from_import(m, "tickora.core.parse", {"clean_text"});
    rt::from_import(m, "tickora.core.utils", {"beautify_dataframe", "validate_symbol"});
    rt::from_import(m, "tickora.format.wireshape", {"to_json"});
    rt::from_import(m, "tickora.endpoints.constants", {"PSX_BASE_URL", "get_company_reports_url"});

    m.def("get_reports", &get_reports, "symbol"_a.none(), "format"_a.none() = "dataframe",
          nb::sig("def get_reports(symbol: str, format: str = 'dataframe') -> "
                  "Optional[Union[pd.DataFrame, Dict[str, Any]]]"),
          DOC);
    m.def("_parse_reports_html", &parse_reports_html, "soup"_a.none(), "symbol"_a.none(),
          nb::sig("def _parse_reports_html(soup, symbol: str) -> Optional[pd.DataFrame]"), DOC_PARSE);
}
