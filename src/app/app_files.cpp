#include "app/app_files.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace mirevo::app {

namespace fs = std::filesystem;

Result<fs::path> app_data_dir(const host::App& app) {
    auto roaming = app.platform().shell().known_folder_roaming_app_data();
    if (!roaming) return make_error("unknown path");
    return *roaming / std::string(kAppIdentifier);
}

Result<fs::path> app_data_file(const host::App& app, std::string_view file_name) {
    auto dir = app_data_dir(app);
    if (!dir) return Error{dir.error()};
    return *dir / std::string(file_name);
}

namespace {

// One mutex per file path: saves of one file never interleave. Held only
// around that file's own write and rename.
std::shared_ptr<std::mutex> save_lock_for(const fs::path& path) {
    static std::mutex registry_mutex;
    static std::map<std::string, std::shared_ptr<std::mutex>> registry;
    std::lock_guard lock(registry_mutex);
    auto& slot = registry[path.lexically_normal().string()];
    if (!slot) slot = std::make_shared<std::mutex>();
    return slot;
}

std::atomic<std::uint64_t> temp_counter{0};

}  // namespace

Status replace_file_atomically(platform::FileSystem& files, const fs::path& path,
                               std::string_view bytes) {
    auto lock_ptr = save_lock_for(path);
    std::lock_guard lock(*lock_ptr);
    fs::path temp = path;
    temp += ".tmp-" + std::to_string(++temp_counter);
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

std::uint64_t unix_millis(const host::App& app) {
    auto since = app.platform().clock().system_now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

Result<fs::path> set_aside(const host::App& app, const fs::path& path) {
    fs::path aside = path;
    aside += ".unreadable-" + std::to_string(unix_millis(app));
    if (auto renamed = app.platform().files().rename(path, aside); !renamed) {
        return Error{renamed.error()};
    }
    return aside;
}

}  // namespace mirevo::app
