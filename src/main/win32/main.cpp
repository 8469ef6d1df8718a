// Mirevo on Windows: the product on the real desktop, its windows shown by
// the installed Microsoft Edge.
//
// <windows.h> must come before the other system headers.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/debug_log.h"
#include "app/page_host.h"
#include "app/startup.h"
#include "platform/unicode.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32_util.h"

namespace {

// This program's own path, however long.
std::wstring own_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD size = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (size == 0) return {};
        if (size < path.size()) {
            path.resize(size);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::wstring working_folder() {
    DWORD size = GetCurrentDirectoryW(0, nullptr);
    if (size == 0) return {};
    std::wstring folder(size, L'\0');
    size = GetCurrentDirectoryW(size, folder.data());
    if (size == 0 || size >= folder.size()) return {};  // changed meanwhile: the inherited one
    folder.resize(size);
    return folder;
}

// Starts this program again as it was started: the same executable, command
// line and working folder, no handles inherited. Answers why it could not.
mirevo::Status start_again() {
    std::wstring exe = own_path();
    if (exe.empty()) return mirevo::win32::last_error();
    std::wstring command = GetCommandLineW();  // CreateProcessW may write into it
    std::wstring folder = working_folder();
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, &info)) {
        return mirevo::win32::last_error();
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return {};
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int code = 0;
    {
        // Constructed here, never destroyed: the application's loops end
        // with its run, but the injection worker and the one-off threads are
        // detached, so the process ends without tearing down what they may
        // still be using.
        auto* platform = new mirevo::win32::Win32Platform();
        auto* pages = new mirevo::app::PageHost();
        mirevo::app::StartupOptions startup;
        startup.start_pages = [platform, pages](mirevo::host::App& app) {
            mirevo::app::PageHostSetup setup;
            setup.env = [platform](const char* name) -> std::optional<std::string> {
                auto value = platform->environment().get_environment_variable(name);
                if (!value) return std::nullopt;
                return mirevo::platform::utf16_to_utf8(*value);
            };
            setup.choose_browser =
                [platform](mirevo::host::App&) -> mirevo::Result<mirevo::app::BrowserChoice> {
                auto edge = mirevo::app::find_installed_edge(*platform);
                if (!edge) {
                    return mirevo::make_error(
                        "Microsoft Edge is not installed (no App Paths entry for msedge.exe and "
                        "none under Program Files)");
                }
                return mirevo::app::BrowserChoice{*edge};
            };
            return pages->start(app, platform->process().command_line(), std::move(setup));
        };
        auto kept = std::make_shared<mirevo::app::KeptApp>();
        startup.on_built = [kept](mirevo::host::App& app) { kept->keep(app); };
        code = mirevo::app::run_mirevo(*platform, startup);
        // The run released the single-instance mutex and pipe; once the page
        // port is free too, the new process can take all three.
        pages->stop();
        if (kept->restart_requested()) {
            if (auto started = start_again(); !started) {
                mirevo::app::log_backend(
                    mirevo::app::app_data(*platform),
                    "restart failed: the program could not start again: " + started.error());
            }
        }
    }
    std::fflush(nullptr);
    std::_Exit(code);
}
