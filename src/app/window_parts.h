// What placing and showing our windows uses, handed to the functions of the
// pill and of the main window's place instead of the whole application.
#pragma once

#include "app/app_files.h"
#include "host/app.h"
#include "host/events.h"
#include "host/window.h"
#include "platform/desktop.h"

namespace mirevo::app {

// The desktop (monitors, the cursor, the mouse buttons, the foreground
// window), our windows by label, the pages' events and the data folder (the
// position files, the log, the clock). All live as long as the application.
struct WindowParts {
    platform::Desktop& desktop;
    host::WindowManager& windows;
    host::Events& events;
    AppData data;
};

// The application's own, for the edges that hold the whole application.
WindowParts window_parts(const host::App& app);

}  // namespace mirevo::app
