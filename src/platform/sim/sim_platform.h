// The simulated Windows desktop: every run on Linux and every test uses it.
// Files are real files under a sim root folder that stands for the user's
// profile; the known folders map into it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/faults.h"
#include "platform/sim/sim_clipboard.h"
#include "platform/sim/sim_desktop.h"
#include "platform/sim/sim_focused_app.h"
#include "platform/sim/sim_keyboard.h"
#include "platform/sim/sim_named_objects.h"
#include "platform/sim/sim_processes.h"
#include "platform/sim/sim_registry.h"
#include "platform/sim/sim_taskbar.h"
#include "platform/sim/sim_tray.h"
#include "platform/sim/sim_windows_files.h"

namespace mirevo::sim {

struct SimOptions {
    std::filesystem::path root;  // stands for C:\Users\<user>
    std::vector<std::string> command_line{"mirevo.exe"};
    std::filesystem::path exe_path{"C:\\Program Files\\Mirevo\\mirevo.exe"};
    // The backend's environment variables (name, UTF-8 value).
    std::vector<std::pair<std::string, std::string>> environment{
        {"LOCALAPPDATA", "C:\\Users\\mirevo\\AppData\\Local"}};
};

class SimClock final : public platform::Clock {
  public:
    std::chrono::system_clock::time_point system_now() override;
    std::chrono::steady_clock::time_point steady_now() override;
    void sleep_for(std::chrono::milliseconds duration) override;
    // Also answers true once the desktop is going away (`stop`).
    bool wait_for_stop(std::chrono::milliseconds duration, const platform::Stop& stop) override;

    // Test control: freeze the wall clock at `t` (sleeps then advance it).
    void set_system_time(std::chrono::system_clock::time_point t);

    // The desktop is going away: sleepers wake at once, a detached thread
    // that sleeps from now on ends there, and a loop's wait answers "stop".
    void stop();

    // Test control: the real time all sleepers together have spent asleep.
    std::chrono::nanoseconds time_asleep();

    // Test control: from now on the duration each sleep asks for is kept,
    // in the order the sleeps begin (the first kRecordedSleeps of them).
    void record_sleeps();
    std::vector<std::chrono::milliseconds> recorded_sleeps();
    static constexpr std::size_t kRecordedSleeps = 4096;

  private:
    // Records the sleep and moves a frozen wall clock on by it, then waits
    // until `wake()` holds or the time passed, counting the time asleep.
    template <class Wait>
    void sleep_locked(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds duration,
                      Wait wait);

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopped_ = false;
    std::chrono::nanoseconds asleep_{0};
    bool recording_ = false;
    std::vector<std::chrono::milliseconds> recorded_;
    std::optional<std::chrono::system_clock::time_point> manual_system_;
};

class SimPlatform final : public platform::Platform {
  public:
    explicit SimPlatform(SimOptions options);
    ~SimPlatform() override;

    // --- test controls ---
    // The parts are the Sim* classes of this folder, made by the constructor;
    // these see them as what they are.
    SimClock& sim_clock() { return static_cast<SimClock&>(clock()); }
    Faults& faults() { return faults_; }
    Journal& journal() { return journal_; }
    SimRegistry& sim_registry() { return static_cast<SimRegistry&>(registry()); }
    SimClipboard& sim_clipboard() { return static_cast<SimClipboard&>(clipboard()); }
    SimDesktop& sim_desktop() { return static_cast<SimDesktop&>(desktop()); }
    SimTaskbar& sim_taskbar() { return static_cast<SimTaskbar&>(taskbar()); }
    SimKeyboard& sim_keyboard() { return static_cast<SimKeyboard&>(keyboard()); }
    SimTray& sim_tray() { return static_cast<SimTray&>(tray()); }
    // Every target handed to the shell to open, in order.
    std::vector<std::string> shell_opened() const;
    SimProcesses& sim_processes() { return static_cast<SimProcesses&>(processes()); }
    SimEnvironment& sim_environment() { return static_cast<SimEnvironment&>(environment()); }
    SimWindowsFiles& sim_windows_files() { return static_cast<SimWindowsFiles&>(windows_files()); }
    SimFocusedApp& focused_app() { return *focused_app_; }
    const std::filesystem::path& root() const { return options_.root; }
    std::filesystem::path roaming_app_data() const;
    std::string stderr_text() const;
    std::string explicit_app_user_model_id() const;
    void set_command_line(std::vector<std::string> args);

  private:
    friend class SimFiles;
    friend class SimThreads;
    friend class SimShell;
    friend class SimProcessEnv;

    SimOptions options_;
    Faults faults_;
    Journal journal_;
    mutable std::mutex mutex_;
    // Detached threads still running; the desktop waits for them before it
    // goes, so none of them outlives what it uses.
    std::condition_variable detached_done_;
    int detached_live_ = 0;
    std::string stderr_;
    std::string aumid_;
    std::vector<std::string> shell_opened_;
    // The program in the foreground, typed into through the keyboard.
    std::unique_ptr<SimFocusedApp> focused_app_;
};

}  // namespace mirevo::sim
