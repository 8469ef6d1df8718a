// Other processes on the desktop: Toolhelp snapshots, opening, naming,
// terminating and resuming, and starting an executable. Text that Windows
// hands back as UTF-16 stays UTF-16 here; the caller decides how to decode.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace mirevo::platform {

// One PROCESSENTRY32W: th32ProcessID and szExeFile (the units up to its NUL).
struct ProcessEntry {
    std::uint32_t process_id = 0;
    std::u16string exe_file;
};

// One THREADENTRY32: th32ThreadID and th32OwnerProcessID.
struct ThreadEntry {
    std::uint32_t thread_id = 0;
    std::uint32_t owner_process_id = 0;
};

// Access rights, with the values Windows gives them.
enum class ProcessAccess : std::uint32_t {
    Terminate = 0x0001,                // PROCESS_TERMINATE
    QueryLimitedInformation = 0x1000,  // PROCESS_QUERY_LIMITED_INFORMATION
};
enum class ThreadAccess : std::uint32_t {
    SuspendResume = 0x0002,  // THREAD_SUSPEND_RESUME
};

// An open process or thread handle; CloseHandle when it is destroyed.
class KernelHandle {
  public:
    virtual ~KernelHandle() = default;
};
using OwnedHandle = std::unique_ptr<KernelHandle>;

class Processes {
  public:
    virtual ~Processes() = default;
    // CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0) walked with
    // Process32FirstW/Process32NextW, in the order the system gives.
    virtual Result<std::vector<ProcessEntry>> create_toolhelp32_snapshot_processes() = 0;
    // CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0) walked with Thread32First/Thread32Next.
    virtual Result<std::vector<ThreadEntry>> create_toolhelp32_snapshot_threads() = 0;
    // OpenProcess, handles not inherited.
    virtual Result<OwnedHandle> open_process(ProcessAccess access, std::uint32_t process_id) = 0;
    // QueryFullProcessImageNameW with flags 0 into a buffer of `capacity`
    // units; a path that does not fit (with its NUL) is an error.
    virtual Result<std::u16string> query_full_process_image_name(KernelHandle& process,
                                                                 std::size_t capacity) = 0;
    virtual Status terminate_process(KernelHandle& process, std::uint32_t exit_code) = 0;
    // OpenThread, handles not inherited.
    virtual Result<OwnedHandle> open_thread(ThreadAccess access, std::uint32_t thread_id) = 0;
    // ResumeThread: the suspend count before the call.
    virtual Result<std::uint32_t> resume_thread(KernelHandle& thread) = 0;
    // CreateProcessW with the path as the application name and no arguments,
    // so the path is never split at a blank and read as a command line. The
    // new process inherits this one's environment and working folder; both
    // of its handles are closed at once.
    virtual Status create_process(std::string_view executable_path) = 0;
    // CreateProcessW with the path as the application name and a command
    // line of the path and `arguments`, each quoted so that the program reads
    // them back unchanged (command_line.h); otherwise as create_process.
    virtual Status create_process_with_arguments(std::string_view executable_path,
                                                 const std::vector<std::string>& arguments) = 0;
};

// Environment variables of this process.
class Environment {
  public:
    virtual ~Environment() = default;
    // GetEnvironmentVariableW: nullopt when the variable is not set.
    virtual std::optional<std::u16string> get_environment_variable(std::string_view name) = 0;
    // ExpandEnvironmentStringsW: %NAME% references of set variables are
    // replaced; every other percent sign stays as it is.
    virtual std::string expand_environment_strings(std::string_view text) = 0;
};

// The file system as Windows paths ("C:\Program Files\..."), for paths that
// come from the registry, a process or an install hint.
class WindowsFiles {
  public:
    virtual ~WindowsFiles() = default;
    // GetFileAttributesExW succeeds: a file or a folder is there.
    virtual bool get_file_attributes(std::string_view path) = 0;
    // FindFirstFileW/FindNextFileW over a pattern such as "C:\Apps\*": the
    // names found, without "." and "..", in the order the system gives; an
    // error when the folder cannot be listed.
    virtual Result<std::vector<std::u16string>> find_files(std::string_view pattern) = 0;
};

}  // namespace mirevo::platform
