// The host's own page-side commands (application information and the
// calling window) and the window events every page hears about its window.
#pragma once

#include <string>

#include "host/app.h"

namespace mirevo::host {

// Event names of a page's own window (docs/page-protocol.md), after the
// product's prefix.
std::string focus_changed_event(const HostIdentity& identity);
std::string close_requested_event(const HostIdentity& identity);

// Registers `plugin:app|*` and `plugin:window|*` and starts forwarding each
// window's focus changes to its page. Called once while the application is built.
void install_core_commands(App& app);

}  // namespace mirevo::host
