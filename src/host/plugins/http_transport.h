// The one part of page-side HTTP that differs between builds: making a single
// request, following no redirect (libcurl on Linux, WinHTTP on Windows).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/plugins/http.h"
#include "host/plugins/http_url.h"

namespace mirevo::host::http_scope {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Takes the body of a successful (2xx) answer as it arrives, with the
// answer's status and headers; false stops the transfer, which then fails.
using BodySink = std::function<bool(const Response& head, std::string_view chunk)>;

struct TransferOptions {
    // Unset: the body is collected into the response.
    BodySink body_sink;
    // A PEM file of the certificates that https answers must chain to, in
    // place of the system's; for servers of the tests. Empty: the system's.
    std::string certificate_file;
    // The most of a body that is collected into the response (0: all of it).
    // Past it the rest is not read: the transfer ends there and the answer
    // comes back with its body cut at the limit.
    std::size_t collected_body_limit = 0;
    // False: no compressed answer is asked for and none is unpacked; the
    // body is taken as the server sent it.
    bool decode_content = true;
};

// Sends one request to `url` and answers what came back; a redirect is
// answered as it is, for the caller to check. Past `deadline` it gives up
// with kTimedOut.
Result<Response> perform_once(const HttpUrl& url, const std::string& method, const Headers& headers,
                              const std::optional<std::string>& body, std::string_view agent,
                              Deadline deadline, const TransferOptions& options = {});

// What is left before `deadline`, in whole milliseconds (0: none).
long long remaining_ms(Deadline deadline);

// Takes one raw line of a response's head into `headers`: names lower-cased,
// repeated names joined with ", ", a status line starting the set afresh
// (the final response after a 100 Continue).
void add_header_line(std::map<std::string, std::string>& headers, std::string_view line);

}  // namespace mirevo::host::http_scope
