// Links read from pages, as a browser reads them.
//
// One reader for every link the library takes off a page (a company's
// website, report and announcement documents, announcement images), in the
// C++ readings and the BeautifulSoup ones alike. It follows the URL parsing of
// browsers for http and https: white space and C0 controls around the text
// are dropped, tabs and line breaks inside it removed, the scheme read without
// regard to case, a backslash taken as a slash, the host lower-cased (and a
// numeric host read as an IPv4 address), the default port dropped, dot
// segments resolved and the characters browsers escape percent-encoded. What
// it does not read with certainty is refused: other schemes, user info,
// control characters, IPv6 and non-ASCII hosts.
#pragma once

#include "rt.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rt::url {

struct Url {
    std::string scheme;             // "http" or "https"
    std::string host;               // lower case, or a dotted IPv4 address
    std::string port;               // empty for the scheme's default port
    std::vector<std::string> path;  // segments, percent-encoded
    std::string query;              // with its '?', or empty when there is none
    std::string fragment;           // with its '#', or empty when there is none
    bool has_query = false, has_fragment = false;

    // The URL written out again (what a browser shows for it).
    std::string href() const;
};

// `input` read as an http or https URL, resolved against `base` when given
// (a relative reference needs one); nothing when it is not such a URL or
// holds something refused.
std::optional<Url> read(std::string_view input, const Url *base = nullptr);

// An absolute http or https URL written out again; nothing otherwise.
std::optional<std::string> absolute_web_url(std::string_view input);

// A web site's address as a page gives it (a company's website), trimmed of
// white space and C0 controls around it. Kept exactly as written when it is
// already a plain address: "http://" or "https://" (lower case) or a
// scheme-less "www." host name, then an optional port, path, query and
// fragment, in the characters URLs are written with (no white space,
// controls, backslashes, quotes, angle brackets or non-ASCII), with no user
// info and a host that a browser keeps as it is (case aside). An absolute
// http or https URL that a browser reads only after normalising it (a tab
// inside, a backslash, an upper-case scheme, a numeric host, ...) is that
// URL written out again; anything else (other schemes, user info, relative
// links) is nothing.
std::optional<std::string> website(std::string_view input);

// A link on the portal: `href` resolved against `base` (an origin such as
// "https://host"), kept only when it is http or https on base's host and
// port; nothing otherwise.
std::optional<std::string> portal_link(std::string_view base, std::string_view href);

}  // namespace rt::url

namespace rt {

// The same over Python values: the written-out link as a str, or None (also
// for a value that is no str or cannot be written as UTF-8).
nb::object portal_link(nb::handle base, nb::handle href);
nb::object website(nb::handle text);

}  // namespace rt
