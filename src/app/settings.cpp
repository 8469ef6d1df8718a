#include "app/settings.h"

#include <chrono>

#include "app/app_files.h"
#include "app/debug_log.h"
#include "app/text_util.h"
#include "host/json_reader.h"

namespace mirevo::app {

namespace {

// Another program (an indexer, a backup tool) may hold the file for a moment.
constexpr int kReadAttempts = 5;
constexpr std::chrono::milliseconds kReadRetryDelay{40};

Result<std::optional<std::string>> read_with_retries(const AppData& data,
                                                     const std::filesystem::path& path) {
    auto& files = data.files;
    auto read = files.read_file(path);
    for (int attempt = 1; !read.ok() && attempt < kReadAttempts; ++attempt) {
        data.clock.sleep_for(kReadRetryDelay);
        read = files.read_file(path);
    }
    return read;
}

// Why the page could not be handed this text, if it could not. What the
// text says is the page's business (it keeps any text byte for byte); only
// text no reader could take is held back.
std::optional<std::string> why_unreadable(std::string_view text) {
    if (!is_valid_utf8(text)) return "it is not UTF-8";
    if (auto nesting = host::check_json_nesting(text); !nesting) return nesting.error();
    return std::nullopt;
}

// The page takes anything but a JSON object as its defaults: a file it could
// not take as settings is what the user had, and a save must not bury it.
bool page_takes_as_settings(std::string_view text) {
    if (why_unreadable(text)) return false;
    if (text.empty()) return true;
    auto parsed = host::read_json(text);
    return parsed.ok() && parsed->is_object();
}

}  // namespace

Result<std::filesystem::path> settings_path(const AppData& data) {
    return app_data_file(data, kSettingsFile);
}

Result<std::optional<std::string>> load_settings(const AppData& data) {
    auto path = settings_path(data);
    if (!path) return Error{path.error()};
    auto read = read_with_retries(data, *path);
    if (!read) return make_error("settings.json could not be read: " + read.error());
    if (!*read) return std::optional<std::string>{};
    if (auto refused = why_unreadable(**read)) {
        // The page starts from its defaults; the save that follows sets the
        // file aside before it writes.
        log_backend(data, "settings.json cannot be read: " + *refused);
        return std::optional<std::string>{};
    }
    return *read;
}

Status save_settings(const AppData& data, std::string_view json_text) {
    auto path = settings_path(data);
    if (!path) return Error{path.error()};
    auto& files = data.files;
    if (auto created = files.create_directories(path->parent_path()); !created) return created;
    // What the user had is never lost: a file that exists but cannot be read
    // is left alone, and one the page could not take is kept aside rather
    // than overwritten.
    if (auto current = read_with_retries(data, *path); !current)
        return make_error("settings.json could not be read, so it was not replaced: " +
                          current.error());
    return replace_unless_unreadable(data, *path, json_text, page_takes_as_settings);
}

std::string read_setting_string(const AppData& data, std::string_view key,
                                std::string_view fallback) {
    std::string fallback_text(fallback);
    auto path = settings_path(data);
    if (!path) return fallback_text;
    auto read = data.files.read_file(*path);
    if (!read.ok() || !*read || !is_valid_utf8(**read)) return fallback_text;
    auto parsed = host::read_json(**read);
    if (!parsed || !parsed->is_object()) return fallback_text;
    auto it = parsed->find(std::string(key));
    if (it == parsed->end() || !it->is_string()) return fallback_text;
    auto value = it->get<std::string>();
    if (trim_unicode_whitespace(value).empty()) return fallback_text;
    return value;
}

}  // namespace mirevo::app
