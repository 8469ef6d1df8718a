// The pill: the small floating window "pill" that shows the dictation state.
// Its process-wide cells, its creation at start-up, showing and hiding it,
// and the bodies of the pill commands.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "host/app.h"
#include "platform/desktop.h"

namespace mirevo::app {

inline constexpr std::string_view kPillLabel = "pill";

// A value behind its own mutex, held only to copy it out or to store it.
template <class T>
class Guarded {
  public:
    explicit Guarded(T initial = T{}) : value_(std::move(initial)) {}
    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

  private:
    mutable std::mutex mutex_;
    T value_;
};

struct PillCells {
    std::atomic<bool> pill_hidden_flag{false};
    std::atomic<bool> app_disabled_flag{false};
    // The pill cannot be dragged until the pill page says it may.
    std::atomic<bool> pill_no_drag_flag{true};
    std::atomic<bool> pill_menu_open_flag{false};
    std::atomic<bool> pill_notice_layout_flag{false};
    Guarded<bool> pill_bottom_anchored_flag{false};
    Guarded<std::optional<std::string>> pill_monitor;
    Guarded<std::optional<std::pair<double, double>>> pill_relative_position;
};

PillCells& pill_cells(const host::App& app);

struct PillSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// The window size of a visual state the pill page reports.
PillSize pill_size_for_state(std::string_view state, std::optional<std::int32_t> menu_height,
                             std::optional<std::int32_t> menu_width);

// The bottom-centre place of a resting 44 x 24 pill on the monitor at the
// point; (0, 0) when there is none.
platform::Point default_pill_place(const host::App& app, platform::Point at);

// "0x" and the handle in lower-case hexadecimal, as the log lines show it.
std::string handle_text(platform::Hwnd window);

// The start-up step: builds the hidden pill on its saved or default place,
// records its monitor and starts the three pill threads.
Status create_pill(host::App& app);
// Its first half, without the threads.
Status create_pill_window(const host::App& app);
Status start_pill_threads(const host::App& app);

void show_pill(const host::App& app);
void hide_pill(const host::App& app);

// --- command bodies ---
Status set_pill_visual_state(const host::App& app, std::string_view state,
                             std::optional<std::int32_t> menu_height,
                             std::optional<std::int32_t> menu_width);
void set_pill_hidden(const host::App& app, bool hidden);
void set_app_disabled(const host::App& app, bool disabled);
void set_pill_no_drag(const host::App& app, bool no_drag);
void set_pill_menu_open(const host::App& app, bool open);
Status reset_pill_position(const host::App& app);
// The pill rule of `set_tray_state`, run after the tray icon was updated.
void apply_pill_visibility_for_tray_state(const host::App& app, std::string_view state);

}  // namespace mirevo::app
