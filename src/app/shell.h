// The shell side of the pages' commands: opening web links, the sign-in URL
// the program was started with, and the close guard.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/app.h"

namespace mirevo::app {

// What a sign-in hand-back from the browser begins with (case-sensitive).
inline constexpr std::string_view kAuthUrlPrefix = "mirevo://auth";

bool is_auth_url(std::string_view text);

// Hands a web link (http: or https:) to the user's default browser. Anything
// else is refused and nothing is started: a page must never be able to make
// the shell run a program or open a local file.
Status open_url(const host::App& app, std::string_view url);

// Keeps the first sign-in URL among the deep-link plugin's launch URLs.
void capture_launch_url(const host::App& app);
// Takes the launch URL out: the first call answers it, later calls nullopt.
std::optional<std::string> take_launch_url(const host::App& app);

void set_close_guard(const host::App& app, bool on);
// While set, a window asked to close stays open (the main page has unsaved settings).
bool close_guard(const host::App& app);

}  // namespace mirevo::app
