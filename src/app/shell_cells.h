// Process-wide cells of the application shell that other modules read.
#pragma once

#include <atomic>

#include "host/app.h"

namespace mirevo::app {

struct ShellCells {
    // Set by `set_close_guard` while the main page holds unsaved settings: a
    // close request then leaves the window open so the page can ask.
    std::atomic<bool> close_guard_flag{false};
};

inline ShellCells& shell_cells(const host::App& app) {
    return app.state<ShellCells>();
}

}  // namespace mirevo::app
