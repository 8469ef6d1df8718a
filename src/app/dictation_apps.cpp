/*
 * Switches known dictation programs off by terminating their processes, and on again by starting a
 * remembered executable path. A DisabledAppPaths map, shared between the commands and the watcher
 * thread, holds what is switched off, and a JSON record on disk mirrors it. The watcher goes
 * through the map and closes programs that have come back, filling in a path that was not found
 * earlier. The exit step empties the map, starts its programs again and deletes the record. If a
 * run ends without that step, the record stays behind and the next start works from it instead.
 */
#include "app/dictation_apps.h"

#include <algorithm>
#include <chrono>

#include "app/app_files.h"
#include "app/binding_commands.h"
#include "app/debug_log.h"
#include "app/installed_programs.h"
#include "app/text_util.h"
#include "host/json_reader.h"
#include "platform/unicode.h"

namespace mirevo::app {

namespace {

// Toolhelp's szExeFile and our image-path buffer are both MAX_PATH units.
constexpr std::size_t kMaxPathUnits = 260;

// The units up to the first NUL, at most `limit` of them.
std::u16string_view until_nul(std::u16string_view units, std::size_t limit) {
    // The limit is applied first, so a NUL beyond it plays no part and a buffer without any NUL
    // comes back whole up to the limit. The units "a.exe", NUL, "xyz" give "a.exe".
    units = units.substr(0, std::min(units.size(), limit));
    auto nul = units.find(u'\0');
    return nul == std::u16string_view::npos ? units : units.substr(0, nul);
}

// A text fit for one log line: control characters escaped as in JSON.
std::string loggable(std::string_view text) {
    // A line break in the text becomes a backslash and an n, so text read from the record file
    // cannot start a log line of its own.
    std::string quoted =
        host::json(to_valid_utf8(text)).dump(-1, ' ', false, host::json::error_handler_t::replace);
    // A dumped JSON string has a quote at both ends, even for empty text, so its size is at least
    // 2 and the subtraction cannot wrap.
    return quoted.substr(1, quoted.size() - 2);
}

void log_resolved(platform::Platform& platform, const KnownDictationApp& row,
                  std::string_view source) {
    log_backend(app_data(platform),
                "resolved '" + std::string(row.id) + "' install path via " + std::string(source));
}

std::optional<std::string> find_via_app_paths(platform::Platform& platform,
                                              const KnownDictationApp& row) {
    // The first name that has an entry wins, so the order of exe_names is also the order of
    // preference.
    for (auto exe : row.exe_names) {
        if (auto path = find_in_app_paths(platform, exe)) return path;
    }
    return std::nullopt;
}

std::string path_file_name(std::string_view path) {
    // Either slash ends a folder. "C:\Apps\Talon.exe" gives "Talon.exe", a bare name comes back
    // unchanged, and a path ending in a slash gives an empty name, which matches no row.
    auto cut = path.find_last_of("\\/");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// A path is started only when it names one of the program's own
// executables: the record sits in the user's folder, where anything could
// have been written into it, and an uninstall entry's icon is often the
// uninstaller itself.
bool path_names_app_executable(const KnownDictationApp& row, std::string_view path) {
    // The table's names are lower case and compared exactly, so the file name is lowered first:
    // "NatSpeak.exe" then matches the dragon row.
    auto file = ascii_lower(path_file_name(path));
    return std::find(row.exe_names.begin(), row.exe_names.end(), file) != row.exe_names.end();
}

// Wakes suspended threads of the listed programs by matching a thread snapshot to the row's
// process ids. It is best effort: a snapshot or a thread that cannot be had is passed over and the
// rest still get their turn.
void resume_app_threads(platform::Platform& platform) {
    auto& processes = platform.processes();
    for (const auto& row : dictation_app_table()) {
        auto ids = app_process_ids(platform, row);
        if (ids.empty()) continue;
        // A Toolhelp thread snapshot covers the whole system, so each thread's owner has to be
        // checked against the ids below.
        auto threads = processes.create_toolhelp32_snapshot_threads();
        if (!threads) continue;
        for (const auto& thread : *threads) {
            if (std::find(ids.begin(), ids.end(), thread.owner_process_id) == ids.end()) continue;
            auto handle =
                processes.open_thread(platform::ThreadAccess::SuspendResume, thread.thread_id);
            if (!handle) continue;
            // Each call lowers the suspend count by one; a count is never
            // above 127, so the cap only guards against a misbehaving call.
            for (int calls = 0; calls < 128; ++calls) {
                // The call answers the count from before it: 0 means the thread was not suspended,
                // 1 that it runs now. A count of 3 answers 3, 2, 1 and the loop ends after the
                // third call.
                auto before = processes.resume_thread(**handle);
                if (!before || *before <= 1) break;
            }
        }
    }
}

// Every 2 s until it is asked to stop, which the application does before
// its exit gives back what this run closed.
void dictation_app_watcher_loop(platform::Platform& platform, DisabledAppPaths& disabled,
                                const platform::Stop& stop) {
    // The wait comes before the pass, so the first pass happens two seconds after the start, and a
    // stop seen by the wait ends the loop without another pass.
    while (!platform.clock().wait_for_stop(std::chrono::seconds(2), stop)) {
        dictation_app_watcher_pass(platform, disabled);
    }
}

}  // namespace

// --- the table ---------------------------------------------------------------

const std::vector<KnownDictationApp>& dictation_app_table() {
    // Built once, on the first call, and constant afterwards, so the row pointers that
    // find_dictation_app hands out stay valid. The first exe name of a row is also the one used
    // for the uninstall lookup, so its position matters.
    static const std::vector<KnownDictationApp> table{
        {"wispr-flow",
         "Wispr Flow",
         {"wispr flow.exe", "wispr flow helper.exe", "flow.exe"},
         "%LOCALAPPDATA%\\WisprFlow\\app-*\\Wispr Flow.exe"},
        {"dragon", "Dragon (Nuance)", {"natspeak.exe", "dgnuiasvr.exe", "dragonbar.exe"}, {}},
        {"talon", "Talon Voice", {"talon.exe"}, {}},
        {"otter", "Otter", {"otter.exe"}, {}},
        {"google-input", "Google Input Tools", {"googleinputtools.exe"}, {}},
        {"philips-speechexec", "Philips SpeechExec", {"speechexecpro.exe", "speechexec.exe"}, {}},
    };
    return table;
}

const KnownDictationApp* find_dictation_app(std::string_view id) {
    for (const auto& row : dictation_app_table()) {
        if (row.id == id) return &row;
    }
    return nullptr;
}

// --- processes ---------------------------------------------------------------

std::vector<RunningProcess> snapshot_processes(platform::Platform& platform) {
    auto entries = platform.processes().create_toolhelp32_snapshot_processes();
    std::vector<RunningProcess> processes;
    // Callers can't tell a failed snapshot from one without processes; both read as "nothing is
    // running".
    if (!entries) return processes;
    for (const auto& entry : *entries) {
        // The exe name sits in a fixed buffer and is cut at its NUL before conversion. Lowering it
        // here lets every later comparison be plain equality.
        processes.push_back({entry.process_id, ascii_lower(platform::utf16_to_utf8(
                                                   until_nul(entry.exe_file, kMaxPathUnits)))});
    }
    return processes;
}

bool process_belongs_to(const KnownDictationApp& row, const RunningProcess& process) {
    // Exact comparison: it relies on both sides already being lower case.
    return std::find(row.exe_names.begin(), row.exe_names.end(), process.exe_name) !=
           row.exe_names.end();
}

std::vector<std::uint32_t> app_process_ids_in(const KnownDictationApp& row,
                                              const std::vector<RunningProcess>& snapshot) {
    std::vector<std::uint32_t> ids;
    for (const auto& process : snapshot) {
        // One program can have several processes, such as "wispr flow.exe" and "wispr flow
        // helper.exe", and all of them are collected so that closing reaches each one.
        if (process_belongs_to(row, process)) ids.push_back(process.process_id);
    }
    return ids;
}

std::vector<std::uint32_t> app_process_ids(platform::Platform& platform,
                                           const KnownDictationApp& row) {
    return app_process_ids_in(row, snapshot_processes(platform));
}

// Works only while the program runs, so callers that also close it have to ask first. No process,
// a refused open and a failed query all give nullopt.
std::optional<std::string> running_app_image_path(platform::Platform& platform,
                                                  const KnownDictationApp& row) {
    auto ids = app_process_ids(platform, row);
    if (ids.empty()) return std::nullopt;
    auto& processes = platform.processes();
    // Only the first process is asked: one we may not open usually means the
    // program runs elevated, and its siblings do too.
    auto handle = processes.open_process(platform::ProcessAccess::QueryLimitedInformation, ids[0]);
    if (!handle) return std::nullopt;
    auto image = processes.query_full_process_image_name(**handle, kMaxPathUnits);
    if (!image) return std::nullopt;
    return platform::utf16_to_utf8(until_nul(*image, kMaxPathUnits));
}

// --- finding the executable --------------------------------------------------

std::optional<std::string> find_install_path(platform::Platform& platform,
                                             const KnownDictationApp& row) {
    // A running process names the very file in use, so it goes before the lookups that depend on
    // what an installer left behind.
    if (auto path = running_app_image_path(platform, row)) return path;
    if (auto path = find_via_app_paths(platform, row)) {
        log_resolved(platform, row, "App Paths");
        return path;
    }
    std::optional<std::string_view> exe_name;
    if (!row.exe_names.empty()) exe_name = row.exe_names.front();
    // Uninstall entries are searched by the display name, with the row's first exe name as a
    // further clue; the entry's own source text goes into the log.
    if (auto found = find_in_uninstall_entries(platform, row.name, exe_name)) {
        log_resolved(platform, row, found->source);
        return found->path;
    }
    if (row.install_hint) {
        if (auto path = resolve_install_hint(platform, *row.install_hint)) {
            log_resolved(platform, row, "install hint");
            return path;
        }
    }
    return std::nullopt;
}

// --- the programs switched off in this run -----------------------------------

std::optional<std::string> DisabledAppPaths::lookup(const std::string& id) const {
    // The path is returned as a copy, so no reference into the map outlives the lock.
    std::lock_guard lock(mutex_);
    auto it = paths_.find(id);
    if (it == paths_.end()) return std::nullopt;
    return it->second;
}

void DisabledAppPaths::insert(const std::string& id, const std::string& path) {
    std::lock_guard lock(mutex_);
    // An id already present has its path replaced, even by an empty one.
    paths_[id] = path;
}

// Finding and erasing happen under one lock, so of two callers switching the same program on, just
// one receives the path and starts it.
std::optional<std::string> DisabledAppPaths::remove(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto it = paths_.find(id);
    if (it == paths_.end()) return std::nullopt;
    // The path is moved out first, because erasing the entry destroys it.
    std::string path = std::move(it->second);
    paths_.erase(it);
    // The failure mark goes with the entry, so a later switch-off logs its first failed close
    // again.
    close_failed_.erase(id);
    return path;
}

std::map<std::string, std::string> DisabledAppPaths::take_all() {
    std::lock_guard lock(mutex_);
    // Hands over the whole map and leaves an empty one, so the entries can be relaunched without
    // holding the lock and a second call gets nothing.
    return std::exchange(paths_, {});
}

std::map<std::string, std::string> DisabledAppPaths::copy() const {
    std::lock_guard lock(mutex_);
    return paths_;
}

std::vector<std::string> DisabledAppPaths::ids() const {
    std::lock_guard lock(mutex_);
    // A copy of the keys lets the watcher work through slow process calls without the lock. An id
    // may therefore be gone from the map by the time it is used.
    std::vector<std::string> ids;
    for (const auto& [id, path] : paths_)
        ids.push_back(id);
    return ids;
}

bool DisabledAppPaths::contains(const std::string& id) const {
    std::lock_guard lock(mutex_);
    return paths_.contains(id);
}

bool DisabledAppPaths::saved_path_missing(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto it = paths_.find(id);
    // False for an unknown id as well: an empty path means "switched off, executable not found",
    // which is different from not being switched off.
    return it != paths_.end() && it->second.empty();
}

bool DisabledAppPaths::set_saved_path_if_missing(const std::string& id, const std::string& path) {
    std::lock_guard lock(mutex_);
    auto it = paths_.find(id);
    // The check and the store share one lock. If the program was switched on in the meantime its
    // entry is gone, and this must not bring it back.
    if (it == paths_.end() || !it->second.empty()) return false;
    it->second = path;
    return true;
}

bool DisabledAppPaths::mark_close_failed(const std::string& id) {
    std::lock_guard lock(mutex_);
    // The set reports an insertion only for a new id, so a repeated failure answers false.
    return close_failed_.insert(id).second;
}

bool DisabledAppPaths::clear_close_failed(const std::string& id) {
    std::lock_guard lock(mutex_);
    return close_failed_.erase(id) != 0;
}

// --- commands ----------------------------------------------------------------

host::json list_dictation_apps(platform::Platform& platform, const DisabledAppPaths& disabled_apps,
                               bool voice_typing_disabled) {
    // One snapshot serves all rows, so the listing shows a single moment and the system is asked
    // once.
    auto snapshot = snapshot_processes(platform);
    auto disabled = disabled_apps.ids();

    host::json list = host::json::array();
    host::json voice_typing = host::json::object();
    voice_typing["id"] = kWindowsVoiceTypingId;
    voice_typing["name"] = "Windows voice typing";
    voice_typing["running"] = true;
    voice_typing["builtin"] = true;
    voice_typing["disabled"] = voice_typing_disabled;
    list.push_back(std::move(voice_typing));

    for (const auto& row : dictation_app_table()) {
        bool running = std::any_of(snapshot.begin(), snapshot.end(), [&](const auto& process) {
            return process_belongs_to(row, process);
        });
        bool is_disabled = std::find(disabled.begin(), disabled.end(), row.id) != disabled.end();
        // A switched-off program is usually not running, yet it has to stay in the list so that it
        // can be switched on again.
        if (!running && !is_disabled) continue;
        host::json entry = host::json::object();
        entry["id"] = row.id;
        entry["name"] = row.name;
        entry["running"] = running;
        entry["builtin"] = false;
        entry["disabled"] = is_disabled;
        list.push_back(std::move(entry));
    }
    return list;
}

// Only an unknown id is an error. Asking for the state a program already has succeeds and changes
// nothing, and trouble with closing or starting is logged or reported rather than returned.
Status set_dictation_app_disabled(const host::App& app, DisabledAppPaths& map,
                                  DictationKeyCells& keys, const std::string& id, bool disabled) {
    if (id == kWindowsVoiceTypingId) {
        // The same switch as set_exclusive_dictation, with the same log lines.
        set_exclusive_dictation(app, keys, disabled);
        return {};
    }
    const KnownDictationApp* row = find_dictation_app(id);
    if (!row) return make_error("unknown dictation app: " + id);

    if (disabled) {
        // Repeating the switch-off would search again while the program is closed and could
        // replace a good saved path with an empty one.
        if (map.contains(id)) return {};
        auto path = disable_dictation_app(app.platform(), *row);
        // A program whose path was not found is stored with "", which still keeps it closed; the
        // watcher fills the path in if the program shows up again.
        map.insert(id, path.value_or(""));
        save_disabled_dictation_apps(app_data(app.platform()), map);
        return {};
    }
    // The entry leaves the map before the program starts; otherwise the watcher would find it
    // still switched off and close it again.
    auto removed = map.remove(id);
    if (!removed) return {};
    relaunch_dictation_app(app.platform(), app.events(), id, *removed);
    // After the last entry is gone the record holds an empty object, from which the next start
    // relaunches nothing.
    save_disabled_dictation_apps(app_data(app.platform()), map);
    return {};
}

// --- closing and starting ----------------------------------------------------

std::optional<std::string> disable_dictation_app(platform::Platform& platform,
                                                 const KnownDictationApp& row) {
    // The path has to be found before the processes are closed, since the best source for it is a
    // running process.
    auto path = find_install_path(platform, row);
    auto ids = app_process_ids(platform, row);
    auto closed = terminate_app_processes(platform, ids);
    log_backend(app_data(platform), "disabled dictation app '" + std::string(row.id) +
                                        "' — closed " + std::to_string(closed) + " process(es)");
    return path;
}

std::size_t terminate_app_processes(platform::Platform& platform,
                                    const std::vector<std::uint32_t>& process_ids) {
    auto& processes = platform.processes();
    std::size_t closed = 0;
    for (auto id : process_ids) {
        auto handle = processes.open_process(platform::ProcessAccess::Terminate, id);
        // A process that has ended already or may not be opened is not counted, so callers compare
        // the result with the number of ids to notice a partial close.
        if (!handle) continue;
        // The 1 is the exit code given to the process. A success counts at once; nothing here
        // waits for the process to be gone.
        if (processes.terminate_process(**handle, 1)) ++closed;
    }
    return closed;
}

void relaunch_dictation_app(platform::Platform& platform, host::Events& events,
                            const std::string& id, const std::string& path) {
    if (path.empty()) {
        log_backend(app_data(platform), "no saved path to relaunch '" + loggable(id) + "'");
        return;
    }
    // The id and path may come from the record file, so both are checked against the table at this
    // last point before a process is created.
    const KnownDictationApp* row = find_dictation_app(id);
    if (!row || !path_names_app_executable(*row, path)) {
        log_backend(app_data(platform), "not relaunching '" + loggable(id) + "' — the path " +
                                            loggable(path) + " is not its executable");
        return;
    }
    // Only a failed start goes to the events as well as the log; the refusals above are logged and
    // nothing more.
    if (auto started = platform.processes().create_process(path); !started) {
        report_device_error(app_data(platform), events, "dictationApps.relaunch",
                            "'" + loggable(id) + "': " + started.error());
        return;
    }
    log_backend(app_data(platform), "re-enabled dictation app '" + loggable(id) + "', relaunched");
}

// --- the record file ---------------------------------------------------------

Result<std::filesystem::path> disabled_apps_path(const AppData& data) {
    return app_data_file(data, kDisabledAppsFileName);
}

std::string format_disabled_apps_record(const std::map<std::string, std::string>& entries) {
    // Starting from an object makes an empty map come out as {} instead of null, which the parser
    // would reject.
    host::json record = host::json::object();
    for (const auto& [id, path] : entries)
        record[id] = path;
    // With the replace handler, a path that is not valid UTF-8 gets substitute characters instead
    // of making dump throw.
    return record.dump(-1, ' ', false, host::json::error_handler_t::replace);
}

std::optional<std::map<std::string, std::string>> parse_disabled_apps_record(
    std::string_view text) {
    auto record = host::read_json(text);
    if (!record || !record->is_object()) return std::nullopt;
    std::map<std::string, std::string> entries;
    for (const auto& [id, path] : record->items()) {
        // One value of another type rejects the whole record: {"talon":"C:\\talon.exe","otter":5}
        // gives nullopt, not a map with talon alone.
        if (!path.is_string()) return std::nullopt;
        entries[id] = path.get<std::string>();
    }
    return entries;
}

void save_disabled_dictation_apps(const AppData& data, const DisabledAppPaths& disabled) {
    // The entries are copied first so that the file is written without the lock. Saving is best
    // effort: a failure leaves the switched-off state in memory as it is.
    auto entries = disabled.copy();
    auto path = disabled_apps_path(data);
    if (!path) return;
    auto& files = data.files;
    (void)files.create_directories(path->parent_path());
    (void)replace_file_atomically(files, *path, format_disabled_apps_record(entries));
}

// --- start-up, watcher and exit ----------------------------------------------

void restore_dictation_apps_at_start(platform::Platform& platform, host::Events& events) {
    // Runs ahead of the early returns below, so threads are resumed even when there is no record.
    resume_app_threads(platform);
    auto path = disabled_apps_path(app_data(platform));
    if (!path) return;
    auto& files = platform.files();

    // Two layers: the outer one says whether reading worked, the inner one whether the file
    // exists. A failed read ends up with the unparsable records below.
    auto text = files.read_file(*path);
    if (text && !*text) return;  // no record: nothing was left closed
    auto record = text ? parse_disabled_apps_record(**text) : std::nullopt;
    if (!record) {
        // Kept for a look rather than deleted; the next save starts afresh.
        (void)set_aside(app_data(platform), *path);
        return;
    }

    std::size_t relaunched = 0;
    // Each entry is judged alone, so a skipped one does not hold up the others, and the record is
    // removed after the loop whatever became of them.
    for (const auto& [id, saved_path] : *record) {
        const KnownDictationApp* row = find_dictation_app(id);
        if (!row) {
            log_backend(app_data(platform),
                        "skipped '" + loggable(id) +
                            "' from a prior run's record — not a known dictation app");
            continue;
        }
        // An empty path is let through here because relaunch_dictation_app has its own log line
        // for it.
        if (!saved_path.empty() && !path_names_app_executable(*row, saved_path)) {
            log_backend(app_data(platform),
                        "skipped '" + loggable(id) +
                            "' from a prior run's record — the path is not its executable");
            continue;
        }
        relaunch_dictation_app(platform, events, id, saved_path);
        ++relaunched;
    }
    if (relaunched > 0) {
        log_backend(app_data(platform), "relaunched " + std::to_string(relaunched) +
                                            " dictation app(s) closed by a prior run");
    }
    (void)files.remove(*path);
}

void dictation_app_watcher_pass(platform::Platform& platform, DisabledAppPaths& map) {
    auto ids = map.ids();
    // With nothing switched off, a pass ends before the cost of a process snapshot.
    if (ids.empty()) return;
    auto snapshot = snapshot_processes(platform);
    for (const auto& id : ids) {
        // The ids were copied at the start of the pass; a program switched on since then must be
        // left running.
        if (!map.contains(id)) continue;
        const KnownDictationApp* row = find_dictation_app(id);
        if (!row) continue;
        auto process_ids = app_process_ids_in(*row, snapshot);
        if (process_ids.empty()) {
            // Dropping the mark once the program is gone makes a later failure to close it count
            // as new and be logged.
            if (map.clear_close_failed(id)) {
                log_backend(app_data(platform),
                            "'" + id + "' is no longer running after failed closes");
            }
            continue;
        }
        // This has to come before the termination below, as the path is read from the live
        // process.
        if (map.saved_path_missing(id)) {
            auto image = running_app_image_path(platform, *row);
            // The record is rewritten only when the map took the path, not when the entry was
            // removed or filled meanwhile.
            if (image && map.set_saved_path_if_missing(id, *image)) {
                save_disabled_dictation_apps(app_data(platform), map);
            }
        }
        auto closed = terminate_app_processes(platform, process_ids);
        // With three processes and one closed, the log says 2 of 3 are still running. The mark
        // stays set, so the following passes try again silently.
        if (closed < process_ids.size()) {
            // The watcher comes back every 2 s: a program that cannot be
            // closed is logged once, and again only when that changes.
            if (map.mark_close_failed(id)) {
                log_backend(app_data(platform), "could not close '" + id + "' — " +
                                                    std::to_string(process_ids.size() - closed) +
                                                    " of " + std::to_string(process_ids.size()) +
                                                    " process(es) still running; retrying quietly");
            }
            continue;
        }
        if (map.clear_close_failed(id)) {
            log_backend(app_data(platform), "closed '" + id + "' again after failed closes");
        }
        log_backend(app_data(platform), "re-terminated respawned '" + id + "' — closed " +
                                            std::to_string(closed) + " process(es)");
    }
}

Status start_dictation_app_watcher(const host::App& app,
                                   const std::shared_ptr<DisabledAppPaths>& disabled) {
    // The loop holds the application and the map.
    host::App handle = app;
    // Both are captured by value, because the references passed in may end before the loop does.
    return app.start_loop(platform::ThreadOptions{},
                          [handle, disabled](const platform::Stop& stop) {
                              dictation_app_watcher_loop(handle.platform(), *disabled, stop);
                          });
}

void restore_dictation_apps_on_exit(platform::Platform& platform, host::Events& events,
                                    DisabledAppPaths& disabled) {
    // Emptying the map first also means that a second call would start nothing twice.
    auto entries = disabled.take_all();
    for (const auto& [id, path] : entries)
        relaunch_dictation_app(platform, events, id, path);
    // Without this removal the next start would take the programs for ones left closed and launch
    // them again.
    if (auto path = disabled_apps_path(app_data(platform))) (void)platform.files().remove(*path);
}

}  // namespace mirevo::app
