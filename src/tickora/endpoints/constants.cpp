// tickora.endpoints.constants: the portal's origin, page URLs and URL builders.
#include "rt.hpp"
#include "urlpath.hpp"

// Builds the addresses that the endpoints fetch, as fixed page constants and as functions taking a
// symbol, code or image name. The module's set-up joins the fixed pages to the origin once, while
// the builder functions look the origin up by name on each call. Rebinding PSX_BASE_URL later
// therefore moves the built URLs but leaves constants such as HOMEPAGE_URL as they were.
TICKORA_MODULE_STATE("tickora.endpoints.constants")

namespace {

// Each builder passes its argument through here, so a slash inside a symbol or name is quoted and
// does not open a further path level.
std::string segment(nb::handle value) { return rt::url_segment(value); }

// Returned without a trailing slash, since each caller appends a path that begins with one: code
// KSE100 gives the origin followed by /indices/KSE100.
std::string base() { return rt::to_string(G("PSX_BASE_URL")); }

nb::str get_index_url(nb::handle code) { return rt::pystr(base() + "/indices/" + segment(code)); }
nb::str get_pricetrail_intraday_url(nb::handle symbol) {
    return rt::pystr(base() + "/timeseries/int/" + segment(symbol));
}
nb::str get_pricetrail_eod_url(nb::handle symbol) {
    return rt::pystr(base() + "/timeseries/eod/" + segment(symbol));
}

// Company pages, announcement images and the dividend site.
nb::str get_company_url(nb::handle symbol) { return rt::pystr(base() + "/company/" + segment(symbol)); }
nb::str get_company_reports_url(nb::handle symbol) {
    return rt::pystr(base() + "/company/reports/" + segment(symbol));
}
nb::str get_announcement_image_url(nb::handle name) {
    return rt::pystr(base() + "/download/image/" + segment(name));
}
// Reads DIVIDEND_BASE_URL instead of base(), so rebinding the portal's origin does not affect it.
// Here the symbol sits in the middle of the path, between /quote/psx/ and /dividend/.
nb::str get_dividend_url(nb::handle symbol) {
    return rt::pystr(rt::to_string(G("DIVIDEND_BASE_URL")) + "/quote/psx/" + segment(symbol) + "/dividend/");
}

}  // namespace

TICKORA_MODULE_INIT(constants, m) {
    m.doc() = "Portal URLs used by the tickora endpoints.";
    // Kept without a final slash, because the builders and the joins below supply their own; only
    // HOMEPAGE_URL ends in one.
    const std::string b = "https://dps.psx.com.pk";
    rt::set(m, "PSX_BASE_URL", rt::pystr(b));
    rt::set(m, "HOMEPAGE_URL", rt::pystr(b + "/"));
    rt::set(m, "QUOTEWALL_URL", rt::pystr(b + "/market-watch"));
    rt::set(m, "PERFORMERS_URL", rt::pystr(b + "/performers"));
    rt::set(m, "SECTOR_SUMMARY_URL", rt::pystr(b + "/sector-summary"));
    rt::set(m, "BOOKDEPTH_URL", rt::pystr(b + "/order-book"));
    rt::set(m, "INDICES_OVERVIEW_URL", rt::pystr(b + "/indices"));
    rt::set(m, "HISTORICAL_URL", rt::pystr(b + "/historical"));
    m.def("get_index_url", &get_index_url, "code"_a, nb::sig("def get_index_url(code)"),
          "URL of an index's constituents page; the code is quoted as one path segment.");
    m.def("get_pricetrail_intraday_url", &get_pricetrail_intraday_url, "symbol"_a,
          nb::sig("def get_pricetrail_intraday_url(symbol)"), "URL of a symbol's intraday feed.");
    m.def("get_pricetrail_eod_url", &get_pricetrail_eod_url, "symbol"_a,
          nb::sig("def get_pricetrail_eod_url(symbol)"), "URL of a symbol's end-of-day feed.");

    // The outside stock-analysis site that serves the dividend pages.
    rt::set(m, "DIVIDEND_BASE_URL", rt::pystr("https://stockanalysis.com"));
    m.def("get_company_url", &get_company_url, "symbol"_a, nb::sig("def get_company_url(symbol)"),
          "URL of a company's page; the symbol is quoted as one path segment.");
    m.def("get_company_reports_url", &get_company_reports_url, "symbol"_a,
          nb::sig("def get_company_reports_url(symbol)"), "URL of a company's financial reports page.");
    m.def("get_announcement_image_url", &get_announcement_image_url, "name"_a,
          nb::sig("def get_announcement_image_url(name)"),
          "URL of an announcement's image; the image name is quoted as one path segment.");
    m.def("get_dividend_url", &get_dividend_url, "symbol"_a, nb::sig("def get_dividend_url(symbol)"),
          "URL of a symbol's dividend page on the dividend site.");
}
