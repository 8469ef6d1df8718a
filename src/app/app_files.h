// The application data folder and the safe ways of writing the files in it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "host/app.h"
#include "platform/result.h"

namespace mirevo::app {

inline constexpr std::string_view kAppIdentifier = "ai.tarnvale.mirevo";

// The roaming application data folder joined with the application
// identifier. Not created here; every writer creates it before it writes.
Result<std::filesystem::path> app_data_dir(const host::App& app);

// The folder joined with `file_name`.
Result<std::filesystem::path> app_data_file(const host::App& app, std::string_view file_name);

// Writes `bytes` to a temporary file in the same folder and renames it over
// `path`, so a crash never leaves half a file. Saves of one path are
// serialised. The temporary file is removed when anything fails.
Status replace_file_atomically(platform::FileSystem& files, const std::filesystem::path& path,
                               std::string_view bytes);

// Renames a file that cannot be used to "<name>.unreadable-<ms>" beside it,
// so that nothing overwrites what the user had. Answers the new path.
Result<std::filesystem::path> set_aside(const host::App& app, const std::filesystem::path& path);

// Milliseconds since the Unix epoch; 0 when the clock reads earlier.
std::uint64_t unix_millis(const host::App& app);

}  // namespace mirevo::app
