#include "app/debug_log.h"

#include <mutex>

#include "app/app_files.h"
#include "app/contract_events.h"
#include "app/text_util.h"

namespace mirevo::app {

namespace {

// Lines from several threads are written one at a time, so each lands whole.
std::mutex log_write_mutex;

constexpr std::size_t kDetailLimit = 300;

}  // namespace

void append_debug_log(const host::App& app, std::string_view text) {
    auto dir = app_data_dir(app);
    if (!dir) return;
    auto& files = app.platform().files();
    if (!files.create_directories(*dir)) return;
    std::string line = std::to_string(unix_millis(app));
    line += ' ';
    line += text;
    line += '\n';
    std::lock_guard lock(log_write_mutex);
    (void)files.append_file(*dir / "debug.log", line);
}

void log_backend(const host::App& app, std::string_view message) {
    std::string line(kBackendTag);
    line += ": ";
    line += message;
    append_debug_log(app, line);
}

host::json device_error_payload(std::string_view key, std::string_view message) {
    host::json payload = host::json::object();
    payload["source"] = "desktop." + std::string(key);
    payload["detail"] = to_valid_utf8(utf8_prefix(message, kDetailLimit));
    return payload;
}

void report_device_error(const host::App& app, std::string_view key, std::string_view message) {
    // Built piece by piece: GCC 12 at -O3 takes `"[" + std::string(key)` for
    // an overlapping copy (its bug 105329), and warnings fail the build.
    std::string line = "[";
    line += key;
    line += "] ";
    line += message;
    log_backend(app, line);
    emit(app.events(), event::kDeviceError, device_error_payload(key, message));
}

}  // namespace mirevo::app
