// Other processes and this process's environment: Toolhelp snapshots,
// process and thread handles, environment variables.
#include "platform/win32/win32_areas.h"

// <windows.h> must come before the other system headers.
#include <windows.h>

#include <tlhelp32.h>

#include <memory>
#include <vector>

#include "platform/command_line.h"
#include "platform/win32_util.h"

namespace mirevo::win32 {

namespace {

// Carries a process or thread HANDLE behind the platform's KernelHandle interface. open_process
// and open_thread wrap what Windows gives them in one of these, and raw() takes the HANDLE out
// again when a later call needs it.
struct Win32KernelHandle final : platform::KernelHandle {
    explicit Win32KernelHandle(HANDLE h) : handle(h) {}
    Handle handle;
};

// The dynamic_cast checks that the object really is this file's kind of handle. Any other
// KernelHandle gives nullptr, which the Win32 calls reject, so the caller gets an ordinary error
// and no unrelated object is misread.
HANDLE raw(platform::KernelHandle& handle) {
    auto* win = dynamic_cast<Win32KernelHandle*>(&handle);
    return win ? win->handle.get() : nullptr;
}

class Win32Processes final : public platform::Processes {
  public:
    Result<std::vector<platform::ProcessEntry>> create_toolhelp32_snapshot_processes() override {
        Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
        // A failed snapshot is INVALID_HANDLE_VALUE, not null, so the plain null test used in
        // open_process would miss it.
        if (!snapshot.valid()) return last_error();
        std::vector<platform::ProcessEntry> entries;
        PROCESSENTRY32W entry{};
        // Process32FirstW fails unless dwSize already holds the size of the structure.
        entry.dwSize = sizeof entry;
        for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
             more = Process32NextW(snapshot.get(), &entry)) {
            // szExeFile is a bare file name without a directory. The full path takes open_process
            // and then query_full_process_image_name, and the process may have exited by then.
            entries.push_back({entry.th32ProcessID, units_of(entry.szExeFile, MAX_PATH)});
        }
        return entries;
    }

    // A thread snapshot covers the whole system whatever process ID is passed, so each entry
    // carries its owner's ID for the caller to filter by.
    Result<std::vector<platform::ThreadEntry>> create_toolhelp32_snapshot_threads() override {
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
        // The access value goes to Windows as it is, so the ProcessAccess enumerators must equal
        // the Win32 access bits. FALSE keeps child processes from inheriting the handle.
        HANDLE process = OpenProcess(static_cast<DWORD>(access), FALSE, process_id);
        if (!process) return last_error();
        return platform::OwnedHandle(std::make_unique<Win32KernelHandle>(process));
    }

    Result<std::u16string> query_full_process_image_name(platform::KernelHandle& process,
                                                         std::size_t capacity) override {
        std::wstring buffer(capacity, L'\0');
        // Going in, size is the room in characters including the NUL; coming out, it is the path
        // length without it. A capacity of 260 therefore holds a path of 259 characters, and a
        // longer one is an error, not a cut-off path.
        DWORD size = static_cast<DWORD>(capacity);
        if (!QueryFullProcessImageNameW(raw(process), 0, buffer.data(), &size)) {
            return last_error();
        }
        return units_of(buffer.data(), size);
    }

    Status terminate_process(platform::KernelHandle& process, std::uint32_t exit_code) override {
        // TerminateProcess only starts the termination, so the process may still exist for a
        // moment after this returns success.
        if (!TerminateProcess(raw(process), exit_code)) return last_error();
        return {};
    }

    Result<platform::OwnedHandle> open_thread(platform::ThreadAccess access,
                                              std::uint32_t thread_id) override {
        HANDLE thread = OpenThread(static_cast<DWORD>(access), FALSE, thread_id);
        if (!thread) return last_error();
        return platform::OwnedHandle(std::make_unique<Win32KernelHandle>(thread));
    }

    // The answer is the suspend count before the call: 0 means the thread was not suspended, 1
    // that it runs now, and 2 that one more resume is needed.
    Result<std::uint32_t> resume_thread(platform::KernelHandle& thread) override {
        DWORD before = ResumeThread(raw(thread));
        if (before == static_cast<DWORD>(-1)) return last_error();
        return static_cast<std::uint32_t>(before);
    }

    Status create_process(std::string_view executable_path) override {
        return create_process_with_arguments(executable_path, {});
    }

    Status create_process_with_arguments(std::string_view executable_path,
                                         const std::vector<std::string>& arguments) override {
        std::wstring application = wide(executable_path);
        // The program's own path as argv[0], then the arguments. CreateProcessW
        // may write into the command line, so it gets its own buffer.
        std::wstring command_line =
            wide(platform::command_line_of(std::string(executable_path), arguments));
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0,
                            nullptr, nullptr, &startup, &info)) {
            return last_error();
        }
        // Closing these handles does not end the new process. Left open, they would leak two
        // handles per launch.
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
            // An empty variable also returns 0, and a successful call need not reset the last
            // error. Clearing it first keeps an old ERROR_ENVVAR_NOT_FOUND from making an empty
            // variable look unset.
            SetLastError(ERROR_SUCCESS);
            DWORD n = GetEnvironmentVariableW(wide_name.c_str(), buffer.data(),
                                              static_cast<DWORD>(buffer.size()));
            if (n == 0) {
                if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
                return std::u16string();  // set, and empty
            }
            if (n < buffer.size()) return std::u16string(buffer.begin(), buffer.begin() + n);
            // A value of 100 characters returns 101 for the first buffer of 64; the second pass
            // has room for 101, gets 100 and returns. It is a loop because the value may grow
            // between two calls.
            buffer.resize(n);  // n counts the NUL when the buffer was too small
        }
    }

    // Measures first, then fills. If either call fails, or the result has outgrown the buffer in
    // between, the caller gets the text back unexpanded, not an error.
    std::string expand_environment_strings(std::string_view text) override {
        std::wstring source = wide(text);
        DWORD n = ExpandEnvironmentStringsW(source.c_str(), nullptr, 0);
        if (n == 0) return std::string(text);
        std::wstring buffer(n, L'\0');
        n = ExpandEnvironmentStringsW(source.c_str(), buffer.data(), n);
        if (n == 0 || n > buffer.size()) return std::string(text);
        // A result of 10 characters is reported as 11, so the last unit is dropped to keep the NUL
        // out of the string.
        buffer.resize(n - 1);  // without the NUL
        return narrow(buffer);
    }
};

}  // namespace

std::unique_ptr<platform::Processes> make_processes() {
    return std::make_unique<Win32Processes>();
}
std::unique_ptr<platform::Environment> make_environment() {
    return std::make_unique<Win32Environment>();
}

}  // namespace mirevo::win32
