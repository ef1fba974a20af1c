// tickora.core.fetch: parsed HTML documents for the company pages and the
// dividend site, fetched through tickora.core.fetchers.
#include "rt.hpp"

TICKORA_MODULE_STATE("tickora.core.fetch")

namespace {

// The page as a BeautifulSoup document ("html.parser"), or None when it could
// not be fetched or parsed; the failure is logged at warning level.
nb::object get_html(nb::handle url) {
    try {
        nb::object text = G("fetch_html")(url, "timeout"_a = G("GET_HTML_TIMEOUT"), "ttl"_a = G("GET_HTML_TTL"));
        return G("BeautifulSoup")(text, "html.parser");
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        G("logger").attr("warning")(rt::pystr(rt::cat("Could not fetch ", url, ": ", e.value())));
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
    m.def("get_html", &get_html, "url"_a, nb::sig("def get_html(url)"),
          "BeautifulSoup document (\"html.parser\") of the page at url, or None on any failure.\n\n"
          "The page is fetched with a time-out of GET_HTML_TIMEOUT seconds and served from the\n"
          "page cache for up to GET_HTML_TTL seconds.");
}
