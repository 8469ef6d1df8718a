/*
 * Plays the desktop in memory: monitors, cursor, mouse buttons and top-level windows, with the
 * test controls that act as the user or other programs. One mutex guards the state. A call that
 * changes windows collects its events while it holds the lock and passes them to tell() after
 * letting go, so the handler can call back into the desktop. Events concern windows of
 * kOwnProcessId; other windows change silently. Calls that can be made to fail ask faults_ first,
 * and the ones that act on windows are mostly written to the journal before that.
 */
#include "platform/sim/sim_desktop.h"

#include <functional>
#include <thread>

#include <algorithm>
#include <cstdio>

#include "platform/unicode.h"

namespace mirevo::sim {

using platform::Hmonitor;
using platform::Hwnd;
using platform::Point;
using platform::Rect;

namespace {

// A monitor's handle is this number plus its index in monitors_, which leaves 0 free to mean no
// monitor.
constexpr Hmonitor kFirstMonitor = 0x10001;

// Where Windows parks a minimized top-level window: off every screen, the
// size of a minimized title bar.
constexpr Rect kMinimizedRect{-32000, -32000, -32000 + 160, -32000 + 28};

// Right and bottom edges lie outside: a monitor from 0 to 1920 holds x 1919 but not 1920, so of
// two monitors side by side just one claims a point on the seam.
bool contains(const Rect& r, Point p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

// Squared distance from a point to the nearest pixel of a rectangle.
std::int64_t distance_squared(const Rect& r, Point p) {
    auto axis = [](std::int64_t v, std::int64_t lo, std::int64_t hi) -> std::int64_t {
        if (v < lo) return lo - v;
        // hi is one past the last pixel, so for a range of 0 to 1920 the value 1925 is 6 away from
        // pixel 1919.
        if (v > hi - 1) return v - (hi - 1);
        return 0;
    };
    std::int64_t dx = axis(p.x, r.left, r.right);
    std::int64_t dy = axis(p.y, r.top, r.bottom);
    return dx * dx + dy * dy;
}

// Handles appear in the journal in this form, lower case and without padding: 65537 becomes
// 0x10001.
std::string hex(std::uintptr_t value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(value));
    return buffer;
}

}  // namespace

SimMonitor make_monitor(const std::string& device, Rect monitor, Rect work, double scale,
                        bool primary) {
    return SimMonitor{platform::utf8_to_utf16(device), monitor, work, scale, primary};
}

// Starts with one primary monitor at scale 1.0, whose work area leaves out a strip of 40 pixels at
// the bottom. set_monitors replaces it.
SimDesktop::SimDesktop(Faults& faults, Journal& journal) : faults_(faults), journal_(journal) {
    monitors_.push_back(
        make_monitor("\\\\.\\DISPLAY1", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0, true));
}

Hmonitor SimDesktop::monitor_from_point(Point point, platform::MonitorDefault fallback) {
    if (faults_.check("desktop.monitor_from_point")) return 0;
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < monitors_.size(); ++i) {
        // A monitor that holds the point wins whatever the fallback is; the fallback matters only
        // for a point off every screen.
        if (contains(monitors_[i].monitor, point)) return kFirstMonitor + i;
    }
    if (monitors_.empty()) return 0;
    switch (fallback) {
        case platform::MonitorDefault::Null:
            return 0;
        case platform::MonitorDefault::Primary:
            for (std::size_t i = 0; i < monitors_.size(); ++i) {
                if (monitors_[i].primary) return kFirstMonitor + i;
            }
            // With no monitor marked primary, the first one stands in.
            return kFirstMonitor;
        case platform::MonitorDefault::Nearest:
            break;
    }
    // Starts from the first monitor and moves on only for a strictly smaller distance, so a tie
    // goes to the monitor listed earlier.
    std::size_t best = 0;
    for (std::size_t i = 1; i < monitors_.size(); ++i) {
        if (distance_squared(monitors_[i].monitor, point) <
            distance_squared(monitors_[best].monitor, point)) {
            best = i;
        }
    }
    return kFirstMonitor + best;
}

Status SimDesktop::get_monitor_info(Hmonitor monitor, platform::MonitorInfoEx& info) {
    if (auto fault = faults_.check("desktop.get_monitor_info")) return *fault;
    // As with the real structure, the caller must fill in the size before the call; otherwise info
    // is left untouched.
    if (info.cb_size != platform::kMonitorInfoExSize)
        return make_error("The parameter is incorrect.");
    std::lock_guard lock(mutex_);
    // The lower bound is tested first, so that 0 or another small handle never reaches the
    // subtraction and the index stays within the list.
    if (monitor < kFirstMonitor || monitor - kFirstMonitor >= monitors_.size()) {
        return make_error("Invalid monitor handle.");
    }
    const auto& m = monitors_[monitor - kFirstMonitor];
    info.monitor = m.monitor;
    info.work = m.work;
    info.flags = m.primary ? platform::kMonitorInfoFPrimary : 0;
    // Clearing first removes what a longer name left from an earlier call, and the smaller of the
    // two sizes keeps the copy inside the array.
    info.device.fill(u'\0');
    std::copy_n(m.device.begin(), std::min(m.device.size(), info.device.size()),
                info.device.begin());
    return {};
}

Result<double> SimDesktop::get_scale_factor_for_monitor(Hmonitor monitor) {
    if (auto fault = faults_.check("desktop.get_scale_factor")) return *fault;
    std::lock_guard lock(mutex_);
    if (monitor < kFirstMonitor || monitor - kFirstMonitor >= monitors_.size()) {
        return make_error("Invalid monitor handle.");
    }
    return monitors_[monitor - kFirstMonitor].scale;
}

Result<Point> SimDesktop::get_cursor_pos() {
    if (auto fault = faults_.check("desktop.get_cursor_pos")) return *fault;
    std::lock_guard lock(mutex_);
    return cursor_;
}

std::int16_t SimDesktop::get_async_mouse_button_state(int vk) {
    std::lock_guard lock(mutex_);
    // Counted for unknown buttons too, so that a test can tell whether the state is being polled.
    ++mouse_button_reads_;
    auto it = buttons_.find(vk);
    // The top bit means the button is down now, which makes the result negative as a signed 16-bit
    // number. The low bit is not simulated.
    return it != buttons_.end() && it->second ? static_cast<std::int16_t>(0x8000) : 0;
}

Hwnd SimDesktop::get_foreground_window() {
    std::lock_guard lock(mutex_);
    return foreground_;
}

std::uint32_t SimDesktop::get_current_thread_id() {
    // A hash cut to 32 bits: the same thread gets the same number at each call, which is unrelated
    // to the thread ids stored with the windows.
    return static_cast<std::uint32_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
}

bool SimDesktop::attach_thread_input(std::uint32_t from_thread, std::uint32_t to_thread,
                                     bool attach) {
    journal_.record(std::string("desktop.attach_thread_input ") + (attach ? "attach " : "detach ") +
                    std::to_string(from_thread) + " " + std::to_string(to_thread));
    // Nothing is really attached; the call is journalled and fails just when one of the ids is 0,
    // such as the id given for an unknown window.
    return from_thread != 0 && to_thread != 0;
}

void SimDesktop::remove_window(Hwnd window) {
    std::vector<platform::DesktopWindowEvent> events;
    {
        std::lock_guard lock(mutex_);
        // The focus must go before the window is erased, because foreground_to looks the window up
        // to see whose it is; afterwards the loss would not be reported.
        if (foreground_ == window) foreground_to(0, events);
        windows_.erase(window);
    }
    tell(events);
}

// Called with the lock held. It moves the focus and adds the loss before the gain to `out`, each
// only if that window is ours. Going from our window to another program's gives one event, and
// between two of ours gives two; 0 means that no window has the focus. The caller passes `out` to
// tell() once the lock is free.
void SimDesktop::foreground_to(Hwnd window, std::vector<platform::DesktopWindowEvent>& out) {
    if (foreground_ == window) return;
    auto ours = [this](Hwnd w) {
        auto it = windows_.find(w);
        return it != windows_.end() && it->second.process_id == kOwnProcessId;
    };
    using Kind = platform::DesktopWindowEvent::Kind;
    if (ours(foreground_)) out.push_back({Kind::FocusChanged, foreground_, {}, false});
    if (ours(window)) out.push_back({Kind::FocusChanged, window, {}, true});
    foreground_ = window;
}

// Must be called without the lock, which it takes for a moment to copy the handler. The copy stays
// valid if a handler replaces itself while it runs, and the rest of this batch still goes to the
// old one. Events are journalled even when no handler is set.
void SimDesktop::tell(const std::vector<platform::DesktopWindowEvent>& events) {
    if (events.empty()) return;
    std::function<void(const platform::DesktopWindowEvent&)> handler;
    {
        std::lock_guard lock(mutex_);
        handler = handler_;
    }
    for (const auto& event : events) {
        journal_.record(event.kind == platform::DesktopWindowEvent::Kind::Moved
                            ? "desktop-told moved " + hex(event.window)
                            : "desktop-told focus " + hex(event.window) +
                                  (event.focused ? " gained" : " lost"));
        if (handler) handler(event);
    }
}

void SimDesktop::set_window_event_handler(
    std::function<void(const platform::DesktopWindowEvent&)> handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

bool SimDesktop::set_foreground_window(Hwnd window) {
    journal_.record("desktop.set_foreground_window " + hex(window));
    if (faults_.check("desktop.set_foreground_window")) return false;
    std::vector<platform::DesktopWindowEvent> events;
    {
        std::lock_guard lock(mutex_);
        // An unknown window is refused and the focus stays where it was. Unlike the activation in
        // show_window, no_activate is not looked at here.
        if (!windows_.count(window)) return false;
        foreground_to(window, events);
    }
    tell(events);
    return true;
}

bool SimDesktop::allow_set_foreground_window(std::uint32_t process_id) {
    journal_.record("desktop.allow_set_foreground_window " + (process_id == platform::kAsfwAny
                                                                  ? std::string("any")
                                                                  : std::to_string(process_id)));
    return true;
}

std::uint32_t SimDesktop::get_window_thread_process_id(Hwnd window, std::uint32_t* process_id) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window);
    if (it == windows_.end()) {
        // Zeroed for an unknown window, so the caller does not read a stale id. The pointer may be
        // null when just the thread is wanted.
        if (process_id) *process_id = 0;
        return 0;
    }
    if (process_id) *process_id = it->second.process_id;
    return it->second.thread_id;
}

Result<Rect> SimDesktop::get_window_rect(Hwnd window) {
    if (auto fault = faults_.check("desktop.get_window_rect")) return *fault;
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window);
    if (it == windows_.end()) return make_error("Invalid window handle.");
    return it->second.rect;
}

bool SimDesktop::is_window_visible(Hwnd window) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window);
    return it != windows_.end() && it->second.visible;
}

bool SimDesktop::is_iconic(Hwnd window) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window);
    return it != windows_.end() && it->second.minimized;
}

// Called with the lock held. A minimized window still counts as visible, gives up the focus and is
// parked off screen, and its old place is kept for restore().
void SimDesktop::minimize(Hwnd window, SimWindow& w,
                          std::vector<platform::DesktopWindowEvent>& out) {
    w.visible = true;
    if (foreground_ == window) foreground_to(0, out);
    // A second minimize stops here; going on would overwrite the saved place with the parked one,
    // and restore() could no longer bring the window back.
    if (w.minimized) return;
    w.minimized = true;
    w.restored = w.rect;
    w.rect = kMinimizedRect;
    if (w.process_id == kOwnProcessId) {
        out.push_back({platform::DesktopWindowEvent::Kind::Moved, window, w.rect, false, true});
    }
}

// Called with the lock held. A window that is not minimized keeps its place and is just shown and,
// unless it is no_activate, brought to the front. The move is queued before the focus events.
void SimDesktop::restore(Hwnd window, SimWindow& w,
                         std::vector<platform::DesktopWindowEvent>& out) {
    w.visible = true;
    if (w.minimized) {
        w.minimized = false;
        w.rect = w.restored;
        if (w.process_id == kOwnProcessId) {
            out.push_back({platform::DesktopWindowEvent::Kind::Moved, window, w.rect});
        }
    }
    if (!w.no_activate) foreground_to(window, out);
}

Result<Hwnd> SimDesktop::create_window(const platform::CreateWindowParams& params) {
    journal_.record("desktop.create_window " + params.title);
    if (auto fault = faults_.check("desktop.create_window")) return *fault;
    std::lock_guard lock(mutex_);
    Hwnd handle = next_window_;
    // Handles grow in steps of 16 and are not reused, so the handle of a removed window stays
    // invalid.
    next_window_ += 0x10;
    SimWindow window;
    window.process_id = kOwnProcessId;
    window.thread_id = kOwnThreadId;
    window.title = params.title;
    window.rect = params.rect;
    window.visible = params.visible;
    window.topmost = params.topmost;
    window.no_activate = params.no_activate;
    window.min_width = params.min_width;
    window.min_height = params.min_height;
    // The new window does not take the focus, even when visible, and no event is sent.
    windows_.emplace(handle, window);
    return handle;
}

// Applies the parts that the flags do not exclude, in the order move, size, topmost, activation.
// Size comes after the move because right and bottom are worked out from the new left and top.
Status SimDesktop::set_window_pos(Hwnd window, Hwnd insert_after, std::int32_t x, std::int32_t y,
                                  std::int32_t cx, std::int32_t cy, std::uint32_t flags) {
    std::string entry = "desktop.set_window_pos " + hex(window);
    if (!(flags & platform::kSwpNoMove)) {
        entry += " pos " + std::to_string(x) + "," + std::to_string(y);
    }
    if (!(flags & platform::kSwpNoSize)) {
        entry += " size " + std::to_string(cx) + "x" + std::to_string(cy);
    }
    if (!(flags & platform::kSwpNoZOrder) && insert_after == platform::kHwndTopmost) {
        entry += " topmost";
    }
    journal_.record(entry);
    // Runs after the journal entry but before the fault check and the lookup, so the action can
    // arm a fault, move the window or remove it, and this very call meets the result.
    run_before("desktop.set_window_pos");
    if (auto fault = faults_.check("desktop.set_window_pos")) return *fault;
    std::vector<platform::DesktopWindowEvent> events;
    // A unique_lock, because it has to be released before tell() at the end.
    std::unique_lock lock(mutex_);
    auto it = windows_.find(window);
    if (it == windows_.end()) return make_error("Invalid window handle.");
    auto& rect = it->second.rect;
    const Rect before = rect;
    if (!(flags & platform::kSwpNoMove)) {
        // Moving keeps the size, so it is taken before left and top change. The sums are made in
        // 64 bits and clamped: a window 100 wide moved to x 2147483600 gets the right edge
        // 2147483647 instead of overflowing.
        std::int64_t w = std::int64_t(rect.right) - rect.left;
        std::int64_t h = std::int64_t(rect.bottom) - rect.top;
        rect.left = x;
        rect.top = y;
        rect.right =
            static_cast<std::int32_t>(std::clamp<std::int64_t>(x + w, INT32_MIN, INT32_MAX));
        rect.bottom =
            static_cast<std::int32_t>(std::clamp<std::int64_t>(y + h, INT32_MIN, INT32_MAX));
    }
    if (!(flags & platform::kSwpNoSize)) {
        // As the system's minimum tracking size does for every sizing.
        std::int64_t w = std::max<std::int64_t>(cx, it->second.min_width);
        // With min_height 300, a cy of 200 gives a window 300 high.
        std::int64_t h = std::max<std::int64_t>(cy, it->second.min_height);
        rect.right = static_cast<std::int32_t>(
            std::clamp<std::int64_t>(std::int64_t(rect.left) + w, INT32_MIN, INT32_MAX));
        rect.bottom = static_cast<std::int32_t>(
            std::clamp<std::int64_t>(std::int64_t(rect.top) + h, INT32_MIN, INT32_MAX));
    }
    if (!(flags & platform::kSwpNoZOrder)) {
        // Just these two special values have an effect; the order among other windows is not kept.
        if (insert_after == platform::kHwndTopmost) it->second.topmost = true;
        if (insert_after == platform::kHwndNoTopmost) it->second.topmost = false;
    }
    // A hidden window or a no_activate one does not take the focus, even when the flags allow it.
    if (!(flags & platform::kSwpNoActivate) && !it->second.no_activate && it->second.visible) {
        foreground_to(window, events);
    }
    // Compares with the place before the call, so a pure resize or a move to the same spot is not
    // reported. The move goes in front of the focus events already queued.
    if ((rect.left != before.left || rect.top != before.top) &&
        it->second.process_id == kOwnProcessId) {
        events.insert(events.begin(), {platform::DesktopWindowEvent::Kind::Moved, window, rect,
                                       false, it->second.minimized});
    }
    lock.unlock();
    tell(events);
    return {};
}

// Gives an existing window the place and the display flags of `params`. Its title, minimum size
// and owner stay as they were, and neither a move nor a focus change is reported.
Status SimDesktop::adopt_window(Hwnd window, const platform::CreateWindowParams& params) {
    journal_.record("desktop.adopt_window " + hex(window));
    if (auto fault = faults_.check("desktop.adopt_window")) return *fault;
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window);
    if (it == windows_.end()) return make_error("Invalid window handle.");
    auto& w = it->second;
    w.rect = params.rect;
    w.visible = params.visible;
    w.topmost = params.topmost;
    w.no_activate = params.no_activate;
    return {};
}

Status SimDesktop::show_window(Hwnd window, int command) {
    journal_.record("desktop.show_window " + hex(window) + " " + std::to_string(command));
    run_before("desktop.show_window");
    if (auto fault = faults_.check("desktop.show_window")) return *fault;
    std::vector<platform::DesktopWindowEvent> events;
    {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(window);
        if (it == windows_.end()) return make_error("Invalid window handle.");
        auto& w = it->second;
        // Showing a minimized window leaves it minimized: only a restore
        // brings it back to its place.
        switch (command) {
            case platform::kSwHide:
                w.visible = false;
                // A hidden window cannot keep the focus, so nobody has it until another window is
                // activated.
                if (foreground_ == window) foreground_to(0, events);
                break;
            // Shows the window without touching the focus.
            case platform::kSwShowNa:
                w.visible = true;
                break;
            case platform::kSwShowMinimized:
            case platform::kSwMinimize:
            case platform::kSwShowMinNoActive:
                minimize(window, w, events);
                break;
            case platform::kSwRestore:
                restore(window, w, events);
                break;
            // Every other command shows the window and activates it, unless it was made not to be
            // activated.
            default:
                w.visible = true;
                if (!w.no_activate) foreground_to(window, events);
                break;
        }
    }
    tell(events);
    return {};
}

// Holds one action for each call name; a second one set before the call replaces the first. Only
// set_window_pos and show_window look for actions.
void SimDesktop::before_next(const std::string& call, std::function<void()> action) {
    std::lock_guard lock(mutex_);
    before_[call] = std::move(action);
}

void SimDesktop::run_before(const std::string& call) {
    std::function<void()> action;
    {
        std::lock_guard lock(mutex_);
        auto it = before_.find(call);
        if (it == before_.end()) return;
        // Taken out before it runs, and run without the lock, so the action can use the desktop,
        // make the same call without starting itself again, or set up the next action.
        action = std::move(it->second);
        before_.erase(it);
    }
    action();
}

void SimDesktop::set_monitors(std::vector<SimMonitor> monitors) {
    std::lock_guard lock(mutex_);
    // Handles are made from indexes, so one obtained earlier now means whichever monitor has that
    // index, or is invalid if the list became shorter.
    monitors_ = std::move(monitors);
}

void SimDesktop::set_cursor(Point point) {
    std::lock_guard lock(mutex_);
    cursor_ = point;
}

std::uint64_t SimDesktop::mouse_button_reads() const {
    std::lock_guard lock(mutex_);
    return mouse_button_reads_;
}

void SimDesktop::set_mouse_button(int vk, bool down) {
    std::lock_guard lock(mutex_);
    buttons_[vk] = down;
}

// Adds a window of the given process without a journal entry, an event or a change of focus. Its
// thread id is the process id plus one, so process 500 gets thread 501.
Hwnd SimDesktop::add_window(std::uint32_t process_id, Rect rect, bool visible) {
    std::lock_guard lock(mutex_);
    Hwnd handle = next_window_;
    next_window_ += 0x10;
    SimWindow window;
    window.process_id = process_id;
    window.thread_id = process_id + 1;
    window.rect = rect;
    window.visible = visible;
    windows_.emplace(handle, window);
    return handle;
}

// Changes the focus as the user would: no journal entry for the request, no fault and no check
// that the window exists. Passing 0 leaves nobody in front.
void SimDesktop::set_foreground(Hwnd window) {
    std::vector<platform::DesktopWindowEvent> events;
    {
        std::lock_guard lock(mutex_);
        foreground_to(window, events);
    }
    tell(events);
}

// Goes through set_window_pos, so it is journalled like a call of the product and meets the same
// faults and pending actions. The zero size is ignored because of kSwpNoSize.
void SimDesktop::user_move(Hwnd window, std::int32_t x, std::int32_t y) {
    (void)set_window_pos(window, platform::kHwndTop, x, y, 0, 0,
                         platform::kSwpNoSize | platform::kSwpNoZOrder | platform::kSwpNoActivate);
}

// Works directly on the window, so unlike show_window it triggers no fault or pending action; an
// unknown window is ignored.
void SimDesktop::user_minimize(Hwnd window) {
    std::vector<platform::DesktopWindowEvent> events;
    {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(window);
        if (it == windows_.end()) return;
        minimize(window, it->second, events);
    }
    tell(events);
}

// Returns a copy taken under the lock, which does not follow later changes.
std::optional<SimWindow> SimDesktop::window(Hwnd window) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window);
    if (it == windows_.end()) return std::nullopt;
    return it->second;
}

}  // namespace mirevo::sim
