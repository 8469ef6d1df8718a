/*
 * Keeps a map from label to window model and, with a desktop attached, carries changes out on the
 * native window before recording them. The setters hand update() a desktop step and a model
 * change; a failed step leaves the model as it was and observers untold. Reads copy the entry
 * through snapshot() and, where a native window exists, may ask the desktop instead. The mutex
 * guards the map and the observer list, and is released before desktop calls and observer
 * callbacks, so these can call back into the manager without deadlock.
 */
#include "host/window.h"

#include <algorithm>
#include <cmath>

namespace mirevo::host {

namespace {

Error not_found(const std::string& label) {
    return make_error("window not found: " + label);
}

// The monitor a new window appears on: the one at its position, else the
// primary one, which is where the system puts a window without one.
platform::Hmonitor monitor_for_new_window(platform::Desktop& desktop, const WindowConfig& config) {
    // A missing coordinate counts as 0. With only one of the two given, a point that lies on no
    // monitor falls back to the primary one, not to the nearest.
    platform::Point at{config.x.value_or(0), config.y.value_or(0)};
    auto fallback = config.x && config.y ? platform::MonitorDefault::Nearest
                                         : platform::MonitorDefault::Primary;
    return desktop.monitor_from_point(at, fallback);
}

// No monitor, a failed query and a scale of zero or less all give 1.0, so sizes multiplied by the
// result never collapse to nothing.
double scale_of(platform::Desktop& desktop, platform::Hmonitor monitor) {
    if (!monitor) return 1.0;
    auto scale = desktop.get_scale_factor_for_monitor(monitor);
    return scale && *scale > 0 ? *scale : 1.0;
}

// The window's smallest size in physical pixels, at its scale.
WindowSize minimum_size(const WindowState& state) {
    // Halves round away from zero: a least width of 301 at scale 1.5 is 451.5 and becomes 452. A
    // minimum of 0 stays 0, which makes the later std::max calls leave the size alone.
    return {static_cast<std::uint32_t>(std::lround(state.config.min_width * state.scale_factor)),
            static_cast<std::uint32_t>(std::lround(state.config.min_height * state.scale_factor))};
}

// Centred in the work area of `monitor` (the screen without the taskbar) and
// shrunk to fit in it, never below its least size; a window whose least size
// is larger than the area keeps its top-left corner in it.
void centre_in_work_area(platform::Desktop& desktop, platform::Hmonitor monitor,
                         WindowState& state) {
    platform::MonitorInfoEx info;
    // Without a work area the size and position already in the state stand.
    if (!monitor || !desktop.get_monitor_info(monitor, info)) return;
    const auto& work = info.work;
    auto least = minimum_size(state);
    // The smallest size is applied last, so it wins over the room. In a work area 1920 wide, a
    // width of 2400 becomes 1920, but with a least width of 2000 it becomes 2000.
    auto fit = [](std::uint32_t size, std::uint32_t smallest, std::int32_t lo, std::int32_t hi) {
        std::int64_t room = std::max<std::int64_t>(0, std::int64_t(hi) - lo);
        return static_cast<std::uint32_t>(
            std::max<std::int64_t>(smallest, std::min<std::int64_t>(size, room)));
    };
    // Half the spare room goes before the window: 800 in 0..1920 starts at 560. For 2000 the sum
    // gives -40, which is raised to 0. The 64-bit arithmetic keeps the differences of 32-bit edges
    // from overflowing.
    auto place = [](std::int32_t lo, std::int32_t hi, std::uint32_t size) {
        std::int64_t at = std::int64_t(lo) + (std::int64_t(hi) - lo - std::int64_t(size)) / 2;
        return static_cast<std::int32_t>(std::max<std::int64_t>(lo, at));
    };
    // Sizes are settled before places, because place() centres the size that fit() returns.
    state.width = fit(state.width, least.width, work.left, work.right);
    state.height = fit(state.height, least.height, work.top, work.bottom);
    state.x = place(work.left, work.right, state.width);
    state.y = place(work.top, work.bottom, state.height);
}

// What the desktop's window of `state` is made with.
platform::CreateWindowParams window_params(const WindowState& state) {
    platform::CreateWindowParams params;
    params.title = state.config.title;
    params.rect = {state.x, state.y, state.x + static_cast<std::int32_t>(state.width),
                   state.y + static_cast<std::int32_t>(state.height)};
    params.visible = state.visible;
    params.topmost = state.always_on_top;
    params.no_activate = !state.config.focusable;
    params.tool_window = state.config.skip_taskbar;
    params.frameless = !state.config.decorations;
    auto least = minimum_size(state);
    params.min_width = least.width;
    params.min_height = least.height;
    return params;
}

}  // namespace

// Windows created before this call keep a native handle of 0, so update() goes on changing only
// their model.
void WindowManager::attach_desktop(platform::Desktop* desktop) {
    desktop_ = desktop;
}

Status WindowManager::create(const WindowConfig& config) {
    platform::Desktop* desktop = desktop_;
    // Tested before any native window is made, so a taken label normally costs nothing on the
    // desktop. The lock is not held from here on, which is why the insertion below tests the label
    // again.
    if (exists(config.label)) {
        return make_error("a window with label `" + config.label + "` already exists");
    }
    WindowState state;
    state.config = config;
    platform::Hmonitor monitor = desktop ? monitor_for_new_window(*desktop, config) : 0;
    // The scale must be in the state before any size is worked out: minimum_size() reads it, and a
    // width of 800 at 1.5 becomes 1200.
    if (desktop) state.scale_factor = scale_of(*desktop, monitor);
    state.width = static_cast<std::uint32_t>(std::lround(config.width * state.scale_factor));
    state.height = static_cast<std::uint32_t>(std::lround(config.height * state.scale_factor));
    auto least = minimum_size(state);
    state.width = std::max(state.width, least.width);
    state.height = std::max(state.height, least.height);
    state.x = config.x.value_or(0);
    state.y = config.y.value_or(0);
    // For a centred window the configured position only picks the monitor; the coordinates stored
    // above are overwritten here. Without a desktop there is no work area and they remain.
    if (desktop && config.center) centre_in_work_area(*desktop, monitor, state);
    state.visible = config.visible;
    state.always_on_top = config.always_on_top;
    if (desktop) {
        auto native = desktop->create_window(window_params(state));
        // The label is not registered yet, so a failure here leaves no trace in the model and no
        // observer hears of the window.
        if (!native) return Error{native.error()};
        state.native = *native;
    }
    std::vector<std::shared_ptr<WindowObserver>> observers;
    {
        std::lock_guard lock(mutex_);
        // emplace never replaces an entry: if another thread took the label in the meantime, its
        // window stays as it is.
        if (!windows_.emplace(config.label, state).second) {
            return make_error("a window with label `" + config.label + "` already exists");
        }
        // The copied shared pointers keep each observer alive through its callback, even if it is
        // removed from the list in between.
        observers = observers_;
    }
    for (auto& observer : observers)
        observer->window_created(state);
    return {};
}

bool WindowManager::exists(const std::string& label) const {
    std::lock_guard lock(mutex_);
    return windows_.count(label) != 0;
}

std::optional<WindowState> WindowManager::state(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    return it->second;
}

// An unknown label and a window that has only a model are separate errors, so a caller never
// receives a handle of 0.
Result<platform::Hwnd> WindowManager::native_handle(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return make_error("window not found: " + label);
    if (it->second.native == 0) return make_error("window `" + label + "` has no native window");
    return it->second.native;
}

// The map is ordered, so labels come out sorted, not in order of creation.
std::vector<std::string> WindowManager::labels() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (auto& [label, state] : windows_)
        out.push_back(label);
    return out;
}

// Hands out a copy, which may be out of date as soon as the lock is released. Callers use it to
// make decisions ahead of update(), not to change the window.
Result<WindowState> WindowManager::snapshot(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return not_found(label);
    return it->second;
}

Status WindowManager::update(const std::string& label, const DesktopStep& step,
                             const std::function<void(WindowState&)>& change) {
    // Loaded once, so the null test and the call below see the same pointer.
    platform::Desktop* desktop = desktop_;
    platform::Hwnd native;
    {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        if (it == windows_.end()) return not_found(label);
        native = it->second.native;
    }
    // The step is skipped for a null step, as the note_ methods pass, and for a window that has
    // only a model; the model change still follows.
    if (desktop && native && step) {
        if (auto done = step(*desktop, native); !done) return done;
    }
    WindowState copy;
    std::vector<std::shared_ptr<WindowObserver>> observers;
    {
        std::lock_guard lock(mutex_);
        // The lock was given up during the step, so the entry is looked up afresh instead of
        // keeping an iterator across the gap.
        auto it = windows_.find(label);
        if (it == windows_.end()) return not_found(label);
        // Runs under the lock, so a change must not call the manager's own methods: the mutex is
        // not recursive.
        change(it->second);
        copy = it->second;
        observers = observers_;
    }
    // Observers are told after each successful update, even one that left every value as it was.
    for (auto& observer : observers)
        observer->window_changed(copy);
    return {};
}

Status WindowManager::show(const std::string& label) {
    auto current = snapshot(label);
    if (!current) return Error{current.error()};
    // A window that cannot take the focus is shown without being activated,
    // so the application the user types into stays in front.
    int command = current->config.focusable ? platform::kSwShow : platform::kSwShowNa;
    return update(
        label,
        [command](platform::Desktop& d, platform::Hwnd w) { return d.show_window(w, command); },
        [](WindowState& s) { s.visible = true; });
}

Status WindowManager::hide(const std::string& label) {
    return update(
        label,
        [](platform::Desktop& d, platform::Hwnd w) { return d.show_window(w, platform::kSwHide); },
        [](WindowState& s) {
            // A hidden window does not keep the focus, so both flags fall together.
            s.visible = false;
            s.focused = false;
        });
}

Status WindowManager::set_focus(const std::string& label) {
    auto current = snapshot(label);
    if (!current) return Error{current.error()};
    // Decided from a snapshot, since the step receives only the handle. The model change tests the
    // same two conditions again on the live entry, which may have been hidden meanwhile.
    bool can_focus = current->config.focusable && current->visible;
    return update(
        label,
        [can_focus](platform::Desktop& d, platform::Hwnd w) -> Status {
            // The result is dropped: a refusal by the desktop does not make the call fail.
            if (can_focus) (void)d.set_foreground_window(w);
            return {};
        },
        [](WindowState& s) {
            if (s.config.focusable && s.visible) s.focused = true;
        });
}

Status WindowManager::unminimize(const std::string& label) {
    // Carries the finding from the desktop step to the model change. Capturing it by reference
    // works because update() runs both before it returns. Without a native window it stays false
    // and the visibility is untouched.
    bool restored = false;
    return update(
        label,
        [&restored](platform::Desktop& d, platform::Hwnd w) -> Status {
            if (!d.is_iconic(w)) return {};
            restored = true;
            return d.show_window(w, platform::kSwRestore);
        },
        [&restored](WindowState& s) {
            if (restored) s.visible = true;
        });
}

Status WindowManager::set_position(const std::string& label, std::int32_t x, std::int32_t y) {
    return update(
        label,
        [x, y](platform::Desktop& d, platform::Hwnd w) {
            // The flags make the desktop ignore the zero size and the kHwndTop argument, so the
            // window moves without being resized, raised or activated.
            return d.set_window_pos(
                w, platform::kHwndTop, x, y, 0, 0,
                platform::kSwpNoSize | platform::kSwpNoZOrder | platform::kSwpNoActivate);
        },
        [&](WindowState& s) {
            s.x = x;
            s.y = y;
        });
}

Status WindowManager::set_size(const std::string& label, std::uint32_t width,
                               std::uint32_t height) {
    auto current = snapshot(label);
    if (!current) return Error{current.error()};
    // Requests are raised to the minimum at the scale held in the model: with a least width of 200
    // at 1.5, asking for 250 gives 300. The raised values go to both the desktop and the model.
    auto least = minimum_size(*current);
    width = std::max(width, least.width);
    height = std::max(height, least.height);
    return update(
        label,
        [width, height](platform::Desktop& d, platform::Hwnd w) {
            return d.set_window_pos(
                w, platform::kHwndTop, 0, 0, static_cast<std::int32_t>(width),
                static_cast<std::int32_t>(height),
                platform::kSwpNoMove | platform::kSwpNoZOrder | platform::kSwpNoActivate);
        },
        [&](WindowState& s) {
            s.width = width;
            s.height = height;
        });
}

Status WindowManager::set_always_on_top(const std::string& label, bool on_top) {
    return update(
        label,
        [on_top](platform::Desktop& d, platform::Hwnd w) {
            // Unlike the moves and resizes, this omits kSwpNoZOrder, since the z-order argument is
            // what carries the change.
            return d.set_window_pos(
                w, on_top ? platform::kHwndTopmost : platform::kHwndNoTopmost, 0, 0, 0, 0,
                platform::kSwpNoMove | platform::kSwpNoSize | platform::kSwpNoActivate);
        },
        [&](WindowState& s) { s.always_on_top = on_top; });
}

Result<platform::Point> WindowManager::outer_position(const std::string& label) const {
    auto current = snapshot(label);
    if (!current) return Error{current.error()};
    platform::Desktop* desktop = desktop_;
    if (!desktop || !current->native) return platform::Point{current->x, current->y};
    // A failed read is returned as an error; the model's position, which may be stale, is not put
    // in its place.
    auto rect = desktop->get_window_rect(current->native);
    if (!rect) return Error{rect.error()};
    return platform::Point{rect->left, rect->top};
}

Result<WindowSize> WindowManager::outer_size(const std::string& label) const {
    auto current = snapshot(label);
    if (!current) return Error{current.error()};
    platform::Desktop* desktop = desktop_;
    if (!desktop || !current->native) return WindowSize{current->width, current->height};
    auto rect = desktop->get_window_rect(current->native);
    if (!rect) return Error{rect.error()};
    // Widened before subtracting so that far-apart edges cannot overflow; from -100 to 700 gives
    // 800.
    return WindowSize{static_cast<std::uint32_t>(std::int64_t(rect->right) - rect->left),
                      static_cast<std::uint32_t>(std::int64_t(rect->bottom) - rect->top)};
}

Result<bool> WindowManager::is_visible(const std::string& label) const {
    auto current = snapshot(label);
    if (!current) return Error{current.error()};
    platform::Desktop* desktop = desktop_;
    if (!desktop || !current->native) return current->visible;
    return desktop->is_window_visible(current->native);
}

Result<double> WindowManager::scale_factor(const std::string& label) const {
    auto current = snapshot(label);
    if (!current) return Error{current.error()};
    platform::Desktop* desktop = desktop_;
    if (!desktop || !current->native) return current->scale_factor;
    auto rect = desktop->get_window_rect(current->native);
    if (!rect) return Error{rect.error()};
    // The centre decides for a window that spans two monitors: edges at 1800 and 2600 give 2200,
    // which lies beyond a 1920-wide screen at the origin.
    platform::Point centre{static_cast<std::int32_t>((std::int64_t(rect->left) + rect->right) / 2),
                           static_cast<std::int32_t>((std::int64_t(rect->top) + rect->bottom) / 2)};
    auto monitor = desktop->monitor_from_point(centre, platform::MonitorDefault::Nearest);
    if (!monitor) return make_error("no monitor holds window `" + label + "`");
    auto scale = desktop->get_scale_factor_for_monitor(monitor);
    // Unlike at creation, a failed query is reported here; only a scale of zero or less is read as
    // 1.0.
    if (!scale) return Error{scale.error()};
    return *scale > 0 ? *scale : 1.0;
}

void WindowManager::note_focus(const std::string& label, bool focused) {
    (void)update(label, nullptr, [&](WindowState& s) { s.focused = focused; });
}

void WindowManager::note_position(const std::string& label, std::int32_t x, std::int32_t y) {
    (void)update(label, nullptr, [&](WindowState& s) {
        s.x = x;
        s.y = y;
    });
}

Status WindowManager::adopt(const std::string& label, platform::Hwnd browser_window) {
    platform::Desktop* desktop = desktop_;
    if (!desktop) return make_error("window `" + label + "` lives on no desktop");
    if (browser_window == 0) return make_error("no browser window for `" + label + "`");
    auto current = snapshot(label);
    if (!current) return Error{current.error()};
    // Done before the model is touched, so if the desktop refuses, the entry still points at its
    // former window.
    if (auto done = desktop->adopt_window(browser_window, window_params(*current)); !done) {
        return done;
    }
    platform::Hwnd hidden = 0;
    WindowState adopted;
    std::vector<std::shared_ptr<WindowObserver>> observers;
    {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        if (it == windows_.end()) return not_found(label);
        auto& state = it->second;
        // Only the first adoption records the blank window. With blank 10 and browser windows 20
        // and then 30, native ends at 30 and stand_in remains 10; overwriting it with 20 would
        // lose the blank one.
        if (!state.stand_in) state.stand_in = state.native;
        hidden = state.stand_in;
        state.native = browser_window;
        adopted = state;
        observers = observers_;
    }
    // Two windows of one page would show two taskbar buttons.
    if (hidden) (void)desktop->show_window(hidden, platform::kSwHide);
    for (auto& observer : observers)
        observer->window_adopted(adopted);
    return {};
}

void WindowManager::note_closed(const std::string& label) {
    // The blank window stays hidden: the page's new window is taken in soon.
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end() || !it->second.stand_in) return;
    it->second.native = it->second.stand_in;
    // Cleared so that the next adopt() records the blank window again.
    it->second.stand_in = 0;
}

std::optional<std::string> WindowManager::label_of(platform::Hwnd native) const {
    // Windows that have only a model hold a handle of 0, so searching for 0 would match one of
    // them.
    if (native == 0) return std::nullopt;
    std::lock_guard lock(mutex_);
    for (const auto& [label, state] : windows_) {
        // Only the current handle is compared: while a browser window is adopted, the hidden blank
        // one belongs to no label.
        if (state.native == native) return label;
    }
    return std::nullopt;
}

// Windows that already exist are not replayed to the new observer, and one added twice is called
// twice.
void WindowManager::add_observer(std::shared_ptr<WindowObserver> observer) {
    std::lock_guard lock(mutex_);
    observers_.push_back(std::move(observer));
}

void WindowManager::remove_observer(const WindowObserver* observer) {
    // Declared before the lock guard and so destroyed after it. If this is the last reference, the
    // observer's destructor runs with the mutex free. A notification already under way holds its
    // own copy and may still reach the observer after removal.
    std::shared_ptr<WindowObserver> removed;  // let go outside the lock
    std::lock_guard lock(mutex_);
    std::erase_if(observers_, [&](std::shared_ptr<WindowObserver>& each) {
        if (each.get() != observer) return false;
        removed = std::move(each);
        return true;
    });
}

}  // namespace mirevo::host
