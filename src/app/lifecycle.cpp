#include "app/lifecycle.h"

#include <algorithm>

#include "app/debug_log.h"
#include "app/hotkeys.h"
#include "app/pill.h"
#include "app/settings.h"

namespace mirevo::app {

void show_main_window(const host::App& app) {
    auto& windows = app.windows();
    if (!windows.exists("main")) return;
    (void)windows.unminimize("main");
    (void)windows.show("main");
    (void)windows.set_focus("main");
}

Status setup_app(host::App& app) {
    // The pill: placed hidden, its monitor recorded, its three threads started.
    if (auto pill = create_pill(app); !pill) return pill;
    // Dictation keys: the tap binding first, so the hold binding can be
    // checked against it.
    apply_stored_toggle_binding(app, read_setting_string(app, "hotkey_toggle", "Ctrl+Win"));
    start_dictation_hotkeys(app, read_setting_string(app, "hotkey", "Ctrl+Alt"));

    auto args = app.platform().process().command_line();
    bool autostart = std::find(args.begin(), args.end(), "--autostart") != args.end();
    if (autostart) {
        log_backend(app, "started at login — staying in the tray");
    } else {
        show_main_window(app);
    }
    return {};
}

void on_run_event(host::App&, const host::RunEvent&) {}

void on_second_instance(host::App& app, std::vector<std::string>, std::string) {
    log_backend(app, "second launch — showing the running instance");
    show_main_window(app);
}

}  // namespace mirevo::app
