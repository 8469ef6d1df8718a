// The pill: the small floating window "pill" that shows the dictation state.
// Its process-wide cells, its creation at start-up, showing and hiding it,
// and the bodies of the pill commands.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/guarded.h"
#include "app/wakeup.h"
#include "app/window_parts.h"
#include "host/app.h"
#include "platform/desktop.h"

namespace mirevo::app {

inline constexpr std::string_view kPillLabel = "pill";

struct PillCells {
    std::atomic<bool> pill_hidden_flag{false};
    std::atomic<bool> app_disabled_flag{false};
    // The tray shows "listening": the pill shows then even with the bubble hidden.
    std::atomic<bool> pill_listening_flag{false};
    // The pill cannot be dragged until the pill page says it may.
    std::atomic<bool> pill_no_drag_flag{true};
    std::atomic<bool> pill_menu_open_flag{false};
    std::atomic<bool> pill_notice_layout_flag{false};
    Guarded<bool> pill_bottom_anchored_flag{false};
    Guarded<std::optional<std::string>> pill_monitor;
    Guarded<std::optional<std::pair<double, double>>> pill_relative_position;
    // Rung when `pill_no_drag_flag` or `pill_menu_open_flag` changes: the drag
    // and menu-dismiss threads sleep on it while nothing can need them.
    Wakeup pill_threads_wakeup;
};

struct PillSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// The window size of a visual state the pill page reports.
PillSize pill_size_for_state(std::string_view state, std::optional<std::int32_t> menu_height,
                             std::optional<std::int32_t> menu_width);

// The bottom-centre place of a resting 44 x 24 pill on the monitor at the
// point; (0, 0) when there is none.
platform::Point default_pill_place(platform::Desktop& desktop, platform::Point at);

// "0x" and the handle in lower-case hexadecimal, as the log lines show it.
std::string handle_text(platform::Hwnd window);

// The start-up step: builds the hidden pill on its saved or default place,
// records its monitor and starts the three pill threads, which keep the
// cells alive as long as they run.
Status create_pill(host::App& app, const std::shared_ptr<PillCells>& cells);
// Its first half, without the threads.
Status create_pill_window(const WindowParts& parts, PillCells& cells);
Status start_pill_threads(const host::App& app, const std::shared_ptr<PillCells>& cells);

void show_pill(const WindowParts& parts, const PillCells& cells);
void hide_pill(const WindowParts& parts);
// The visibility rule: the app switched on, and the bubble not hidden or a
// dictation listening. Each change of a flag stores it before it shows or
// hides, so a step that showed the pill and then finds the rule false may
// hide it again without losing a later change.
bool pill_should_show(const PillCells& cells);

// --- command bodies ---
Status set_pill_visual_state(const WindowParts& parts, PillCells& cells, std::string_view state,
                             std::optional<std::int32_t> menu_height,
                             std::optional<std::int32_t> menu_width);
void set_pill_hidden(const WindowParts& parts, PillCells& cells, bool hidden);
void set_app_disabled(const WindowParts& parts, PillCells& cells, bool disabled);
void set_pill_no_drag(PillCells& cells, bool no_drag);
void set_pill_menu_open(PillCells& cells, bool open);
Status reset_pill_position(const WindowParts& parts);
// The pill rule of `set_tray_state`, run after the tray icon was updated.
void apply_pill_visibility_for_tray_state(const WindowParts& parts, PillCells& cells,
                                          std::string_view state);

}  // namespace mirevo::app
