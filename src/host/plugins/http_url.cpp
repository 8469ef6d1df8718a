/*
 * Turns URL text into one normal form and resolves redirect targets against a URL already in that
 * form. Parsing refuses forbidden bytes first, then splits off scheme, authority, fragment and
 * query in turn, and last cleans and encodes the path. Resolving builds a full URL and sends it
 * through the same parser, except where the reference names the base itself. The strings handed
 * out are put together from the parsed fields, not from the input.
 */
#include "host/plugins/http_url.h"

#include <algorithm>
#include <vector>

#include "host/url.h"

namespace mirevo::host::http_scope {

namespace {

// Unlike std::isalpha, this and its neighbours know ASCII alone, so the locale cannot change which
// hosts pass.
bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return lower(c); });
    return out;
}

// Bytes that may not stand in a URL at all.
bool forbidden(unsigned char c) {
    return c <= 0x20 || c == 0x7f || c == '\\';
}

// Bytes outside ASCII and the few that may not go on a request line bare.
bool must_encode(unsigned char c) {
    return c >= 0x80 || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}' ||
           c == '|' || c == '^';
}

// '%' is not among the bytes must_encode picks, so an escape such as "%41" is not escaped a second
// time.
std::string encode(std::string_view text) {
    std::string out;
    append_percent_encoded(out, text, must_encode);
    return out;
}

// Expects a lower-cased host: between brackets only 'a' to 'f' count as hex letters.
bool valid_host(std::string_view host) {
    if (host.empty()) return false;
    if (host.front() == '[') {
        // "[::]" is the shortest bracketed address that passes.
        if (host.size() < 4 || host.back() != ']') return false;
        return std::all_of(host.begin() + 1, host.end() - 1, [](char c) {
            return is_digit(c) || (c >= 'a' && c <= 'f') || c == ':' || c == '.';
        });
    }
    return std::all_of(host.begin(), host.end(), [](char c) {
        return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_';
    });
}

std::optional<std::uint16_t> port_of(std::string_view text, std::uint16_t fallback) {
    // "host:" with nothing after the colon gets the scheme's default port.
    if (text.empty()) return fallback;
    unsigned value = 0;
    for (char c : text) {
        if (!is_digit(c)) return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checking after each digit stops a long run of digits before the value can overflow.
        if (value > 65535) return std::nullopt;
    }
    if (value == 0) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// "." and ".." written as "%2e" and the like.
bool disguised_dot_segment(std::string_view segment) {
    auto text = lower(segment);
    return text == "%2e" || text == "%2e%2e" || text == ".%2e" || text == "%2e.";
}

// RFC 3986 section 5.2.4 on a path that starts with '/'.
std::optional<std::string> without_dot_segments(std::string_view path) {
    // Holds views into `path`, joined into a new string before returning. "/a/b/../c" keeps a and
    // b, drops b at "..", then keeps c, giving "/a/c". Empty segments are kept, so "/a//b" stays
    // as it is.
    std::vector<std::string_view> kept;
    bool trailing_slash = false;
    std::size_t start = 1;
    for (;;) {
        auto end = path.find('/', start);
        auto segment = path.substr(start, end == std::string_view::npos ? end : end - start);
        bool last = end == std::string_view::npos;
        if (disguised_dot_segment(segment)) return std::nullopt;
        if (segment == "." || segment == "..") {
            // With nothing left to drop, ".." stays at the root: "/../x" becomes "/x".
            if (segment == ".." && !kept.empty()) kept.pop_back();
            trailing_slash = last;
        } else {
            kept.push_back(segment);
        }
        if (last) break;
        start = end + 1;
    }
    std::string out;
    for (auto segment : kept) {
        out += '/';
        out += segment;
    }
    // A path ending in a dot segment names a directory, so "/a/b/.." becomes "/a/" and "/a/.."
    // becomes "/".
    if (out.empty() || (trailing_slash && out.back() != '/')) out += '/';
    return out;
}

}  // namespace

std::string HttpUrl::text() const {
    return scheme + "://" + host + ":" + std::to_string(port) + target();
}

std::string HttpUrl::target() const {
    // The flag, not the query's length, decides on the '?', so "/a?" keeps its empty query.
    return has_query ? path + "?" + query : path;
}

std::optional<HttpUrl> parse_http_url(std::string_view text) {
    if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return forbidden(c); }))
        return std::nullopt;
    if (!starts_with_scheme(text)) return std::nullopt;
    auto colon = text.find(':');
    HttpUrl url;
    url.scheme = lower(text.substr(0, colon));
    if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
    auto rest = text.substr(colon + 1);
    if (rest.substr(0, 2) != "//") return std::nullopt;
    rest.remove_prefix(2);

    auto authority_end = rest.find_first_of("/?#");
    auto authority = rest.substr(0, authority_end);
    rest =
        authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
    // Credentials in a URL only serve to disguise its host.
    if (authority.find('@') != std::string_view::npos) return std::nullopt;
    std::string_view host = authority, port;
    // An IPv6 address has colons of its own, so the port is looked for only after the closing
    // bracket.
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
        auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port = after.substr(1);
        }
    } else if (auto port_colon = authority.rfind(':'); port_colon != std::string_view::npos) {
        host = authority.substr(0, port_colon);
        port = authority.substr(port_colon + 1);
    }
    url.host = lower(host);
    if (!valid_host(url.host)) return std::nullopt;
    auto number = port_of(port, url.scheme == "https" ? 443 : 80);
    if (!number) return std::nullopt;
    url.port = *number;

    // The fragment goes first, or the '?' in "/a#b?c" would be taken for the start of a query.
    if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    auto question = rest.find('?');
    auto path = rest.substr(0, question);
    if (question != std::string_view::npos) {
        url.has_query = true;
        url.query = encode(rest.substr(question + 1));
    }
    // An empty path, as when '?' directly follows the host, becomes "/", which the dot segment
    // pass needs to start from.
    auto clean = without_dot_segments(path.empty() ? std::string_view("/") : path);
    if (!clean) return std::nullopt;
    url.path = encode(*clean);
    return url;
}

std::optional<HttpUrl> resolve_http_url(const HttpUrl& base, std::string_view reference) {
    if (starts_with_scheme(reference)) return parse_http_url(reference);
    auto origin = base.scheme + "://" + base.host + ":" + std::to_string(base.port);
    if (reference.substr(0, 2) == "//")
        return parse_http_url(base.scheme + ":" + std::string(reference));
    // Such a reference points at the base itself, its query included.
    if (reference.empty() || reference.front() == '#') return base;
    if (reference.front() == '/') return parse_http_url(origin + std::string(reference));
    if (reference.front() == '?')
        return parse_http_url(origin + base.path + std::string(reference));
    // Everything after the last slash is replaced: "c" against "/a/b" gives "/a/c". The base path
    // starts with '/', so rfind finds one. Dot segments in the reference are resolved by the
    // parser.
    auto directory = base.path.substr(0, base.path.rfind('/') + 1);
    return parse_http_url(origin + directory + std::string(reference));
}

}  // namespace mirevo::host::http_scope
