// The window events of all three windows, and bringing the main window up on
// the pill's monitor.
#pragma once

#include <optional>
#include <string>

#include "app/cells.h"
#include "app/window_parts.h"
#include "host/app.h"

namespace mirevo::app {

// The one window-event handler: a close request hides the window (unless the
// close guard is on), a move of the pill records its place, a move of the
// main window is remembered for its monitor in main-pos.json.
void handle_window_event(host::App& app, Cells& cells, const std::string& label,
                         const host::WindowEvent& event);

// Shows the main window on `pill_monitor` (the pill's monitor as the pill
// recorded it; none: the one under the cursor), at the place remembered for
// that monitor or centred, restored and focused.
Status show_main_on_pill_monitor(const WindowParts& parts,
                                 const std::optional<std::string>& pill_monitor);

}  // namespace mirevo::app
