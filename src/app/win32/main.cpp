// Mirevo on Windows: the product on the real desktop.
//
// <windows.h> must come before the other system headers.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "app/startup.h"
#include "platform/win32/win32_platform.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int code = 0;
    {
        // Constructed here, never destroyed: worker threads are detached and
        // run for the life of the process, so it ends without tearing down
        // what they may still be using.
        auto* platform = new mirevo::win32::Win32Platform();
        code = mirevo::app::run_mirevo(*platform);
    }
    std::fflush(nullptr);
    std::_Exit(code);
}
