// The http(s) URLs page-side HTTP may reach, parsed by our own rules so that
// the place checked against the scope is exactly the place the request goes,
// whichever network library then makes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mirevo::host::http_scope {

struct HttpUrl {
    std::string scheme;  // "http" or "https"
    std::string host;    // lower case; an IPv6 address keeps its brackets
    std::uint16_t port = 0;
    std::string path;   // starts with '/', without dot segments
    std::string query;  // after '?', empty when there is none
    bool has_query = false;

    // "<scheme>://<host>:<port><path>[?<query>]": the fragment is never sent.
    std::string text() const;
    // What the request line names: the path and the query.
    std::string target() const;
};

// An absolute http(s) URL. Refused (nullopt): other schemes, credentials,
// a host that is not a plain name or address, a port that is not 1-65535,
// control characters, blanks and backslashes anywhere, and dot segments
// written with percent escapes (a server may decode them and climb).
// Dot segments are removed; bytes outside ASCII are percent-encoded.
std::optional<HttpUrl> parse_http_url(std::string_view text);

// A redirect's Location (absolute, "//host/...", "/path", "?query" or a
// relative path) against the URL that answered it.
std::optional<HttpUrl> resolve_http_url(const HttpUrl& base, std::string_view reference);

}  // namespace mirevo::host::http_scope
