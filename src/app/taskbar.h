// The main window's icons and the overlay badge on its taskbar button.
#pragma once

#include <cstdint>
#include <optional>

#include "app/icons.h"
#include "host/app.h"
#include "platform/taskbar.h"

namespace mirevo::app {

// The image of an ICO file closest in width to `target` px (a tie goes to the
// wider one), among the entries whose data lies inside the file; nullopt when
// no entry does.
std::optional<icons::Bytes> pick_icon_image(icons::Bytes ico, int target);

// Gives the window its big (32 px) and small (16 px) icons from `ico`. The
// icons stay alive for the window. Errors: "no usable image in icon.ico", or
// "Windows refused the <size>px icon image" (a refused 16 px image leaves the
// big icon set).
Status set_window_icons(platform::Taskbar& taskbar, platform::Hwnd window, icons::Bytes ico);

// The same with the icon compiled into the program; setup calls it with the
// main window's handle.
Status set_taskbar_icons(const host::App& app, platform::Hwnd window);

// The description read out with every badge.
inline constexpr std::string_view kBadgeDescription = "Unread notifications";

// Shows `count` as a red badge on the main window's taskbar button (1 to 9,
// "9+" above nine), or clears it for 0. Does nothing without a main window;
// every failure is reported under `taskbar.badge` and the badge keeps its
// previous state.
void set_taskbar_badge(const host::App& app, std::uint32_t count);

}  // namespace mirevo::app
