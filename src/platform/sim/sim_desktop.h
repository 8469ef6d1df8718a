// The simulated desktop: monitors with device names, work areas and scale
// factors, the cursor and the mouse buttons, top-level windows of this and
// other processes, and the foreground window.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/sim/faults.h"

namespace mirevo::sim {

struct SimMonitor {
    std::u16string device;  // up to 32 code units; exactly 32 leaves no room for the NUL
    platform::Rect monitor;
    platform::Rect work;
    double scale = 1.0;
    bool primary = false;
};

// A monitor named in UTF-8, such as "\\\\.\\DISPLAY2".
SimMonitor make_monitor(const std::string& device, platform::Rect monitor, platform::Rect work,
                        double scale = 1.0, bool primary = false);

struct SimWindow {
    std::uint32_t process_id = 0;
    std::uint32_t thread_id = 0;
    std::string title;
    platform::Rect rect;
    bool visible = false;
    bool topmost = false;
    bool no_activate = false;
    std::uint32_t min_width = 0;  // no smaller, whoever sizes it
    std::uint32_t min_height = 0;
    // Minimized, `rect` is where Windows parks it (-32000, -32000, the size
    // of a minimized title bar) and `restored` the place it comes back to.
    bool minimized = false;
    platform::Rect restored;
};

class SimDesktop final : public platform::Desktop {
  public:
    static constexpr std::uint32_t kOwnProcessId = 4242;
    static constexpr std::uint32_t kOwnThreadId = 4243;

    SimDesktop(Faults& faults, Journal& journal);

    platform::Hmonitor monitor_from_point(platform::Point point,
                                          platform::MonitorDefault fallback) override;
    Status get_monitor_info(platform::Hmonitor monitor, platform::MonitorInfoEx& info) override;
    Result<double> get_scale_factor_for_monitor(platform::Hmonitor monitor) override;
    Result<platform::Point> get_cursor_pos() override;
    std::int16_t get_async_mouse_button_state(int vk) override;
    platform::Hwnd get_foreground_window() override;
    bool set_foreground_window(platform::Hwnd window) override;
    bool allow_set_foreground_window(std::uint32_t process_id) override;
    std::uint32_t get_window_thread_process_id(platform::Hwnd window,
                                               std::uint32_t* process_id) override;
    Result<platform::Rect> get_window_rect(platform::Hwnd window) override;
    bool is_window_visible(platform::Hwnd window) override;
    bool is_iconic(platform::Hwnd window) override;
    std::uint32_t get_current_process_id() override { return kOwnProcessId; }
    std::uint32_t get_current_thread_id() override;
    bool attach_thread_input(std::uint32_t from_thread, std::uint32_t to_thread,
                             bool attach) override;
    Result<platform::Hwnd> create_window(const platform::CreateWindowParams& params) override;
    Status set_window_pos(platform::Hwnd window, platform::Hwnd insert_after, std::int32_t x,
                          std::int32_t y, std::int32_t cx, std::int32_t cy,
                          std::uint32_t flags) override;
    Status show_window(platform::Hwnd window, int command) override;
    // Any window the desktop holds takes the place, size, visibility and
    // z-order asked; finding another program's window is left to Windows.
    Status adopt_window(platform::Hwnd window, const platform::CreateWindowParams& params) override;
    void set_window_event_handler(
        std::function<void(const platform::DesktopWindowEvent&)> handler) override;

    // --- test controls ---
    // Replaces the monitors (an empty list: no monitor at all). One 1920 x 1080
    // primary monitor "\\.\DISPLAY1" with a 40 px taskbar is there at start.
    void set_monitors(std::vector<SimMonitor> monitors);
    void set_cursor(platform::Point point);
    void set_mouse_button(int vk, bool down);
    // How often the mouse buttons' state was read: who polls them and when.
    std::uint64_t mouse_button_reads() const;
    // A top-level window of another process; answers its handle.
    platform::Hwnd add_window(std::uint32_t process_id, platform::Rect rect, bool visible = true);
    // Makes `window` the foreground window (0: none), as a click of the user would.
    void set_foreground(platform::Hwnd window);
    // The user drags `window` to (x, y) by its title bar.
    void user_move(platform::Hwnd window, std::int32_t x, std::int32_t y);
    // The user minimizes `window` with its title-bar button (the system
    // command SC_MINIMIZE reaching the window), not through the product.
    void user_minimize(platform::Hwnd window);
    // The window is closed by its program.
    void remove_window(platform::Hwnd window);
    std::optional<SimWindow> window(platform::Hwnd window) const;
    // Runs `action` once, when `call` ("desktop.set_window_pos",
    // "desktop.show_window") is next made and before it acts: another thread
    // of the product stepping in at that very moment.
    void before_next(const std::string& call, std::function<void()> action);

  private:
    void run_before(const std::string& call);
    // Called with the lock held: the events a change of the foreground
    // window gives to our windows, for `tell` once the lock is released.
    void foreground_to(platform::Hwnd window, std::vector<platform::DesktopWindowEvent>& out);
    void tell(const std::vector<platform::DesktopWindowEvent>& events);
    // Called with the lock held: `window` minimized or brought back to its
    // place, and the move that tells our window of it.
    void minimize(platform::Hwnd window, SimWindow& w,
                  std::vector<platform::DesktopWindowEvent>& out);
    void restore(platform::Hwnd window, SimWindow& w,
                 std::vector<platform::DesktopWindowEvent>& out);

    Faults& faults_;
    Journal& journal_;
    mutable std::mutex mutex_;
    std::vector<SimMonitor> monitors_;
    platform::Point cursor_{960, 540};
    std::map<int, bool> buttons_;
    std::uint64_t mouse_button_reads_ = 0;
    std::map<platform::Hwnd, SimWindow> windows_;
    platform::Hwnd next_window_ = 0x10010;
    platform::Hwnd foreground_ = 0;
    std::map<std::string, std::function<void()>> before_;
    std::function<void(const platform::DesktopWindowEvent&)> handler_;
};

}  // namespace mirevo::sim
