// Simulated processes and threads (with suspend counts and image paths) and
// the environment variables of the backend's own process.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/processes.h"
#include "platform/sim/faults.h"
#include "platform/sim/sim_windows_files.h"

namespace mirevo::sim {

struct SimProcessOptions {
    // The exe name Toolhelp reports; empty: the file name of the image path.
    std::optional<std::u16string> exe_file;
    // OpenProcess fails with access denied for these rights (a process that
    // runs with higher rights than ours).
    bool deny_query = false;
    bool deny_terminate = false;
    std::size_t thread_count = 1;
    std::uint32_t suspend_count = 0;  // of every thread at the start
};

class SimProcesses final : public platform::Processes {
  public:
    SimProcesses(Faults& faults, Journal& journal, SimWindowsFiles& files)
        : faults_(faults), journal_(journal), files_(files) {}

    Result<std::vector<platform::ProcessEntry>> create_toolhelp32_snapshot_processes() override;
    Result<std::vector<platform::ThreadEntry>> create_toolhelp32_snapshot_threads() override;
    Result<platform::OwnedHandle> open_process(platform::ProcessAccess access,
                                               std::uint32_t process_id) override;
    Result<std::u16string> query_full_process_image_name(platform::KernelHandle& process,
                                                         std::size_t capacity) override;
    Status terminate_process(platform::KernelHandle& process, std::uint32_t exit_code) override;
    Result<platform::OwnedHandle> open_thread(platform::ThreadAccess access,
                                              std::uint32_t thread_id) override;
    Result<std::uint32_t> resume_thread(platform::KernelHandle& thread) override;
    Status create_process(std::string_view executable_path) override;
    // Also starts a real file (one the backend wrote itself, such as a
    // downloaded installer), besides the simulated Windows files.
    Status create_process_with_arguments(std::string_view executable_path,
                                         const std::vector<std::string>& arguments) override;

    // --- test controls ---
    // Starts a process with this image path (UTF-8); answers its id. Ids are
    // handed out in increasing order; the snapshot lists processes by start.
    std::uint32_t start(std::string image_path, SimProcessOptions options = {});
    bool is_running(std::uint32_t process_id);
    // Image paths of the running processes, in snapshot order.
    std::vector<std::string> running_images();
    // The exit code a process ended with, nullopt while it runs (or unknown).
    std::optional<std::uint32_t> exit_code(std::uint32_t process_id);
    // Suspend counts of the threads of a process, in thread order.
    std::vector<std::uint32_t> suspend_counts(std::uint32_t process_id);
    // Another program suspends a thread (SuspendThread): the count before the
    // call; nullopt for an unknown thread or one at the highest count.
    std::optional<std::uint32_t> suspend_thread(std::uint32_t thread_id);
    // Changes the snapshot order: the given processes first, in this order.
    void reorder(const std::vector<std::uint32_t>& first);
    // What the backend started (create_process and its arguments variant), in order.
    struct Started {
        std::uint32_t process_id = 0;
        std::string image_path;
        std::vector<std::string> arguments;
    };
    std::vector<Started> started_by_backend();

  private:
    struct Thread {
        std::uint32_t id;
        std::uint32_t suspend_count;
    };
    struct Process {
        std::uint32_t id;
        std::u16string exe_file;
        std::u16string image_path;
        SimProcessOptions options;
        std::vector<Thread> threads;
    };
    Process* find_locked(std::uint32_t process_id);

    Faults& faults_;
    Journal& journal_;
    SimWindowsFiles& files_;
    std::mutex mutex_;
    std::vector<Process> running_;
    std::map<std::uint32_t, std::uint32_t> exit_codes_;
    std::vector<Started> started_;
    std::uint32_t next_id_ = 1000;
};

class SimEnvironment final : public platform::Environment {
  public:
    std::optional<std::u16string> get_environment_variable(std::string_view name) override;
    std::string expand_environment_strings(std::string_view text) override;

    // --- test controls ---
    void set(std::string_view name, std::string_view utf8_value);
    void set_raw(std::string_view name, std::u16string value);
    void unset(std::string_view name);

  private:
    std::mutex mutex_;
    std::map<std::string, std::u16string> variables_;  // names folded to upper case
};

}  // namespace mirevo::sim
