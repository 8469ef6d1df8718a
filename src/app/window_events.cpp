#include "app/window_events.h"

#include <algorithm>

#include "app/debug_log.h"
#include "app/pill_positions.h"
#include "app/pill_threads.h"

namespace mirevo::app {

namespace {

const std::string kMain = "main";

void remember_main_position(platform::Desktop& desktop, const AppData& data, std::int32_t x,
                            std::int32_t y) {
    auto name = monitor_name(monitor_at_point(desktop, x, y));
    auto positions = load_main_positions(data);
    positions[name] = {x, y};
    save_main_positions(data, positions);
}

}  // namespace

void handle_window_event(host::App& app, Cells& cells, const std::string& label,
                         const host::WindowEvent& event) {
    using Kind = host::WindowEvent::Kind;
    if (label == kClipboardLabel) hide_clipboard_panel_on_blur(app, cells.clipboard_panel, event);
    switch (event.kind) {
        case Kind::CloseRequested:
            // Closing a window never ends the process. While the main page
            // holds unsaved settings the window stays, and the page asks.
            *event.prevent_close = true;
            if (!close_guard(cells.shell)) (void)app.windows().hide(label);
            break;
        case Kind::Moved:
            if (label == kPillLabel) {
                // The record is the rest pill's place, whatever look the
                // window has (a hover bar or a menu stands around the pill).
                auto rest = event.width == 0
                                ? platform::Point{event.x, event.y}
                                : drag_resting_place(event.x, event.y,
                                                     static_cast<std::int32_t>(event.width),
                                                     static_cast<std::int32_t>(event.height));
                on_pill_moved(window_parts(app), cells.pill, rest.x, rest.y);
            } else if (label == kMain && !event.minimized) {
                // Minimising moves the window to the system's parking place;
                // remembering that would bring the window back off every
                // screen, or into a corner.
                remember_main_position(app.platform().desktop(), app_data(app.platform()), event.x,
                                       event.y);
            }
            break;
        default:
            break;
    }
}

Status show_main_on_pill_monitor(const WindowParts& parts,
                                 const std::optional<std::string>& pill_monitor) {
    auto& windows = parts.windows;
    if (!windows.exists(kMain)) return {};
    // A minimized window first comes back to its own place: moved while
    // minimized it would keep that place for its restore, and its size
    // would be that of a minimized title bar.
    (void)windows.unminimize(kMain);
    auto cursor = parts.desktop.get_cursor_pos();
    platform::Point at = cursor ? *cursor : platform::Point{0, 0};
    if (auto monitor = monitor_at_point(parts.desktop, at.x, at.y)) {
        auto name = pill_monitor ? *pill_monitor : monitor->device_name;
        const auto& work = monitor->work_area;
        auto size = windows.outer_size(kMain);
        if (!size) return Error{size.error()};
        auto w = static_cast<std::int32_t>(size->width);
        auto h = static_cast<std::int32_t>(size->height);
        // Larger than this work area with 6 px to spare on each side (a
        // smaller screen, another scale), it is shrunk to fit; the window
        // table keeps it no smaller than its least size.
        auto room = [](std::int32_t lo, std::int32_t hi) {
            return saturate_i32(std::max<std::int64_t>(0, std::int64_t(hi) - lo - 12));
        };
        auto room_w = room(work.left, work.right);
        auto room_h = room(work.top, work.bottom);
        if (w > room_w || h > room_h) {
            (void)windows.set_size(kMain, static_cast<std::uint32_t>(std::min(w, room_w)),
                                   static_cast<std::uint32_t>(std::min(h, room_h)));
            if (auto fitted = windows.outer_size(kMain)) {
                w = static_cast<std::int32_t>(fitted->width);
                h = static_cast<std::int32_t>(fitted->height);
            }
        }
        platform::Point place;
        auto saved = load_main_positions(parts.data);
        if (auto it = saved.find(name); it != saved.end()) {
            place = it->second;
        } else {
            place = {saturate_i32(std::int64_t(work.left) +
                                  (std::int64_t(work.right) - work.left - w) / 2),
                     saturate_i32(std::int64_t(work.top) +
                                  (std::int64_t(work.bottom) - work.top - h) / 2)};
        }
        place = {fit_into_work_area(place.x, w, work.left, work.right),
                 fit_into_work_area(place.y, h, work.top, work.bottom)};
        (void)windows.set_position(kMain, place.x, place.y);
        log_backend(parts.data, "main shown on " + name + " at " + std::to_string(place.x) + "," +
                                    std::to_string(place.y));
    }
    if (auto shown = windows.show(kMain); !shown) return shown;
    (void)windows.set_focus(kMain);
    return {};
}

}  // namespace mirevo::app
