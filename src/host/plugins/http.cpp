/*
 * Makes HTTP requests through libcurl, but only to URLs that match a scope list. The URL is parsed
 * once into a curl handle, and that same handle is both checked and given to the transfer. Curl
 * does not follow redirects itself: the loop in perform runs one transfer at a time, works out the
 * next address and checks it against the scope before going on. Curl's handles and lists are owned
 * by unique_ptr, so early returns free them.
 */
#include "host/plugins/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace mirevo::host::http_scope {

namespace {

constexpr int kMaxRedirects = 10;

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// Copies the text so that curl's own buffer can be freed here. A missing part and a failed read
// both give an empty string.
std::string part(CURLU* url, CURLUPart which, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, flags) != CURLUE_OK || !text) return {};
    std::string out(text);
    curl_free(text);
    return out;
}

// Judges by curl's return code, because part() gives the same empty string for an absent part and
// an empty one.
bool has_part(CURLU* url, CURLUPart which) {
    char* text = nullptr;
    auto rc = curl_url_get(url, which, &text, 0);
    if (text) curl_free(text);
    return rc == CURLUE_OK;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The pieces of a URL that decide where a request goes. Parsed by curl
// itself, so what is checked is what curl would connect to.
struct Place {
    std::string scheme, host, port, path;
};

std::optional<Place> place_of(CURLU* url) {
    auto scheme = lower(part(url, CURLUPART_SCHEME));
    if (scheme != "http" && scheme != "https") return std::nullopt;
    // Credentials in a URL only serve to disguise its host.
    if (has_part(url, CURLUPART_USER) || has_part(url, CURLUPART_PASSWORD)) return std::nullopt;
    Place place{scheme, lower(part(url, CURLUPART_HOST)),
                part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT), part(url, CURLUPART_PATH)};
    if (place.host.empty() || place.path.empty() || place.path.front() != '/') return std::nullopt;
    return place;
}

// Null when curl cannot read the text or has no memory. No scheme is guessed, so the text must
// carry its own.
Url parse(const std::string& text) {
    Url url(curl_url());
    if (!url) return nullptr;
    if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return nullptr;
    return url;
}

bool allows_url(const std::vector<std::string>& scope, CURLU* url) {
    auto place = place_of(url);
    if (!place) return false;
    // A path that still climbs after curl's normalising is refused outright.
    if (place->path.find("/../") != std::string::npos || place->path.ends_with("/..")) return false;
    for (const auto& pattern : scope) {
        bool wildcard = pattern.ends_with("/*");
        auto base = parse(wildcard ? pattern.substr(0, pattern.size() - 1) : pattern);
        // A pattern that cannot be read matches nothing, and the others still count.
        if (!base) continue;
        auto want = place_of(base.get());
        if (!want) continue;
        if (want->scheme != place->scheme || want->host != place->host || want->port != place->port)
            continue;
        if (wildcard ? place->path.starts_with(want->path) : place->path == want->path) {
            return true;
        }
    }
    return false;
}

// Curl's global setup must be done before its other use; call_once makes threads that arrive
// together wait for the one doing it.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Curl may deliver the body in several pieces, hence the append. Returning any other count would
// make it abort the transfer.
size_t collect_body(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// Curl calls this once for each complete header line, status lines and the closing blank line
// included.
size_t collect_header(char* data, size_t size, size_t count, void* out) {
    auto& headers = *static_cast<std::map<std::string, std::string>*>(out);
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        headers.clear();  // a new response (after a 100 Continue) starts afresh
    } else if (auto colon = line.find(':'); colon != std::string::npos) {
        auto name = lower(line.substr(0, colon));
        auto value = line.substr(colon + 1);
        // For a value of nothing but blanks the search gives npos, and the erase then clears it
        // all.
        value.erase(0, value.find_first_not_of(" \t"));
        auto& slot = headers[name];
        // A repeated header is joined into one value: `a` and then `b` become `a, b`.
        slot = slot.empty() ? value : slot + ", " + value;
    }
    return size * count;
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Runs a single transfer. An HTTP status such as 404 is still a response; an error means the
// transfer itself failed.
Result<Response> perform_once(CURLU* url, const std::string& method,
                              const std::vector<std::pair<std::string, std::string>>& headers,
                              const std::optional<std::string>& body) {
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return make_error("the HTTP client could not start");
    Response response;
    std::unique_ptr<curl_slist, ListDeleter> list;
    for (const auto& [name, value] : headers) {
        auto line = name + ": " + value;
        // Append returns the head of the list, usually the pointer already owned. It must be
        // released before the reset, which would otherwise free the list it is about to hold. On
        // failure the old list is still owned and gets freed.
        auto* next = curl_slist_append(list.get(), line.c_str());
        if (!next) return make_error("out of memory");
        (void)list.release();
        list.reset(next);
    }
    CURL* c = easy.get();
    // Curl uses this handle without taking ownership, so the caller must keep it alive until the
    // transfer ends.
    curl_easy_setopt(c, CURLOPT_CURLU, url);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are checked one by one
    // Keeps curl from using signals, which do not mix with requests on several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, collect_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &response.headers);
    // HEAD needs this option rather than just a method name, or curl would wait for a body that
    // never comes.
    if (method == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (method != "GET") {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (body) {
        // The size must be set before the copy: curl then copies exactly that many bytes instead
        // of stopping at the first zero byte.
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, body->c_str());
        // Setting post fields turns the request into a POST, so a GET with a body needs its name
        // put back.
        if (method == "GET") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "GET");
    }
    auto rc = curl_easy_perform(c);
    if (rc != CURLE_OK)
        return make_error(std::string("the request failed: ") + curl_easy_strerror(rc));
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

}  // namespace

bool allows(const std::vector<std::string>& scope, const std::string& url) {
    auto parsed = parse(url);
    return parsed && allows_url(scope, parsed.get());
}

Result<Response> perform(const std::vector<std::string>& scope, const Request& request) {
    global_init();
    auto url = parse(request.url);
    if (!url || !allows_url(scope, url.get())) {
        return make_error("url not allowed on the configured scope: " + request.url);
    }
    auto method = request.method;
    auto body = request.body;
    // Up to ten redirects are followed, which makes eleven transfers at most; a further redirect
    // is an error.
    for (int hop = 0;; ++hop) {
        auto response = perform_once(url.get(), method, request.headers, body);
        if (!response) return response;
        auto status = response->status;
        bool redirect =
            status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        auto location = response->headers.find("location");
        // A redirect status without a Location header goes back to the caller as an ordinary
        // response.
        if (!redirect || location == response->headers.end()) return response;
        if (hop == kMaxRedirects) return make_error("too many redirects");
        Url next(curl_url_dup(url.get()));
        if (!next ||
            curl_url_set(next.get(), CURLUPART_URL, location->second.c_str(), 0) != CURLUE_OK) {
            return make_error("a redirect to an address that cannot be read was refused");
        }
        if (!allows_url(scope, next.get())) {
            return make_error("a redirect to a url outside the configured scope was refused");
        }
        // These cases go on as a GET without a body. Otherwise method and body are kept, so a PUT
        // answered with 302 stays a PUT.
        if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
            method = "GET";
            body.reset();
        }
        url = std::move(next);
    }
}

}  // namespace mirevo::host::http_scope
