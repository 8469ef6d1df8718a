// The real Windows desktop whole, and the areas that the simulated desktop
// also keeps in one file: time, threads, files, the shell and this process.
#include "platform/win32/win32_platform.h"

// <windows.h> must come before the other system headers.
#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <vector>

#include "platform/win32/win32_areas.h"
#include "platform/win32_util.h"

namespace mirevo::win32 {

namespace fs = std::filesystem;

// --- time -------------------------------------------------------------------

namespace {

// Wraps Win32 calls behind the platform interfaces, one final class for each area, and hands them
// out through factory functions that return only the interface type. The classes share no state,
// and apart from the thread handle in Win32Joinable they hold none, so each call stands alone.
// Failures that callers must see travel back as a Result or Status built from the system's error
// code, read before another API call can overwrite it. At startup make_parts calls the factories,
// those of other areas included, and the Win32Platform constructor passes the finished set to its
// base class.
class Win32Clock final : public platform::Clock {
  public:
    std::chrono::system_clock::time_point system_now() override {
        FILETIME ft;
        GetSystemTimePreciseAsFileTime(&ft);
        // FILETIME is two 32-bit halves without the alignment of a 64-bit integer, so the halves
        // are copied into the union and read back as one QuadPart.
        ULARGE_INTEGER ticks;
        ticks.LowPart = ft.dwLowDateTime;
        ticks.HighPart = ft.dwHighDateTime;
        // 100 ns ticks since 1601-01-01; the Unix epoch is 11644473600 s later.
        constexpr std::int64_t kEpochOffset = 116444736000000000LL;
        // One second past the Unix epoch is kEpochOffset + 10000000 ticks: the subtraction leaves
        // 10000000, and times 100 that is 1000000000 ns. Times before 1970 come out negative,
        // hence the signed type.
        auto since_epoch = static_cast<std::int64_t>(ticks.QuadPart) - kEpochOffset;
        return std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::nanoseconds(since_epoch * 100)));
    }
    std::chrono::steady_clock::time_point steady_now() override {
        return std::chrono::steady_clock::now();
    }
    void sleep_for(std::chrono::milliseconds duration) override {
        // The count must be non-negative and fit a DWORD: -1 would convert to 0xFFFFFFFF, which is
        // INFINITE.
        Sleep(static_cast<DWORD>(duration.count()));
    }
    bool wait_for_stop(std::chrono::milliseconds duration, const platform::Stop& stop) override {
        // An event that the stop sets: the wait ends at whichever comes first.
        Handle woken(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!woken.valid()) {
            // No event to wait on: the stop is seen after the sleep.
            Sleep(static_cast<DWORD>(duration.count()));
            return stop.requested();
        }
        // Declared after the event, so it is destroyed before it: the callback holds a reference
        // to woken. The event is manual-reset and stays set, so a stop that comes before the wait
        // begins still ends it at once.
        platform::Stop::Waker wake(stop, [&woken] { SetEvent(woken.get()); });
        WaitForSingleObject(woken.get(), static_cast<DWORD>(duration.count()));
        // The stop itself is asked, not the wait's result, so a stop that arrives just as the time
        // runs out is still reported.
        return stop.requested();
    }
};

// --- threads ----------------------------------------------------------------

struct ThreadStart {
    std::function<void()> body;
};

// Takes back ownership of the ThreadStart that start_thread released, so the body and its captures
// are destroyed on the new thread once the body returns. Nothing here catches exceptions; the body
// must not let one escape.
DWORD WINAPI thread_entry(void* arg) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
    start->body();
    return 0;
}

// Best effort: an empty name, a system without the function or a failed call leaves the thread
// unnamed, and the caller is not told.
void name_thread(HANDLE thread, const std::string& name) {
    if (name.empty()) return;
    // SetThreadDescription exists from Windows 10 1607 on; look it up so
    // older systems still run.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    auto set = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (set) set(thread, wide(name).c_str());
}

// Shared by joinable and detached threads. On success the caller owns the returned handle and has
// to close it; closing it does not end the thread.
Result<HANDLE> start_thread(const platform::ThreadOptions& options, std::function<void()> body) {
    auto start = std::make_unique<ThreadStart>(ThreadStart{std::move(body)});
    // Without this flag a given size would be the memory committed up front rather than the
    // address space reserved. A size of 0 takes the executable's default and needs no flag.
    DWORD flags = options.stack_size ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0;
    HANDLE thread =
        CreateThread(nullptr, options.stack_size, thread_entry, start.get(), flags, nullptr);
    // No thread took the pointer, so the unique_ptr still owns the ThreadStart and frees it on
    // return.
    if (!thread) return last_error();
    start.release();  // the thread owns it now
    // The thread is already running and may even have finished, so the body can run for a moment
    // without its name. The open handle stays usable either way.
    name_thread(thread, options.name);
    return thread;
}

class Win32Joinable final : public platform::JoinableThread {
  public:
    explicit Win32Joinable(HANDLE thread) : thread_(thread) {}
    // Dropping the handle after the wait makes a second join return at once. There is no wait on
    // destruction: a thread that was never joined simply runs on.
    void join() override {
        if (thread_.valid()) WaitForSingleObject(thread_.get(), INFINITE);
        thread_.reset();
    }

  private:
    Handle thread_;
};

class Win32Threads final : public platform::Threads {
  public:
    Result<std::unique_ptr<platform::JoinableThread>> create_thread(
        const platform::ThreadOptions& options, std::function<void()> body) override {
        auto thread = start_thread(options, std::move(body));
        if (!thread) return Error{thread.error()};
        return std::unique_ptr<platform::JoinableThread>(new Win32Joinable(*thread));
    }
    Status spawn_detached(const platform::ThreadOptions& options,
                          std::function<void()> body) override {
        auto thread = start_thread(options, std::move(body));
        if (!thread) return Error{thread.error()};
        // Only the reference is closed; the thread keeps running, and nothing is left to wait on
        // it with.
        CloseHandle(*thread);
        return {};
    }
};

// --- files ------------------------------------------------------------------

class Win32Files final : public platform::FileSystem {
  public:
    // A missing file or folder is a success holding no value, while an empty file gives an empty
    // string. Other failures are errors.
    Result<std::optional<std::string>> read_file(const fs::path& path) override {
        // Sharing for writing lets the file be read while append_file, or another writer that
        // shares reading, has it open.
        Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) {
            DWORD code = GetLastError();
            if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
                return std::optional<std::string>{};
            }
            return make_error(error_text(code));
        }
        std::string bytes;
        char buffer[65536];
        for (;;) {
            DWORD n = 0;
            if (!ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) return last_error();
            // A successful read of zero bytes marks the end of the file.
            if (n == 0) break;
            bytes.append(buffer, n);
        }
        return std::optional<std::string>(std::move(bytes));
    }

    // CREATE_ALWAYS empties an existing file before the first byte is written, so a failure midway
    // leaves it cut short. Share mode 0 keeps others from opening it meanwhile.
    Status write_file(const fs::path& path, std::string_view bytes) override {
        Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) return last_error();
        if (auto written = write_all(file.get(), bytes); !written) return written;
        // Success is reported only after the system has been told to push its cached data to the
        // disk.
        if (!FlushFileBuffers(file.get())) return last_error();
        return {};
    }

    Status append_file(const fs::path& path, std::string_view bytes) override {
        // Having FILE_APPEND_DATA without general write access makes each write land at the
        // current end of the file, even with several appenders open. Unlike write_file, nothing is
        // flushed.
        Handle file(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) return last_error();
        return write_all(file.get(), bytes);
    }

    Status create_directories(const fs::path& path) override {
        std::error_code ec;
        // A directory that already exists sets no error, so repeating the call is harmless.
        fs::create_directories(path, ec);
        if (ec) return make_error(ec.message());
        return {};
    }

    // Replaces an existing target file and returns only once the move has reached the disk.
    // MOVEFILE_COPY_ALLOWED is not given, so a file cannot be moved to another volume.
    Status rename(const fs::path& from, const fs::path& to) override {
        if (!MoveFileExW(from.c_str(), to.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return last_error();
        }
        return {};
    }

    // A file that is already absent counts as removed.
    Status remove(const fs::path& path) override {
        if (!DeleteFileW(path.c_str())) {
            DWORD code = GetLastError();
            if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
                return make_error(error_text(code));
            }
        }
        return {};
    }

    // Directories count too. A path whose attributes cannot be read gives false, whatever the
    // reason.
    bool exists(const fs::path& path) override {
        return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    // Gives bare names, not full paths, with subdirectories among them and in no promised order;
    // callers join them to dir themselves.
    Result<std::vector<fs::path>> list_directory(const fs::path& dir) override {
        std::vector<fs::path> names;
        WIN32_FIND_DATAW found;
        HANDLE find = FindFirstFileExW((dir / L"*").c_str(), FindExInfoBasic, &found,
                                       FindExSearchNameMatch, nullptr, 0);
        if (find == INVALID_HANDLE_VALUE) return last_error();
        do {
            std::wstring_view name = found.cFileName;
            if (name != L"." && name != L"..") names.emplace_back(name);
        } while (FindNextFileW(find, &found));
        FindClose(find);
        return names;
    }

  private:
    static Status write_all(HANDLE file, std::string_view bytes) {
        while (!bytes.empty()) {
            // WriteFile takes a 32-bit length, so large data goes in pieces of at most 1 GiB: 2.5
            // GiB becomes 1, 1 and 0.5.
            DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
            DWORD n = 0;
            if (!WriteFile(file, bytes.data(), chunk, &n, nullptr)) return last_error();
            // Moves on by what was really written, so the rest of a short write goes out in the
            // next round.
            bytes.remove_prefix(n);
        }
        return {};
    }
};

// --- shell ------------------------------------------------------------------

class Win32Shell final : public platform::Shell {
  public:
    Status set_current_process_explicit_app_user_model_id(std::string_view id) override {
        HRESULT hr = SetCurrentProcessExplicitAppUserModelID(wide(id).c_str());
        if (FAILED(hr)) return make_error(error_text(static_cast<DWORD>(hr)));
        return {};
    }

    Result<fs::path> known_folder_roaming_app_data() override {
        PWSTR path = nullptr;
        HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &path);
        if (FAILED(hr) || !path) {
            // The buffer belongs to the caller even when the call fails, so it is freed on both
            // paths.
            if (path) CoTaskMemFree(path);
            return make_error(error_text(static_cast<DWORD>(hr)));
        }
        fs::path result(path);
        CoTaskMemFree(path);
        return result;
    }

    Status shell_execute_open(std::string_view target) override {
        auto* result =
            ShellExecuteW(nullptr, L"open", wide(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
        // Values up to 32 are errors (SE_ERR_*, which share the Win32 codes
        // that matter here).
        auto code = reinterpret_cast<INT_PTR>(result);
        // The returned handle is really a number: 2, for one, is file not found, and 33 or more
        // means success.
        if (code <= 32) return make_error(error_text(static_cast<DWORD>(code)));
        return {};
    }
};

// --- this process -----------------------------------------------------------

class Win32ProcessEnv final : public platform::ProcessEnv {
  public:
    // The program's own name comes first, as in argv. If the line cannot be split, the list is
    // empty.
    std::vector<std::string> command_line() override {
        int count = 0;
        LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
        std::vector<std::string> args;
        for (int i = 0; argv && i < count; ++i)
            args.push_back(narrow(argv[i]));
        // The pointers and their strings are one block, so a single free releases them all.
        if (argv) LocalFree(argv);
        return args;
    }

    fs::path current_exe() override {
        std::wstring buffer(MAX_PATH, L'\0');
        for (;;) {
            DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
            // A path that does not fit returns the full buffer size, so only a smaller n is a
            // whole path. The buffer grows from 260 to 520, 1040 and so on. A failed call returns
            // 0 and yields an empty path.
            if (n < buffer.size()) {
                buffer.resize(n);
                return fs::path(buffer);
            }
            buffer.resize(buffer.size() * 2);
        }
    }

    fs::path current_directory() override {
        // With no buffer the count includes the terminator, while the second call leaves it out:
        // C:\tmp gives 7, then 6, and the resize trims the spare character.
        DWORD n = GetCurrentDirectoryW(0, nullptr);
        std::wstring buffer(n, L'\0');
        n = GetCurrentDirectoryW(n, buffer.data());
        buffer.resize(n);
        return fs::path(buffer);
    }

    void write_stderr(std::string_view text) override {
        HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
        // A process without a console may have no standard error; the text is then dropped.
        if (!err || err == INVALID_HANDLE_VALUE) return;
        DWORD n = 0;
        WriteFile(err, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
    }

    // Blocks the calling thread until the user closes the box.
    void show_error_message(std::string_view title, std::string_view text) override {
        MessageBoxW(nullptr, wide(text).c_str(), wide(title).c_str(),
                    MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    }
};

}  // namespace

std::unique_ptr<platform::Clock> make_clock() {
    return std::make_unique<Win32Clock>();
}
std::unique_ptr<platform::Threads> make_threads() {
    return std::make_unique<Win32Threads>();
}
std::unique_ptr<platform::FileSystem> make_files() {
    return std::make_unique<Win32Files>();
}
std::unique_ptr<platform::Shell> make_shell() {
    return std::make_unique<Win32Shell>();
}
std::unique_ptr<platform::ProcessEnv> make_process_env() {
    return std::make_unique<Win32ProcessEnv>();
}

// Designated initializers must follow the order in which Parts declares its members, and the
// factories run in that order.
platform::Parts make_parts() {
    return {
        .clock = make_clock(),
        .threads = make_threads(),
        .files = make_files(),
        .shell = make_shell(),
        .process = make_process_env(),
        .registry = make_registry(),
        .clipboard = make_clipboard(),
        .desktop = make_desktop(),
        .taskbar = make_taskbar(),
        .keyboard = make_keyboard(),
        .tray = make_tray(),
        .named_objects = make_named_objects(),
        .windows_files = make_windows_files(),
        .processes = make_processes(),
        .environment = make_environment(),
    };
}

Win32Platform::Win32Platform() : Platform(make_parts()) {}

}  // namespace mirevo::win32
