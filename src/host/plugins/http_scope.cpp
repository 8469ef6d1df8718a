// Page-side HTTP's scope and its redirects, the same in every build: only
// the single request in between is made by the build's own network library.
#include <algorithm>
#include <cctype>

#include "host/plugins/http_transport.h"

namespace mirevo::host::http_scope {

namespace {

// Hops count from 0, so a chain may take eleven requests: the first and ten redirects.
constexpr int kMaxRedirects = 10;

bool allows_url(const std::vector<std::string>& scope, const HttpUrl& url) {
    for (const auto& pattern : scope) {
        bool wildcard = pattern.ends_with("/*");
        auto want = parse_http_url(wildcard ? pattern.substr(0, pattern.size() - 1) : pattern);
        if (!want) continue;
        // The parser fills in a missing port, so an https pattern without one matches a URL that
        // spells out 443.
        if (want->scheme != url.scheme || want->host != url.host || want->port != url.port)
            continue;
        if (wildcard ? url.path.starts_with(want->path) : url.path == want->path) return true;
    }
    return false;
}

}  // namespace

void add_header_line(std::map<std::string, std::string>& headers, std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    if (line.substr(0, 5) == "HTTP/") {
        headers.clear();
        return;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return;
    std::string name(line.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    auto& slot = headers[name];
    // An empty slot takes the value without a leading comma; "a" followed by "b" gives "a, b".
    slot = slot.empty() ? std::string(value) : slot + ", " + std::string(value);
}

long long remaining_ms(Deadline deadline) {
    // Rounding up makes 0.3 ms count as 1, so 0 means the deadline has really been reached.
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? left.count() : 0;
}

bool allows(const std::vector<std::string>& scope, const std::string& url) {
    auto parsed = parse_http_url(url);
    return parsed && allows_url(scope, *parsed);
}

Result<Response> perform(const std::vector<std::string>& scope, const Request& request,
                         std::string_view agent, Deadline deadline) {
    auto url = parse_http_url(request.url);
    if (!url || !allows_url(scope, *url)) {
        return make_error("url not allowed on the configured scope: " + request.url);
    }
    auto method = request.method;
    auto body = request.body;
    for (int hop = 0;; ++hop) {
        // A redirect that came as the time ran out is not followed.
        if (remaining_ms(deadline) == 0) return make_error(std::string(kTimedOut));
        auto response = perform_once(*url, method, request.headers, body, agent, deadline);
        if (!response) return response;
        auto status = response->status;
        bool redirect =
            status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        auto location = response->headers.find("location");
        // A redirect status without a Location is handed to the caller as an ordinary answer.
        if (!redirect || location == response->headers.end()) return response;
        if (hop == kMaxRedirects) return make_error("too many redirects");
        // Relative targets resolve against the URL that just answered, not the first one, and the
        // result must pass the scope before the next request goes out.
        auto next = resolve_http_url(*url, location->second);
        if (!next) return make_error("a redirect to an address that cannot be read was refused");
        if (!allows_url(scope, *next)) {
            return make_error("a redirect to a url outside the configured scope was refused");
        }
        // 303 turns any method into GET, 301 and 302 only a POST, and the body is dropped with it.
        // 307 and 308 repeat method and body unchanged.
        if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
            method = "GET";
            body.reset();
        }
        url = std::move(next);
    }
}

}  // namespace mirevo::host::http_scope
