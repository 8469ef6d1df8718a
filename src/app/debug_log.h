// debug.log and device-error reports: the backend's two logging helpers.
// Both are best effort and may be called from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "app/app_files.h"
#include "host/events.h"

namespace mirevo::app {

// The fixed word every backend log line begins with ("<tag>: "); the pages
// report backend faults under "desktop.<tag>". Shared with the pages through
// config/shared.json.
inline constexpr std::string_view kBackendTag = MIREVO_BACKEND_TAG;

// debug.log is kept under this size: a line that would take it past the
// bound first moves it to debug.log.1 (replacing the older one there), so
// the two files together stay under twice the bound.
inline constexpr std::size_t kDebugLogLimit = 1024 * 1024;

// Appends "<ms> <text>\n" to debug.log. Never fails to its caller.
void append_debug_log(const AppData& data, std::string_view text);
// The same with another bound, for tests of the rotation.
void append_debug_log(const AppData& data, std::string_view text, std::size_t limit);

// A backend line: the backend tag, ": " and the message.
void log_backend(const AppData& data, std::string_view message);

// Logs "<tag>: [<key>] <message>" and emits `device-error` to every page
// with {source: "desktop.<key>", detail: the first 300 characters}.
void report_device_error(const AppData& data, host::Events& events, std::string_view key,
                         std::string_view message);

// The `device-error` payload, in field order.
host::json device_error_payload(std::string_view key, std::string_view message);

}  // namespace mirevo::app
