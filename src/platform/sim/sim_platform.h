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

    // Test control: freeze the wall clock at `t` (sleeps then advance it).
    void set_system_time(std::chrono::system_clock::time_point t);

    // The desktop is going away: sleepers wake at once, and a detached
    // thread that sleeps from now on ends there.
    void stop();

    // Test control: the real time all sleepers together have spent asleep.
    std::chrono::nanoseconds time_asleep();

    // Test control: from now on the duration each sleep asks for is kept,
    // in the order the sleeps begin (the first kRecordedSleeps of them).
    void record_sleeps();
    std::vector<std::chrono::milliseconds> recorded_sleeps();
    static constexpr std::size_t kRecordedSleeps = 4096;

  private:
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

    platform::Clock& clock() override { return clock_; }
    platform::Threads& threads() override { return *threads_; }
    platform::FileSystem& files() override { return *files_; }
    platform::Shell& shell() override { return *shell_; }
    platform::ProcessEnv& process() override { return *process_; }
    platform::Registry& registry() override { return *registry_; }
    platform::Clipboard& clipboard() override { return *clipboard_; }
    platform::Desktop& desktop() override { return *desktop_; }
    platform::Taskbar& taskbar() override { return *taskbar_; }
    platform::Keyboard& keyboard() override { return *keyboard_; }
    platform::Tray& tray() override { return *tray_; }
    platform::NamedObjects& named_objects() override { return *named_objects_; }
    platform::Processes& processes() override { return *processes_; }
    platform::Environment& environment() override { return *environment_; }
    platform::WindowsFiles& windows_files() override { return *windows_files_; }

    // --- test controls ---
    SimClock& sim_clock() { return clock_; }
    Faults& faults() { return faults_; }
    Journal& journal() { return journal_; }
    SimRegistry& sim_registry() { return *registry_; }
    SimClipboard& sim_clipboard() { return *clipboard_; }
    SimDesktop& sim_desktop() { return *desktop_; }
    SimTaskbar& sim_taskbar() { return *taskbar_; }
    SimKeyboard& sim_keyboard() { return *keyboard_; }
    SimTray& sim_tray() { return *tray_; }
    // Every target handed to the shell to open, in order.
    std::vector<std::string> shell_opened() const;
    SimProcesses& sim_processes() { return *processes_; }
    SimEnvironment& sim_environment() { return *environment_; }
    SimWindowsFiles& sim_windows_files() { return *windows_files_; }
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
    SimClock clock_;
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
    std::unique_ptr<platform::Threads> threads_;
    std::unique_ptr<platform::FileSystem> files_;
    std::unique_ptr<platform::Shell> shell_;
    std::unique_ptr<platform::ProcessEnv> process_;
    std::unique_ptr<SimRegistry> registry_;
    std::unique_ptr<SimClipboard> clipboard_;
    std::unique_ptr<SimDesktop> desktop_;
    std::unique_ptr<SimTaskbar> taskbar_;
    std::unique_ptr<SimKeyboard> keyboard_;
    std::unique_ptr<SimTray> tray_;
    std::unique_ptr<SimNamedObjects> named_objects_;
    std::unique_ptr<SimWindowsFiles> windows_files_;
    std::unique_ptr<SimProcesses> processes_;
    std::unique_ptr<SimEnvironment> environment_;
    std::unique_ptr<SimFocusedApp> focused_app_;
};

}  // namespace mirevo::sim
