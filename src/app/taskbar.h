// The main window's icons and the overlay badge on its taskbar button.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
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
// icons stay alive for the window. Errors: "no usable image in icon.ico",
// "Windows refused the <size>px icon image", or "WM_SETICON: <why>" when the
// window did not take one (a 16 px image that fails leaves the big icon set).
Status set_window_icons(platform::Taskbar& taskbar, platform::Hwnd window, icons::Bytes ico);

// The same with the icon compiled into the program; setup calls it with the
// main window's handle.
Status set_taskbar_icons(const host::App& app, platform::Hwnd window);

// The description read out with every badge.
inline constexpr std::string_view kBadgeDescription = "Unread notifications";

// The badge the main window's button shows, so that the browser's own window
// gets it too once it is taken in. The lock keeps a change and a re-showing
// from crossing.
struct TaskbarCells {
    std::mutex mutex;
    std::uint32_t badge = 0;
};

// Shows `count` as a red badge on the main window's taskbar button (1 to 9,
// "9+" above nine), or clears it for 0. Does nothing without a main window;
// every failure is reported under `taskbar.badge` and the badge keeps its
// previous state.
void set_taskbar_badge(const host::App& app, TaskbarCells& cells, std::uint32_t count);

// Watches the window table: when the browser's own window of the main page is
// taken in, it gets the icons and the badge the blank window had. Failures are
// reported under `winicon.set` and `taskbar.badge`.
std::shared_ptr<host::WindowObserver> main_window_dresser(host::WeakApp app,
                                                          std::shared_ptr<TaskbarCells> cells);

}  // namespace mirevo::app
