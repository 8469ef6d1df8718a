// The one part of page-side HTTP that differs between builds: making a single
// request, following no redirect (libcurl on Linux, WinHTTP on Windows).
#pragma once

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

// Sends one request to `url` and answers what came back; a redirect is
// answered as it is, for the caller to check. Past `deadline` it gives up
// with kTimedOut.
Result<Response> perform_once(const HttpUrl& url, const std::string& method, const Headers& headers,
                              const std::optional<std::string>& body, std::string_view agent,
                              Deadline deadline);

// What is left before `deadline`, in whole milliseconds (0: none).
long long remaining_ms(Deadline deadline);

// Takes one raw line of a response's head into `headers`: names lower-cased,
// repeated names joined with ", ", a status line starting the set afresh
// (the final response after a 100 Continue).
void add_header_line(std::map<std::string, std::string>& headers, std::string_view line);

}  // namespace mirevo::host::http_scope
