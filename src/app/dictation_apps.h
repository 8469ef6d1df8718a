// Other dictation programs: the six we know, which of them run, where their
// executables live, and switching them off (closing them and keeping them
// closed) and on again (starting them from the remembered path).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_files.h"
#include "app/binding_state.h"
#include "host/app.h"

namespace mirevo::app {

// --- the table ---------------------------------------------------------------

struct KnownDictationApp {
    std::string_view id;
    std::string_view name;
    std::vector<std::string_view> exe_names;  // lower case
    std::optional<std::string_view> install_hint;
};

// The six programs, in the order of the listing and of every loop over them.
const std::vector<KnownDictationApp>& dictation_app_table();

// The row whose id is exactly `id` (case-sensitive), or null. Windows voice
// typing is not a row.
const KnownDictationApp* find_dictation_app(std::string_view id);

inline constexpr std::string_view kWindowsVoiceTypingId = "windows-voice-typing";

// --- processes ---------------------------------------------------------------

struct RunningProcess {
    std::uint32_t process_id = 0;
    std::string exe_name;  // ASCII letters lower-cased
};

// Every process, in the order the system lists them; empty when the
// snapshot cannot be taken.
std::vector<RunningProcess> snapshot_processes(platform::Platform& platform);

// A process belongs to a row when its exe name is one of the row's names.
bool process_belongs_to(const KnownDictationApp& row, const RunningProcess& process);

// Ids of the row's processes in `snapshot`, in snapshot order.
std::vector<std::uint32_t> app_process_ids_in(const KnownDictationApp& row,
                                              const std::vector<RunningProcess>& snapshot);
// The same from a fresh snapshot.
std::vector<std::uint32_t> app_process_ids(platform::Platform& platform,
                                           const KnownDictationApp& row);

// The executable image of the first running process of the row.
std::optional<std::string> running_app_image_path(platform::Platform& platform,
                                                  const KnownDictationApp& row);

// --- finding the executable --------------------------------------------------

// Running process, App Paths, Uninstall entries, install hint, in that
// order; logs which source gave the path (the running process excepted).
std::optional<std::string> find_install_path(platform::Platform& platform,
                                             const KnownDictationApp& row);

// --- the programs switched off in this run -----------------------------------

// The module's own state: program id -> saved executable path ("" when none
// was found). Each operation holds the lock only for its own step.
class DisabledAppPaths {
  public:
    std::optional<std::string> lookup(const std::string& id) const;
    void insert(const std::string& id, const std::string& path);
    std::optional<std::string> remove(const std::string& id);
    std::map<std::string, std::string> take_all();
    std::map<std::string, std::string> copy() const;
    std::vector<std::string> ids() const;
    bool contains(const std::string& id) const;
    bool saved_path_missing(const std::string& id) const;
    // Stores the path only while the saved one is still empty.
    bool set_saved_path_if_missing(const std::string& id, const std::string& path);
    // The programs the watcher could not close on its last try: each answers
    // whether the mark changed, so a lasting failure is logged only once.
    bool mark_close_failed(const std::string& id);
    bool clear_close_failed(const std::string& id);

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> paths_;
    std::set<std::string> close_failed_;
};

// --- commands ----------------------------------------------------------------

// The `list_dictation_apps` answer: Windows voice typing (switched off while
// exclusive dictation is on), then the table rows that run or are switched
// off, in table order.
host::json list_dictation_apps(platform::Platform& platform, const DisabledAppPaths& switched_off,
                               bool voice_typing_disabled);

// The `set_dictation_app_disabled` body. Windows voice typing is switched
// with exclusive dictation, a flag of the dictation keys.
Status set_dictation_app_disabled(const host::App& app, DisabledAppPaths& switched_off,
                                  DictationKeyCells& keys, const std::string& id, bool disabled);

// --- closing and starting ----------------------------------------------------

std::optional<std::string> disable_dictation_app(platform::Platform& platform,
                                                 const KnownDictationApp& row);
std::size_t terminate_app_processes(platform::Platform& platform,
                                    const std::vector<std::uint32_t>& process_ids);
void relaunch_dictation_app(platform::Platform& platform, host::Events& events,
                            const std::string& id, const std::string& path);

// --- the record file ---------------------------------------------------------

inline constexpr std::string_view kDisabledAppsFileName = "disabled-dictation-apps.json";

Result<std::filesystem::path> disabled_apps_path(const AppData& data);
// Compact JSON object of id -> path; nullopt for anything else.
std::string format_disabled_apps_record(const std::map<std::string, std::string>& entries);
std::optional<std::map<std::string, std::string>> parse_disabled_apps_record(std::string_view text);
void save_disabled_dictation_apps(const AppData& data, const DisabledAppPaths& switched_off);

// --- start-up, watcher and exit ----------------------------------------------

void restore_dictation_apps_at_start(platform::Platform& platform, host::Events& events);
// One pass of the watcher: closes switched-off programs that came back.
void dictation_app_watcher_pass(platform::Platform& platform, DisabledAppPaths& switched_off);
// The watcher keeps the map alive as long as it runs.
Status start_dictation_app_watcher(const host::App& app,
                                   const std::shared_ptr<DisabledAppPaths>& switched_off);
void restore_dictation_apps_on_exit(platform::Platform& platform, host::Events& events,
                                    DisabledAppPaths& switched_off);

}  // namespace mirevo::app
