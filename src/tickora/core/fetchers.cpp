// tickora.core.fetchers: the library's HTTP client and page cache.
//
// This module is the only owner of libcurl state and of the page cache:
//  - one reused curl easy handle per thread (keep-alive and TLS session reuse),
//    DNS and TLS-session caches shared between threads through a locked CURLSH;
//  - transfers run with the GIL released and never touch Python;
//  - the page cache holds response texts (plain C++ strings) keyed by
//    "GET::text::" + URL, guarded by a mutex.
#include "rt.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <string_view>
#include <unordered_map>
#include <vector>

TICKORA_MODULE_STATE("tickora.core.fetchers")

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char *USER_AGENT = "Mozilla/5.0 (compatible; tickora/0.1; +libcurl)";
constexpr long MAX_REDIRECTS = 5;
constexpr int MAX_ATTEMPTS = 3;
constexpr double BACKOFF_S[] = {0.2, 0.4};
constexpr double MAX_RETRY_AFTER_S = 2.0;
constexpr double MAX_CONNECT_S = 15.0;
constexpr size_t EXCERPT_CHARS = 200;
// Default of the module constant MAX_BODY_BYTES: the largest body, once
// decoded from its transfer encoding, that a request accepts. The portal's
// pages are well under 2 MiB.
constexpr long long DEFAULT_MAX_BODY_BYTES = 32LL * 1024 * 1024;

// ------------------------------------------------------------------ libcurl

struct Share {
    CURLSH *sh = nullptr;
    std::mutex locks[CURL_LOCK_DATA_LAST];
};
Share *g_share = nullptr;  // created once in the module's exec, lives for the process

void share_lock(CURL *, curl_lock_data data, curl_lock_access, void *user) {
    static_cast<Share *>(user)->locks[data].lock();
}
void share_unlock(CURL *, curl_lock_data data, void *user) {
    static_cast<Share *>(user)->locks[data].unlock();
}

void init_curl() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw std::runtime_error("libcurl could not be initialised");
        auto *s = new Share();
        s->sh = curl_share_init();
        if (s->sh) {
            curl_share_setopt(s->sh, CURLSHOPT_LOCKFUNC, share_lock);
            curl_share_setopt(s->sh, CURLSHOPT_UNLOCKFUNC, share_unlock);
            curl_share_setopt(s->sh, CURLSHOPT_USERDATA, s);
            curl_share_setopt(s->sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
            curl_share_setopt(s->sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        }
        g_share = s;
    });
}

// The calling thread's easy handle; created on first use, cleaned up when the
// thread ends.
struct ThreadHandle {
    CURL *h = nullptr;
    ~ThreadHandle() {
        if (h) curl_easy_cleanup(h);
    }
};
thread_local ThreadHandle tl_handle;

CURL *thread_handle() {
    if (!tl_handle.h) {
        tl_handle.h = curl_easy_init();
        if (!tl_handle.h) throw std::runtime_error("libcurl could not create a handle");
        if (g_share && g_share->sh) curl_easy_setopt(tl_handle.h, CURLOPT_SHARE, g_share->sh);
    }
    return tl_handle.h;
}

// Scheme, host and port of a URL (see origin_of).
struct Origin {
    bool ok = false;
    std::string scheme, host;
    long port = 0;
};

// One entry of ORIGIN_MAP: requests for `from` go to `to`.
struct Route {
    std::string from, to;
    Origin origin;  // from's, for URLs that spell it another way
};

struct Request {
    std::string asked;      // the caller's URL
    std::vector<Route> routes;  // ORIGIN_MAP, read when the request starts
    bool post = false;
    std::string body;       // form body for POST
    double timeout_s = 30.0;
    size_t max_body = (size_t) DEFAULT_MAX_BODY_BYTES;
};

struct Response {
    CURLcode rc = CURLE_OK;
    long status = 0;
    std::string body;
    std::string content_type;
    std::string error;      // curl's text when rc != CURLE_OK
    double retry_after = -1;  // seconds, -1 when absent
    bool deadline_passed = false;
    bool too_large = false;   // the body passed the request's max_body
    std::string location;     // the Location header as given
    bool too_many_redirects = false;
    bool refused_redirect = false;
    bool post_redirected = false;  // a POST answered 301/302/303: the form would not be sent again
    std::string refused_host;  // where a refused redirect points, when readable
};

struct Sink {
    std::string *body;
    size_t max;
    bool *too_large;
};

// Stops the transfer (CURLE_WRITE_ERROR) once the body would pass its cap.
size_t on_write(char *p, size_t size, size_t n, void *user) {
    auto *sink = static_cast<Sink *>(user);
    size_t len = size * n;
    if (len > sink->max - std::min(sink->max, sink->body->size())) {
        *sink->too_large = true;
        return 0;
    }
    sink->body->append(p, len);
    return len;
}

// One transfer on the thread's handle, redirects not followed. Runs without
// the GIL.
Response perform_once(const Request &rq, const std::string &url, double remaining_s) {
    Response r;
    CURL *h = tl_handle.h;
    curl_easy_reset(h);  // keeps connections, DNS and TLS caches and the share
    char errbuf[CURL_ERROR_SIZE];
    errbuf[0] = 0;
    long total_ms = std::max(1L, (long) std::ceil(remaining_s * 1000.0));
    long connect_ms = std::min(total_ms, (long) (MAX_CONNECT_S * 1000.0));
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, (long) CURL_HTTP_VERSION_2TLS);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // followed by `transfer`, host checked
    curl_easy_setopt(h, CURLOPT_USERAGENT, USER_AGENT);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, total_ms);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    Sink sink{&r.body, rq.max_body, &r.too_large};
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    if (rq.post) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, (long) rq.body.size());
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, rq.body.c_str());
    }
    r.rc = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
    char *ct = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &ct) == CURLE_OK && ct) r.content_type = ct;
    curl_off_t ra = -1;
    if (curl_easy_getinfo(h, CURLINFO_RETRY_AFTER, &ra) == CURLE_OK && ra >= 0) r.retry_after = (double) ra;
    struct curl_header *given = nullptr;
    if (curl_easy_header(h, "Location", 0, CURLH_HEADER, -1, &given) == CURLHE_OK && given && given->value)
        r.location = given->value;
    if (r.rc != CURLE_OK) r.error = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(r.rc));
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    return r;
}

// ------------------------------------------------------------------ redirects

// Scheme, host (lower-cased) and port of an absolute http(s) URL, read as
// libcurl reads it; not ok for anything else.
Origin origin_of(const std::string &url) {
    Origin o;
    CURLU *u = curl_url();
    if (!u) return o;
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        o.scheme = scheme;
        o.host = host;
        for (char &c : o.scheme) c = (char) std::tolower((unsigned char) c);
        for (char &c : o.host) c = (char) std::tolower((unsigned char) c);
        o.port = std::strtol(port, nullptr, 10);
        o.ok = (o.scheme == "http" || o.scheme == "https") && !o.host.empty();
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(u);
    return o;
}

bool same_origin(const Origin &a, const Origin &b) {
    return a.ok && b.ok && a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

// A redirect stays on the host that was asked: same scheme and port, or the
// move from http to https on the default ports.
bool same_host(const Origin &asked, const Origin &to) {
    if (!asked.ok || !to.ok || asked.host != to.host) return false;
    if (asked.scheme == to.scheme) return asked.port == to.port;
    return asked.scheme == "http" && asked.port == 80 && to.scheme == "https" && to.port == 443;
}

// A Location resolved against the URL that answered it, as libcurl follows
// one, without user info (a page does not choose credentials); empty when
// libcurl cannot read the two.
std::string resolve(const std::string &base, const std::string &ref) {
    std::string out;
    CURLU *u = curl_url();
    if (!u) return out;
    char *joined = nullptr;
    if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_URL, ref.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_USER, nullptr, 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_PASSWORD, nullptr, 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_OPTIONS, nullptr, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_URL, &joined, 0) == CURLUE_OK && joined)
        out = joined;
    curl_free(joined);
    curl_url_cleanup(u);
    return out;
}

// `prefix` followed by the end of the URL or by its path, query or fragment.
bool starts_origin(const std::string &url, const std::string &prefix) {
    if (prefix.empty() || url.compare(0, prefix.size(), prefix) != 0) return false;
    return url.size() == prefix.size() || std::string_view("/?#").find(url[prefix.size()]) != std::string_view::npos;
}

// The path and query of an absolute URL, as libcurl reads it ("/" at least).
std::string path_and_query(const std::string &url) {
    std::string out = "/";
    CURLU *u = curl_url();
    if (!u) return out;
    char *path = nullptr, *query = nullptr;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PATH, &path, 0) == CURLUE_OK && path) {
        out = path;
        if (curl_url_get(u, CURLUPART_QUERY, &query, 0) == CURLUE_OK && query) out += std::string("?") + query;
    }
    curl_free(path);
    curl_free(query);
    curl_url_cleanup(u);
    return out;
}

// The URL with its origin replaced through the routes; `via` is the route taken.
// A route's origin spelled another way (letter case, the default port written
// out) is the same origin.
std::string route_with(const std::vector<Route> &routes, const std::string &url, const Route **via) {
    *via = nullptr;
    for (const Route &r : routes)
        if (starts_origin(url, r.from)) {
            *via = &r;
            return r.to + url.substr(r.from.size());
        }
    if (routes.empty()) return url;
    Origin o = origin_of(url);
    for (const Route &r : routes)
        if (same_origin(o, r.origin)) {
            *via = &r;
            return r.to + path_and_query(url);
        }
    return url;
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One request with its redirects, each followed only while it stays on the
// asked host; the whole chain within `remaining_s`. Runs without the GIL.
Response transfer(const Request &rq, double remaining_s) {
    const auto start = Clock::now();
    const Origin asked = origin_of(rq.asked);
    std::string at = rq.asked;  // the URL of this hop, before routing
    for (long hop = 0;; ++hop) {
        double left = remaining_s - std::chrono::duration<double>(Clock::now() - start).count();
        if (left <= 0) {
            Response r;
            r.deadline_passed = true;
            return r;
        }
        const Route *via = nullptr;
        std::string url = route_with(rq.routes, at, &via);
        Response r = perform_once(rq, url, left);
        if (r.rc != CURLE_OK || r.too_large || !is_redirect(r.status)) return r;
        // Browsers continue a form answered 301, 302 or 303 with a GET that
        // leaves the form out: not the answer to the form, so a failure here.
        if (rq.post && (r.status == 301 || r.status == 302 || r.status == 303)) {
            r.post_redirected = true;
            return r;
        }
        if (r.location.empty()) return r;
        if (hop >= MAX_REDIRECTS) {
            r.too_many_redirects = true;
            return r;
        }
        // The target read against this hop's own URL (a routed request resolves
        // "//host/path" with the asked scheme); one on the routed origin is the
        // asked site itself.
        size_t first = r.location.find_first_not_of(" \t"), last = r.location.find_last_not_of(" \t");
        std::string next;
        if (first != std::string::npos && r.location[first] == '#')
            next = at.substr(0, at.find('#'));  // a fragment only: the same resource
        else if (first != std::string::npos)
            next = resolve(at, r.location.substr(first, last - first + 1));
        if (via && starts_origin(next, via->to)) next = via->from + next.substr(via->to.size());
        Origin to = origin_of(next);
        if (!same_host(asked, to)) {
            r.refused_redirect = true;
            // The target's host; its origin when only the scheme or port differs.
            if (to.ok)
                r.refused_host = to.host != asked.host ? to.host
                                                       : to.scheme + "://" + to.host + ":" + std::to_string(to.port);
            return r;
        }
        at = std::move(next);
    }
}

bool transient_curl(CURLcode rc) {
    switch (rc) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return true;
    default:
        return false;
    }
}

bool transient_status(long s) { return s == 429 || s == 502 || s == 503 || s == 504; }

// The request with bounded retries of transient failures, all within the
// caller's time-out. Runs without the GIL.
Response perform(const Request &rq) {
    const auto start = Clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    Response r;
    for (int attempt = 1;; ++attempt) {
        double remaining = rq.timeout_s - elapsed();
        if (remaining <= 0) {
            r.deadline_passed = true;
            return r;
        }
        r = transfer(rq, remaining);
        if (r.too_large || r.refused_redirect || r.too_many_redirects || r.post_redirected) return r;
        bool transient = r.rc == CURLE_OK ? transient_status(r.status) : transient_curl(r.rc);
        if (!transient || attempt >= MAX_ATTEMPTS) return r;
        double wait = BACKOFF_S[std::min(attempt - 1, 1)];
        if (r.rc == CURLE_OK && r.retry_after >= 0) {
            if (r.retry_after > MAX_RETRY_AFTER_S) return r;  // the server asks for a longer pause
            wait = std::max(wait, r.retry_after);
        }
        if (elapsed() + wait >= rq.timeout_s) return r;
        std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    }
}

// ------------------------------------------------------------------ page cache

struct Entry {
    std::shared_ptr<const std::string> text;
    Clock::time_point stored;
    Clock::time_point expires;
};

struct PageCache {
    std::mutex mu;
    std::unordered_map<std::string, Entry> map;
};
PageCache &page_cache() {
    static PageCache *c = new PageCache();  // never destroyed: threads may outlive static teardown
    return *c;
}

// A text stored less than `ttl` seconds ago and still within the lifetime it
// was stored with.
std::shared_ptr<const std::string> cache_get(const std::string &key, double ttl) {
    auto &c = page_cache();
    std::lock_guard<std::mutex> lk(c.mu);
    auto it = c.map.find(key);
    if (it == c.map.end()) return nullptr;
    auto now = Clock::now();
    if (now >= it->second.expires) {
        c.map.erase(it);
        return nullptr;
    }
    if (std::chrono::duration<double>(now - it->second.stored).count() >= ttl) return nullptr;
    return it->second.text;
}

void cache_put(const std::string &key, std::string text, double ttl) {
    if (!(ttl > 0)) return;
    auto &c = page_cache();
    auto now = Clock::now();
    auto life = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::min(ttl, 1e9)));
    Entry e{std::make_shared<const std::string>(std::move(text)), now, now + life};
    std::lock_guard<std::mutex> lk(c.mu);
    for (auto it = c.map.begin(); it != c.map.end();) {
        if (now >= it->second.expires) it = c.map.erase(it);
        else ++it;
    }
    c.map[key] = std::move(e);
}

void cache_delete(const std::string &key) {
    auto &c = page_cache();
    std::lock_guard<std::mutex> lk(c.mu);
    c.map.erase(key);
}

void cache_clear() {
    auto &c = page_cache();
    std::lock_guard<std::mutex> lk(c.mu);
    c.map.clear();
}

// ------------------------------------------------------------------ helpers (GIL held)

double to_timeout(nb::handle timeout) {
    double t = rt::to_double(timeout);
    if (!(t > 0) || !std::isfinite(t)) rt::raise(PyExc_ValueError, "timeout must be a positive number of seconds, got " + rt::str(timeout));
    return t;
}

// The cache lifetime in seconds; a negative value means "live page".
double to_ttl(nb::handle ttl) {
    if (ttl.is_none()) return -1;
    double t = rt::to_double(ttl);
    if (std::isnan(t)) return -1;
    return t;
}

// The module constant MAX_BODY_BYTES, read at each request.
size_t max_body() {
    nb::object v = G("MAX_BODY_BYTES");
    long long n = PyLong_AsLongLong(nb::int_(v).ptr());
    if (n == -1 && PyErr_Occurred()) throw nb::python_error();
    if (n < 0) rt::raise(PyExc_ValueError, "MAX_BODY_BYTES must not be negative, got " + rt::str(v));
    return (size_t) n;
}

// ORIGIN_MAP as routes, read once per request: every origin (text) of the
// map and the origin its requests go to.
std::vector<Route> routes() {
    std::vector<Route> out;
    nb::object map = G("ORIGIN_MAP");
    if (!rt::truthy(map)) return out;
    for (nb::handle item : map.attr("items")()) {
        nb::object origin = item[0], target = item[1];
        if (!nb::isinstance<nb::str>(origin) || !nb::isinstance<nb::str>(target)) continue;
        std::string o = rt::to_string(origin);
        if (!o.empty()) out.push_back({o, rt::to_string(target), origin_of(o)});
    }
    return out;
}

std::string checked_url(nb::handle url) {
    if (!rt::is_valid_text(url)) rt::raise(PyExc_ValueError, "URL is not valid text: " + rt::repr(url));
    std::string u = rt::to_string(url);
    if (u.find('\0') != std::string::npos) rt::raise(PyExc_ValueError, "URL contains a NUL character");
    return u;
}

// ASCII text safe to show in a message: other bytes become '?'.
std::string printable(std::string text) {
    for (char &c : text)
        if ((unsigned char) c < 0x21 || (unsigned char) c > 0x7e) c = '?';
    return text;
}

// ------------------------------------------------------------------ charsets

// The labels of the web's encodings, as browsers accept them in a declared
// charset, and the Python codec of each. Any other label (a Python codec
// such as "punycode" or "utf-7" included) is not honoured.
constexpr const char *REPLACEMENT = "";         // decodes to one U+FFFD
constexpr const char *USER_DEFINED = "x-user";  // 0x80..0xFF to U+F780..U+F7FF
struct Charset {
    const char *label;
    const char *codec;
};
const Charset CHARSETS[] = {
    // UTF-8
    {"unicode-1-1-utf-8", "utf-8"}, {"unicode11utf8", "utf-8"}, {"unicode20utf8", "utf-8"}, {"utf-8", "utf-8"},
    {"utf8", "utf-8"}, {"x-unicode20utf8", "utf-8"},
    // legacy single-byte encodings
    {"866", "cp866"}, {"cp866", "cp866"}, {"csibm866", "cp866"}, {"ibm866", "cp866"},
    {"csisolatin2", "iso8859_2"}, {"iso-8859-2", "iso8859_2"}, {"iso-ir-101", "iso8859_2"},
    {"iso8859-2", "iso8859_2"}, {"iso88592", "iso8859_2"}, {"iso_8859-2", "iso8859_2"},
    {"iso_8859-2:1987", "iso8859_2"}, {"l2", "iso8859_2"}, {"latin2", "iso8859_2"},
    {"csisolatin3", "iso8859_3"}, {"iso-8859-3", "iso8859_3"}, {"iso-ir-109", "iso8859_3"},
    {"iso8859-3", "iso8859_3"}, {"iso88593", "iso8859_3"}, {"iso_8859-3", "iso8859_3"},
    {"iso_8859-3:1988", "iso8859_3"}, {"l3", "iso8859_3"}, {"latin3", "iso8859_3"},
    {"csisolatin4", "iso8859_4"}, {"iso-8859-4", "iso8859_4"}, {"iso-ir-110", "iso8859_4"},
    {"iso8859-4", "iso8859_4"}, {"iso88594", "iso8859_4"}, {"iso_8859-4", "iso8859_4"},
    {"iso_8859-4:1988", "iso8859_4"}, {"l4", "iso8859_4"}, {"latin4", "iso8859_4"},
    {"csisolatincyrillic", "iso8859_5"}, {"cyrillic", "iso8859_5"}, {"iso-8859-5", "iso8859_5"},
    {"iso-ir-144", "iso8859_5"}, {"iso8859-5", "iso8859_5"}, {"iso88595", "iso8859_5"},
    {"iso_8859-5", "iso8859_5"}, {"iso_8859-5:1988", "iso8859_5"},
    {"arabic", "iso8859_6"}, {"asmo-708", "iso8859_6"}, {"csiso88596e", "iso8859_6"}, {"csiso88596i", "iso8859_6"},
    {"csisolatinarabic", "iso8859_6"}, {"ecma-114", "iso8859_6"}, {"iso-8859-6", "iso8859_6"},
    {"iso-8859-6-e", "iso8859_6"}, {"iso-8859-6-i", "iso8859_6"}, {"iso-ir-127", "iso8859_6"},
    {"iso8859-6", "iso8859_6"}, {"iso88596", "iso8859_6"}, {"iso_8859-6", "iso8859_6"},
    {"iso_8859-6:1987", "iso8859_6"},
    {"csisolatingreek", "iso8859_7"}, {"ecma-118", "iso8859_7"}, {"elot_928", "iso8859_7"}, {"greek", "iso8859_7"},
    {"greek8", "iso8859_7"}, {"iso-8859-7", "iso8859_7"}, {"iso-ir-126", "iso8859_7"}, {"iso8859-7", "iso8859_7"},
    {"iso88597", "iso8859_7"}, {"iso_8859-7", "iso8859_7"}, {"iso_8859-7:1987", "iso8859_7"},
    {"sun_eu_greek", "iso8859_7"},
    {"csiso88598e", "iso8859_8"}, {"csisolatinhebrew", "iso8859_8"}, {"hebrew", "iso8859_8"},
    {"iso-8859-8", "iso8859_8"}, {"iso-8859-8-e", "iso8859_8"}, {"iso-ir-138", "iso8859_8"},
    {"iso8859-8", "iso8859_8"}, {"iso88598", "iso8859_8"}, {"iso_8859-8", "iso8859_8"},
    {"iso_8859-8:1988", "iso8859_8"}, {"visual", "iso8859_8"},
    {"csiso88598i", "iso8859_8"}, {"iso-8859-8-i", "iso8859_8"}, {"logical", "iso8859_8"},
    {"csisolatin6", "iso8859_10"}, {"iso-8859-10", "iso8859_10"}, {"iso-ir-157", "iso8859_10"},
    {"iso8859-10", "iso8859_10"}, {"iso885910", "iso8859_10"}, {"l6", "iso8859_10"}, {"latin6", "iso8859_10"},
    {"iso-8859-13", "iso8859_13"}, {"iso8859-13", "iso8859_13"}, {"iso885913", "iso8859_13"},
    {"iso-8859-14", "iso8859_14"}, {"iso8859-14", "iso8859_14"}, {"iso885914", "iso8859_14"},
    {"csisolatin9", "iso8859_15"}, {"iso-8859-15", "iso8859_15"}, {"iso8859-15", "iso8859_15"},
    {"iso885915", "iso8859_15"}, {"iso_8859-15", "iso8859_15"}, {"l9", "iso8859_15"},
    {"iso-8859-16", "iso8859_16"},
    {"cskoi8r", "koi8_r"}, {"koi", "koi8_r"}, {"koi8", "koi8_r"}, {"koi8-r", "koi8_r"}, {"koi8_r", "koi8_r"},
    {"koi8-ru", "koi8_u"}, {"koi8-u", "koi8_u"},
    {"csmacintosh", "mac_roman"}, {"mac", "mac_roman"}, {"macintosh", "mac_roman"}, {"x-mac-roman", "mac_roman"},
    {"dos-874", "cp874"}, {"iso-8859-11", "cp874"}, {"iso8859-11", "cp874"}, {"iso885911", "cp874"},
    {"tis-620", "cp874"}, {"windows-874", "cp874"},
    {"cp1250", "cp1250"}, {"windows-1250", "cp1250"}, {"x-cp1250", "cp1250"},
    {"cp1251", "cp1251"}, {"windows-1251", "cp1251"}, {"x-cp1251", "cp1251"},
    {"ansi_x3.4-1968", "cp1252"}, {"ascii", "cp1252"}, {"cp1252", "cp1252"}, {"cp819", "cp1252"},
    {"csisolatin1", "cp1252"}, {"ibm819", "cp1252"}, {"iso-8859-1", "cp1252"}, {"iso-ir-100", "cp1252"},
    {"iso8859-1", "cp1252"}, {"iso88591", "cp1252"}, {"iso_8859-1", "cp1252"}, {"iso_8859-1:1987", "cp1252"},
    {"l1", "cp1252"}, {"latin1", "cp1252"}, {"us-ascii", "cp1252"}, {"windows-1252", "cp1252"},
    {"x-cp1252", "cp1252"},
    {"cp1253", "cp1253"}, {"windows-1253", "cp1253"}, {"x-cp1253", "cp1253"},
    {"cp1254", "cp1254"}, {"csisolatin5", "cp1254"}, {"iso-8859-9", "cp1254"}, {"iso-ir-148", "cp1254"},
    {"iso8859-9", "cp1254"}, {"iso88599", "cp1254"}, {"iso_8859-9", "cp1254"}, {"iso_8859-9:1989", "cp1254"},
    {"l5", "cp1254"}, {"latin5", "cp1254"}, {"windows-1254", "cp1254"}, {"x-cp1254", "cp1254"},
    {"cp1255", "cp1255"}, {"windows-1255", "cp1255"}, {"x-cp1255", "cp1255"},
    {"cp1256", "cp1256"}, {"windows-1256", "cp1256"}, {"x-cp1256", "cp1256"},
    {"cp1257", "cp1257"}, {"windows-1257", "cp1257"}, {"x-cp1257", "cp1257"},
    {"cp1258", "cp1258"}, {"windows-1258", "cp1258"}, {"x-cp1258", "cp1258"},
    {"x-mac-cyrillic", "mac_cyrillic"}, {"x-mac-ukrainian", "mac_cyrillic"},
    // legacy multi-byte encodings (GBK is read with the gb18030 decoder, as browsers read it)
    {"chinese", "gb18030"}, {"csgb2312", "gb18030"}, {"csiso58gb231280", "gb18030"}, {"gb2312", "gb18030"},
    {"gb_2312", "gb18030"}, {"gb_2312-80", "gb18030"}, {"gbk", "gb18030"}, {"iso-ir-58", "gb18030"},
    {"x-gbk", "gb18030"}, {"gb18030", "gb18030"},
    {"big5", "big5hkscs"}, {"big5-hkscs", "big5hkscs"}, {"cn-big5", "big5hkscs"}, {"csbig5", "big5hkscs"},
    {"x-x-big5", "big5hkscs"},
    {"cseucpkdfmtjapanese", "euc_jp"}, {"euc-jp", "euc_jp"}, {"x-euc-jp", "euc_jp"},
    {"csiso2022jp", "iso2022_jp"}, {"iso-2022-jp", "iso2022_jp"},
    {"csshiftjis", "cp932"}, {"ms932", "cp932"}, {"ms_kanji", "cp932"}, {"shift-jis", "cp932"},
    {"shift_jis", "cp932"}, {"sjis", "cp932"}, {"windows-31j", "cp932"}, {"x-sjis", "cp932"},
    {"cseuckr", "cp949"}, {"csksc56011987", "cp949"}, {"euc-kr", "cp949"}, {"iso-ir-149", "cp949"},
    {"korean", "cp949"}, {"ks_c_5601-1987", "cp949"}, {"ks_c_5601-1989", "cp949"}, {"ksc5601", "cp949"},
    {"ksc_5601", "cp949"}, {"windows-949", "cp949"},
    // encodings browsers refuse to read: the body is one replacement character
    {"csiso2022kr", REPLACEMENT}, {"hz-gb-2312", REPLACEMENT}, {"iso-2022-cn", REPLACEMENT},
    {"iso-2022-cn-ext", REPLACEMENT}, {"iso-2022-kr", REPLACEMENT}, {"replacement", REPLACEMENT},
    // UTF-16
    {"unicodefffe", "utf-16-be"}, {"utf-16be", "utf-16-be"},
    {"csunicode", "utf-16-le"}, {"iso-10646-ucs-2", "utf-16-le"}, {"ucs-2", "utf-16-le"}, {"unicode", "utf-16-le"},
    {"unicodefeff", "utf-16-le"}, {"utf-16", "utf-16-le"}, {"utf-16le", "utf-16-le"},
    {"x-user-defined", USER_DEFINED},
};

inline bool http_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && http_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && http_space(s.back())) s.remove_suffix(1);
    return s;
}

// The charset parameter of a Content-Type value, lower-cased and without
// quotes; empty when there is none.
std::string charset_label(const std::string &content_type) {
    std::string_view ct(content_type);
    size_t semi = ct.find(';');
    while (semi != std::string_view::npos) {
        ct.remove_prefix(semi + 1);
        semi = ct.find(';');
        std::string_view param = trimmed(ct.substr(0, semi));
        size_t eq = param.find('=');
        if (eq == std::string_view::npos) continue;
        std::string name(trimmed(param.substr(0, eq)));
        for (char &c : name) c = (char) std::tolower((unsigned char) c);
        if (name != "charset") continue;
        std::string_view value = trimmed(param.substr(eq + 1));
        if (!value.empty() && value.front() == '"') {
            value.remove_prefix(1);
            value = value.substr(0, value.find('"'));
        }
        std::string label(trimmed(value));
        for (char &c : label) c = (char) std::tolower((unsigned char) c);
        return label;
    }
    return {};
}

// The Python codec of a declared charset; nullptr when the label is not one
// of the web's.
const char *codec_of(const std::string &label) {
    for (const Charset &c : CHARSETS)
        if (label == c.label) return c.codec;
    return nullptr;
}

PyObject *decode_user_defined(std::string_view body) {
    PyObject *s = PyUnicode_New((Py_ssize_t) body.size(), 0xF7FF);
    if (!s) return nullptr;
    int kind = PyUnicode_KIND(s);
    void *data = PyUnicode_DATA(s);
    for (size_t i = 0; i < body.size(); ++i) {
        unsigned char b = (unsigned char) body[i];
        PyUnicode_WRITE(kind, data, (Py_ssize_t) i, b < 0x80 ? (Py_UCS4) b : (Py_UCS4) (0xF700 + b));
    }
    return s;
}

// The encoding that a byte-order mark at the start of the body names, and the
// mark's length; nullptr when the body starts with none.
const char *bom_codec(std::string_view body, size_t *length) {
    struct Mark {
        std::string_view bytes;
        const char *codec;
    };
    static const Mark marks[] = {
        {"\xEF\xBB\xBF", "utf-8"}, {"\xFE\xFF", "utf-16-be"}, {"\xFF\xFE", "utf-16-le"}};
    for (const Mark &m : marks)
        if (body.substr(0, m.bytes.size()) == m.bytes) {
            *length = m.bytes.size();
            return m.codec;
        }
    return nullptr;
}

// The body as Python text, as browsers decode it: a byte-order mark decides
// the encoding and is removed; otherwise the charset the server declared when
// that is one of the web's encodings, UTF-8 otherwise. Bytes that do not
// decode become U+FFFD. Every codec here is linear in the body. A decoding
// that gives no valid text (lone surrogates) raises PSXHTTPError.
nb::str decode_body(const Response &r, const std::string &where) {
    std::string label = charset_label(r.content_type);
    std::string_view body(r.body);
    size_t mark = 0;
    const char *codec = bom_codec(body, &mark);
    if (codec) body.remove_prefix(mark);
    else codec = codec_of(label);
    if (!codec) codec = "utf-8";
    PyObject *s;
    if (codec == REPLACEMENT)
        s = PyUnicode_FromString(body.empty() ? "" : "\xEF\xBF\xBD");
    else if (codec == USER_DEFINED)
        s = decode_user_defined(body);
    else
        s = PyUnicode_Decode(body.data(), (Py_ssize_t) body.size(), codec, "replace");
    if (!s) throw nb::python_error();
    nb::str text = nb::steal<nb::str>(s);
    if (!rt::is_valid_text(text))
        rt::raise_psx("PSXHTTPError",
                      "The response is not valid text in its declared charset '" + printable(label) + "'" + where);
    return text;
}

// The first characters of a text with runs of white space collapsed.
std::string excerpt(const std::string &text) {
    std::string out;
    size_t chars = 0;
    bool space = false;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = (unsigned char) text[i];
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\v') {
            space = !out.empty();
            continue;
        }
        if ((c & 0xC0) != 0x80) {  // first byte of a character
            if (chars >= EXCERPT_CHARS) {
                out += "...";
                return out;
            }
            if (space) {
                out += ' ';
                ++chars;
                space = false;
            }
            ++chars;
        }
        out += (char) c;
    }
    return out;
}

// Turns a finished transfer into the response text, or raises.
std::string finish(const std::string &url, double timeout, size_t max_body, const Response &r) {
    std::string where = " (" + url + ")";
    if (r.deadline_passed || r.rc == CURLE_OPERATION_TIMEDOUT)
        rt::raise_psx("PSXTimeoutError", "Request timed out after " + rt::str(nb::float_(timeout)) + " s" + where);
    if (r.too_large)
        rt::raise_psx("PSXHTTPError", "The response is too large: more than " + std::to_string(max_body) +
                                          " bytes" + where);
    if (r.rc != CURLE_OK) rt::raise_psx("PSXHTTPError", "Request failed: " + r.error + where);
    if (r.refused_redirect)
        rt::raise_psx("PSXHTTPError", "HTTP " + std::to_string(r.status) + where + ": redirect to another host refused" +
                                          (r.refused_host.empty() ? std::string(" (an unreadable address)")
                                                                  : ": " + printable(r.refused_host)));
    if (r.post_redirected)
        rt::raise_psx("PSXHTTPError", "HTTP " + std::to_string(r.status) + where +
                                          ": the form post was redirected; it is not sent again as a GET");
    if (r.too_many_redirects)
        rt::raise_psx("PSXHTTPError", "HTTP " + std::to_string(r.status) + where + ": more than " +
                                          std::to_string(MAX_REDIRECTS) + " redirects");
    std::string text = rt::to_string(decode_body(r, where));
    if (r.status >= 400) {
        std::string ex = excerpt(text);
        rt::raise_psx("PSXHTTPError", "HTTP " + std::to_string(r.status) + where + (ex.empty() ? "" : ": " + ex));
    }
    return text;
}

struct Fetched {
    std::shared_ptr<const std::string> text;
    bool fresh = false;  // downloaded now rather than served from the cache
};

// Fetches a page, through the cache when ttl >= 0 (ttl None = live page).
// With `store` false a fresh text is not kept: the caller stores it once it
// has checked it (a JSON feed answered by an HTML error page must not stay
// cached for the feed's lifetime).
Fetched fetch_text(const std::string &url, const std::string &key, bool post, std::string body,
                   double timeout, double ttl, bool store = true) {
    if (ttl >= 0) {
        if (auto hit = cache_get(key, ttl)) return {hit, false};
    }
    Request rq;
    rq.asked = url;
    rq.routes = routes();
    rq.post = post;
    rq.body = std::move(body);
    rq.timeout_s = timeout;
    rq.max_body = max_body();
    thread_handle();
    Response r;
    {
        nb::gil_scoped_release unlocked;
        r = perform(rq);
    }
    auto text = std::make_shared<const std::string>(finish(url, timeout, rq.max_body, r));
    if (store && ttl > 0) cache_put(key, *text, ttl);
    return {text, true};
}

nb::object decode_json(const std::string &url, const std::string &text) {
    nb::str s = rt::pystr(text);
    try {
        return G("json").attr("loads")(s);
    } catch (nb::python_error &e) {
        if (!e.matches(PyExc_ValueError)) throw;
    }
    size_t first = text.find_first_not_of(" \t\r\n\f\v");
    std::string ex = excerpt(text);
    if (first == std::string::npos)
        rt::raise_psx("PSXHTTPError", "Expected JSON but the response is empty (" + url + ")");
    if (text[first] == '<')
        rt::raise_psx("PSXHTTPError", "Expected JSON but received an HTML page (" + url + "): " + ex);
    rt::raise_psx("PSXHTTPError", "Expected JSON but the response is not valid JSON (" + url + "): " + ex);
}

// The decoded JSON of a fetched text; a fresh text is cached only once it
// has decoded.
nb::object fetched_json(const std::string &url, const std::string &key, const Fetched &f, double ttl) {
    nb::object value = decode_json(url, *f.text);
    if (f.fresh && ttl > 0) cache_put(key, *f.text, ttl);
    return value;
}

// ------------------------------------------------------------------ public functions

nb::str fetch_html(nb::str url, nb::handle timeout, nb::handle ttl) {
    std::string u = checked_url(url);
    double t = to_timeout(timeout);
    auto fetched = fetch_text(u, "GET::text::" + u, false, {}, t, to_ttl(ttl));
    return rt::pystr(*fetched.text);
}

nb::object fetch_json(nb::str url, nb::handle timeout, nb::handle ttl) {
    std::string u = checked_url(url);
    double t = to_timeout(timeout);
    std::string key = "GET::json::" + u;
    double life = to_ttl(ttl);
    return fetched_json(u, key, fetch_text(u, key, false, {}, t, life, false), life);
}

std::string escape(const std::string &s) {
    char *e = curl_easy_escape(thread_handle(), s.data(), (int) s.size());
    if (!e) throw std::runtime_error("out of memory");
    std::string out(e);
    curl_free(e);
    return out;
}

// "k1=v1&k2=v2" from a mapping, in its order; keys and values through str().
std::string form_body(nb::handle data) {
    std::string body;
    if (data.is_none()) return body;
    if (!rt::hasattr(data, "items")) rt::raise(PyExc_TypeError, "data must be a mapping of form fields, got " + rt::repr(data.type()));
    for (nb::handle item : data.attr("items")()) {
        if (!body.empty()) body += '&';
        body += escape(rt::str(item[0]));
        body += '=';
        body += escape(rt::str(item[1]));
    }
    return body;
}

nb::object fetch_post(nb::str url, nb::handle data, nb::str kind, nb::handle timeout, nb::handle ttl) {
    std::string u = checked_url(url);
    std::string k = rt::to_string(kind);
    if (k != "text" && k != "json") rt::raise(PyExc_ValueError, "kind must be 'text' or 'json', got " + rt::repr(kind));
    double t = to_timeout(timeout);
    std::string body = form_body(data);
    std::string key = "POST::text::" + u + "::" + body;
    double life = to_ttl(ttl);
    bool json = k == "json";
    auto fetched = fetch_text(u, key, true, body, t, life, !json);
    if (json) return fetched_json(u, key, fetched, life);
    return rt::pystr(*fetched.text);
}

}  // namespace

TICKORA_MODULE_INIT(fetchers, m) {
    m.doc() = "HTTP access to the portal (libcurl) with an in-process page cache.";
    rt::import_as(m, "json", "json");
    init_curl();
    rt::set(m, "ORIGIN_MAP", nb::dict());
    rt::set(m, "MAX_BODY_BYTES", nb::int_(DEFAULT_MAX_BODY_BYTES));

    m.def("fetch_html", &fetch_html, "url"_a, "timeout"_a = 30.0, "ttl"_a.none() = 60,
          nb::sig("def fetch_html(url, timeout=30.0, ttl=60)"),
          "Text of the page at url.\n\n"
          "timeout: seconds for the whole request, retries included. ttl: seconds the text may be\n"
          "served from the in-process cache (key \"GET::text::\" + url); None fetches the live page\n"
          "and neither reads nor stores the cache. The body is decoded as browsers decode it: with\n"
          "the encoding its byte-order mark names (the mark removed), else with the declared\n"
          "charset when that is one of the web's encodings, as UTF-8 otherwise. A redirect is followed\n"
          "only on the host asked (http to https allowed). Raises PSXHTTPError for an HTTP status\n"
          "of 400 or more, a redirect to another host, a failed transfer, a body larger than\n"
          "MAX_BODY_BYTES once decompressed or one that does not decode to valid text;\n"
          "PSXTimeoutError when the time-out passes.");
    m.def("fetch_json", &fetch_json, "url"_a, "timeout"_a = 30.0, "ttl"_a.none() = 60,
          nb::sig("def fetch_json(url, timeout=30.0, ttl=60)"),
          "Decoded JSON value of the feed at url (cached as text under \"GET::json::\" + url).\n\n"
          "A body that is not JSON, such as an HTML page, raises PSXHTTPError; otherwise as fetch_html.");
    m.def("fetch_post", &fetch_post, "url"_a, "data"_a.none() = nb::none(), "kind"_a = "text",
          "timeout"_a = 30.0, "ttl"_a.none() = nb::none(),
          nb::sig("def fetch_post(url, data=None, kind='text', timeout=30.0, ttl=None)"),
          "POST the mapping data as a url-encoded form (fields in the mapping's order) and return\n"
          "the response text (kind='text') or its decoded JSON (kind='json').\n\n"
          "Safe to call from several threads at once; transfers run in parallel. ttl=None (the\n"
          "default) never caches. A redirect by 307 or 308 sends the form again; one by 301, 302\n"
          "or 303 (which a browser would follow with a GET, without the form) raises PSXHTTPError.\n"
          "Other failures raise as fetch_html.");
    m.def("cache_delete", [](nb::str key) { cache_delete(rt::to_string(key)); }, "key"_a,
          nb::sig("def cache_delete(key)"), "Drop one entry of the page cache (a missing key is ignored).");
    m.def("cache_clear", [] { cache_clear(); }, nb::sig("def cache_clear()"),
          "Drop every entry of the page cache.");
}
