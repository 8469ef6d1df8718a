/*
 * Carries out the platform interfaces for time, threads, files, shell, registry, clipboard,
 * keyboard and processes by direct Win32 calls. The classes stay private to the unnamed namespace,
 * and the make_ functions at the end hand them out as interfaces. Absence that a caller should
 * expect, such as a missing file, registry value or clipboard format, comes back as an empty
 * optional, apart from real errors. Names from process snapshots and folder searches stay raw
 * UTF-16, so invalid ones survive. Clipboard data needs the clipboard opened first, and keyboard
 * hooks and hot keys depend on the thread that set them.
 */
#include "platform/win32/win32_areas.h"

// <windows.h> must come before the other system headers.
#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "platform/win32/win32_util.h"

namespace mirevo::win32 {

namespace fs = std::filesystem;

// --- time -------------------------------------------------------------------

namespace {

class Win32Clock final : public platform::Clock {
  public:
    std::chrono::system_clock::time_point system_now() override {
        FILETIME ft;
        GetSystemTimePreciseAsFileTime(&ft);
        ULARGE_INTEGER ticks;
        // A FILETIME is two 32-bit halves and need not be aligned as a 64-bit number, so the
        // halves are joined through the union rather than by casting its address.
        ticks.LowPart = ft.dwLowDateTime;
        ticks.HighPart = ft.dwHighDateTime;
        // 100 ns ticks since 1601-01-01; the Unix epoch is 11644473600 s later.
        constexpr std::int64_t kEpochOffset = 116444736000000000LL;
        // One second after the Unix epoch the tick count is 116444736010000000; the subtraction
        // leaves 10000000 ticks, and times 100 that is 1000000000 ns. Earlier times come out
        // negative.
        auto since_epoch = static_cast<std::int64_t>(ticks.QuadPart) - kEpochOffset;
        return std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::nanoseconds(since_epoch * 100)));
    }
    std::chrono::steady_clock::time_point steady_now() override {
        return std::chrono::steady_clock::now();
    }
    void sleep_for(std::chrono::milliseconds duration) override {
        // Sleep takes a 32-bit count of milliseconds and reads 0xFFFFFFFF as for ever, so the
        // duration must be zero or more and stay below about 49 days. Zero only gives up the rest
        // of the time slice.
        Sleep(static_cast<DWORD>(duration.count()));
    }
};

// --- threads ----------------------------------------------------------------

struct ThreadStart {
    std::function<void()> body;
};

DWORD WINAPI thread_entry(void* arg) {
    // Takes ownership before the body runs, so the body and whatever it captured are destroyed on
    // this thread once it returns.
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
    start->body();
    return 0;
}

// A name only helps debugging, so a failure to set it is ignored and the thread runs on without
// one.
void name_thread(HANDLE thread, const std::string& name) {
    if (name.empty()) return;
    // SetThreadDescription exists from Windows 10 1607 on; look it up so
    // older systems still run.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    auto set = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (set) set(thread, wide(name).c_str());
}

// Gives back a raw handle that the caller must close or wrap. The body may already be running, or
// have finished, by then.
Result<HANDLE> start_thread(const platform::ThreadOptions& options, std::function<void()> body) {
    auto start = std::make_unique<ThreadStart>(ThreadStart{std::move(body)});
    // Without this flag the size would be the memory committed at the start, not the address space
    // reserved. A size of 0 leaves the program's default.
    DWORD flags = options.stack_size ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0;
    HANDLE thread =
        CreateThread(nullptr, options.stack_size, thread_entry, start.get(), flags, nullptr);
    // No thread took the pointer, so `start` still owns the body and frees it on this return.
    if (!thread) return last_error();
    // Only the pointer is given up here; the object itself must not be touched, since the new
    // thread may have deleted it already.
    start.release();  // the thread owns it now
    name_thread(thread, options.name);
    return thread;
}

class Win32Joinable final : public platform::JoinableThread {
  public:
    explicit Win32Joinable(HANDLE thread) : thread_(thread) {}
    void join() override {
        // Waits without a limit, so a thread that joins itself never returns. The handle is
        // dropped afterwards, which makes a second join return at once.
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
        // Closing the handle does not stop the thread; it only means that nobody can wait for it
        // through this handle.
        CloseHandle(*thread);
        return {};
    }
};

// --- files ------------------------------------------------------------------

class Win32Files final : public platform::FileSystem {
  public:
    Result<std::optional<std::string>> read_file(const fs::path& path) override {
        // Sharing for reading and writing lets the file be read while another program has it open
        // for writing.
        Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) {
            DWORD code = GetLastError();
            if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
                // No file gives an empty optional, while an empty file gives an optional that
                // holds an empty string. Other failures, such as denied access, are errors.
                return std::optional<std::string>{};
            }
            return make_error(error_text(code));
        }
        std::string bytes;
        char buffer[65536];
        for (;;) {
            DWORD n = 0;
            if (!ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) return last_error();
            // A successful read of 0 bytes marks the end of the file. The size is not asked for
            // beforehand: a file of 150000 bytes arrives as 65536, 65536 and 18928, then 0.
            if (n == 0) break;
            bytes.append(buffer, n);
        }
        return std::optional<std::string>(std::move(bytes));
    }

    Status write_file(const fs::path& path, std::string_view bytes) override {
        // CREATE_ALWAYS empties an existing file at once, so a write that fails later leaves it
        // short. The share mode of 0 keeps others from opening it until it is closed.
        Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) return last_error();
        if (auto written = write_all(file.get(), bytes); !written) return written;
        // WriteFile may leave the bytes in the system's cache; the flush asks for them to reach
        // the disk before success is reported, which matters when the file is then renamed over
        // another.
        if (!FlushFileBuffers(file.get())) return last_error();
        return {};
    }

    Status append_file(const fs::path& path, std::string_view bytes) override {
        // With FILE_APPEND_DATA and no general write access, each write lands at the current end
        // of the file, even when another handle has added to it meanwhile. A missing file is
        // created.
        Handle file(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) return last_error();
        return write_all(file.get(), bytes);
    }

    Status create_directories(const fs::path& path) override {
        std::error_code ec;
        // The form with an error code does not throw for file system errors. Folders that are
        // already there are no error.
        fs::create_directories(path, ec);
        if (ec) return make_error(ec.message());
        return {};
    }

    Status rename(const fs::path& from, const fs::path& to) override {
        // Replaces a file that already has the target name, and returns only once the move has
        // been written through. Moving a file to another volume fails, since copying is not
        // allowed here.
        if (!MoveFileExW(from.c_str(), to.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return last_error();
        }
        return {};
    }

    Status remove(const fs::path& path) override {
        // A file that is already missing counts as removed, so the call can be repeated.
        if (!DeleteFileW(path.c_str())) {
            DWORD code = GetLastError();
            if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
                return make_error(error_text(code));
            }
        }
        return {};
    }

    // True for folders as well as files. A path whose attributes cannot be read, for whatever
    // reason, counts as not there.
    bool exists(const fs::path& path) override {
        return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    }

  private:
    static Status write_all(HANDLE file, std::string_view bytes) {
        while (!bytes.empty()) {
            // WriteFile takes a 32-bit length, so large data goes out in pieces of at most 1 GiB:
            // 2.5 GiB takes pieces of 1, 1 and 0.5 GiB.
            DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
            DWORD n = 0;
            if (!WriteFile(file, bytes.data(), chunk, &n, nullptr)) return last_error();
            // Moves on by what was written, not by what was asked for, so a short write is carried
            // on from where it stopped.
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
            // The shell allocates the string, and it is the caller's to free whether or not the
            // call succeeded.
            if (path) CoTaskMemFree(path);
            return make_error(error_text(static_cast<DWORD>(hr)));
        }
        fs::path result(path);
        CoTaskMemFree(path);
        return result;
    }

    Status shell_execute_open(std::string_view target) override {
        // The handle returned is no real handle, only a number kept for old programs, so it is
        // compared and never closed.
        auto* result = ShellExecuteW(nullptr, L"open", wide(target).c_str(), nullptr, nullptr,
                                     SW_SHOWNORMAL);
        // Values up to 32 are errors (SE_ERR_*, which share the Win32 codes
        // that matter here).
        auto code = reinterpret_cast<INT_PTR>(result);
        if (code <= 32) return make_error(error_text(static_cast<DWORD>(code)));
        return {};
    }
};

// --- this process -----------------------------------------------------------

class Win32ProcessEnv final : public platform::ProcessEnv {
  public:
    std::vector<std::string> command_line() override {
        int count = 0;
        // The array and its strings are one block, so a single LocalFree releases them all, after
        // each has been copied. If the split fails, the list is empty.
        LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
        std::vector<std::string> args;
        for (int i = 0; argv && i < count; ++i)
            args.push_back(narrow(argv[i]));
        if (argv) LocalFree(argv);
        return args;
    }

    fs::path current_exe() override {
        std::wstring buffer(MAX_PATH, L'\0');
        for (;;) {
            DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
            // A path that does not fit is cut and the full buffer size is returned, so only a
            // smaller count proves that it is whole. The buffer then doubles, 260 to 520 and so
            // on. A failure returns 0 and gives an empty path.
            if (n < buffer.size()) {
                buffer.resize(n);
                return fs::path(buffer);
            }
            buffer.resize(buffer.size() * 2);
        }
    }

    fs::path current_directory() override {
        // Asked with no buffer, the call counts the NUL; once it fills the buffer, it does not.
        // For "C:\ab" that is 6, then 5, so the resize cuts the NUL off.
        DWORD n = GetCurrentDirectoryW(0, nullptr);
        std::wstring buffer(n, L'\0');
        n = GetCurrentDirectoryW(n, buffer.data());
        buffer.resize(n);
        return fs::path(buffer);
    }

    void write_stderr(std::string_view text) override {
        HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
        // A program without a console may have no standard error, and the text is then dropped. A
        // failed write is ignored too, as there is nowhere left to report it.
        if (!err || err == INVALID_HANDLE_VALUE) return;
        DWORD n = 0;
        WriteFile(err, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
    }
};

// --- registry ---------------------------------------------------------------

HKEY root_of(platform::RegistryHive hive) {
    return hive == platform::RegistryHive::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

class Win32Registry final : public platform::Registry {
  public:
    Result<std::optional<platform::RegistryValue>> reg_get_value(platform::RegistryHive hive,
                                                                 std::string_view key,
                                                                 std::string_view name) override {
        HKEY opened = nullptr;
        LSTATUS rc = RegOpenKeyExW(root_of(hive), wide(key).c_str(), 0, KEY_QUERY_VALUE, &opened);
        // A missing key and, further down, a missing value give the same empty answer.
        if (rc == ERROR_FILE_NOT_FOUND) return std::optional<platform::RegistryValue>{};
        if (rc != ERROR_SUCCESS) return make_error(error_text(static_cast<DWORD>(rc)));
        std::wstring value_name = wide(name);
        platform::RegistryValue value;
        DWORD type = 0;
        DWORD size = 0;
        // With no buffer this only asks for the size, so the loop below starts with room for the
        // value as it is now.
        rc = RegQueryValueExW(opened, value_name.c_str(), nullptr, &type, nullptr, &size);
        // The value can grow between two queries. If it was 10 bytes and is now 14, the call
        // answers ERROR_MORE_DATA with size 14, and the next round has room for it.
        while (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) {
            value.data.resize(size);
            rc = RegQueryValueExW(opened, value_name.c_str(), nullptr, &type,
                                  value.data.empty() ? nullptr : value.data.data(), &size);
            if (rc == ERROR_SUCCESS) {
                // The value may also have shrunk, so the data is cut to the bytes really read.
                value.data.resize(size);
                break;
            }
        }
        // Closed before the result is looked at, so that every return below leaves no key open.
        RegCloseKey(opened);
        if (rc == ERROR_FILE_NOT_FOUND) return std::optional<platform::RegistryValue>{};
        if (rc != ERROR_SUCCESS) return make_error(error_text(static_cast<DWORD>(rc)));
        value.type = static_cast<platform::RegistryType>(type);
        return std::optional<platform::RegistryValue>(std::move(value));
    }

    Status reg_set_value(platform::RegistryHive hive, std::string_view key, std::string_view name,
                         const platform::RegistryValue& value) override {
        HKEY opened = nullptr;
        // Opens the key, or creates it along with any missing keys above it. Only the right to set
        // values is asked for.
        LSTATUS rc = RegCreateKeyExW(root_of(hive), wide(key).c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                     nullptr, &opened, nullptr);
        if (rc != ERROR_SUCCESS) return make_error(error_text(static_cast<DWORD>(rc)));
        // The bytes are stored as they are, under the type given. For string types Windows expects
        // the size to include the closing NUL, so the caller has to supply it.
        rc = RegSetValueExW(opened, wide(name).c_str(), 0, static_cast<DWORD>(value.type),
                            value.data.data(), static_cast<DWORD>(value.data.size()));
        RegCloseKey(opened);
        if (rc != ERROR_SUCCESS) return make_error(error_text(static_cast<DWORD>(rc)));
        return {};
    }

    Status reg_delete_value(platform::RegistryHive hive, std::string_view key,
                            std::string_view name) override {
        LSTATUS rc = RegDeleteKeyValueW(root_of(hive), wide(key).c_str(), wide(name).c_str());
        // A value or key that is already missing counts as deleted.
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
            return make_error(error_text(static_cast<DWORD>(rc)));
        }
        return {};
    }

    // Removes the key with everything below it. The check comes before any registry call, because
    // an empty subkey name would make the hive's root the target.
    Status reg_delete_tree(platform::RegistryHive hive, std::string_view key) override {
        // A name of separators alone names the hive itself.
        if (key.find_first_not_of('\\') == std::string_view::npos) {
            // An empty key also has no character other than a separator, so both "" and "\" end
            // here.
            return make_error("refusing to delete a whole hive");
        }
        LSTATUS rc = RegDeleteTreeW(root_of(hive), wide(key).c_str());
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
            return make_error(error_text(static_cast<DWORD>(rc)));
        }
        // RegDeleteTree empties the key; the key itself goes with RegDeleteKey.
        rc = RegDeleteKeyW(root_of(hive), wide(key).c_str());
        // Not found means no key is left to delete, which is the result wanted. Deleting a tree
        // twice therefore succeeds twice.
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
            return make_error(error_text(static_cast<DWORD>(rc)));
        }
        return {};
    }

    Result<std::vector<std::string>> reg_enum_subkeys(platform::RegistryHive hive,
                                                      std::string_view key) override {
        std::vector<std::string> names;
        HKEY opened = nullptr;
        LSTATUS rc =
            RegOpenKeyExW(root_of(hive), wide(key).c_str(), 0, KEY_ENUMERATE_SUB_KEYS, &opened);
        // A missing key has no subkeys, so the list is empty rather than an error.
        if (rc == ERROR_FILE_NOT_FOUND) return names;
        if (rc != ERROR_SUCCESS) return make_error(error_text(static_cast<DWORD>(rc)));
        for (DWORD index = 0;; ++index) {
            wchar_t name[256];  // registry key names are at most 255 characters
            // Set again in each round: the call takes the buffer's size here and overwrites it
            // with the name's length without the NUL. Left alone, a short name would make the next
            // longer one fail.
            DWORD length = 256;
            rc = RegEnumKeyExW(opened, index, name, &length, nullptr, nullptr, nullptr, nullptr);
            if (rc != ERROR_SUCCESS) break;
            names.push_back(narrow(std::wstring_view(name, length)));
        }
        RegCloseKey(opened);
        // Running out of subkeys is the normal end of the loop; any other code means that the list
        // is incomplete, so it is not returned.
        if (rc != ERROR_NO_MORE_ITEMS) return make_error(error_text(static_cast<DWORD>(rc)));
        return names;
    }
};

// --- clipboard --------------------------------------------------------------

class Win32Clipboard final : public platform::Clipboard {
  public:
    // Needs no open clipboard, so a change can be noticed without keeping other programs out.
    std::uint32_t get_clipboard_sequence_number() override { return GetClipboardSequenceNumber(); }
    // The clipboard belongs to one opener at a time, so this fails while another window holds it.
    // Each success needs a close_clipboard, or other programs stay locked out.
    Status open_clipboard() override {
        if (!OpenClipboard(nullptr)) return last_error();
        return {};
    }
    Status close_clipboard() override {
        if (!CloseClipboard()) return last_error();
        return {};
    }
    Status empty_clipboard() override {
        if (!EmptyClipboard()) return last_error();
        return {};
    }
    // The same name gives the same number in every program of the session, which is how two
    // programs agree on a private format. 0 means failure.
    std::uint32_t register_clipboard_format(std::string_view name) override {
        return RegisterClipboardFormatW(wide(name).c_str());
    }
    bool is_clipboard_format_available(std::uint32_t format) override {
        return IsClipboardFormatAvailable(format) != 0;
    }
    Result<std::optional<std::vector<std::uint8_t>>> get_clipboard_data(
        std::uint32_t format) override {
        // Asked first so that an absent format gives an empty optional and not an error.
        if (!IsClipboardFormatAvailable(format)) return std::optional<std::vector<std::uint8_t>>{};
        // The clipboard must be open. The handle stays the clipboard's own, so its bytes are
        // copied and it is not freed. The copy is for formats held in global memory, not for those
        // whose handle is a drawing object.
        HANDLE data = GetClipboardData(format);
        if (!data) return last_error();
        auto* bytes = static_cast<const std::uint8_t*>(GlobalLock(data));
        if (!bytes) return last_error();
        // GlobalSize tells the size of the block, which may be more than was asked for when it was
        // made, so the copy can have extra bytes at its end.
        std::vector<std::uint8_t> copy(bytes, bytes + GlobalSize(data));
        GlobalUnlock(data);
        return std::optional<std::vector<std::uint8_t>>(std::move(copy));
    }
    Status set_clipboard_data(std::uint32_t format, std::vector<std::uint8_t> data) override {
        // The clipboard takes only movable memory. A movable block of 0 bytes has no memory behind
        // it and cannot be locked, so empty data still gets one byte.
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, data.empty() ? 1 : data.size());
        if (!memory) return last_error();
        if (void* target = GlobalLock(memory)) {
            std::copy(data.begin(), data.end(), static_cast<std::uint8_t*>(target));
            GlobalUnlock(memory);
        } else {
            GlobalFree(memory);
            return last_error();
        }
        // On success the clipboard owns the memory; on failure it is still ours.
        if (!SetClipboardData(format, memory)) {
            // The error is read before GlobalFree, which could replace the thread's last error.
            auto error = last_error();
            GlobalFree(memory);
            return error;
        }
        return {};
    }
};

// --- keyboard ---------------------------------------------------------------

// A HOOKPROC carries no context: the procedure of the calling thread's hook
// is kept per thread, since a low-level hook runs on the thread that set it.
thread_local platform::LowLevelKeyboardProc tl_keyboard_proc;

LRESULT CALLBACK low_level_keyboard_trampoline(int code, WPARAM wparam, LPARAM lparam) {
    const auto* info = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
    platform::KeyboardHookEvent event{
        static_cast<std::uint32_t>(info->vkCode), static_cast<std::uint32_t>(info->scanCode),
        static_cast<std::uint32_t>(info->flags), static_cast<std::uint32_t>(info->time)};
    // Without a procedure on this thread the event is passed on, so other hooks and the focused
    // window still get the key.
    if (!tl_keyboard_proc) return CallNextHookEx(nullptr, code, wparam, lparam);
    return tl_keyboard_proc(code, static_cast<std::uint32_t>(wparam), event);
}

class Win32Keyboard final : public platform::Keyboard {
  public:
    std::int16_t get_async_key_state(int vk) override { return GetAsyncKeyState(vk); }

    // The thread that calls this must keep running get_message, because Windows delivers the
    // hook's events through its message loop. There is one procedure per thread, so setting a
    // second hook on the same thread replaces the procedure for both.
    Result<platform::HookHandle> set_windows_hook_ex_keyboard_ll(
        platform::LowLevelKeyboardProc proc) override {
        // Stored before the hook exists, so the first event already finds it. A failure below
        // clears it again.
        tl_keyboard_proc = std::move(proc);
        HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, low_level_keyboard_trampoline, nullptr, 0);
        if (!hook) {
            auto error = last_error();
            tl_keyboard_proc = nullptr;
            return error;
        }
        return reinterpret_cast<platform::HookHandle>(hook);
    }

    bool unhook_windows_hook_ex(platform::HookHandle hook) override {
        return UnhookWindowsHookEx(reinterpret_cast<HHOOK>(hook)) != 0;
    }

    std::intptr_t call_next_hook_ex(platform::HookHandle hook, int code, std::uint32_t message,
                                    const platform::KeyboardHookEvent& event) override {
        // The next hook expects a pointer to the Win32 structure, so one is built again from the
        // event. It lives on the stack, which is enough as the call returns before it goes.
        KBDLLHOOKSTRUCT info{};
        info.vkCode = event.vk_code;
        info.scanCode = event.scan_code;
        info.flags = event.flags;
        info.time = event.time;
        return CallNextHookEx(reinterpret_cast<HHOOK>(hook), code, message,
                              reinterpret_cast<LPARAM>(&info));
    }

    // Waits for the next message of the calling thread. The answer is above 0 for a message, 0 for
    // WM_QUIT and -1 for an error, so a loop must test for more than 0 and not just for non-zero.
    int get_message(platform::Message& message) override {
        MSG msg;
        BOOL result = GetMessageW(&msg, nullptr, 0, 0);
        message = platform::Message{msg.message, static_cast<std::uintptr_t>(msg.wParam),
                                    static_cast<std::intptr_t>(msg.lParam)};
        // Messages for windows of this thread reach their procedures only through this. WM_QUIT
        // and errors have nothing to dispatch.
        if (result > 0) DispatchMessageW(&msg);
        return result;
    }

    // Pressing and letting go are separate entries, so Ctrl+C takes four: Ctrl down, C down, C up,
    // Ctrl up. One call keeps them together, with no other input in between. The answer is how
    // many were inserted; fewer than given means that the rest were blocked.
    std::uint32_t send_input(std::span<const platform::KeyboardInput> inputs) override {
        std::vector<INPUT> events(inputs.size());
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            events[i].type = INPUT_KEYBOARD;
            events[i].ki.wVk = inputs[i].vk;
            events[i].ki.dwFlags = inputs[i].key_up ? KEYEVENTF_KEYUP : 0;
        }
        return SendInput(static_cast<UINT>(events.size()), events.data(), sizeof(INPUT));
    }

    Status register_hot_key(int id, std::uint32_t modifiers, std::uint32_t vk) override {
        // With no window the hot key belongs to the calling thread: WM_HOTKEY arrives in its
        // queue, where get_message finds it, and the same thread must unregister it.
        if (!RegisterHotKey(nullptr, id, modifiers, vk)) return last_error();
        return {};
    }

    Status unregister_hot_key(int id) override {
        if (!UnregisterHotKey(nullptr, id)) return last_error();
        return {};
    }

    // Only tests whether this process can open the desktop that receives input now; it usually
    // cannot while the lock screen or an elevation prompt is up. The handle is closed at once and
    // the thread's desktop does not change.
    Status open_input_desktop() override {
        HDESK desktop = OpenInputDesktop(0, FALSE, DESKTOP_SWITCHDESKTOP);
        if (!desktop) return last_error();
        CloseDesktop(desktop);
        return {};
    }
};

// --- other processes --------------------------------------------------------

struct Win32KernelHandle final : platform::KernelHandle {
    explicit Win32KernelHandle(HANDLE h) : handle(h) {}
    Handle handle;
};

// A handle of some other KernelHandle type gives null, which makes the Win32 call that receives it
// fail with an error instead of using a wrong object.
HANDLE raw(platform::KernelHandle& handle) {
    auto* win = dynamic_cast<Win32KernelHandle*>(&handle);
    return win ? win->handle.get() : nullptr;
}

// Stops at the first NUL or at the capacity, whichever comes first, so a full array without a NUL
// is not read past its end. wchar_t is 16 bits wide on Windows, so each unit is copied as it is,
// unpaired surrogates included.
std::u16string units_of(const wchar_t* text, std::size_t capacity) {
    std::size_t n = 0;
    while (n < capacity && text[n] != L'\0')
        ++n;
    return std::u16string(text, text + n);
}

class Win32Processes final : public platform::Processes {
  public:
    Result<std::vector<platform::ProcessEntry>> create_toolhelp32_snapshot_processes() override {
        Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
        if (!snapshot.valid()) return last_error();
        std::vector<platform::ProcessEntry> entries;
        PROCESSENTRY32W entry{};
        // Process32FirstW fails unless the structure's size is filled in beforehand.
        entry.dwSize = sizeof entry;
        for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
             more = Process32NextW(snapshot.get(), &entry)) {
            // The snapshot is fixed when it is taken, so a process listed here may have ended, and
            // its id may be in use again, by the time it is opened.
            entries.push_back({entry.th32ProcessID, units_of(entry.szExeFile, MAX_PATH)});
        }
        return entries;
    }

    Result<std::vector<platform::ThreadEntry>> create_toolhelp32_snapshot_threads() override {
        // The process id is ignored for threads: the snapshot holds those of every process, and
        // the owner id in each entry is there to pick them by.
        Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
        if (!snapshot.valid()) return last_error();
        std::vector<platform::ThreadEntry> entries;
        THREADENTRY32 entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = Thread32First(snapshot.get(), &entry); more;
             more = Thread32Next(snapshot.get(), &entry)) {
            entries.push_back({entry.th32ThreadID, entry.th32OwnerProcessID});
        }
        return entries;
    }

    Result<platform::OwnedHandle> open_process(platform::ProcessAccess access,
                                               std::uint32_t process_id) override {
        // The enum's values go to Windows as the access rights themselves. FALSE keeps child
        // processes from inheriting the handle.
        HANDLE process = OpenProcess(static_cast<DWORD>(access), FALSE, process_id);
        if (!process) return last_error();
        return platform::OwnedHandle(std::make_unique<Win32KernelHandle>(process));
    }

    Result<std::u16string> query_full_process_image_name(platform::KernelHandle& process,
                                                         std::size_t capacity) override {
        // The capacity counts wide characters with the NUL included. A longer path is an error
        // here, not a reason to retry, so the caller chooses the size and may try again with more.
        std::wstring buffer(capacity, L'\0');
        DWORD size = static_cast<DWORD>(capacity);
        if (!QueryFullProcessImageNameW(raw(process), 0, buffer.data(), &size)) {
            return last_error();
        }
        return units_of(buffer.data(), size);
    }

    Status terminate_process(platform::KernelHandle& process, std::uint32_t exit_code) override {
        // Success means that the end was started: the process may exist for a moment longer, so
        // its files may still be in use.
        if (!TerminateProcess(raw(process), exit_code)) return last_error();
        return {};
    }

    Result<platform::OwnedHandle> open_thread(platform::ThreadAccess access,
                                              std::uint32_t thread_id) override {
        HANDLE thread = OpenThread(static_cast<DWORD>(access), FALSE, thread_id);
        if (!thread) return last_error();
        return platform::OwnedHandle(std::make_unique<Win32KernelHandle>(thread));
    }

    Result<std::uint32_t> resume_thread(platform::KernelHandle& thread) override {
        DWORD before = ResumeThread(raw(thread));
        // The answer is the suspend count from before the call: 1 means the thread runs now, 2
        // that it is still suspended once, 0 that it was not suspended. All bits set marks the
        // failure.
        if (before == static_cast<DWORD>(-1)) return last_error();
        return static_cast<std::uint32_t>(before);
    }

    Status create_process(std::string_view executable_path) override {
        std::wstring application = wide(executable_path);
        // The program's own path as argv[0] and nothing after it. CreateProcessW
        // may write into the command line, so it gets its own buffer.
        std::wstring command_line = L"\"" + application + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        // Giving the path as the application name means that no search path is used and a space in
        // it is not taken for its end. The new process inherits no handles, but takes over this
        // one's environment and current directory.
        if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0,
                            nullptr, nullptr, &startup, &info)) {
            return last_error();
        }
        // The new process runs on without these handles; left open, they would keep its kernel
        // objects in memory after its end.
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        return {};
    }
};

// --- environment ------------------------------------------------------------

class Win32Environment final : public platform::Environment {
  public:
    std::optional<std::u16string> get_environment_variable(std::string_view name) override {
        std::wstring wide_name = wide(name);
        std::wstring buffer(64, L'\0');
        for (;;) {
            // A return of 0 can mean unset or empty, and only the last error tells them apart. It
            // is cleared first so that an old code is not taken for this call's answer.
            SetLastError(ERROR_SUCCESS);
            DWORD n = GetEnvironmentVariableW(wide_name.c_str(), buffer.data(),
                                              static_cast<DWORD>(buffer.size()));
            if (n == 0) {
                if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
                return std::u16string();  // set, and empty
            }
            // A value of 100 characters does not fit into 64, so n is 101 and the buffer grows to
            // that. The next round returns 100, which is below 101, and the value is whole. The
            // loop also covers a value that grows in between.
            if (n < buffer.size()) return std::u16string(buffer.begin(), buffer.begin() + n);
            buffer.resize(n);  // n counts the NUL when the buffer was too small
        }
    }

    // Replaces each %NAME% by that variable's value; names that are not set stay in the text as
    // written. When the expansion fails, the text comes back unchanged.
    std::string expand_environment_strings(std::string_view text) override {
        std::wstring source = wide(text);
        DWORD n = ExpandEnvironmentStringsW(source.c_str(), nullptr, 0);
        if (n == 0) return std::string(text);
        std::wstring buffer(n, L'\0');
        n = ExpandEnvironmentStringsW(source.c_str(), buffer.data(), n);
        // A variable may have grown since the size was asked for, and the result then no longer
        // fits; the original text is given back instead of a cut one.
        if (n == 0 || n > buffer.size()) return std::string(text);
        buffer.resize(n - 1);  // without the NUL
        return narrow(buffer);
    }
};

// --- Windows paths ----------------------------------------------------------

class Win32WindowsFiles final : public platform::WindowsFiles {
  public:
    // True for folders as well as files, and false for every failure, denied access included.
    bool get_file_attributes(std::string_view path) override {
        WIN32_FILE_ATTRIBUTE_DATA data;
        return GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data) != 0;
    }

    Result<std::vector<std::u16string>> find_files(std::string_view pattern) override {
        std::vector<std::u16string> names;
        WIN32_FIND_DATAW found;
        // The basic level leaves out the short 8.3 names, which are not used here, and so spares
        // the system that work.
        HANDLE find = FindFirstFileExW(wide(pattern).c_str(), FindExInfoBasic, &found,
                                       FindExSearchNameMatch, nullptr, 0);
        if (find == INVALID_HANDLE_VALUE) {
            DWORD code = GetLastError();
            if (code == ERROR_FILE_NOT_FOUND) return names;  // the folder is there, empty
            // A folder that does not exist gives another code than a folder without a match, so it
            // ends here as an error.
            return make_error(error_text(code));
        }
        // The first search call has already filled `found`, so its entry is handled before the
        // next one is asked for.
        do {
            auto name = units_of(found.cFileName, MAX_PATH);
            // Windows lists the folder itself and its parent among the entries; callers get only
            // real ones.
            if (name != u"." && name != u"..") names.push_back(std::move(name));
        } while (FindNextFileW(find, &found));
        FindClose(find);
        return names;
    }
};

}  // namespace

// Each call makes a new object that the caller owns. The hook procedure is kept per thread and not
// per object, so two keyboards used on one thread share it.
std::unique_ptr<platform::Keyboard> make_keyboard() {
    return std::make_unique<Win32Keyboard>();
}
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
std::unique_ptr<platform::Registry> make_registry() {
    return std::make_unique<Win32Registry>();
}
std::unique_ptr<platform::Clipboard> make_clipboard() {
    return std::make_unique<Win32Clipboard>();
}
std::unique_ptr<platform::Processes> make_processes() {
    return std::make_unique<Win32Processes>();
}
std::unique_ptr<platform::Environment> make_environment() {
    return std::make_unique<Win32Environment>();
}
std::unique_ptr<platform::WindowsFiles> make_windows_files() {
    return std::make_unique<Win32WindowsFiles>();
}

}  // namespace mirevo::win32
