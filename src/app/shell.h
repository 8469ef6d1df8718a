// The shell side of the pages' commands: opening web links, the sign-in URL
// the program was started with, and the close guard.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "app/guarded.h"
#include "host/app.h"

namespace mirevo::app {

// What a sign-in hand-back from the browser begins with (case-sensitive).
inline constexpr std::string_view kAuthUrlPrefix = "mirevo://auth";

bool is_auth_url(std::string_view text);

// Hands a web link (http: or https:) to the user's default browser. Anything
// else is refused and nothing is started: a page must never be able to make
// the shell run a program or open a local file.
Status open_url(const host::App& app, std::string_view url);

// The shell's own state.
struct ShellCells {
    // Set by `set_close_guard` while the main page holds unsaved settings: a
    // close request then leaves the window open so the page can ask.
    std::atomic<bool> close_guard_flag{false};
    // The sign-in URL this process was started with, until a page takes it.
    Guarded<std::optional<std::string>> launch_url;
};

// Keeps the first sign-in URL among the deep-link plugin's launch URLs.
void capture_launch_url(const host::App& app, ShellCells& cells);
// Takes the launch URL out: the first call answers it, later calls nullopt.
std::optional<std::string> take_launch_url(ShellCells& cells);

void set_close_guard(ShellCells& cells, bool on);
// While set, a window asked to close stays open (the main page has unsaved settings).
bool close_guard(const ShellCells& cells);

}  // namespace mirevo::app
