// Monitors, the mouse, the foreground window and top-level window geometry:
// the part of the Windows desktop that places our windows. Shaped like the
// Win32 calls it stands for (MonitorFromPoint, GetMonitorInfoW, GetCursorPos,
// GetAsyncKeyState for the mouse buttons, GetForegroundWindow, SetWindowPos...).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/result.h"

namespace mirevo::platform {

using Hwnd = std::uintptr_t;      // a window handle's value; 0 is no window
using Hmonitor = std::uintptr_t;  // a monitor handle's value; 0 is no monitor

struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

struct Rect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

// MONITOR_DEFAULTTONULL, MONITOR_DEFAULTTOPRIMARY, MONITOR_DEFAULTTONEAREST.
enum class MonitorDefault : std::uint32_t { Null = 0, Primary = 1, Nearest = 2 };

inline constexpr std::uint32_t kMonitorInfoExSize = 104;  // sizeof(MONITORINFOEXW)
inline constexpr std::uint32_t kMonitorInfoFPrimary = 1;  // MONITORINFOF_PRIMARY

// MONITORINFOEXW.
struct MonitorInfoEx {
    std::uint32_t cb_size = kMonitorInfoExSize;
    Rect monitor;
    Rect work;
    std::uint32_t flags = 0;
    std::array<char16_t, 32> device{};  // CCHDEVICENAME code units, NUL-terminated when shorter
};

// Virtual-key codes of the mouse buttons.
inline constexpr int kVkLButton = 0x01;
inline constexpr int kVkRButton = 0x02;

// SetWindowPos flags and insert-after values.
inline constexpr std::uint32_t kSwpNoSize = 0x0001;
inline constexpr std::uint32_t kSwpNoMove = 0x0002;
inline constexpr std::uint32_t kSwpNoZOrder = 0x0004;
inline constexpr std::uint32_t kSwpNoActivate = 0x0010;
inline constexpr Hwnd kHwndTop = 0;
inline constexpr Hwnd kHwndTopmost = static_cast<Hwnd>(-1);
inline constexpr Hwnd kHwndNoTopmost = static_cast<Hwnd>(-2);

// AllowSetForegroundWindow's "any process".
inline constexpr std::uint32_t kAsfwAny = static_cast<std::uint32_t>(-1);

// ShowWindow commands.
inline constexpr int kSwHide = 0;
inline constexpr int kSwShowMinimized = 2;
inline constexpr int kSwShow = 5;
inline constexpr int kSwMinimize = 6;
inline constexpr int kSwShowMinNoActive = 7;
inline constexpr int kSwShowNa = 8;  // shown without being activated
inline constexpr int kSwRestore = 9;

// CreateWindowExW, reduced to what our top-level windows need.
struct CreateWindowParams {
    std::string title;
    Rect rect;  // outer rectangle, physical pixels
    bool visible = false;
    bool topmost = false;
    bool no_activate = false;  // WS_EX_NOACTIVATE: never becomes the foreground window
    bool tool_window = false;  // WS_EX_TOOLWINDOW: no taskbar button
    // The smallest size (WM_GETMINMAXINFO's minimum tracking size), physical
    // pixels; 0: the system's own.
    std::uint32_t min_width = 0;
    std::uint32_t min_height = 0;
    bool frameless = false;  // WS_POPUP: no title bar, no sizing border
};

// What the system tells of a top-level window of this process: it moved
// (WM_WINDOWPOSCHANGED with a new place) or gained or lost the keyboard focus
// (WM_ACTIVATE, the foreground changing); for a window taken in with
// adopt_window, also that it was destroyed.
struct DesktopWindowEvent {
    enum class Kind { Moved, FocusChanged, Closed };
    Kind kind = Kind::Moved;
    Hwnd window = 0;
    Rect rect;             // Moved: the outer rectangle after the move
    bool focused = false;  // FocusChanged
    // Moved: the window is minimized, so `rect` is where the system parked
    // it (-32000, -32000 on Windows; Wine lines minimized windows up at the
    // bottom of the screen), not a place of the user's.
    bool minimized = false;
};

class Desktop {
  public:
    virtual ~Desktop() = default;

    // --- monitors ---
    virtual Hmonitor monitor_from_point(Point point, MonitorDefault fallback) = 0;
    // GetMonitorInfoW; the caller sets info.cb_size. An error when the call fails.
    virtual Status get_monitor_info(Hmonitor monitor, MonitorInfoEx& info) = 0;
    // GetDpiForMonitor(MDT_EFFECTIVE_DPI) / 96.
    virtual Result<double> get_scale_factor_for_monitor(Hmonitor monitor) = 0;

    // --- mouse ---
    virtual Result<Point> get_cursor_pos() = 0;
    // GetAsyncKeyState for a mouse button: the top bit is set while it is down.
    virtual std::int16_t get_async_mouse_button_state(int vk) = 0;

    // --- windows ---
    virtual Hwnd get_foreground_window() = 0;
    virtual bool set_foreground_window(Hwnd window) = 0;
    // AllowSetForegroundWindow: the foreground process (the one the user
    // started last, or clicked) lets `process_id` (kAsfwAny: any process)
    // bring a window to the foreground, which Windows otherwise refuses to a
    // process in the background.
    virtual bool allow_set_foreground_window(std::uint32_t process_id) = 0;
    // The thread id of the window's creator (0 for no such window); its process id in `process_id`.
    virtual std::uint32_t get_window_thread_process_id(Hwnd window, std::uint32_t* process_id) = 0;
    virtual Result<Rect> get_window_rect(Hwnd window) = 0;
    virtual bool is_window_visible(Hwnd window) = 0;
    // IsIconic: the window is minimized, by whoever did it (the user's
    // title-bar button, the taskbar, Win+D, a program).
    virtual bool is_iconic(Hwnd window) = 0;
    virtual std::uint32_t get_current_process_id() = 0;
    virtual std::uint32_t get_current_thread_id() = 0;
    // AttachThreadInput: shares (or stops sharing) the input state of two
    // threads, which lets one of them hand the foreground to the other's window.
    virtual bool attach_thread_input(std::uint32_t from_thread, std::uint32_t to_thread,
                                     bool attach) = 0;

    virtual Result<Hwnd> create_window(const CreateWindowParams& params) = 0;
    virtual Status set_window_pos(Hwnd window, Hwnd insert_after, std::int32_t x, std::int32_t y,
                                  std::int32_t cx, std::int32_t cy, std::uint32_t flags) = 0;
    virtual Status show_window(Hwnd window, int command) = 0;

    // The top-level window titled exactly `title` whose process is
    // `root_process_id` or one of its descendants; 0 when there is none. A
    // window of any other process with that title is never the answer.
    virtual Result<Hwnd> find_window_in_process_tree(const std::string& title,
                                                     std::uint32_t root_process_id) {
        (void)title;
        (void)root_process_id;
        return make_error("this desktop shows no windows of other programs");
    }
    // Takes in a top-level window of another program as one of ours: gives it
    // the styles, place, size and visibility of `params` and reports its
    // moves, focus changes and its end to the window event handler.
    virtual Status adopt_window(Hwnd window, const CreateWindowParams& params) {
        (void)window;
        (void)params;
        return make_error("this desktop shows no windows of other programs");
    }

    // Receives the events of the windows made with create_window, on
    // whichever thread the system delivers them; replaces the previous one.
    virtual void set_window_event_handler(
        std::function<void(const DesktopWindowEvent&)> handler) = 0;
};

}  // namespace mirevo::platform
