// The callbacks the start-up installs: setup, run events and second launch
// (window events: window_events.h), and the hand-back of a browser sign-in.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/cells.h"
#include "host/app.h"

namespace mirevo::app {

// The setup step and the run events, each handed the product's cells.
Status setup_app(host::App& app, const std::shared_ptr<Cells>& cells);
void on_run_event(host::App& app, Cells& cells, const host::RunEvent& event);
void on_second_instance(host::App& app, std::vector<std::string> args, std::string cwd);
void show_main_window(const host::App& app);

// Listener of the deep-link event: every sign-in URL of the payload brings
// the main window forward and goes to the pages as `oauth-deep-link`.
void forward_auth_deep_links(const host::App& app, const host::json& payload);

}  // namespace mirevo::app
