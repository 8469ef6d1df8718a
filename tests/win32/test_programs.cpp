/*
 * Gives the desktop tests programs they can start under a chosen name and clear away again. The
 * idle program is found next to the running test executable and copied into a folder, usually a
 * fresh temporary one. Clean-up goes by image path: first end what runs from the folder, then
 * remove it, because Windows does not delete the image of a running program.
 */
#include "test_programs.h"

#include <windows.h>

#include <tlhelp32.h>

#include <chrono>
#include <random>
#include <vector>

#include "platform/unicode.h"
#include "waiting.h"

namespace mirevo::testing {

namespace fs = std::filesystem;

namespace {

std::wstring lower(std::wstring text) {
    for (wchar_t& c : text) {
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return text;
}

fs::path this_program() {
    // 32768 characters is room for the longest path Windows supports, so the name is not cut; the
    // unused rest is dropped below.
    std::wstring buffer(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    buffer.resize(n);
    return fs::path(buffer);
}

}  // namespace

fs::path built_beside_tests(const std::string& file) {
    return this_program().parent_path() / file;
}

fs::path fresh_temp_folder(const std::string& prefix) {
    std::random_device rd;
    auto dir = fs::temp_directory_path() / (prefix + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir);
    return dir;
}

void install_idle_program(const fs::path& path) {
    fs::create_directories(path.parent_path());
    fs::copy_file(built_beside_tests("mirevo_idle_program.exe"), path,
                  fs::copy_options::overwrite_existing);
}

void end_programs_under(const fs::path& folder) {
    // The closing backslash keeps a folder "C:\t\a" from also matching programs in "C:\t\ab".
    auto prefix = lower(folder.wstring() + L"\\");
    std::vector<DWORD> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the structure's size is filled in.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        ids.push_back(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    for (DWORD id : ids) {
        HANDLE process = OpenProcess(
            PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
        // Some processes refuse these rights, and others have ended since the snapshot; both are
        // passed over.
        if (!process) continue;
        wchar_t image[32768];
        // In: the buffer's room. Out: the length of the path, without its NUL. It is set anew for
        // each process.
        DWORD size = 32768;
        if (QueryFullProcessImageNameW(process, 0, image, &size) &&
            lower(std::wstring(image, size)).starts_with(prefix)) {
            TerminateProcess(process, 1);
            // TerminateProcess returns before the process is gone, and its files stay in use until
            // then.
            WaitForSingleObject(process, 5000);
        }
        CloseHandle(process);
    }
}

void remove_folder(const fs::path& folder) {
    wait_until(
        [&] {
            // With an error code a busy file means another try, not an exception. A folder that is
            // already missing is no error and ends the wait.
            std::error_code ec;
            fs::remove_all(folder, ec);
            return !ec;
        },
        std::chrono::seconds(5), std::chrono::milliseconds(100));
}

std::string utf8_path(const fs::path& path) {
    return platform::utf16_to_utf8(path.u16string());
}

}  // namespace mirevo::testing
