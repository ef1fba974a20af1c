// tickora.core.fetch: parsed HTML documents for the company pages and the
// dividend site, fetched through tickora.core.fetchers.
#include "rt.hpp"

TICKORA_MODULE_STATE("tickora.core.fetch")

namespace {

// The page's text, or None when it could not be fetched; the failure is
// logged at warning level. The endpoints that read the page themselves fetch
// it through this, exactly as get_html does.
nb::object get_page_text(nb::handle url) {
    try {
        return G("fetch_html")(url, "timeout"_a = G("GET_HTML_TIMEOUT"), "ttl"_a = G("GET_HTML_TTL"));
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("warning", rt::cat("Could not fetch ", url, ": ", e.value()));
        return nb::none();
    }
}

// The page as a BeautifulSoup document ("html.parser"), or None when it could
// not be fetched or parsed; the failure is logged at warning level.
nb::object get_html(nb::handle url) {
    nb::object text = G("_get_page_text")(url);
    if (text.is_none()) return text;
    try {
        return G("BeautifulSoup")(text, "html.parser");
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("warning", rt::cat("Could not fetch ", url, ": ", e.value()));
        return nb::none();
    }
}

}  // namespace

TICKORA_MODULE_INIT(fetch, m) {
    m.doc() = "Parsed HTML pages for the company endpoints.";
    rt::from_import(m, "bs4", {"BeautifulSoup"});
    rt::bind_logger(m);
    rt::from_import(m, "tickora.core.fetchers", {"fetch_html"});
    rt::set(m, "GET_HTML_TIMEOUT", nb::float_(20.0));
    rt::set(m, "GET_HTML_TTL", nb::int_(30));
    m.def("_get_page_text", &get_page_text, "url"_a, nb::sig("def _get_page_text(url)"),
          "Text of the page at url, fetched as get_html fetches it, or None on a failure (logged).");
    m.def("get_html", &get_html, "url"_a, nb::sig("def get_html(url)"),
          "BeautifulSoup document (\"html.parser\") of the page at url, or None on any failure.\n\n"
          "The page is fetched with a time-out of GET_HTML_TIMEOUT seconds and served from the\n"
          "page cache for up to GET_HTML_TTL seconds.");
}
