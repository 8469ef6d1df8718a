// Page-side HTTP: requests that the main page asks the backend to make,
// only to URLs inside the grants' HTTP scope.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/ipc.h"
#include "platform/result.h"

namespace mirevo::host::http_scope {

// True when `url` is an http(s) URL without credentials whose origin and
// path match one of the patterns ("<origin>/*" or an exact URL).
bool allows(const std::vector<std::string>& scope, const std::string& url);

struct Request {
    std::string url;
    std::string method = "GET";
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
};

struct Response {
    long status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
};

using Deadline = std::chrono::steady_clock::time_point;

// How long a page's request may take in all, from when it is sent to the
// last byte of the answer, redirects included. A server that accepts and
// never answers costs no more.
inline constexpr std::chrono::seconds kRequestDeadline{60};

// How many of the pages' requests may run at once, each on a thread of its
// own; one more is refused at once. Far more than the pages ever have open,
// so that only a page that never lets go of its requests can reach it.
inline constexpr std::size_t kMostRequestsAtOnce = 32;

// The error of a request whose deadline passed.
inline constexpr std::string_view kTimedOut = "the request timed out";

// Checks the scope before anything touches the network, and again for every
// redirect; a URL outside it fails the request with nothing sent there.
// `agent` is the name the client gives itself where the system's HTTP
// library asks for one (WinHTTP). Past `deadline` the request fails with
// kTimedOut.
Result<Response> perform(const std::vector<std::string>& scope, const Request& request,
                         std::string_view agent, Deadline deadline);

// The `plugin:http|fetch` arguments ({url, method, headers, body}) as a request.
Result<Request> read_request(const Invoke& call);

}  // namespace mirevo::host::http_scope
