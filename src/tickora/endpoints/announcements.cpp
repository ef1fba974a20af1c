// tickora.endpoints.announcements: a company's announcements (financial
// results, board meetings, others) from the tables of its portal page.
#include "rt.hpp"
#include "company_rows.hpp"
#include "urls.hpp"

#include <optional>
#include <string>
#include <vector>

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

// An announcement's image on the portal, read as a browser reads its link;
// None for a name that is no image ("." and ".." name the folder above).
nb::object image_link_of(nb::handle name) {
    if (PyUnicode_Check(name.ptr()) && (rt::eq(name, nb::str(".")) || rt::eq(name, nb::str(".."))))
        return nb::none();
    return rt::portal_link(G("PSX_BASE_URL"), G("get_announcement_image_url")(name));
}

nb::object image_link(nb::handle cell) {
    nb::dict wanted;
    wanted["data-images"] = true;
    nb::object a = cell.attr("find")("a", "attrs"_a = wanted);
    if (a.is_none()) return nb::none();
    return image_link_of(a[nb::str("data-images")]);
}

nb::object document_link(nb::handle cell) {
    nb::object a = cell.attr("find")("a", "href"_a = true, "target"_a = "_blank");
    if (a.is_none()) return nb::none();
    return rt::portal_link(G("PSX_BASE_URL"), a[nb::str("href")]);
}

// The rows read off the page, as columns.
struct Columns {
    nb::list date, title, section, image, pdf;
};

nb::object announcements_frame(const Columns &c, nb::handle symbol) {
    return company_rows::frame(G("pd"),
                               {{"SYMBOL", company_rows::symbol_column(symbol, (size_t) rt::len(c.date))},
                                {"DATE", c.date}},
                               {{"TITLE", c.title}, {"SECTION", c.section}, {"IMAGE_LINK", c.image},
                                {"PDF_LINK", c.pdf}});
}

// The parser's messages and result once the rows are read; shared by both readings.
nb::object finish_parse(const Columns &c, bool tables, bool failed, nb::handle symbol) {
    if (!tables) {
        log("warning", "No announcement tables found in HTML");
        return empty_result_frame();
    }
    if (rt::len(c.date) == 0) {
        log("warning", "No valid announcement data extracted");
        // Rows that could not be read are no proof that there are none.
        return failed ? nb::none() : empty_result_frame();
    }
    nb::object df = announcements_frame(c, symbol);
    log("info", rt::cat("Successfully parsed announcements HTML for ", symbol, ": ", (long) rt::len(df),
                        " announcements"));
    return df;
}

// The announcements of the page; the empty result frame when the page holds
// none, None when the page could not be read.
nb::object parse_announcements_html(nb::handle soup, nb::handle symbol) {
    try {
        nb::object tables = soup.attr("select")("div.tabs__panel table.tbl");
        Columns c;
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
                    c.date.append(date);
                    c.title.append(title);
                    c.section.append(section);
                    c.image.append(image);
                    c.pdf.append(pdf);
                } catch (nb::python_error &e) {
                    if (!rt::is_exception(e)) throw;
                    log("warning", rt::cat("Error parsing announcement row: ", e.value()));
                    failed = true;
                }
            }
        }
        return finish_parse(c, rt::len(tables) > 0, failed, symbol);
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error parsing announcements HTML: ", e.value()));
        return nb::none();
    }
}

// ------------------------------------------------ the C++ document reading

namespace dom = rt::dom;

// What the module's set-up bound under these names. While they are still
// there, the page is read with the C++ document reader; a caller that
// replaced one gets the documented reading through BeautifulSoup.
PyObject *own_get_html = nullptr;
PyObject *own_parser = nullptr;     // _parse_announcements_html
PyObject *own_image_url = nullptr;  // get_announcement_image_url

struct Row {
    std::string date, title;
    uint32_t section;
    std::optional<std::string> image_name, pdf;
};
struct Read {
    bool tables = false;
    std::vector<Row> rows;
};

// _parse_announcements_html over the page read by the document reader (GIL released).
Read read_announcements(const dom::Document &doc, const std::string &base) {
    dom::Walk w(doc);
    auto tables = w.selection({{.name = "div", .classes = {"tabs__panel"}}, {.name = "table", .classes = {"tbl"}}});
    auto rows = w.selection({{.name = "tbody"}, {.name = "tr"}});
    auto tds = w.selection({{.name = "td"}});
    auto images = w.selection({{.name = "a", .attrs = {{"data-images"}}}});
    auto documents = w.selection({{.name = "a", .attrs = {{"href"}, {"target", '=', "_blank"}}}});
    Read r;
    std::vector<uint32_t> found = w.select(tables, 0);
    r.tables = !found.empty();
    for (uint32_t i = 0; i < found.size() && i < 3; ++i) {
        for (uint32_t tr : w.select(rows, found[i])) {
            std::vector<uint32_t> cells = w.find_all(tds, tr, 3);
            if (cells.size() < 3) continue;
            Row row{w.text(cells[0]), w.text(cells[1]), i, std::nullopt, std::nullopt};
            if (uint32_t a = w.find(images, cells[2])) row.image_name = std::string(*w.attr(a, "data-images"));
            if (uint32_t a = w.find(documents, cells[2])) row.pdf = rt::url::portal_link(base, *w.attr(a, "href"));
            if (row.date.empty() || row.title.empty()) continue;
            r.rows.push_back(std::move(row));
        }
    }
    return r;
}

// The parsed announcements of the page at url, read with the document reader
// while the module's own fetch, parser and image links are in place; a false
// `fetched` when there is no page.
nb::object parse_page(nb::handle url, nb::handle symbol, bool &fetched) {
    auto parse = [&](nb::handle soup) { return G("_parse_announcements_html")(soup, symbol); };
    if (!is_own("get_html", own_get_html) || !is_own("_parse_announcements_html", own_parser) ||
        !is_own("get_announcement_image_url", own_image_url))
        return company_rows::parse_documented(G("get_html")(url), parse, fetched);
    std::string base = company_rows::text_of(G("PSX_BASE_URL"));
    auto read = [&](const dom::Document &doc) { return read_announcements(doc, base); };
    auto build = [&](const Read &r) {
        Columns c;
        for (const Row &row : r.rows) {
            c.date.append(rt::pystr(row.date));
            c.title.append(rt::pystr(row.title));
            c.section.append(kSections[row.section]);
            c.image.append(row.image_name ? image_link_of(rt::pystr(*row.image_name)) : nb::none());
            c.pdf.append(company_rows::py(row.pdf));
        }
        return finish_parse(c, r.tables, false, symbol);
    };
    return company_rows::parse_page(url, "Error parsing announcements HTML: ", log, read, build, parse, fetched);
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
        bool fetched = true;
        nb::object df = parse_page(G("get_company_url")(checked), symbol, fetched);
        if (!fetched) {
            log("error", rt::cat("Failed to fetch announcements data for ", symbol));
            return nb::none();
        }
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
    own_get_html = m.attr("get_html").ptr();
    own_parser = m.attr("_parse_announcements_html").ptr();
    own_image_url = m.attr("get_announcement_image_url").ptr();
    Py_INCREF(own_get_html);
    Py_INCREF(own_parser);
    Py_INCREF(own_image_url);
}
