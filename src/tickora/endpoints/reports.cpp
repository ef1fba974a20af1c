// tickora.endpoints.reports: a company's financial reports from its reports
// page on the portal, indexed by SYMBOL and REPORT_TYPE.
#include "rt.hpp"
#include "company_rows.hpp"
#include "urls.hpp"

#include <optional>
#include <string>
#include <vector>

// Reads a company's report table from its portal page into a frame indexed by symbol and report
// type. The page goes through one of two readings: a C++ document reader that works without the
// interpreter lock, or BeautifulSoup when a caller has replaced the fetch or the parser. Both
// apply the same rule, keeping a row only if its first three cells have text, and share the
// messages for empty results. Set-up records the original fetch and parser objects, and the choice
// of reading rests on comparing them with the current bindings. The public call then checks,
// beautifies and converts the frame.
TICKORA_MODULE_STATE("tickora.endpoints.reports")

namespace {

namespace dom = rt::dom;

// What the module's set-up bound under these names. While they are still
// there, the page is read with the C++ document reader; a caller that
// replaced one gets the documented reading through BeautifulSoup.
PyObject *own_get_html = nullptr;
PyObject *own_parser = nullptr;  // _parse_reports_html

// The reports read off the page, one entry per row that qualifies.
struct Reports {
    // Counts rejected rows too, which lets finish_parse tell a missing table from one without
    // usable rows.
    size_t rows = 0;  // rows of a report table on the page
    // These lists and link run in parallel: entry i of each belongs to the same report, so they
    // must grow together.
    std::vector<std::string> type, period, posted;
    // Empty where the row has no usable link; the report itself is still kept.
    std::vector<std::optional<std::string>> link;
};

nb::object reports_frame(const Reports &r, nb::handle symbol) {
    // Built once and used as an index level; its length also sets how often the symbol is
    // repeated, as the columns must match row for row.
    nb::list type = company_rows::py_list(r.type);
    return company_rows::frame(G("pd"), {{"SYMBOL", company_rows::symbol_column(symbol, r.type.size())},
                                         {"REPORT_TYPE", type}},
                               {{"PERIOD_ENDED", company_rows::py_list(r.period)},
                                {"POSTING_DATE", company_rows::py_list(r.posted)},
                                {"PDF_LINK", company_rows::py_list(r.link)}});
}

// The parser's messages and result for the reports read; shared by both readings.
nb::object finish_parse(const Reports &r, nb::handle symbol) {
    // The order matters, since no rows also means no types. Zero rows warns of a missing table;
    // five rows with none kept warns that nothing valid was extracted.
    if (r.rows == 0) {
        log("warning", "No reports table found in HTML");
        return nb::none();
    }
    if (r.type.empty()) {
        log("warning", "No valid report data extracted");
        return nb::none();
    }
    nb::object df = reports_frame(r, symbol);
    log("info", rt::cat("Successfully parsed reports HTML for ", symbol, ": ", (long) rt::len(df), " reports"));
    return df;
}

// _parse_reports_html over the page read by the document reader (GIL released).
Reports read_reports(const dom::Document &doc, const std::string &base) {
    // Works on C++ values alone: without the interpreter lock no Python object may be touched,
    // which is why the base address arrives as a string.
    dom::Walk w(doc);
    // The same path as "table.tbl tbody tr" in parse_reports_html; a change to one selector has to
    // be made in the other, or the two readings will differ.
    auto rows = w.selection({{.name = "table", .classes = {"tbl"}}, {.name = "tbody"}, {.name = "tr"}});
    // nth_child counts every child of the row, not just td elements. A heading row starting with
    // th therefore has no first cell here and is later rejected.
    dom::Walk::Selection cells[3] = {w.selection({{.name = "td", .nth_child = 1}}),
                                     w.selection({{.name = "td", .nth_child = 2}}),
                                     w.selection({{.name = "td", .nth_child = 3}})};
    auto anchors = w.selection({{.name = "a"}});
    Reports r;
    for (uint32_t tr : w.select(rows, 0)) {
        ++r.rows;
        std::optional<std::string> text[3];
        // select_one gives 0 when nothing matches, and the text then stays unset, which is kept
        // apart from an empty cell until the check below.
        for (int k = 0; k < 3; ++k)
            if (uint32_t td = w.select_one(cells[k], tr)) text[k] = w.text(td);
        // A missing or empty href leaves the link unset and does not count against the row.
        std::optional<std::string> link;
        if (uint32_t a = w.select_one(anchors, tr)) {
            const std::string_view *href = w.attr(a, "href");
            if (href && !href->empty()) link = rt::url::portal_link(base, *href);
        }
        // All three texts must be present and non-empty. "Annual", "2025-06-30" and an unset
        // posting date is dropped, though it has already been counted in rows.
        bool qualifies = true;
        for (auto &t : text) qualifies &= t && !t->empty();
        if (!qualifies) continue;
        // The texts are moved out only after the check, and text is not read again in this pass.
        r.type.push_back(std::move(*text[0]));
        r.period.push_back(std::move(*text[1]));
        r.posted.push_back(std::move(*text[2]));
        r.link.push_back(std::move(link));
    }
    return r;
}

// Text of the first element within the row that the selector matches, or None.
nb::object cell_text(nb::handle row, const char *selector) {
    // select_one answers None when there is no match; testing for it avoids calling get_text on
    // None, which would raise and cost the row.
    nb::object cell = row.attr("select_one")(selector);
    if (cell.is_none()) return nb::none();
    return cell.attr("get_text")("strip"_a = true);
}

// The document link of the row's first anchor, read against the portal; None
// without an href, or when it leads off the portal.
nb::object document_link(nb::handle row) {
    nb::object a = row.attr("select_one")("a");
    if (a.is_none()) return nb::none();
    nb::object href = a.attr("get")("href");
    // Covers both a missing href, which get returns as None, and an empty one.
    if (!rt::truthy(href)) return nb::none();
    return rt::portal_link(G("PSX_BASE_URL"), href);
}

nb::object parse_reports_html(nb::handle soup, nb::handle symbol) {
    try {
        nb::object trs = soup.attr("select")("table.tbl tbody tr");
        nb::list type, period, posted, link;
        // Only its row count is filled in. Its type list stays empty, so finish_parse can choose
        // between the two warnings but never builds a frame from it.
        Reports counted;
        counted.rows = (size_t) rt::len(trs);
        for (nb::handle tr : trs) {
            // A row that raises is logged and skipped, and the rest of the table is still read.
            try {
                nb::object t = cell_text(tr, "td:nth-child(1)");
                nb::object p = cell_text(tr, "td:nth-child(2)");
                nb::object d = cell_text(tr, "td:nth-child(3)");
                nb::object l = document_link(tr);
                // The four values are read before the first append, so a failure or a rejected row
                // adds to none of the lists and they stay equal in length.
                if (!rt::truthy(t) || !rt::truthy(p) || !rt::truthy(d)) continue;
                type.append(t);
                period.append(p);
                posted.append(d);
                link.append(l);
            } catch (nb::python_error &e) {
                if (!rt::is_exception(e)) throw;
                log("warning", rt::cat("Error parsing report row: ", e.value()));
            }
        }
        // Reached with no rows or no kept reports; both cases end in a warning and None.
        if (counted.rows == 0 || rt::len(type) == 0) return finish_parse(counted, symbol);
        nb::object df = company_rows::frame(G("pd"), {{"SYMBOL", company_rows::symbol_column(symbol, rt::len(type))},
                                                      {"REPORT_TYPE", type}},
                                            {{"PERIOD_ENDED", period}, {"POSTING_DATE", posted}, {"PDF_LINK", link}});
        log("info", rt::cat("Successfully parsed reports HTML for ", symbol, ": ", (long) rt::len(df), " reports"));
        return df;
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error parsing reports HTML: ", e.value()));
        return nb::none();
    }
}

// The parsed reports of the page at url, read with the document reader while
// the module's own fetch and parser are in place; a false `fetched` when
// there is no page.
nb::object parse_page(nb::handle url, nb::handle symbol, bool &fetched) {
    // The parser is looked up when the lambda runs, so a replacement bound under this name is the
    // one called.
    auto parse = [&](nb::handle soup) { return G("_parse_reports_html")(soup, symbol); };
    // Either replacement is enough to leave the C++ reading: a new fetch may supply other content,
    // and a new parser expects a soup object.
    if (!is_own("get_html", own_get_html) || !is_own("_parse_reports_html", own_parser))
        return company_rows::parse_documented(G("get_html")(url), parse, fetched);
    // Copied into a C++ string while Python may still be used, because read_reports runs without
    // the interpreter lock.
    std::string base = company_rows::text_of(G("PSX_BASE_URL"));
    // The work is split in two: the first lambda reads the document into plain structures, and the
    // second turns them into Python objects. Both capture by reference, so base and symbol must
    // outlive this call.
    return company_rows::parse_page(
        url, "Error parsing reports HTML: ", log, [&](const dom::Document &doc) { return read_reports(doc, base); },
        [&](const Reports &r) { return finish_parse(r, symbol); }, parse, fetched);
}

nb::object get_reports(nb::handle symbol, nb::handle format) {
    // Errors raised at any step, including the symbol check, are logged with the argument as it
    // was passed and answered with None.
    try {
        // The page URL is built from the checked symbol, never from the raw argument.
        nb::object checked = G("validate_symbol")(symbol);
        if (!rt::truthy(checked)) {
            log("error", rt::cat("Invalid symbol: ", symbol));
            return nb::none();
        }
        log("info", rt::cat("Fetching reports data for ", symbol));
        // Starts as true and is cleared when there is no page, so the checks below can log a
        // failed fetch as an error and a page without reports as a warning.
        bool fetched = true;
        nb::object df = parse_page(G("get_company_reports_url")(checked), symbol, fetched);
        if (!fetched) {
            log("error", rt::cat("Failed to fetch reports data for ", symbol));
            return nb::none();
        }
        if (rt::none_or_empty(df)) {
            log("warning", rt::cat("No reports data parsed for ", symbol));
            return nb::none();
        }
        // Follows the empty check, so beautify_dataframe is given a frame with at least one row.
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
    // These imports come before the functions are defined and the originals recorded, as get_html
    // must exist by then.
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
    // Read after the import and the def above have bound both names; taken earlier, the attribute
    // lookup would fail.
    own_get_html = m.attr("get_html").ptr();
    own_parser = m.attr("_parse_reports_html").ptr();
    // ptr() gives no ownership. The extra references keep both objects alive after a caller
    // rebinds the names, so a new object cannot take the same address and pass for the original.
    Py_INCREF(own_get_html);
    Py_INCREF(own_parser);
}
