#include "app/debug_log.h"

#include <filesystem>
#include <map>
#include <mutex>

#include "app/app_files.h"
#include "app/contract_events.h"
#include "app/text_util.h"

namespace mirevo::app {

namespace {

struct LogWriter {
    // Lines from several threads are written one at a time, so each lands whole.
    std::mutex mutex;
    // The size of each debug.log this process writes to, read once from the
    // file and then counted, so a line costs no extra file access. Only one
    // instance of the program runs, so nobody else appends.
    std::map<std::filesystem::path, std::size_t> sizes;
};

// Never destroyed: a detached thread may still log while the process exits.
LogWriter& log_writer() {
    static auto* writer = new LogWriter;
    return *writer;
}

constexpr std::size_t kDetailLimit = 300;

}  // namespace

void append_debug_log(const AppData& data, std::string_view text) {
    append_debug_log(data, text, kDebugLogLimit);
}

void append_debug_log(const AppData& data, std::string_view text, std::size_t limit) {
    auto dir = app_data_dir(data);
    if (!dir) return;
    auto& files = data.files;
    if (!files.create_directories(*dir)) return;
    std::string line = std::to_string(unix_millis(data.clock));
    line += ' ';
    line += text;
    line += '\n';
    auto path = *dir / "debug.log";
    auto& writer = log_writer();
    std::lock_guard lock(writer.mutex);
    auto& log_sizes = writer.sizes;
    auto known = log_sizes.find(path);
    if (known == log_sizes.end()) {
        auto current = files.read_file(path);
        std::size_t size = current && *current ? (*current)->size() : 0;
        known = log_sizes.emplace(path, size).first;
    }
    if (known->second > 0 && known->second + line.size() > limit) {
        if (files.rename(path, *dir / "debug.log.1")) known->second = 0;
    }
    if (files.append_file(path, line)) known->second += line.size();
}

void log_backend(const AppData& data, std::string_view message) {
    std::string line(kBackendTag);
    line += ": ";
    line += message;
    append_debug_log(data, line);
}

host::json device_error_payload(std::string_view key, std::string_view message) {
    host::json payload = host::json::object();
    payload["source"] = "desktop." + std::string(key);
    payload["detail"] = to_valid_utf8(utf8_prefix(message, kDetailLimit));
    return payload;
}

void report_device_error(const AppData& data, host::Events& events, std::string_view key,
                         std::string_view message) {
    // Built piece by piece: GCC 12 at -O3 takes `"[" + std::string(key)` for
    // an overlapping copy (its bug 105329), and warnings fail the build.
    std::string line = "[";
    line += key;
    line += "] ";
    line += message;
    log_backend(data, line);
    emit(events, event::kDeviceError, device_error_payload(key, message));
}

}  // namespace mirevo::app
