// The Windows services Mirevo relies on, behind one Win32-shaped interface.
// Product code calls these the way it would call the Windows API; the sim/
// implementation models the semantics on Linux and in tests, the win32/
// implementation passes straight through to Windows.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clipboard.h"
#include "platform/desktop.h"
#include "platform/keyboard.h"
#include "platform/named_objects.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/result.h"
#include "platform/stop.h"
#include "platform/taskbar.h"
#include "platform/tray.h"

namespace mirevo::platform {

// --- time -------------------------------------------------------------------
class Clock {
  public:
    virtual ~Clock() = default;
    // GetSystemTimePreciseAsFileTime, as a system_clock time point.
    virtual std::chrono::system_clock::time_point system_now() = 0;
    // QueryPerformanceCounter: monotonic time for intervals.
    virtual std::chrono::steady_clock::time_point steady_now() = 0;
    virtual void sleep_for(std::chrono::milliseconds duration) = 0;
    // Sleeps like sleep_for, but wakes as soon as `stop` is asked for;
    // answers whether it was (the loops' sleep: `while (!wait_for_stop(...))`).
    virtual bool wait_for_stop(std::chrono::milliseconds duration, const Stop& stop) = 0;
};

// --- threads ----------------------------------------------------------------
struct ThreadOptions {
    std::string name;            // empty: unnamed
    std::size_t stack_size = 0;  // bytes; 0: the system default
};

class JoinableThread {
  public:
    virtual ~JoinableThread() = default;
    virtual void join() = 0;
};

class Threads {
  public:
    virtual ~Threads() = default;
    // CreateThread with an explicit stack size; the caller joins it.
    virtual Result<std::unique_ptr<JoinableThread>> create_thread(const ThreadOptions& options,
                                                                  std::function<void()> body) = 0;
    // CreateThread + CloseHandle: the thread runs on its own for the life of the process.
    virtual Status spawn_detached(const ThreadOptions& options, std::function<void()> body) = 0;
};

// --- files ------------------------------------------------------------------
class FileSystem {
  public:
    virtual ~FileSystem() = default;
    // The whole file; nullopt when it does not exist; an error when it exists
    // but cannot be read (locked, no access, a folder, ...).
    virtual Result<std::optional<std::string>> read_file(const std::filesystem::path& path) = 0;
    // Creates or truncates, writes every byte and flushes to the disk.
    virtual Status write_file(const std::filesystem::path& path, std::string_view bytes) = 0;
    // Opens for appending (creating when missing), writes the bytes in one call, closes.
    virtual Status append_file(const std::filesystem::path& path, std::string_view bytes) = 0;
    virtual Status create_directories(const std::filesystem::path& path) = 0;
    // MoveFileEx with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH.
    virtual Status rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    virtual Status remove(const std::filesystem::path& path) = 0;
    virtual bool exists(const std::filesystem::path& path) = 0;
    // The names of what a folder holds (files and folders, without "." and
    // ".."), in the order the system gives; an error when it cannot be listed.
    virtual Result<std::vector<std::filesystem::path>> list_directory(
        const std::filesystem::path& dir) = 0;
};

// --- shell ------------------------------------------------------------------
class Shell {
  public:
    virtual ~Shell() = default;
    virtual Status set_current_process_explicit_app_user_model_id(std::string_view id) = 0;
    // SHGetKnownFolderPath(FOLDERID_RoamingAppData).
    virtual Result<std::filesystem::path> known_folder_roaming_app_data() = 0;
    // ShellExecuteW(nullptr, L"open", target, ...): hands `target` to its
    // registered handler. Callers decide what may be handed over.
    virtual Status shell_execute_open(std::string_view target) = 0;
};

// --- this process -----------------------------------------------------------
class ProcessEnv {
  public:
    virtual ~ProcessEnv() = default;
    // The command line split into arguments, the program path first (UTF-8).
    virtual std::vector<std::string> command_line() = 0;
    virtual std::filesystem::path current_exe() = 0;
    // GetCurrentDirectoryW.
    virtual std::filesystem::path current_directory() = 0;
    virtual void write_stderr(std::string_view text) = 0;
    // MessageBoxW(nullptr, text, title, MB_OK | MB_ICONERROR): a program
    // without a console tells the user why it cannot go on. Returns once the
    // user has closed it.
    virtual void show_error_message(std::string_view title, std::string_view text) = 0;
};

// The services a platform is made of. Each platform makes its own; the
// platform owns them for its whole life. They go in the reverse of this
// order, so a part made from another comes after it.
struct Parts {
    std::unique_ptr<Clock> clock;
    std::unique_ptr<Threads> threads;
    std::unique_ptr<FileSystem> files;
    std::unique_ptr<Shell> shell;
    std::unique_ptr<ProcessEnv> process;
    std::unique_ptr<Registry> registry;
    std::unique_ptr<Clipboard> clipboard;
    std::unique_ptr<Desktop> desktop;
    std::unique_ptr<Taskbar> taskbar;
    std::unique_ptr<Keyboard> keyboard;
    std::unique_ptr<Tray> tray;
    std::unique_ptr<NamedObjects> named_objects;
    std::unique_ptr<WindowsFiles> windows_files;
    std::unique_ptr<Processes> processes;
    std::unique_ptr<Environment> environment;
};

class Platform {
  public:
    explicit Platform(Parts parts) : parts_(std::move(parts)) {}
    virtual ~Platform() = default;
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;

    Clock& clock() { return *parts_.clock; }
    Threads& threads() { return *parts_.threads; }
    FileSystem& files() { return *parts_.files; }
    Shell& shell() { return *parts_.shell; }
    ProcessEnv& process() { return *parts_.process; }
    Registry& registry() { return *parts_.registry; }
    Clipboard& clipboard() { return *parts_.clipboard; }
    Desktop& desktop() { return *parts_.desktop; }
    Taskbar& taskbar() { return *parts_.taskbar; }
    Keyboard& keyboard() { return *parts_.keyboard; }
    Tray& tray() { return *parts_.tray; }
    NamedObjects& named_objects() { return *parts_.named_objects; }
    Processes& processes() { return *parts_.processes; }
    Environment& environment() { return *parts_.environment; }
    WindowsFiles& windows_files() { return *parts_.windows_files; }

  protected:
    // A platform whose parts use its own state makes them once that state
    // is there (`take_parts`) and ends them before it goes (`end_parts`).
    Platform() = default;
    void take_parts(Parts parts) { parts_ = std::move(parts); }
    void end_parts() {
        Parts ending = std::move(parts_);  // its destructor keeps the order of `Parts`
    }

  private:
    Parts parts_;
};

}  // namespace mirevo::platform
