/*
 * Opens, places and closes the clipboard panel, a borderless window shown beside the pill.
 * Creation leaves the window hidden; toggling then either hides it or records the foreign window
 * in front, positions the panel, arms a short blur guard and shows it with focus. Losing focus
 * after the guard has run out hides it again. The remembered window and the guard's deadline live
 * in the shared ClipboardPanelCells, from which the paste target is later read, and
 * force_foreground can bring a given window back to the front.
 */
#include "app/clipboard_panel.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/app_files.h"
#include "app/contract_events.h"
#include "app/pill.h"

namespace mirevo::app {

namespace {

// Size before scaling: place_beside_pill multiplies it by the panel's scale factor, so at 1.5 the
// panel counts as 450 by 645 physical pixels.
constexpr double kPanelWidth = 300;
constexpr double kPanelHeight = 430;
constexpr std::int64_t kGap = 8;     // between pill and panel, physical pixels
constexpr std::int64_t kMargin = 8;  // to the monitor's edges
constexpr std::int64_t kBlurGuardMs = 400;

// Saturates, because casting an out-of-range double to an integer is undefined behaviour. NaN is
// caught first since it would fail both range comparisons and reach the cast.
std::int32_t to_i32(double value) {
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(value);  // toward zero
}

std::int32_t clamp_i32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// The window the user is working in, unless it is one of ours.
void remember_paste_target(const host::App& app, ClipboardPanelCells& cells) {
    auto& desktop = app.platform().desktop();
    platform::Hwnd foreground = desktop.get_foreground_window();
    if (foreground == 0) return;
    std::uint32_t process = 0;
    desktop.get_window_thread_process_id(foreground, &process);
    // An owner that could not be determined (0) counts as foreign. When the window is ours, the
    // earlier target stays in place.
    if (process == 0 || process != desktop.get_current_process_id()) {
        cells.paste_target_window = foreground;
    }
}

// Centred above the pill, or below it when the monitor has no room above,
// and kept inside the monitor's edges.
void place_beside_pill(const host::App& app) {
    auto& windows = app.windows();
    auto pill_at = windows.outer_position(std::string(kPillLabel));
    auto pill_size = windows.outer_size(std::string(kPillLabel));
    // Without the pill's geometry the panel is not moved and opens wherever it last was.
    if (!pill_at || !pill_size) return;
    std::int64_t x = pill_at->x, y = pill_at->y;
    std::int64_t w = pill_size->width, h = pill_size->height;

    double scale = windows.scale_factor(kClipboardLabel).value_or(1.0);
    std::int64_t W = to_i32(kPanelWidth * scale);
    std::int64_t H = to_i32(kPanelHeight * scale);

    // The sums run in 64 bits and are narrowed only at the calls. At scale 1, a 200 wide pill at
    // (800, 1000) gives X = 800 + 100 - 150 = 750 and Y = 1000 - 430 - 8 = 562.
    std::int64_t X = x + w / 2 - W / 2;
    std::int64_t Y = y - H - kGap;

    auto& desktop = app.platform().desktop();
    // The monitor that holds the pill: the one under its centre, else one
    // under any of its corners (a pill pushed partly off the screen).
    platform::Hmonitor monitor = 0;
    for (auto [px, py] : {std::pair{x + w / 2, y + h / 2},
                          {x, y},
                          {x + w - 1, y},
                          {x, y + h - 1},
                          {x + w - 1, y + h - 1}}) {
        // Null makes a point outside every monitor return 0, so the loop can go on to the next
        // corner.
        monitor = desktop.monitor_from_point({clamp_i32(px), clamp_i32(py)},
                                             platform::MonitorDefault::Null);
        if (monitor != 0) break;
    }
    platform::MonitorInfoEx info;
    if (monitor != 0 && desktop.get_monitor_info(monitor, info)) {
        std::int64_t mx = info.monitor.left, my = info.monitor.top;
        std::int64_t mw = std::int64_t(info.monitor.right) - info.monitor.left;
        std::int64_t mh = std::int64_t(info.monitor.bottom) - info.monitor.top;
        // Compared with the bare edge, not the margin: with my = 0, a Y of 0 stays above and is
        // pushed down to 8 below, using up the gap but not covering the pill.
        if (Y < my) Y = y + h + kGap;
        // The inner max keeps the upper bound from falling below the left margin, so a panel too
        // wide for the monitor lines up with its left side.
        X = X < mx + kMargin ? mx + kMargin
                             : std::min(X, std::max(mx + kMargin, mx + mw - W - kMargin));
        Y = Y < my + kMargin ? my + kMargin
                             : std::min(Y, std::max(my + kMargin, my + mh - H - kMargin));
    }
    (void)windows.set_position(kClipboardLabel, clamp_i32(X), clamp_i32(Y));
}

}  // namespace

Status create_clipboard_panel(const host::App& app) {
    host::WindowConfig config;
    config.label = kClipboardLabel;
    config.url = "clipboard.html";
    config.title = "Mirevo clipboard";
    config.width = kPanelWidth;
    config.height = kPanelHeight;
    config.visible = false;
    config.decorations = false;
    config.transparent = true;
    config.always_on_top = true;
    config.skip_taskbar = true;
    config.shadow = false;
    config.focusable = true;
    return app.windows().create(config);
}

void toggle_clipboard_panel(const host::App& app, ClipboardPanelCells& cells) {
    auto& windows = app.windows();
    if (!windows.exists(kClipboardLabel)) return;
    if (windows.is_visible(kClipboardLabel).value_or(false)) {
        (void)windows.hide(kClipboardLabel);
        return;
    }
    // Must come before the panel takes focus, or the foreground window would be the panel itself.
    remember_paste_target(app, cells);
    place_beside_pill(app);
    // Set before the panel is shown: the focus shuffle of the showing itself
    // must not close it again.
    cells.clipboard_blur_guard_until_ms =
        static_cast<std::int64_t>(unix_millis(app.platform().clock())) + kBlurGuardMs;
    (void)windows.show(kClipboardLabel);
    (void)windows.set_focus(kClipboardLabel);
    emit(app.events(), event::kClipboardOpened);
}

void hide_clipboard_panel_on_blur(const host::App& app, const ClipboardPanelCells& cells,
                                  const host::WindowEvent& event) {
    if (event.kind != host::WindowEvent::Kind::Focused || event.focused) return;
    // A blur inside the guard is dropped, not postponed: the panel then stays open until a later
    // blur or toggle.
    if (static_cast<std::int64_t>(unix_millis(app.platform().clock())) <
        cells.clipboard_blur_guard_until_ms) {
        return;
    }
    if (app.windows().exists(kClipboardLabel)) (void)app.windows().hide(kClipboardLabel);
}

platform::Hwnd paste_target(const ClipboardPanelCells& cells) {
    return cells.paste_target_window.load();
}

void force_foreground(platform::Desktop& desktop, platform::Hwnd window) {
    if (window == 0) return;
    platform::Hwnd foreground = desktop.get_foreground_window();
    std::uint32_t self = desktop.get_current_thread_id();
    std::uint32_t target_thread = desktop.get_window_thread_process_id(window, nullptr);
    std::uint32_t foreground_thread = desktop.get_window_thread_process_id(foreground, nullptr);
    // Windows normally refuses a foreground change from a thread that lacks the foreground;
    // sharing input state with both threads gets round that. Each attach is undone below, in
    // reverse order, so the input queues do not stay joined.
    desktop.attach_thread_input(self, foreground_thread, true);
    desktop.attach_thread_input(self, target_thread, true);
    desktop.set_foreground_window(window);
    desktop.attach_thread_input(self, target_thread, false);
    desktop.attach_thread_input(self, foreground_thread, false);
}

}  // namespace mirevo::app
