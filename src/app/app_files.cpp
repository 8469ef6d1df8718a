#include "app/app_files.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "app/debug_log.h"
#include "platform/unicode.h"

namespace mirevo::app {

namespace fs = std::filesystem;

AppData app_data(platform::Platform& platform) {
    return {platform.shell(), platform.files(), platform.clock()};
}

Result<fs::path> app_data_dir(const AppData& data) {
    auto roaming = data.shell.known_folder_roaming_app_data();
    if (!roaming) return make_error("unknown path");
    return *roaming / std::string(kAppIdentifier);
}

Result<fs::path> app_data_file(const AppData& data, std::string_view file_name) {
    auto dir = app_data_dir(data);
    if (!dir) return Error{dir.error()};
    return *dir / std::string(file_name);
}

namespace {

// One entry per file path: saves of one file never interleave, and a path
// whose damaged file is still in the way remembers where it goes. The lock
// is held only around that file's own read, set-aside, write and rename.
struct PathState {
    std::mutex mutex;
    std::optional<fs::path> aside_pending;  // set-aside failed; retried before any write
    std::function<void(const std::string&)> log;
};

std::shared_ptr<PathState> state_for(const fs::path& path) {
    static std::mutex registry_mutex;
    static std::map<std::string, std::shared_ptr<PathState>> registry;
    std::lock_guard lock(registry_mutex);
    auto& slot = registry[path.lexically_normal().string()];
    if (!slot) slot = std::make_shared<PathState>();
    return slot;
}

// One save at a time per path, so one fixed name is enough; a killed save's
// leftover has a name the next start knows to remove.
fs::path temp_path(const fs::path& path) {
    fs::path temp = path;
    temp += ".tmp";
    return temp;
}

// Set-aside copies kept beside one file: a page that keeps saving what
// cannot be read back would otherwise fill the folder, one copy a save.
constexpr std::size_t kSetAsidesKept = 3;

using AsideOrder = std::pair<std::uint64_t, std::uint64_t>;

// Where `name` stands among the set-asides of `file`: its milliseconds, then
// its counter within them (1 for none); nullopt for a name of anything else.
std::optional<AsideOrder> aside_order(std::string_view name, std::string_view file) {
    const std::string prefix = std::string(file) + ".unreadable-";
    if (!name.starts_with(prefix)) return std::nullopt;
    auto number = [](std::string_view text, std::uint64_t& out) {
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
        return error == std::errc() && end != text.data() ? end : nullptr;
    };
    std::string_view rest = name.substr(prefix.size());
    AsideOrder order{0, 1};
    const char* end = number(rest, order.first);
    if (!end) return std::nullopt;
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    if (rest.empty()) return order;
    if (rest[0] != '-') return std::nullopt;
    rest.remove_prefix(1);
    end = number(rest, order.second);
    if (!end || end != rest.data() + rest.size()) return std::nullopt;
    return order;
}

// Removes the oldest set-asides of `path` beyond the newest few; `made`,
// the one just made, always stays (a clock set back would rank it oldest).
void remove_old_set_asides(platform::FileSystem& files, const PathState& state,
                           const fs::path& path, const fs::path& made) {
    std::string name = path.filename().string();
    auto listed = files.list_directory(path.parent_path());
    if (!listed) {
        if (state.log) {
            state.log("older set-aside copies of " + name +
                      " could not be looked for: " + listed.error());
        }
        return;
    }
    std::vector<std::pair<AsideOrder, std::string>> older;
    for (const auto& entry : *listed) {
        if (entry == made.filename()) continue;
        // Only names of our own form are taken, and those are ASCII.
        std::string entry_name = platform::utf16_to_utf8(entry.u16string());
        if (auto order = aside_order(entry_name, name)) older.emplace_back(*order, entry_name);
    }
    if (older.size() < kSetAsidesKept) return;
    std::sort(older.begin(), older.end(), std::greater<>());
    for (std::size_t i = kSetAsidesKept - 1; i < older.size(); ++i) {
        const std::string& gone = older[i].second;
        auto removed = files.remove(path.parent_path() / gone);
        if (!state.log) continue;
        if (removed) {
            state.log("removed " + gone + ": only the newest " + std::to_string(kSetAsidesKept) +
                      " set-aside copies of " + name + " are kept");
        } else {
            state.log("could not remove " + gone + ": " + removed.error());
        }
    }
}

// Caller holds the path's lock.
Status move_aside(platform::FileSystem& files, PathState& state, const fs::path& path,
                  const fs::path& aside) {
    std::string name = path.filename().string();
    if (!files.exists(path)) {
        state.aside_pending.reset();  // gone already: nothing left to keep
        return {};
    }
    if (auto renamed = files.rename(path, aside); !renamed) {
        state.aside_pending = aside;
        if (state.log) {
            state.log(name + " cannot be read and could not be set aside (" + renamed.error() +
                      "); it is not overwritten until it can be");
        }
        return make_error(name + " could not be set aside: " + renamed.error());
    }
    state.aside_pending.reset();
    if (state.log) {
        state.log(name + " could not be read; kept as " + aside.filename().string());
    }
    remove_old_set_asides(files, state, path, aside);
    return {};
}

// Caller holds the path's lock.
Status write_locked(platform::FileSystem& files, PathState& state, const fs::path& path,
                    std::string_view bytes) {
    if (state.aside_pending) {
        fs::path aside = *state.aside_pending;  // move_aside resets the original
        if (auto moved = move_aside(files, state, path, aside); !moved) {
            return moved;
        }
    }
    fs::path temp = temp_path(path);
    if (auto written = files.write_file(temp, bytes); !written) {
        (void)files.remove(temp);
        return written;
    }
    if (auto renamed = files.rename(temp, path); !renamed) {
        (void)files.remove(temp);
        return renamed;
    }
    return {};
}

// A name beside `path` that no earlier set-aside took.
fs::path aside_name(const AppData& data, const fs::path& path) {
    auto& files = data.files;
    fs::path base = path;
    base += ".unreadable-" + std::to_string(unix_millis(data.clock));
    fs::path aside = base;
    for (int n = 2; files.exists(aside); ++n) {
        aside = base;
        aside += "-" + std::to_string(n);
    }
    return aside;
}

Result<fs::path> set_aside_locked(const AppData& data, PathState& state, const fs::path& path) {
    auto aside = aside_name(data, path);
    state.log = [data](const std::string& line) { log_backend(data, line); };
    if (auto moved = move_aside(data.files, state, path, aside); !moved) {
        return Error{moved.error()};
    }
    return aside;
}

}  // namespace

Status replace_file_atomically(platform::FileSystem& files, const fs::path& path,
                               std::string_view bytes) {
    auto state = state_for(path);
    std::lock_guard lock(state->mutex);
    return write_locked(files, *state, path, bytes);
}

Status replace_unless_unreadable(const AppData& data, const fs::path& path, std::string_view bytes,
                                 const std::function<bool(std::string_view)>& readable) {
    auto state = state_for(path);
    std::lock_guard lock(state->mutex);
    auto& files = data.files;
    if (!state->aside_pending) {
        auto current = files.read_file(path);
        if (current.ok() && *current && !readable(**current)) {
            if (auto aside = set_aside_locked(data, *state, path); !aside) {
                return Error{aside.error()};
            }
        }
    }
    return write_locked(files, *state, path, bytes);
}

Result<fs::path> set_aside(const AppData& data, const fs::path& path) {
    auto state = state_for(path);
    std::lock_guard lock(state->mutex);
    return set_aside_locked(data, *state, path);
}

void remove_interrupted_saves(const AppData& data,
                              std::initializer_list<std::string_view> file_names) {
    auto& files = data.files;
    for (auto name : file_names) {
        auto path = app_data_file(data, name);
        if (!path) continue;
        auto temp = temp_path(*path);
        if (!files.exists(temp)) continue;
        if (auto removed = files.remove(temp); removed) {
            log_backend(data,
                        "removed " + temp.filename().string() + " left by an interrupted save");
        }
    }
}

std::uint64_t unix_millis(platform::Clock& clock) {
    auto since = clock.system_now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace mirevo::app
