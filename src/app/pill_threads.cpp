#include "app/pill_threads.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/contract_events.h"
#include "app/debug_log.h"
#include "app/pill.h"
#include "app/pill_positions.h"

namespace mirevo::app {

namespace {

const std::string kPill(kPillLabel);

constexpr std::int32_t kPillWidth = 44;
constexpr std::int32_t kPillHeight = 24;
constexpr std::int32_t kStripHeight = 24;

bool left_button_down(platform::Desktop& desktop) {
    return (desktop.get_async_mouse_button_state(platform::kVkLButton) & 0x8000) != 0;
}

std::int32_t nearest_i32(double v) {
    if (std::isnan(v)) return 0;
    return static_cast<std::int32_t>(std::clamp(std::round(v),
                                                double(std::numeric_limits<std::int32_t>::min()),
                                                double(std::numeric_limits<std::int32_t>::max())));
}

std::int32_t centre(std::int32_t lo, std::int32_t hi) {
    return saturate_i32((std::int64_t(lo) + hi) / 2);
}

struct ActiveMonitor {
    std::string name;
    platform::Point anchor;
};

// The foreground window of another process decides; our own windows never
// do, and without such a window the cursor decides.
ActiveMonitor find_active_monitor(const WindowParts& parts, const HopState& state,
                                  platform::Point cursor) {
    auto& desktop = parts.desktop;
    if (auto foreground = desktop.get_foreground_window()) {
        std::uint32_t process_id = 0;
        desktop.get_window_thread_process_id(foreground, &process_id);
        if (process_id != state.own_process_id) {
            if (auto rect = desktop.get_window_rect(foreground)) {
                auto monitor = monitor_at_point(parts.desktop, centre(rect->left, rect->right),
                                                centre(rect->top, rect->bottom));
                if (monitor) {
                    const auto& work = monitor->work_area;
                    return {monitor->device_name,
                            {centre(work.left, work.right), centre(work.top, work.bottom)}};
                }
            }
        }
    }
    return {monitor_name(monitor_at_point(parts.desktop, cursor.x, cursor.y)), cursor};
}

// A relative place (fractions of the free span) inside a work area.
platform::Point place_in_work_area(const platform::Rect& work, double fx, double fy, std::int32_t w,
                                   std::int32_t h) {
    double free_x = double(std::max<std::int64_t>(std::int64_t(work.right) - work.left - w, 0));
    double free_y = double(std::max<std::int64_t>(std::int64_t(work.bottom) - work.top - h, 0));
    return {saturate_i32(std::int64_t(work.left) + nearest_i32(fx * free_x)),
            saturate_i32(std::int64_t(work.top) + nearest_i32(fy * free_y))};
}

double fraction(std::int64_t offset, std::int64_t free) {
    if (free <= 0) return 0.0;
    return std::clamp(double(offset) / double(free), 0.0, 1.0);
}

// The pill's relative place in the work area of the monitor it is on now,
// carried over to `work`; none when the pill or that monitor is not found.
std::optional<platform::Point> keep_relative_place(const WindowParts& parts,
                                                   const platform::Rect& work, std::int32_t w,
                                                   std::int32_t h) {
    auto from = parts.windows.outer_position(kPill);
    if (!from) return std::nullopt;
    auto old = monitor_at_point(parts.desktop, saturate_i32(std::int64_t(from->x) + w / 2),
                                saturate_i32(std::int64_t(from->y) + h / 2));
    if (!old) return std::nullopt;
    const auto& o = old->work_area;
    double fx = fraction(std::int64_t(from->x) - o.left, std::int64_t(o.right) - o.left - w);
    double fy = fraction(std::int64_t(from->y) - o.top, std::int64_t(o.bottom) - o.top - h);
    return place_in_work_area(work, fx, fy, w, h);
}

// Where the pill goes on the active monitor, before the move's own clamp.
platform::Point hop_target(const WindowParts& parts, const PillCells& cells,
                           const ActiveMonitor& active, std::int32_t w, std::int32_t h) {
    auto saved = load_pill_positions(parts.data);
    if (auto it = saved.find(active.name); it != saved.end()) return it->second;

    auto monitor = monitor_at_point(parts.desktop, active.anchor.x, active.anchor.y);
    platform::Point place;
    if (!monitor) {
        // Each coordinate from a lookup of its own, as the default place is.
        auto for_x = monitor_at_point(parts.desktop, active.anchor.x, active.anchor.y);
        auto for_y = monitor_at_point(parts.desktop, active.anchor.x, active.anchor.y);
        place.x = for_x
                      ? saturate_i32(
                            (std::int64_t(for_x->work_area.left) + for_x->work_area.right) / 2 - 22)
                      : 0;
        place.y = for_y ? saturate_i32(std::int64_t(for_y->work_area.bottom) - 36) : 0;
        return clamp_pill_to_monitor(parts.desktop, place.x, place.y, w, h);
    }
    const auto& work = monitor->work_area;
    if (auto relative = cells.pill_relative_position.get()) {
        place = place_in_work_area(work, relative->first, relative->second, w, h);
    } else if (auto kept = keep_relative_place(parts, work, w, h)) {
        place = *kept;
    } else {
        place = default_pill_place(parts.desktop, active.anchor);
    }
    return clamp_pill_to_monitor(parts.desktop, place.x, place.y, w, h);
}

void hop(const WindowParts& parts, PillCells& cells, const ActiveMonitor& active) {
    auto& windows = parts.windows;
    auto& desktop = parts.desktop;
    auto size = windows.outer_size(kPill);
    std::int32_t w = size ? static_cast<std::int32_t>(size->width) : kPillWidth;
    std::int32_t h = size ? static_cast<std::int32_t>(size->height) : kPillHeight;
    auto target = hop_target(parts, cells, active, w, h);
    auto before = desktop.get_foreground_window();
    if (windows.exists(kPill)) {
        auto visible = windows.is_visible(kPill);
        bool was_visible = !visible || *visible;
        auto place = clamp_pill_to_monitor(parts.desktop, target.x, target.y, w, h);
        // A visible pill is hidden across the move so it never shows half
        // way between two monitors of different scale.
        if (was_visible) (void)windows.hide(kPill);
        (void)windows.set_position(kPill, place.x, place.y);
        if (was_visible) {
            (void)windows.show(kPill);
            (void)windows.set_always_on_top(kPill, true);
            (void)windows.set_position(kPill, place.x, place.y);
            // Switching the app off, hiding the bubble or the end of a
            // dictation may have hidden the pill meanwhile, and the show
            // above showed it again. Each stores its flag before it hides,
            // and no step after the show can show: a change this look misses
            // stored its flag after it, so its own hide comes after our show.
            if (!pill_should_show(cells)) (void)windows.hide(kPill);
        }
    }
    cells.pill_monitor.set(active.name);
    auto after = desktop.get_foreground_window();
    log_backend(parts.data, "pill hopped to " + active.name + " at " + std::to_string(target.x) +
                                "," + std::to_string(target.y) + " (size " + std::to_string(w) +
                                "x" + std::to_string(h) + ") fg_before=" + handle_text(before) +
                                " fg_after=" + handle_text(after));
}

}  // namespace

// --- monitor follow -------------------------------------------------------------

bool count_hop_pass(std::optional<HopCandidate>& candidate,
                    const std::optional<std::string>& recorded, const std::string& active) {
    if (recorded && *recorded == active) {
        candidate.reset();
        return false;
    }
    if (candidate && candidate->name == active) {
        if (candidate->passes < 255) ++candidate->passes;
    } else {
        candidate = HopCandidate{active, 1};
    }
    if (candidate->passes < kHopPasses) return false;
    candidate.reset();
    return true;
}

HopState start_hop_state(platform::Desktop& desktop) {
    HopState state;
    state.own_process_id = desktop.get_current_process_id();
    return state;
}

void pill_monitor_hop_step(const WindowParts& parts, PillCells& cells, HopState& state) {
    auto cursor = parts.desktop.get_cursor_pos();
    if (!cursor) return;
    auto active = find_active_monitor(parts, state, *cursor);
    auto recorded = cells.pill_monitor.get();
    if (count_hop_pass(state.candidate, recorded, active.name)) hop(parts, cells, active);
}

void pill_monitor_hop_loop(const WindowParts& parts, PillCells& cells, const platform::Stop& stop) {
    auto state = start_hop_state(parts.desktop);
    while (!parts.data.clock.wait_for_stop(kHopPassPeriod, stop)) {
        pill_monitor_hop_step(parts, cells, state);
    }
}

// --- drag -------------------------------------------------------------------------

bool on_drag_strip(std::int32_t rx, std::int32_t ry, std::int32_t w, std::int32_t h,
                   bool bottom_anchored) {
    std::int64_t top = bottom_anchored && h > kStripHeight ? std::int64_t(h) - kStripHeight : 0;
    return rx >= 0 && rx <= w && ry >= top && ry <= top + kStripHeight;
}

platform::Point drag_resting_place(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
    // A taller window is a menu or a notice; its pill sits where the menu
    // look puts it, 45 px from the left edge.
    if (h > kStripHeight) return {saturate_i32(std::int64_t(x) + 23), y};
    return {saturate_i32(std::int64_t(x) + w / 2 - 22), y};
}

namespace {

// A press edge: answers the offset from the cursor to the window's corner
// when the press landed on the drag strip.
std::optional<platform::Point> start_drag(const WindowParts& parts, const PillCells& cells) {
    if (cells.pill_no_drag_flag.load()) return std::nullopt;
    auto cursor = parts.desktop.get_cursor_pos();
    if (!cursor || !parts.windows.exists(kPill)) return std::nullopt;
    auto position = parts.windows.outer_position(kPill);
    auto size = parts.windows.outer_size(kPill);
    if (!position || !size) return std::nullopt;
    auto rx = saturate_i32(std::int64_t(cursor->x) - position->x);
    auto ry = saturate_i32(std::int64_t(cursor->y) - position->y);
    if (!on_drag_strip(rx, ry, static_cast<std::int32_t>(size->width),
                       static_cast<std::int32_t>(size->height),
                       cells.pill_bottom_anchored_flag.get())) {
        return std::nullopt;
    }
    auto corner = parts.windows.outer_position(kPill);
    if (!corner) return std::nullopt;
    return platform::Point{saturate_i32(std::int64_t(corner->x) - cursor->x),
                           saturate_i32(std::int64_t(corner->y) - cursor->y)};
}

void finish_drag(const WindowParts& parts, PillCells& cells) {
    auto position = parts.windows.outer_position(kPill);
    auto size = parts.windows.outer_size(kPill);
    if (!position || !size) return;
    auto rest = drag_resting_place(position->x, position->y, static_cast<std::int32_t>(size->width),
                                   static_cast<std::int32_t>(size->height));
    auto place = clamp_pill_to_monitor(parts.desktop, rest.x, rest.y, kPillWidth, kPillHeight);
    // The window keeps the look it has (hover, menu): it moves only by what
    // the fit moved the rest pill. Putting its left edge on the rest pill's
    // would shift the pill inside it, 23 px at every click on a hover bar.
    (void)parts.windows.set_position(kPill,
                                     saturate_i32(std::int64_t(position->x) + place.x - rest.x),
                                     saturate_i32(std::int64_t(position->y) + place.y - rest.y));
    on_pill_moved(parts, cells, place.x, place.y);
}

}  // namespace

std::chrono::milliseconds pill_drag_step(const WindowParts& parts, PillCells& cells,
                                         DragState& state) {
    bool down = left_button_down(parts.desktop);
    if (state.offset) {
        if (!down) {
            state.offset.reset();
            state.was_down = true;
            finish_drag(parts, cells);
            return kDragPollPeriod;
        }
        if (auto cursor = parts.desktop.get_cursor_pos()) {
            (void)parts.windows.set_position(
                kPill, saturate_i32(std::int64_t(cursor->x) + state.offset->x),
                saturate_i32(std::int64_t(cursor->y) + state.offset->y));
        }
        return kDragStepPeriod;
    }
    bool edge = down && !state.was_down;
    state.was_down = down;
    if (!edge) return kDragPollPeriod;
    state.offset = start_drag(parts, cells);
    // The drag's first move follows the press at once.
    return state.offset ? std::chrono::milliseconds{0} : kDragPollPeriod;
}

void pill_drag_loop(const WindowParts& parts, PillCells& cells, const platform::Stop& stop) {
    DragState state;
    auto wait = kDragPollPeriod;
    while (!stop.requested()) {
        if (!state.offset && cells.pill_no_drag_flag.load()) {
            // No drag can start until the pointer is on the grip: the pill
            // page says so through the flag, and the thread sleeps till then.
            auto& wakeup = cells.pill_threads_wakeup;
            if (!wakeup.wait(stop, [&] { return !cells.pill_no_drag_flag.load(); })) return;
            // A press that began while the thread slept did not begin on the grip.
            state.was_down = left_button_down(parts.desktop);
        }
        if (wait.count() > 0 && parts.data.clock.wait_for_stop(wait, stop)) return;
        wait = pill_drag_step(parts, cells, state);
    }
}

void on_pill_moved(const WindowParts& parts, PillCells& cells, std::int32_t x, std::int32_t y) {
    auto monitor = monitor_at_point(parts.desktop, saturate_i32(std::int64_t(x) + kPillWidth / 2),
                                    saturate_i32(std::int64_t(y) + kPillHeight / 2));
    auto name = monitor_name(monitor);
    if (monitor) {
        const auto& work = monitor->work_area;
        std::int64_t free_x = std::int64_t(work.right) - work.left - kPillWidth;
        std::int64_t free_y = std::int64_t(work.bottom) - work.top - kPillHeight;
        double rel_x = free_x > 0 ? fraction(std::int64_t(x) - work.left, free_x) : 0.5;
        double rel_y = free_y > 0 ? fraction(std::int64_t(y) - work.top, free_y) : 1.0;
        cells.pill_relative_position.set(std::make_pair(rel_x, rel_y));
    }
    auto positions = load_pill_positions(parts.data);
    positions[name] = {x, y};
    save_pill_positions(parts.data, positions);
    cells.pill_monitor.set(name);
}

// --- menu dismissal ----------------------------------------------------------------

void pill_menu_dismiss_step(const WindowParts& parts, const PillCells& cells,
                            MenuDismissState& state) {
    bool down = left_button_down(parts.desktop);
    bool edge = down && !state.was_down;
    state.was_down = down;
    if (!edge) return;
    if (!cells.pill_menu_open_flag.load()) return;
    auto cursor = parts.desktop.get_cursor_pos();
    if (!cursor || !parts.windows.exists(kPill)) return;
    auto position = parts.windows.outer_position(kPill);
    auto size = parts.windows.outer_size(kPill);
    if (!position || !size) return;
    std::int64_t x = position->x;
    std::int64_t y = position->y;
    std::int64_t w = static_cast<std::int32_t>(size->width);
    std::int64_t h = static_cast<std::int32_t>(size->height);
    bool outside = cursor->x < x || cursor->x >= x + w || cursor->y < y || cursor->y >= y + h;
    if (outside) emit_to(parts.events, kPill, event::kPillMenuDismiss);
}

void pill_menu_dismiss_loop(const WindowParts& parts, PillCells& cells,
                            const platform::Stop& stop) {
    MenuDismissState state;
    while (!stop.requested()) {
        if (!cells.pill_menu_open_flag.load()) {
            // Only an open menu can be dismissed.
            auto& wakeup = cells.pill_threads_wakeup;
            if (!wakeup.wait(stop, [&] { return cells.pill_menu_open_flag.load(); })) return;
            // A press that began before the menu opened is not a click outside it.
            state.was_down = left_button_down(parts.desktop);
        }
        if (parts.data.clock.wait_for_stop(kMenuDismissPeriod, stop)) return;
        pill_menu_dismiss_step(parts, cells, state);
    }
}

}  // namespace mirevo::app
