// The application data folder and the safe ways of writing the files in it.
#pragma once

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/result.h"

namespace mirevo::app {

inline constexpr std::string_view kAppIdentifier = "ai.tarnvale.mirevo";

// What the application data folder is reached through: the shell knows where
// the folder is, the file system holds its files, and the clock stamps the
// log's lines and names the set-aside copies. The platform owns all three for
// its whole life, so the references stay good as long as it does.
struct AppData {
    platform::Shell& shell;
    platform::FileSystem& files;
    platform::Clock& clock;
};

AppData app_data(platform::Platform& platform);

// The roaming application data folder joined with the application
// identifier. Not created here; every writer creates it before it writes.
Result<std::filesystem::path> app_data_dir(const AppData& data);

// The folder joined with `file_name`.
Result<std::filesystem::path> app_data_file(const AppData& data, std::string_view file_name);

// Writes `bytes` to a temporary file in the same folder and renames it over
// `path`, so a crash never leaves half a file. Saves of one path are
// serialised. The temporary file is removed when anything fails. A path
// whose damaged file could not be set aside is never written: the save
// tries the set-aside again first and fails while that fails.
Status replace_file_atomically(platform::FileSystem& files, const std::filesystem::path& path,
                               std::string_view bytes);

// The same, but a file already there that `readable` refuses is set aside
// first, under the same lock, so two saves racing over one damaged file
// never set the new file aside in its place.
Status replace_unless_unreadable(const AppData& data, const std::filesystem::path& path,
                                 std::string_view bytes,
                                 const std::function<bool(std::string_view)>& readable);

// Renames a file that cannot be used to "<name>.unreadable-<ms>" beside it
// (never over an earlier one), so that nothing overwrites what the user had,
// and logs it. When the rename fails that is logged too, and no save goes to
// the path until a later attempt succeeds. Only the newest three set-asides
// of a file are kept: each older one is removed, and that is logged. Answers
// the new path.
Result<std::filesystem::path> set_aside(const AppData& data, const std::filesystem::path& path);

// Removes the temporary file a save of each of `file_names` (in the
// application data folder) leaves when the process is killed mid-save.
void remove_interrupted_saves(const AppData& data,
                              std::initializer_list<std::string_view> file_names);

// Milliseconds since the Unix epoch; 0 when the clock reads earlier.
std::uint64_t unix_millis(platform::Clock& clock);

}  // namespace mirevo::app
