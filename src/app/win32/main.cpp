// Mirevo on Windows: the product on the real desktop, its windows shown by
// the installed Microsoft Edge.
//
// <windows.h> must come before the other system headers.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "app/page_host.h"
#include "app/startup.h"
#include "platform/unicode.h"
#include "platform/win32/win32_platform.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int code = 0;
    {
        // Constructed here, never destroyed: worker threads are detached and
        // run for the life of the process, so it ends without tearing down
        // what they may still be using.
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
        code = mirevo::app::run_mirevo(*platform, startup);
        pages->stop();
    }
    std::fflush(nullptr);
    std::_Exit(code);
}
