// settings.json: the device's copy of the settings object. The main page owns
// its schema; the backend stores and returns the text unchanged and reads
// only the two key bindings itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/app_files.h"

namespace mirevo::app {

inline constexpr std::string_view kSettingsFile = "settings.json";

Result<std::filesystem::path> settings_path(const AppData& data);

// The whole file; nullopt when there is no settings file yet, or when it does
// not hold UTF-8 text. A file that exists but stays unreadable (locked, no
// access) is an error, never "no settings": a first run would let the page
// push defaults over the user's saved settings.
Result<std::optional<std::string>> load_settings(const AppData& data);

// Replaces the file with exactly `json_text` (through a temporary file and a
// rename). A file that does not hold UTF-8 text is set aside first.
Status save_settings(const AppData& data, std::string_view json_text);

// The string at `key` of the top-level object, or `fallback` for anything
// else (no file, not JSON, not an object, absent, not a string, blank).
std::string read_setting_string(const AppData& data, std::string_view key,
                                std::string_view fallback);

}  // namespace mirevo::app
