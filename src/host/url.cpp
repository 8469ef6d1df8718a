/*
 * Turns loose text into an absolute URL with a lowered scheme and an escaped remainder, or an
 * error. Parsing trims and cleans the text first, then tests for a scheme, checks the host and
 * port if an authority follows, and finally escapes everything after the scheme's colon. The
 * functions share no state.
 */
#include "host/url.h"

namespace mirevo::host {

namespace {

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// '%' is not in the set, so escapes already in the text pass through instead of being encoded
// twice.
bool must_encode(unsigned char c) {
    return c <= 0x20 || c >= 0x7f || c == '"' || c == '<' || c == '>' || c == '`';
}

}  // namespace

Result<AbsoluteUrl> parse_absolute_url(std::string_view text) {
    auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!text.empty() && is_c0_or_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_c0_or_space(text.back()))
        text.remove_suffix(1);
    std::string cleaned;
    for (char c : text) {
        if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
    }
    if (!starts_with_scheme(cleaned)) return make_error("relative URL without a base");
    auto colon = cleaned.find(':');
    AbsoluteUrl url;
    for (char c : std::string_view(cleaned).substr(0, colon)) {
        url.scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    std::string_view rest = std::string_view(cleaned).substr(colon + 1);
    if (rest.substr(0, 2) == "//") {
        // With no delimiter, npos - 2 still exceeds the length, so substr takes all that is left.
        auto authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
        // The last '@' ends the user info: "a@b@h" gives host "h".
        auto at = authority.rfind('@');
        auto host_port = at == std::string_view::npos ? authority : authority.substr(at + 1);
        auto port_colon = host_port.rfind(':');
        if (port_colon != std::string_view::npos && host_port.find(']') == std::string_view::npos) {
            for (char c : host_port.substr(port_colon + 1)) {
                if (!is_digit(c)) return make_error("invalid port number");
            }
        }
        for (char c : host_port.substr(0, port_colon)) {
            if (c == ' ' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '|') {
                return make_error("invalid domain character");
            }
        }
    }
    url.normalized = url.scheme + ':';
    append_percent_encoded(url.normalized, rest, must_encode);
    return url;
}

bool starts_with_scheme(std::string_view text) {
    // The first colon decides: "localhost:80" has the scheme "localhost", while "/a:b" fails on
    // its first character.
    auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return false;
    for (char c : text.substr(0, colon)) {
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

void append_percent_encoded(std::string& out, std::string_view text,
                            bool (*encode)(unsigned char c)) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Unsigned, so bytes from 0x80 up give table indexes of 0 to 15: 0xE9 becomes "%E9".
    for (unsigned char c : text) {
        if (encode(c)) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        } else {
            out += static_cast<char>(c);
        }
    }
}

}  // namespace mirevo::host
