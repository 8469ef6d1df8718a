// The callbacks the start-up installs: setup, run events, second launch and
// window events.
#pragma once

#include <string>
#include <vector>

#include "host/app.h"

namespace mirevo::app {

Status setup_app(host::App& app);
void on_run_event(host::App& app, const host::RunEvent& event);
void on_second_instance(host::App& app, std::vector<std::string> args, std::string cwd);
void handle_window_event(host::App& app, const std::string& label, const host::WindowEvent& event);
void show_main_window(const host::App& app);

}  // namespace mirevo::app
