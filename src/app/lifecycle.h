// The callbacks the start-up installs: setup, run events and second launch
// (window events: window_events.h).
#pragma once

#include <string>
#include <vector>

#include "host/app.h"

namespace mirevo::app {

Status setup_app(host::App& app);
void on_run_event(host::App& app, const host::RunEvent& event);
void on_second_instance(host::App& app, std::vector<std::string> args, std::string cwd);
void show_main_window(const host::App& app);

}  // namespace mirevo::app
