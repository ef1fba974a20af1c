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
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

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

struct Request {
    std::string url;        // after origin routing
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

// One transfer on the thread's handle. Runs without the GIL.
Response perform_once(const Request &rq, double remaining_s) {
    Response r;
    CURL *h = tl_handle.h;
    curl_easy_reset(h);  // keeps connections, DNS and TLS caches and the share
    char errbuf[CURL_ERROR_SIZE];
    errbuf[0] = 0;
    long total_ms = std::max(1L, (long) std::ceil(remaining_s * 1000.0));
    long connect_ms = std::min(total_ms, (long) (MAX_CONNECT_S * 1000.0));
    curl_easy_setopt(h, CURLOPT_URL, rq.url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, (long) CURL_HTTP_VERSION_2TLS);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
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
    if (r.rc != CURLE_OK) r.error = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(r.rc));
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    return r;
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
        r = perform_once(rq, remaining);
        if (r.too_large) return r;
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

// The caller's URL with its origin replaced through ORIGIN_MAP.
std::string route(const std::string &url) {
    nb::object map = G("ORIGIN_MAP");
    if (!rt::truthy(map)) return url;
    for (nb::handle item : map.attr("items")()) {
        nb::object origin = item[0], target = item[1];
        if (!nb::isinstance<nb::str>(origin) || !nb::isinstance<nb::str>(target)) continue;
        std::string o = rt::to_string(origin);
        if (o.empty() || url.compare(0, o.size(), o) != 0) continue;
        if (url.size() == o.size() || std::string_view("/?#").find(url[o.size()]) != std::string_view::npos)
            return rt::to_string(target) + url.substr(o.size());
    }
    return url;
}

std::string checked_url(nb::handle url) {
    if (!rt::is_valid_text(url)) rt::raise(PyExc_ValueError, "URL is not valid text: " + rt::repr(url));
    std::string u = rt::to_string(url);
    if (u.find('\0') != std::string::npos) rt::raise(PyExc_ValueError, "URL contains a NUL character");
    return u;
}

// The body as Python text, decoded with the charset the server declared
// (UTF-8 otherwise); undecodable bytes become U+FFFD. A decoding that gives
// no valid text (lone surrogates) raises PSXHTTPError.
nb::str decode_body(const Response &r, const std::string &where) {
    std::string charset = "utf-8";
    std::string ct = r.content_type;
    std::transform(ct.begin(), ct.end(), ct.begin(), [](unsigned char c) { return (char) std::tolower(c); });
    auto pos = ct.find("charset=");
    if (pos != std::string::npos) {
        std::string cs = ct.substr(pos + 8);
        cs = cs.substr(0, cs.find(';'));
        cs.erase(std::remove_if(cs.begin(), cs.end(), [](char c) { return c == '"' || c == '\'' || c == ' '; }), cs.end());
        if (!cs.empty()) charset = cs;
    }
    PyObject *s = PyUnicode_Decode(r.body.data(), (Py_ssize_t) r.body.size(), charset.c_str(), "replace");
    if (!s) {
        PyErr_Clear();  // unknown charset
        charset = "utf-8";
        s = PyUnicode_DecodeUTF8(r.body.data(), (Py_ssize_t) r.body.size(), "replace");
        if (!s) throw nb::python_error();
    }
    nb::str text = nb::steal<nb::str>(s);
    if (!rt::is_valid_text(text))
        rt::raise_psx("PSXHTTPError", "The response is not valid text in its declared charset '" + charset + "'" + where);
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
    rq.url = route(url);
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
          "and neither reads nor stores the cache. Raises PSXHTTPError for an HTTP status of 400\n"
          "or more, a failed transfer, a body larger than MAX_BODY_BYTES once decompressed or one\n"
          "that does not decode to valid text; PSXTimeoutError when the time-out passes.");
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
          "default) never caches. Failures raise as fetch_html.");
    m.def("cache_delete", [](nb::str key) { cache_delete(rt::to_string(key)); }, "key"_a,
          nb::sig("def cache_delete(key)"), "Drop one entry of the page cache (a missing key is ignored).");
    m.def("cache_clear", [] { cache_clear(); }, nb::sig("def cache_clear()"),
          "Drop every entry of the page cache.");
}
