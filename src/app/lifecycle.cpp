#include "app/lifecycle.h"

#include <algorithm>

#include "app/app_files.h"
#include "app/autostart.h"
#include "app/binding_state.h"
#include "app/clipboard_history.h"
#include "app/clipboard_panel.h"
#include "app/contract_events.h"
#include "app/debug_log.h"
#include "app/dictation_apps.h"
#include "app/hotkeys.h"
#include "app/pill.h"
#include "app/pill_positions.h"
#include "app/settings.h"
#include "app/shell.h"
#include "app/taskbar.h"
#include "app/tray.h"
#include "host/plugins/plugins.h"
#include "host/url.h"

namespace mirevo::app {

void show_main_window(const host::App& app) {
    auto& windows = app.windows();
    if (!windows.exists("main")) return;
    // Each step is tried whatever the one before gave: a window that would
    // not unminimize should still come forward.
    (void)windows.unminimize("main");
    (void)windows.show("main");
    (void)windows.set_focus("main");
}

namespace {

void set_main_window_icons(const host::App& app) {
    if (!app.windows().exists("main")) return;
    auto handle = app.windows().native_handle("main");
    Status set = handle ? set_taskbar_icons(app, *handle) : Status(make_error(handle.error()));
    if (set) {
        log_backend(app_data(app.platform()), "taskbar icon set");
    } else {
        report_device_error(app_data(app.platform()), app.events(), "winicon.set", set.error());
    }
}

void register_url_scheme(const host::App& app) {
    auto* deep_link = app.plugin<host::DeepLinkPlugin>();
    if (!deep_link) return;
    if (auto registered = deep_link->register_all(); !registered) {
        report_device_error(app_data(app.platform()), app.events(), "deeplink.register",
                            registered.error());
    }
}

// The main window's icons, on the blank window now and on the browser's own
// once it is taken in (if that came first, the table already holds it).
void dress_main_window(host::App& app, const std::shared_ptr<Cells>& cells) {
    app.windows().add_observer(main_window_dresser(app.downgrade(), share(cells, &Cells::taskbar)));
    set_main_window_icons(app);
}

Status start_clipboard_history(host::App& app, const std::shared_ptr<Cells>& cells) {
    if (auto panel = create_clipboard_panel(app); !panel) return panel;
    return clip_history_load(app, share(cells, &Cells::clip_history));
}

// Dictation programs left closed by an earlier run come back, and the
// watcher closes again the programs the user switched off when they come back.
Status take_back_dictation_programs(host::App& app, const std::shared_ptr<Cells>& cells) {
    restore_dictation_apps_at_start(app.platform(), app.events());
    return start_dictation_app_watcher(app, share(cells, &Cells::dictation_apps));
}

// The tap binding first, so that the hold binding can be checked against it.
void listen_for_dictation_keys(host::App& app, const std::shared_ptr<Cells>& cells) {
    apply_stored_toggle_binding(
        cells->keys,
        read_setting_string(app_data(app.platform()), "hotkey_toggle", kDefaultToggleBinding));
    start_dictation_hotkeys(
        app, cells->key_threads, hook_cells(cells), poller_cells(cells),
        read_setting_string(app_data(app.platform()), "hotkey", kDefaultHoldBinding));
}

void listen_for_deep_links(host::App& app) {
    host::WeakApp weak = app.downgrade();
    app.events().listen(std::string(host::kDeepLinkEvent), [weak](const host::json& payload) {
        if (auto strong = weak.lock()) forward_auth_deep_links(*strong, payload);
    });
}

// Started by the login entry, Mirevo stays in the tray.
void show_unless_started_at_login(const host::App& app) {
    auto args = app.platform().process().command_line();
    if (std::find(args.begin(), args.end(), "--autostart") != args.end()) {
        log_backend(app_data(app.platform()), "started at login — staying in the tray");
    } else {
        show_main_window(app);
    }
}

}  // namespace

// Runs once on the event loop when it becomes ready, before any other event.
// Building the tray or a window is the only failure that ends the start;
// everything else is logged or reported and the start goes on. What a save
// killed half-way is removed before anything saves again, and the sign-in
// address this process was started with is taken before anything can ask
// for it.
Status setup_app(host::App& app, const std::shared_ptr<Cells>& cells) {
    remove_interrupted_saves(app_data(app.platform()),
                             {kSettingsFile, kClipHistoryFile, kPillPositionsFile,
                              kMainPositionsFile, kDisabledAppsFileName});
    dress_main_window(app, cells);
    if (auto tray = create_main_tray(app); !tray) return tray;
    if (auto pill = create_pill(app, share(cells, &Cells::pill)); !pill) return pill;
    if (auto history = start_clipboard_history(app, cells); !history) return history;
    migrate_login_entry(app.plugin<host::AutostartPlugin>(), app_data(app.platform()));
    if (auto programs = take_back_dictation_programs(app, cells); !programs) return programs;
    listen_for_dictation_keys(app, cells);
    register_url_scheme(app);
    capture_launch_url(app, cells->shell);
    listen_for_deep_links(app);
    show_unless_started_at_login(app);
    return {};
}

void on_run_event(host::App& app, Cells& cells, const host::RunEvent& event) {
    if (event.kind != host::RunEvent::Kind::Exit) return;
    // Quitting gives the user back every dictation program this run closed.
    restore_dictation_apps_on_exit(app.platform(), app.events(), cells.dictation_apps);
    // The process ends right after: the last change to the history is written first.
    clip_history_flush(cells.clip_history);
}

void on_second_instance(host::App& app, std::vector<std::string> args, std::string) {
    log_backend(app_data(app.platform()), "second launch — showing the running instance");
    show_main_window(app);
    // The raw argument text is tested: Windows hands us exactly what the
    // browser opened.
    for (const auto& arg : args) {
        if (is_auth_url(arg)) emit(app.events(), event::kOauthDeepLink, arg);
    }
}

void forward_auth_deep_links(const host::App& app, const host::json& payload) {
    if (!payload.is_array()) return;
    std::vector<std::string> urls;
    for (const auto& element : payload) {
        if (!element.is_string()) return;
        auto url = host::parse_absolute_url(element.get<std::string>());
        if (!url) return;
        urls.push_back(url->normalized);
    }
    for (const auto& url : urls) {
        if (!is_auth_url(url)) continue;
        show_main_window(app);
        emit(app.events(), event::kOauthDeepLink, url);
    }
}

}  // namespace mirevo::app
