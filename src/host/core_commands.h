// The host's own page-side commands (application information and the
// calling window) and the window events every page hears about its window.
#pragma once

#include "host/app.h"

namespace mirevo::host {

// Event names of a page's own window (docs/page-protocol.md).
inline constexpr const char* kFocusChangedEvent = "mirevo://focus-changed";
inline constexpr const char* kCloseRequestedEvent = "mirevo://close-requested";

// Registers `plugin:app|*` and `plugin:window|*` and starts forwarding each
// window's focus changes to its page. Called once while the application is built.
void install_core_commands(App& app);

}  // namespace mirevo::host
