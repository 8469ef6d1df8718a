/*
 * Creates, shows, hides, sizes and places the pill window, and keeps the flags in PillCells in
 * step with it. Creation places the hidden window and records its monitor before the three loops
 * start. Visibility changes store their flag first and touch the window afterwards, because the
 * monitor loop reads the same flags from another thread. A size change reads the pill's centre and
 * row back from the present window, works out the new rectangle from them, and leaves the layout
 * flags that the next change needs to read this window correctly.
 */
#include "app/pill.h"

#include <algorithm>
#include <cstdio>

#include "app/contract_events.h"
#include "app/debug_log.h"
#include "app/pill_positions.h"
#include "app/pill_threads.h"

namespace mirevo::app {

namespace {

const std::string kPill(kPillLabel);

constexpr PillSize kRestingPill{44, 24};
constexpr std::int32_t kRowHeight = 24;
constexpr std::int32_t kMenuPillOffset = 45;  // from a menu's left edge to the pill centre

// The states whose window can open upward: it is at least 120 px high, against 24 for the others.
bool is_taller_state(std::string_view state) {
    return state == "menu" || state == "notice";
}

}  // namespace

// A state not listed here gets the resting size. For a menu or notice the 32 px are added before
// the limits apply: a height of 200 gives 232, 50 gives 120, and no height gives 388.
PillSize pill_size_for_state(std::string_view state, std::optional<std::int32_t> menu_height,
                             std::optional<std::int32_t> menu_width) {
    if (state == "hover") return {90, 24};
    if (state == "label") return {320, 24};
    if (state == "starting") return {160, 24};
    if (state == "listening") return {104, 24};
    if (state == "finishing") return {48, 24};
    if (state == "streaming") return {320, 24};
    if (is_taller_state(state)) {
        std::int32_t width = menu_width ? std::clamp(*menu_width, 90, 260) : 260;
        // Summed wide so that a height near the 32-bit limit still gives 620.
        std::int32_t height = menu_height ? static_cast<std::int32_t>(std::clamp<std::int64_t>(
                                                std::int64_t(*menu_height) + 32, 120, 620))
                                          : 388;
        return {width, height};
    }
    return kRestingPill;
}

WindowParts window_parts(const WindowParts& parts) {
    return {parts.desktop, parts.windows, parts.events, parts.data};
}

// 22 is half the resting width, and 36 leaves 12 px under a 24 px pill. A work area from (0, 0) to
// (1920, 1040) gives (938, 1004).
platform::Point default_pill_place(platform::Desktop& desktop, platform::Point at) {
    auto monitor = monitor_at_point(desktop, at.x, at.y);
    if (!monitor) return {0, 0};
    const auto& work = monitor->work_area;
    return {saturate_i32((std::int64_t(work.left) + work.right) / 2 - 22),
            saturate_i32(std::int64_t(work.bottom) - 36)};
}

// 32 bytes are enough for "0x", 16 digits of a 64-bit value and the NUL.
std::string handle_text(platform::Hwnd window) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(window));
    return buffer;
}

// --- creation ------------------------------------------------------------------

Status create_pill_window(const WindowParts& parts, PillCells& cells) {
    auto cursor = parts.desktop.get_cursor_pos();
    std::string start_monitor;
    platform::Point start;
    // Without a cursor position the pill is neither placed nor recorded. The monitor loop then
    // finds no recorded name and counts towards a hop to whichever monitor is active.
    if (cursor) {
        start_monitor = monitor_name(monitor_at_point(parts.desktop, cursor->x, cursor->y));
        auto saved = load_pill_positions(parts.data);
        // A saved place is used as it is, even outside today's work area.
        auto it = saved.find(start_monitor);
        start = it != saved.end() ? it->second : default_pill_place(parts.desktop, *cursor);
    }

    host::WindowConfig config;
    config.label = kPill;
    config.url = "pill.html";
    config.title = "Mirevo listening";
    config.width = 44;
    config.height = 24;
    // Built hidden, so that the resize and the placing below are not seen.
    config.visible = false;
    config.decorations = false;
    config.shadow = false;
    config.transparent = true;
    config.always_on_top = true;
    config.skip_taskbar = true;
    config.focusable = false;
    if (auto built = parts.windows.create(config); !built) return built;

    // The window is built 44 x 24 in logical units: at a display scale above
    // 1.0 it would come up larger than the resting pill, and the page's first
    // resize, which centres on the old width, would nudge it sideways on
    // every start. It gets its physical resting size before it is placed.
    (void)parts.windows.set_size(kPill, kRestingPill.width, kRestingPill.height);

    if (cursor) {
        if (auto placed = parts.windows.set_position(kPill, start.x, start.y); !placed) {
            return placed;
        }
        // Recorded only once the pill has been placed: the monitor loop leaves the pill alone
        // while the active monitor has this name.
        cells.pill_monitor.set(start_monitor);
    }
    return {};
}

Status start_pill_threads(const host::App& app, const std::shared_ptr<PillCells>& cells) {
    // Each loop holds the application, whose parts it is handed.
    host::App handle = app;
    // Each closure has its own copies of the application and the shared pointer to the cells. The
    // first loop that fails to start ends the sequence with its error.
    for (auto* loop : {pill_monitor_hop_loop, pill_drag_loop, pill_menu_dismiss_loop}) {
        if (auto started = app.start_loop({},
                                          [handle, cells, loop](const platform::Stop& stop) {
                                              loop(window_parts(handle), *cells, stop);
                                          });
            !started) {
            return started;
        }
    }
    return {};
}

Status create_pill(host::App& app, const std::shared_ptr<PillCells>& cells) {
    // The window comes first: a monitor loop already running would find no recorded monitor and
    // could try to hop a pill that is not there yet.
    if (auto created = create_pill_window(window_parts(app), *cells); !created) return created;
    return start_pill_threads(app, cells);
}

// --- visibility ----------------------------------------------------------------

void hide_pill(const WindowParts& parts) {
    if (parts.windows.exists(kPill)) (void)parts.windows.hide(kPill);
    log_backend(parts.data, "pill hidden");
}

// The disabled flag is tested here, so no caller in this file can show the pill while the app is
// off; the hidden flag is left to the callers. Two different handles in the log line tell that the
// foreground window changed across the show.
void show_pill(const WindowParts& parts, const PillCells& cells) {
    if (cells.app_disabled_flag.load()) return;
    auto& desktop = parts.desktop;
    auto before = desktop.get_foreground_window();
    if (parts.windows.exists(kPill)) (void)parts.windows.show(kPill);
    auto after = desktop.get_foreground_window();
    log_backend(parts.data,
                "pill shown fg_before=" + handle_text(before) + " fg_after=" + handle_text(after));
}

void set_pill_hidden(const WindowParts& parts, PillCells& cells, bool hidden) {
    // With the hide first, a hop in between could show the pill again, find the old flag still
    // allowing it, and leave the pill on screen.
    cells.pill_hidden_flag.store(hidden);
    if (hidden) {
        hide_pill(parts);
    } else {
        show_pill(parts, cells);
    }
    log_backend(parts.data, std::string("hide bubble = ") + (hidden ? "true" : "false"));
}

// The hidden flag is not touched, so switching the app off and on again leaves a hidden bubble
// hidden.
void set_app_disabled(const WindowParts& parts, PillCells& cells, bool disabled) {
    cells.app_disabled_flag.store(disabled);
    if (disabled) {
        hide_pill(parts);
    } else if (!cells.pill_hidden_flag.load()) {
        show_pill(parts, cells);
    }
    log_backend(parts.data, std::string("app disabled = ") + (disabled ? "true" : "false"));
}

void set_pill_no_drag(PillCells& cells, bool no_drag) {
    // Stored before the ring: a drag loop woken too early would test the old value and sleep on.
    cells.pill_no_drag_flag.store(no_drag);
    cells.pill_threads_wakeup.ring();
}

void set_pill_menu_open(PillCells& cells, bool open) {
    cells.pill_menu_open_flag.store(open);
    // The drag and menu loops share this wakeup, so a ring meant for one can reach the other; each
    // waits with a test of its own flag.
    cells.pill_threads_wakeup.ring();
}

bool pill_should_show(const PillCells& cells) {
    return !cells.app_disabled_flag.load() &&
           (cells.pill_listening_flag.load() || !cells.pill_hidden_flag.load());
}

void apply_pill_visibility_for_tray_state(const WindowParts& parts, PillCells& cells,
                                          std::string_view state) {
    // Any other state clears the flag, so a hidden bubble shown for a dictation goes away at the
    // next tray state.
    cells.pill_listening_flag.store(state == "listening");
    if (pill_should_show(cells)) {
        show_pill(parts, cells);
    } else {
        hide_pill(parts);
    }
}

// --- place and size --------------------------------------------------------------

Status set_pill_visual_state(const WindowParts& parts, PillCells& cells, std::string_view state,
                             std::optional<std::int32_t> menu_height,
                             std::optional<std::int32_t> menu_width) {
    auto target = pill_size_for_state(state, menu_height, menu_width);
    auto& windows = parts.windows;
    if (!windows.exists(kPill)) return {};

    auto position = windows.outer_position(kPill);
    auto size = windows.outer_size(kPill);
    // An unreadable size counts as the resting one, which makes the old layout a single centred
    // row below.
    std::int32_t cw = size ? static_cast<std::int32_t>(size->width) : kRestingPill.width;
    std::int32_t ch = size ? static_cast<std::int32_t>(size->height) : kRestingPill.height;
    // Tells how the window stands now, so it has to be read before the new anchoring overwrites
    // it.
    bool anchored = cells.pill_bottom_anchored_flag.get();

    std::optional<platform::Point> place;
    // When the position cannot be read, only the size changes; the layout flags stay as they are
    // and no placement is sent.
    if (position) {
        std::int64_t px = position->x;
        std::int64_t py = position->y;
        // The pill's centre and its row, read back from the current layout.
        bool centred = cells.pill_notice_layout_flag.load() || ch <= kRowHeight;
        // A hover bar at x 100 is 90 wide, so its centre is 145 and its menu opens at 145 - 45 =
        // 100. Read back from that menu the centre is 100 + 45 = 145 again, and the resting pill
        // goes to 145 - 22 = 123. Using half the menu's width here would make the pill jump on
        // closing.
        std::int64_t cx = px + (centred ? cw / 2 : kMenuPillOffset);
        auto nx = saturate_i32(state == "menu" ? cx - kMenuPillOffset : cx - target.width / 2);
        // In a window opened upward the pill's row is the last 24 px: top 640 and height 388 give
        // row 1004.
        auto row = saturate_i32(anchored && ch > kRowHeight ? py + ch - kRowHeight : py);
        // Changed only after the old value was used for the centre, since it described the window
        // before this change.
        cells.pill_notice_layout_flag.exchange(state == "notice");

        std::int32_t top = row;
        if (!is_taller_state(state)) {
            cells.pill_bottom_anchored_flag.set(false);
            emit(parts.events, event::kPillMenuPlacement, "down");
        } else {
            // Upward only when downward would leave the work area and upward
            // would not.
            auto monitor = monitor_at_point(parts.desktop, nx, row);
            // An upward window ends at the bottom of the pill's own row, hence the added row
            // height. When neither way fits, or no monitor is found, it opens downward.
            bool upward = monitor &&
                          std::int64_t(row) + target.height > monitor->work_area.bottom &&
                          std::int64_t(row) - target.height + kRowHeight >= monitor->work_area.top;
            cells.pill_bottom_anchored_flag.set(upward);
            // The page lays its menu out before the window changes under it.
            emit(parts.events, event::kPillMenuPlacement, upward ? "up" : "down");
            // Row 1004 and height 388 give top 640, which keeps the pill's row where it was.
            if (upward) top = saturate_i32(std::int64_t(row) - (target.height - kRowHeight));
        }
        place = clamp_pill_to_monitor(parts.desktop, nx, top, target.width, target.height);
    }
    // Sized first: the move then tells the window's new look with its place,
    // and the pill's record is taken from both.
    auto sized = windows.set_size(kPill, static_cast<std::uint32_t>(target.width),
                                  static_cast<std::uint32_t>(target.height));
    if (place) (void)windows.set_position(kPill, place->x, place->y);
    // Only a failed resize is reported; a failed move is dropped.
    return sized;
}

Status reset_pill_position(const WindowParts& parts) {
    auto cursor = parts.desktop.get_cursor_pos();
    // Without a cursor the monitor nearest to (0, 0) is the one reset.
    platform::Point at = cursor ? *cursor : platform::Point{0, 0};
    auto name = monitor_name(monitor_at_point(parts.desktop, at.x, at.y));
    auto place = default_pill_place(parts.desktop, at);

    // The map is loaded and saved whole so that the other monitors keep their places. It is saved
    // before the move, so the new place holds for later even when there is no window or the move
    // fails.
    auto positions = load_pill_positions(parts.data);
    positions[name] = place;
    save_pill_positions(parts.data, positions);

    if (parts.windows.exists(kPill)) {
        if (auto moved = parts.windows.set_position(kPill, place.x, place.y); !moved) {
            return moved;
        }
    }
    log_backend(parts.data, "pill reset on " + name + " to " + std::to_string(place.x) + "," +
                                std::to_string(place.y));
    return {};
}

}  // namespace mirevo::app
