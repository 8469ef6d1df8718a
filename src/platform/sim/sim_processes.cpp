/*
 * Models the process list and the environment variables in memory; starting a program adds an
 * entry to a table and runs nothing. Callers follow the Windows path: take a snapshot, open a
 * process or thread by id, then act through the handle. A handle carries an id and the access
 * asked for, not a pointer, so each use looks the id up again and copes with a process that has
 * ended meanwhile. Test controls and the backend's create calls share `start`, and one mutex
 * guards the table, the exit codes and the list of started programs. The environment is separate,
 * with its own lock.
 */
#include "platform/sim/sim_processes.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/command_line.h"
#include "platform/unicode.h"

namespace mirevo::sim {

using platform::KernelHandle;
using platform::OwnedHandle;

namespace {

constexpr const char* kAccessDenied = "Access is denied. (os error 5)";
constexpr const char* kInvalidParameter = "The parameter is incorrect. (os error 87)";

struct SimHandle final : KernelHandle {
    enum class Kind { Process, Thread } kind;
    std::uint32_t id;
    std::uint32_t access;
    SimHandle(Kind k, std::uint32_t i, std::uint32_t a) : kind(k), id(i), access(a) {}
};

// Null for a handle of another class or of the wrong kind, such as a thread handle where a process
// is expected; callers answer that with access denied.
SimHandle* as_sim(KernelHandle& handle, SimHandle::Kind kind) {
    auto* sim = dynamic_cast<SimHandle*>(&handle);
    return sim && sim->kind == kind ? sim : nullptr;
}

// Accepts both separators: "C:\Apps/tool.exe" gives "tool.exe". A path without one comes back
// whole, and one that ends in a separator gives an empty name.
std::u16string file_name_of(const std::u16string& path) {
    auto cut = path.find_last_of(u"\\/");
    return cut == std::u16string::npos ? path : path.substr(cut + 1);
}

// Makes variable names case-insensitive, as on Windows: "Path" and "PATH" share one key. Just
// ASCII letters change; the bytes of other UTF-8 characters stay as they are.
std::string upper(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

}  // namespace

// The caller must hold mutex_ and use the pointer only while holding it, since starting, ending or
// reordering processes can move the entries.
SimProcesses::Process* SimProcesses::find_locked(std::uint32_t process_id) {
    for (auto& process : running_) {
        if (process.id == process_id) return &process;
    }
    return nullptr;
}

Result<std::vector<platform::ProcessEntry>> SimProcesses::create_toolhelp32_snapshot_processes() {
    if (auto fault = faults_.check("processes.snapshot_processes")) return *fault;
    std::lock_guard lock(mutex_);
    // A copy, like a real snapshot: processes that start or end later don't change it. The order
    // is that of running_, which `reorder` can change.
    std::vector<platform::ProcessEntry> entries;
    for (const auto& process : running_)
        entries.push_back({process.id, process.exe_file});
    return entries;
}

Result<std::vector<platform::ThreadEntry>> SimProcesses::create_toolhelp32_snapshot_threads() {
    if (auto fault = faults_.check("processes.snapshot_threads")) return *fault;
    std::lock_guard lock(mutex_);
    std::vector<platform::ThreadEntry> entries;
    for (const auto& process : running_) {
        for (const auto& thread : process.threads)
            entries.push_back({thread.id, process.id});
    }
    return entries;
}

// An unknown id is answered before the deny options are looked at. Each option blocks one kind of
// access, so a process can be open to queries and still refuse to be terminated.
Result<OwnedHandle> SimProcesses::open_process(platform::ProcessAccess access,
                                               std::uint32_t process_id) {
    if (auto fault = faults_.check("processes.open_process")) return *fault;
    std::lock_guard lock(mutex_);
    Process* process = find_locked(process_id);
    if (!process) return make_error(kInvalidParameter);
    if (access == platform::ProcessAccess::QueryLimitedInformation && process->options.deny_query) {
        return make_error(kAccessDenied);
    }
    if (access == platform::ProcessAccess::Terminate && process->options.deny_terminate) {
        return make_error(kAccessDenied);
    }
    return OwnedHandle(std::make_unique<SimHandle>(SimHandle::Kind::Process, process_id,
                                                   static_cast<std::uint32_t>(access)));
}

Result<std::u16string> SimProcesses::query_full_process_image_name(KernelHandle& handle,
                                                                   std::size_t capacity) {
    if (auto fault = faults_.check("processes.query_image_name")) return *fault;
    auto* sim = as_sim(handle, SimHandle::Kind::Process);
    // The access must match exactly: a handle opened for Terminate can't be used to query the
    // name.
    if (!sim || sim->access !=
                    static_cast<std::uint32_t>(platform::ProcessAccess::QueryLimitedInformation)) {
        return make_error(kAccessDenied);
    }
    std::lock_guard lock(mutex_);
    Process* process = find_locked(sim->id);
    // The process may have ended since the handle was opened.
    if (!process) return make_error(kInvalidParameter);
    // The capacity counts UTF-16 units with room for the terminator: a path of 20 units needs at
    // least 21.
    if (process->image_path.size() + 1 > capacity) {
        return make_error("The data area passed to a system call is too small. (os error 122)");
    }
    return process->image_path;
}

Status SimProcesses::terminate_process(KernelHandle& handle, std::uint32_t exit_code) {
    auto* sim = as_sim(handle, SimHandle::Kind::Process);
    // Recorded before any check, so refused attempts appear too; an unusable handle is logged as
    // id 0.
    journal_.record("processes.terminate_process " + std::to_string(sim ? sim->id : 0));
    if (auto fault = faults_.check("processes.terminate_process")) return *fault;
    if (!sim || sim->access != static_cast<std::uint32_t>(platform::ProcessAccess::Terminate)) {
        return make_error(kAccessDenied);
    }
    std::lock_guard lock(mutex_);
    auto it = std::find_if(running_.begin(), running_.end(),
                           [&](const Process& p) { return p.id == sim->id; });
    // Windows answers access denied for a process that has already ended.
    if (it == running_.end()) return make_error(kAccessDenied);
    // Saved before the erase, which makes `it` invalid. After that, the exit code is what remains
    // of the process here.
    exit_codes_[it->id] = exit_code;
    running_.erase(it);
    return {};
}

Result<OwnedHandle> SimProcesses::open_thread(platform::ThreadAccess access,
                                              std::uint32_t thread_id) {
    if (auto fault = faults_.check("processes.open_thread")) return *fault;
    std::lock_guard lock(mutex_);
    for (const auto& process : running_) {
        for (const auto& thread : process.threads) {
            if (thread.id == thread_id) {
                return OwnedHandle(std::make_unique<SimHandle>(SimHandle::Kind::Thread, thread_id,
                                                               static_cast<std::uint32_t>(access)));
            }
        }
    }
    return make_error(kInvalidParameter);
}

Result<std::uint32_t> SimProcesses::resume_thread(KernelHandle& handle) {
    if (auto fault = faults_.check("processes.resume_thread")) return *fault;
    auto* sim = as_sim(handle, SimHandle::Kind::Thread);
    if (!sim) return make_error(kAccessDenied);
    std::lock_guard lock(mutex_);
    for (auto& process : running_) {
        for (auto& thread : process.threads) {
            if (thread.id != sim->id) continue;
            std::uint32_t before = thread.suspend_count;
            // Answers the count from before the call, as Windows does: 2 gives 2 and leaves 1, 1
            // gives 1 and leaves 0. A thread at 0 stays there; the unsigned count would wrap if
            // lowered further.
            if (before > 0) --thread.suspend_count;
            return before;
        }
    }
    return make_error(kInvalidParameter);
}

Status SimProcesses::create_process(std::string_view executable_path) {
    journal_.record("processes.create_process " + std::string(executable_path));
    if (auto fault = faults_.check("processes.create_process")) return *fault;
    if (!files_.is_file(executable_path)) {
        return make_error("The system cannot find the file specified. (os error 2)");
    }
    // `start` takes mutex_ itself, so it has to run before the lock below.
    auto id = start(std::string(executable_path));
    std::lock_guard lock(mutex_);
    started_.push_back({id, std::string(executable_path), {}});
    return {};
}

Status SimProcesses::create_process_with_arguments(std::string_view executable_path,
                                                   const std::vector<std::string>& arguments) {
    journal_.record("processes.create_process " +
                    platform::command_line_of(std::string(executable_path), arguments));
    if (auto fault = faults_.check("processes.create_process")) return *fault;
    std::error_code error;
    // Unlike create_process, this also accepts a file that really exists on disk. Going through
    // u8string makes the path be read as UTF-8 on each platform, and `error` turns a failed check
    // into "no such file" instead of an exception.
    auto real = std::filesystem::is_regular_file(
        std::filesystem::path(std::u8string(executable_path.begin(), executable_path.end())),
        error);
    if (!real && !files_.is_file(executable_path)) {
        return make_error("The system cannot find the file specified. (os error 2)");
    }
    auto id = start(std::string(executable_path));
    std::lock_guard lock(mutex_);
    started_.push_back({id, std::string(executable_path), arguments});
    return {};
}

std::vector<SimProcesses::Started> SimProcesses::started_by_backend() {
    std::lock_guard lock(mutex_);
    return started_;
}

// Does not check that the image exists; the create calls do that first. Processes and threads draw
// ids from one counter, so no two share a number: with next_id_ at 100 and two threads, the
// process gets 100, its threads 101 and 102, and the next process 103.
std::uint32_t SimProcesses::start(std::string image_path, SimProcessOptions options) {
    std::lock_guard lock(mutex_);
    Process process;
    process.id = next_id_++;
    process.image_path = platform::utf8_to_utf16(image_path);
    process.exe_file = options.exe_file ? *options.exe_file : file_name_of(process.image_path);
    for (std::size_t i = 0; i < options.thread_count; ++i)
        process.threads.push_back({next_id_++, options.suspend_count});
    // Moved last, because the lines above still read the options.
    process.options = std::move(options);
    running_.push_back(std::move(process));
    return running_.back().id;
}

bool SimProcesses::is_running(std::uint32_t process_id) {
    std::lock_guard lock(mutex_);
    return find_locked(process_id) != nullptr;
}

std::vector<std::string> SimProcesses::running_images() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> images;
    for (const auto& process : running_)
        images.push_back(platform::utf16_to_utf8(process.image_path));
    return images;
}

// Known only for processes ended through terminate_process; one still running and an id never used
// both give nullopt.
std::optional<std::uint32_t> SimProcesses::exit_code(std::uint32_t process_id) {
    std::lock_guard lock(mutex_);
    auto it = exit_codes_.find(process_id);
    if (it == exit_codes_.end()) return std::nullopt;
    return it->second;
}

// One count per thread, in the order they were made; empty when the process is not running.
std::vector<std::uint32_t> SimProcesses::suspend_counts(std::uint32_t process_id) {
    std::lock_guard lock(mutex_);
    std::vector<std::uint32_t> counts;
    if (Process* process = find_locked(process_id)) {
        for (const auto& thread : process->threads)
            counts.push_back(thread.suspend_count);
    }
    return counts;
}

std::optional<std::uint32_t> SimProcesses::suspend_thread(std::uint32_t thread_id) {
    constexpr std::uint32_t kMaximumSuspendCount = 127;  // MAXIMUM_SUSPEND_COUNT
    std::lock_guard lock(mutex_);
    for (auto& process : running_) {
        for (auto& thread : process.threads) {
            if (thread.id != thread_id) continue;
            // At 126 the call answers 126 and leaves 127; the next one gives nullopt and changes
            // nothing. An unknown thread gives nullopt as well.
            if (thread.suspend_count >= kMaximumSuspendCount) return std::nullopt;
            return thread.suspend_count++;
        }
    }
    return std::nullopt;
}

// Ranks a process by its place in `first`; those not listed share the last rank, and the stable
// sort keeps their order. With 4, 8 and 12 running and `first` holding 12, the ranks are 1, 1 and
// 0, so the order becomes 12, 4, 8.
void SimProcesses::reorder(const std::vector<std::uint32_t>& first) {
    std::lock_guard lock(mutex_);
    std::stable_sort(running_.begin(), running_.end(), [&](const Process& a, const Process& b) {
        auto rank = [&](std::uint32_t id) {
            auto it = std::find(first.begin(), first.end(), id);
            return static_cast<std::size_t>(it - first.begin());
        };
        return rank(a.id) < rank(b.id);
    });
}

// --- environment -------------------------------------------------------------

std::optional<std::u16string> SimEnvironment::get_environment_variable(std::string_view name) {
    std::lock_guard lock(mutex_);
    auto it = variables_.find(upper(name));
    // Nullopt means not set; a variable set to an empty value gives an empty string.
    if (it == variables_.end()) return std::nullopt;
    return it->second;
}

// Inserted values are not expanded again, because the scan goes on in `text` behind the closing
// sign. The lock is taken for each lookup, not for the whole text.
std::string SimEnvironment::expand_environment_strings(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        auto open = text.find('%', i);
        if (open == std::string_view::npos) break;
        auto close = text.find('%', open + 1);
        if (close == std::string_view::npos) break;
        out.append(text.substr(i, open - i));
        auto value = get_environment_variable(text.substr(open + 1, close - open - 1));
        if (value) {
            out += platform::utf16_to_utf8(*value);
            i = close + 1;
        } else {
            // An unknown name stays, and its closing sign may open the next one.
            out += '%';
            out.append(text.substr(open + 1, close - open - 1));
            // With A set to x and B unset, "%B%A%" first yields "%B" and goes on at the second
            // sign, which now opens "%A%": the result is "%Bx". The position still moves forward
            // each round, so the loop ends.
            i = close;
        }
    }
    // Copies what follows the last pair, a lone sign included: "100% sure" comes back unchanged.
    out.append(text.substr(std::min(i, text.size())));
    return out;
}

void SimEnvironment::set(std::string_view name, std::string_view utf8_value) {
    set_raw(name, platform::utf8_to_utf16(utf8_value));
}

// Stores the UTF-16 units as given, with no conversion. An existing value is replaced whatever the
// case of the name.
void SimEnvironment::set_raw(std::string_view name, std::u16string value) {
    std::lock_guard lock(mutex_);
    variables_[upper(name)] = std::move(value);
}

void SimEnvironment::unset(std::string_view name) {
    std::lock_guard lock(mutex_);
    variables_.erase(upper(name));
}

}  // namespace mirevo::sim
