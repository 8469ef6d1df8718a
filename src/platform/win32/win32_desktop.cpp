// Monitors, the mouse, the foreground window and window geometry: straight
// through to user32 and shcore.
// <windows.h> must come before the other system headers.
#include <windows.h>

#include <shellscalingapi.h>

#include <algorithm>
#include <functional>
#include <mutex>

#include "platform/win32/win32_areas.h"
#include "platform/win32_util.h"

namespace mirevo::win32 {

namespace {

using platform::Hmonitor;
using platform::Hwnd;

HWND hwnd(Hwnd window) {
    return reinterpret_cast<HWND>(window);
}

platform::Rect rect_of(const RECT& r) {
    return {r.left, r.top, r.right, r.bottom};
}

const wchar_t kWindowClass[] = L"MirevoWindow";

// Our top-level windows share one class, registered on first use.
constexpr wchar_t kMinWidthProp[] = L"MirevoMinWidth";
constexpr wchar_t kMinHeightProp[] = L"MirevoMinHeight";

// The handler of our windows' events; the window procedure has no object.
std::mutex handler_mutex;
std::function<void(const platform::DesktopWindowEvent&)> window_handler;

void tell(const platform::DesktopWindowEvent& event) {
    std::function<void(const platform::DesktopWindowEvent&)> handler;
    {
        std::lock_guard lock(handler_mutex);
        handler = window_handler;
    }
    if (handler) handler(event);
}

// A window's least size holds for the user's sizing and for SetWindowPos alike.
LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    using Kind = platform::DesktopWindowEvent::Kind;
    auto handle = reinterpret_cast<platform::Hwnd>(window);
    if (message == WM_WINDOWPOSCHANGED) {
        const auto* pos = reinterpret_cast<const WINDOWPOS*>(lparam);
        if (!(pos->flags & SWP_NOMOVE)) {
            RECT r{};
            GetWindowRect(window, &r);
            tell({Kind::Moved, handle, {r.left, r.top, r.right, r.bottom}});
        }
    }
    if (message == WM_ACTIVATE) {
        tell({Kind::FocusChanged, handle, {}, LOWORD(wparam) != WA_INACTIVE});
    }
    if (message == WM_GETMINMAXINFO) {
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        auto width = reinterpret_cast<std::uintptr_t>(GetPropW(window, kMinWidthProp));
        auto height = reinterpret_cast<std::uintptr_t>(GetPropW(window, kMinHeightProp));
        if (width) info->ptMinTrackSize.x = static_cast<LONG>(width);
        if (height) info->ptMinTrackSize.y = static_cast<LONG>(height);
        return 0;
    }
    if (message == WM_WINDOWPOSCHANGING) {
        // The system applies the tracking size to framed windows only.
        auto* pos = reinterpret_cast<WINDOWPOS*>(lparam);
        auto width = reinterpret_cast<std::uintptr_t>(GetPropW(window, kMinWidthProp));
        auto height = reinterpret_cast<std::uintptr_t>(GetPropW(window, kMinHeightProp));
        if (!(pos->flags & SWP_NOSIZE)) {
            pos->cx = std::max<int>(pos->cx, static_cast<int>(width));
            pos->cy = std::max<int>(pos->cy, static_cast<int>(height));
        }
    }
    if (message == WM_NCDESTROY) {
        RemovePropW(window, kMinWidthProp);
        RemovePropW(window, kMinHeightProp);
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

Status register_window_class() {
    static std::once_flag once;
    static DWORD failure = 0;
    std::call_once(once, [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = window_procedure;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
        wc.lpszClassName = kWindowClass;
        if (!RegisterClassExW(&wc)) failure = GetLastError();
    });
    if (failure != 0) return make_error(error_text(failure));
    return {};
}

class Win32Desktop final : public platform::Desktop {
  public:
    Hmonitor monitor_from_point(platform::Point point, platform::MonitorDefault fallback) override {
        return reinterpret_cast<Hmonitor>(
            MonitorFromPoint(POINT{point.x, point.y}, static_cast<DWORD>(fallback)));
    }

    Status get_monitor_info(Hmonitor monitor, platform::MonitorInfoEx& info) override {
        MONITORINFOEXW mi{};
        mi.cbSize = info.cb_size;
        if (!GetMonitorInfoW(reinterpret_cast<HMONITOR>(monitor), &mi)) return last_error();
        info.monitor = rect_of(mi.rcMonitor);
        info.work = rect_of(mi.rcWork);
        info.flags = mi.dwFlags;
        std::copy(std::begin(mi.szDevice), std::end(mi.szDevice), info.device.begin());
        return {};
    }

    Result<double> get_scale_factor_for_monitor(Hmonitor monitor) override {
        UINT dpi_x = 0;
        UINT dpi_y = 0;
        HRESULT hr = GetDpiForMonitor(reinterpret_cast<HMONITOR>(monitor), MDT_EFFECTIVE_DPI,
                                      &dpi_x, &dpi_y);
        if (FAILED(hr)) return make_error(error_text(static_cast<DWORD>(hr)));
        return dpi_x / 96.0;
    }

    Result<platform::Point> get_cursor_pos() override {
        POINT p;
        if (!GetCursorPos(&p)) return last_error();
        return platform::Point{p.x, p.y};
    }

    std::int16_t get_async_mouse_button_state(int vk) override { return GetAsyncKeyState(vk); }

    Hwnd get_foreground_window() override { return reinterpret_cast<Hwnd>(GetForegroundWindow()); }

    bool set_foreground_window(Hwnd window) override {
        return SetForegroundWindow(hwnd(window)) != 0;
    }

    std::uint32_t get_window_thread_process_id(Hwnd window, std::uint32_t* process_id) override {
        DWORD pid = 0;
        DWORD tid = GetWindowThreadProcessId(hwnd(window), &pid);
        if (process_id) *process_id = pid;
        return tid;
    }

    Result<platform::Rect> get_window_rect(Hwnd window) override {
        RECT r;
        if (!GetWindowRect(hwnd(window), &r)) return last_error();
        return rect_of(r);
    }

    bool is_window_visible(Hwnd window) override { return IsWindowVisible(hwnd(window)) != 0; }

    std::uint32_t get_current_process_id() override { return GetCurrentProcessId(); }
    std::uint32_t get_current_thread_id() override { return GetCurrentThreadId(); }
    bool attach_thread_input(std::uint32_t from_thread, std::uint32_t to_thread,
                             bool attach) override {
        return AttachThreadInput(from_thread, to_thread, attach ? TRUE : FALSE) != 0;
    }

    Result<Hwnd> create_window(const platform::CreateWindowParams& params) override {
        if (auto registered = register_window_class(); !registered)
            return Error{registered.error()};
        DWORD ex_style = 0;
        if (params.topmost) ex_style |= WS_EX_TOPMOST;
        if (params.no_activate) ex_style |= WS_EX_NOACTIVATE;
        if (params.tool_window) ex_style |= WS_EX_TOOLWINDOW;
        DWORD style = WS_POPUP | (params.visible ? WS_VISIBLE : 0);
        const auto& r = params.rect;
        HWND window = CreateWindowExW(ex_style, kWindowClass, wide(params.title).c_str(), style,
                                      r.left, r.top, r.right - r.left, r.bottom - r.top, nullptr,
                                      nullptr, GetModuleHandleW(nullptr), nullptr);
        if (!window) return last_error();
        if (params.min_width) {
            SetPropW(window, kMinWidthProp,
                     reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(params.min_width)));
        }
        if (params.min_height) {
            SetPropW(window, kMinHeightProp,
                     reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(params.min_height)));
        }
        return reinterpret_cast<Hwnd>(window);
    }

    Status set_window_pos(Hwnd window, Hwnd insert_after, std::int32_t x, std::int32_t y,
                          std::int32_t cx, std::int32_t cy, std::uint32_t flags) override {
        if (!SetWindowPos(hwnd(window), hwnd(insert_after), x, y, cx, cy, flags)) {
            return last_error();
        }
        return {};
    }

    void set_window_event_handler(
        std::function<void(const platform::DesktopWindowEvent&)> handler) override {
        std::lock_guard lock(handler_mutex);
        window_handler = std::move(handler);
    }

    Status show_window(Hwnd window, int command) override {
        // The answer is the earlier visibility, not a failure.
        if (!IsWindow(hwnd(window))) return make_error(error_text(ERROR_INVALID_WINDOW_HANDLE));
        ShowWindow(hwnd(window), command);
        return {};
    }
};

}  // namespace

std::unique_ptr<platform::Desktop> make_desktop() {
    return std::make_unique<Win32Desktop>();
}

}  // namespace mirevo::win32
