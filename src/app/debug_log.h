// debug.log and device-error reports: the backend's two logging helpers.
// Both are best effort and may be called from any thread.
#pragma once

#include <string>
#include <string_view>

#include "host/app.h"

namespace mirevo::app {

// The fixed word every backend log line begins with ("<tag>: "); the pages
// report backend faults under "desktop.<tag>". Shared with the pages through
// config/shared.json.
inline constexpr std::string_view kBackendTag = MIREVO_BACKEND_TAG;

// Appends "<ms> <text>\n" to debug.log. Never fails to its caller.
void append_debug_log(const host::App& app, std::string_view text);

// A backend line: the backend tag, ": " and the message.
void log_backend(const host::App& app, std::string_view message);

// Logs "<tag>: [<key>] <message>" and emits `device-error` to every page
// with {source: "desktop.<key>", detail: the first 300 characters}.
void report_device_error(const host::App& app, std::string_view key, std::string_view message);

// The `device-error` payload, in field order.
host::json device_error_payload(std::string_view key, std::string_view message);

}  // namespace mirevo::app
