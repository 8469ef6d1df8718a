// The three pill threads: following the monitor the user works on, dragging
// the pill by its strip, and telling the pill page about clicks outside its
// open menu. Each is a step that does one pass without sleeping, and a thin
// loop that sleeps on the platform clock between steps until it is asked to
// stop; tests drive the steps pass by pass. The drag and menu loops poll
// only while they can be needed (the pointer on the grip, a menu open) and
// otherwise sleep on the pill's wake-up until the pill page changes those
// flags.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/pill.h"
#include "platform/desktop.h"

namespace mirevo::app {

// --- monitor follow -------------------------------------------------------------

inline constexpr std::chrono::milliseconds kHopPassPeriod{200};
inline constexpr std::uint8_t kHopPasses = 3;

struct HopCandidate {
    std::string name;
    std::uint8_t passes = 0;  // saturates at 255
};

struct HopState {
    std::uint32_t own_process_id = 0;
    std::optional<HopCandidate> candidate;
};

// The count of one pass: `recorded` is `pill_monitor`, `active` the monitor
// the user works on. True when the pill must hop now.
bool count_hop_pass(std::optional<HopCandidate>& candidate,
                    const std::optional<std::string>& recorded, const std::string& active);

HopState start_hop_state(platform::Desktop& desktop);
// One pass, after its 200 ms sleep.
void pill_monitor_hop_step(const WindowParts& parts, PillCells& cells, HopState& state);
// The loops sleep on the data folder's clock, the platform's.
void pill_monitor_hop_loop(const WindowParts& parts, PillCells& cells, const platform::Stop& stop);

// --- drag -------------------------------------------------------------------------

inline constexpr std::chrono::milliseconds kDragPollPeriod{25};
inline constexpr std::chrono::milliseconds kDragStepPeriod{10};

struct DragState {
    bool was_down = false;
    std::optional<platform::Point> offset;  // set while a drag runs: window corner - cursor
};

// Whether a press at (rx, ry) from the window's corner lands on the 25-row
// drag strip of a w x h window; all four edges count as inside.
bool on_drag_strip(std::int32_t rx, std::int32_t ry, std::int32_t w, std::int32_t h,
                   bool bottom_anchored);

// Where the resting 44 x 24 pill lies in a w x h window at (x, y), before it
// is fitted into the work area.
platform::Point drag_resting_place(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h);

// One poll (waiting) or one move (dragging); answers the wait before the next.
std::chrono::milliseconds pill_drag_step(const WindowParts& parts, PillCells& cells,
                                         DragState& state);
void pill_drag_loop(const WindowParts& parts, PillCells& cells, const platform::Stop& stop);

// Records where the pill now rests: its monitor, its relative place in the
// work area and the monitor's entry in pill-pos.json.
void on_pill_moved(const WindowParts& parts, PillCells& cells, std::int32_t x, std::int32_t y);

// --- menu dismissal ----------------------------------------------------------------

inline constexpr std::chrono::milliseconds kMenuDismissPeriod{25};

struct MenuDismissState {
    bool was_down = false;
};

// One poll, after its 25 ms sleep.
void pill_menu_dismiss_step(const WindowParts& parts, const PillCells& cells,
                            MenuDismissState& state);
void pill_menu_dismiss_loop(const WindowParts& parts, PillCells& cells, const platform::Stop& stop);

}  // namespace mirevo::app
