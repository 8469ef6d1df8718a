// A stand-in for another program on the desktop, started by the tests under
// whatever name they give its copy: it runs a second thread, sleeps, and ends
// by itself after a minute so that a test that stops half-way leaves nothing
// running for long.
#include <windows.h>

namespace {

DWORD WINAPI idle_thread(void*) {
    for (;;)
        Sleep(100);
}

}  // namespace

int main() {
    if (HANDLE thread = CreateThread(nullptr, 0, idle_thread, nullptr, 0, nullptr)) {
        CloseHandle(thread);
    }
    Sleep(60 * 1000);
    return 0;
}
