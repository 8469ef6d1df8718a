// Reading a page's request: the part of page-side HTTP that needs no network
// library, shared by every build.
#include <algorithm>
#include <cctype>

#include "host/plugins/http.h"

namespace mirevo::host::http_scope {

namespace {

// The zero byte needs its own search: written inside the string literal, it would end the set of
// characters there.
bool safe_header_text(const std::string& text) {
    return text.find_first_of("\r\n") == std::string::npos && text.find('\0') == std::string::npos;
}

}  // namespace

// Arguments are checked one at a time, and the first bad one ends the reading with its error. A
// method, headers or body that is absent or null leaves that field of the request as Request sets
// it up.
Result<Request> read_request(const Invoke& call) {
    Request request;
    auto url = args::text(call, "url");
    if (!url) return Error{url.error()};
    request.url = *url;
    if (call.args.contains("method") && !call.args["method"].is_null()) {
        auto method = args::text(call, "method");
        if (!method) return Error{method.error()};
        request.method = *method;
        // Upper case matters later: perform compares the method with "POST" when it follows a
        // redirect, so "post" has to match. The unsigned char parameter keeps toupper defined for
        // bytes above 127.
        std::transform(request.method.begin(), request.method.end(), request.method.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        // all_of is true for an empty range, so emptiness is tested apart. Letters alone pass:
        // "PATCH" does, "M-SEARCH" does not.
        bool token =
            !request.method.empty() && std::all_of(request.method.begin(), request.method.end(),
                                                   [](unsigned char c) { return std::isalpha(c); });
        if (!token) return args::invalid(call, "method", "not an HTTP method");
    }
    if (call.args.contains("headers") && !call.args["headers"].is_null()) {
        const auto& headers = call.args["headers"];
        if (!headers.is_object()) return args::invalid(call, "headers", "expected a map");
        for (const auto& [name, value] : headers.items()) {
            if (!value.is_string()) return args::invalid(call, "headers", "expected text values");
            auto text = value.get<std::string>();
            // A line break in a header would let the page write headers of its own choosing.
            if (name.empty() || name.find(':') != std::string::npos || !safe_header_text(name) ||
                !safe_header_text(text)) {
                return args::invalid(call, "headers", "a header name or value is not valid");
            }
            request.headers.emplace_back(name, text);
        }
    }
    if (call.args.contains("body") && !call.args["body"].is_null()) {
        auto body = args::text(call, "body");
        if (!body) return Error{body.error()};
        request.body = *body;
    }
    return request;
}

}  // namespace mirevo::host::http_scope
