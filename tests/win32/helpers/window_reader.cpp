// A window's place as a program started now sees it: its outer rectangle and
// the work area of the monitor nearest it, written to a file as eight
// numbers ("left top right bottom" of each). Each program reads the display
// scale as it starts, so a test that changes the scale asks this program,
// started afterwards, as it would be asked of any program of the user's.
// Usage: mirevo_window_reader <window handle, decimal> <file>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 2;
    auto* window =
        reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::wcstoull(argv[1], nullptr, 10)));
    RECT rect{};
    if (!IsWindow(window) || !GetWindowRect(window, &rect)) return 1;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (!GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor)) return 1;
    FILE* out = _wfopen(argv[2], L"w");
    if (!out) return 1;
    const RECT& work = monitor.rcWork;
    std::fprintf(out, "%ld %ld %ld %ld %ld %ld %ld %ld\n", rect.left, rect.top, rect.right,
                 rect.bottom, work.left, work.top, work.right, work.bottom);
    return std::fclose(out) == 0 ? 0 : 1;
}
