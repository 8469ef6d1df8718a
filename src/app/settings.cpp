#include "app/settings.h"

#include <chrono>

#include "app/app_files.h"
#include "app/text_util.h"

namespace mirevo::app {

namespace {

// Another program (an indexer, a backup tool) may hold the file for a moment.
constexpr int kReadAttempts = 5;
constexpr std::chrono::milliseconds kReadRetryDelay{40};

Result<std::optional<std::string>> read_with_retries(const host::App& app,
                                                     const std::filesystem::path& path) {
    auto& files = app.platform().files();
    auto read = files.read_file(path);
    for (int attempt = 1; !read.ok() && attempt < kReadAttempts; ++attempt) {
        app.platform().clock().sleep_for(kReadRetryDelay);
        read = files.read_file(path);
    }
    return read;
}

bool is_damaged_settings(const std::string& text) {
    if (!is_valid_utf8(text)) return true;
    if (text.empty()) return false;
    auto parsed = host::json::parse(text, nullptr, /*allow_exceptions=*/false);
    return parsed.is_discarded() || !parsed.is_object();
}

}  // namespace

Result<std::filesystem::path> settings_path(const host::App& app) {
    return app_data_file(app, "settings.json");
}

Result<std::optional<std::string>> load_settings(const host::App& app) {
    auto path = settings_path(app);
    if (!path) return Error{path.error()};
    auto read = read_with_retries(app, *path);
    if (!read) return make_error("settings.json could not be read: " + read.error());
    if (!*read || !is_valid_utf8(**read)) return std::optional<std::string>{};
    return *read;
}

Status save_settings(const host::App& app, std::string_view json_text) {
    auto path = settings_path(app);
    if (!path) return Error{path.error()};
    auto& files = app.platform().files();
    if (auto created = files.create_directories(path->parent_path()); !created) return created;
    // What the user had is never lost: a file that exists but cannot be read
    // is left alone, and one the page could not take as settings (not UTF-8,
    // not a JSON object) is kept aside rather than overwritten.
    auto current = read_with_retries(app, *path);
    if (!current)
        return make_error("settings.json could not be read, so it was not replaced: " +
                          current.error());
    if (*current && is_damaged_settings(**current)) {
        if (auto aside = set_aside(app, *path); !aside) return Error{aside.error()};
    }
    return replace_file_atomically(files, *path, json_text);
}

std::string read_setting_string(const host::App& app, std::string_view key,
                                std::string_view fallback) {
    std::string fallback_text(fallback);
    auto path = settings_path(app);
    if (!path) return fallback_text;
    auto read = app.platform().files().read_file(*path);
    if (!read.ok() || !*read || !is_valid_utf8(**read)) return fallback_text;
    auto parsed = host::json::parse(**read, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object()) return fallback_text;
    auto it = parsed.find(std::string(key));
    if (it == parsed.end() || !it->is_string()) return fallback_text;
    auto value = it->get<std::string>();
    if (trim_unicode_whitespace(value).empty()) return fallback_text;
    return value;
}

}  // namespace mirevo::app
