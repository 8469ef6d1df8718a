/*
 * Connects the pages' calls to the modules that do the work. A call enters through
 * `handle_page_command`, which wraps the application and the shared cells in a scope; the dispatch
 * table then picks a body, and the body passes on just the parts of the scope its module needs.
 * Bodies that return a Status or Result are answered from that value, while those taking a
 * `CommandReply` return nothing and answer through it, possibly later and from another thread.
 * Many bodies share their name with the module function they call, and the argument types alone
 * choose the overload.
 */
#include "app/commands.h"

#include "app/autostart.h"
#include "app/binding_commands.h"
#include "app/clipboard_access.h"
#include "app/clipboard_history.h"
#include "app/clipboard_panel.h"
#include "app/clipboard_paste.h"
#include "app/debug_log.h"
#include "app/dictation_apps.h"
#include "app/inject_worker.h"
#include "app/pill.h"
#include "app/settings.h"
#include "app/shell.h"
#include "app/taskbar.h"
#include "app/taskbar_pin.h"
#include "app/tray.h"
#include "app/window_events.h"
#include "host/plugins/plugins.h"

namespace mirevo::app {

// Builds a fresh scope for each call. It copies the application handle and shares ownership of the
// cells, so a body that goes on after the call can keep both.
bool handle_page_command(host::App& app, const std::shared_ptr<Cells>& cells, host::Invoke& call) {
    return dispatch_command(CommandScope{app, cells}, call);
}

// The bodies of the contract's commands: each hands its typed arguments to
// its module.

// --- settings and log --------------------------------------------------------

Status append_log(const CommandScope& scope, const std::string& line) {
    // The "web: " prefix tells page lines from backend ones in the shared log. Logging is best
    // effort, so the page gets a success even when nothing was written.
    append_debug_log(app_data(scope.app.platform()), "web: " + line);
    return {};
}

// Tells two outcomes apart: an error is a failed load, while an empty optional is a success
// without settings to return.
Result<std::optional<std::string>> load_settings(const CommandScope& scope) {
    return load_settings(app_data(scope.app.platform()));
}

Status save_settings(const CommandScope& scope, const std::string& json) {
    return save_settings(app_data(scope.app.platform()), json);
}

// --- dictation keys -----------------------------------------------------------

Status set_hotkey(const CommandScope& scope, const std::string& binding) {
    return set_hotkey(scope.app, scope.cells->keys, binding);
}

Status set_toggle(const CommandScope& scope, const std::string& binding) {
    return set_toggle(scope.app, scope.cells->keys, binding);
}

Status set_paste_last(const CommandScope& scope, const std::string& binding) {
    return set_paste_last(scope.app, scope.cells->keys, binding);
}

Status set_dictation_keys(const CommandScope& scope, const std::string& hold,
                          const std::string& toggle) {
    // Both bindings go over in one call, so the module sees the new pair together rather than two
    // separate changes with a mixed state in between.
    return set_dictation_keys(scope.app, scope.cells->keys, hold, toggle);
}

Result<host::json> get_dictation_keys(const CommandScope& scope) {
    return get_dictation_keys(scope.cells->keys);
}

Status set_exclusive_dictation(const CommandScope& scope, bool on) {
    // The module's function reports nothing back, so the body answers success itself. The other
    // bodies here that end in `return {}` after a plain call follow the same pattern.
    set_exclusive_dictation(scope.app, scope.cells->keys, on);
    return {};
}

Status set_clipboard_hotkey(const CommandScope& scope, bool on) {
    set_clipboard_hotkey(scope.cells->keys, on);
    return {};
}

// --- shell and tray ------------------------------------------------------------

Status open_url(const CommandScope& scope, const std::string& url) {
    return open_url(scope.app, url);
}

Status setup_menu(const CommandScope& scope, const MenuSpec& spec) {
    return setup_menu(scope.app.trays(), scope.app.plugin<host::AutostartPlugin>(), spec);
}

Result<bool> get_autostart(const CommandScope& scope) {
    return autostart_enabled(scope.app.plugin<host::AutostartPlugin>());
}

Status set_autostart(const CommandScope& scope, bool on) {
    // Unlike the query above, the change also needs the data folder, so the plugin alone is not
    // enough.
    return set_autostart(scope.app.plugin<host::AutostartPlugin>(), app_data(scope.app.platform()),
                         on);
}

Status set_close_guard(const CommandScope& scope, bool on) {
    set_close_guard(scope.cells->shell, on);
    return {};
}

Result<std::optional<std::string>> take_launch_url(const CommandScope& scope) {
    return take_launch_url(scope.cells->shell);
}

// --- pill ---------------------------------------------------------------------

Status set_tray_state(const CommandScope& scope, const std::string& state) {
    // The tray goes first: if its update fails, the error is returned and the pill's visibility
    // stays as it was.
    if (auto tray = update_tray_for_state(scope.app.trays(), state); !tray) return tray;
    apply_pill_visibility_for_tray_state(window_parts(scope.app), scope.cells->pill, state);
    return {};
}

Status set_pill_hidden(const CommandScope& scope, bool hidden) {
    set_pill_hidden(window_parts(scope.app), scope.cells->pill, hidden);
    return {};
}

Status set_pill_no_drag(const CommandScope& scope, bool no_drag) {
    set_pill_no_drag(scope.cells->pill, no_drag);
    return {};
}

Status set_app_disabled(const CommandScope& scope, bool disabled) {
    set_app_disabled(window_parts(scope.app), scope.cells->pill, disabled);
    return {};
}

Status set_pill_menu_open(const CommandScope& scope, bool open) {
    set_pill_menu_open(scope.cells->pill, open);
    return {};
}

Status set_pill_visual_state(const CommandScope& scope, const std::string& state,
                             std::optional<std::int32_t> menu_height,
                             std::optional<std::int32_t> menu_width) {
    // The two menu sizes are optional and are passed on as they came, so the module can tell a
    // size that was left out from a size of zero.
    return set_pill_visual_state(window_parts(scope.app), scope.cells->pill, state, menu_height,
                                 menu_width);
}

Status reset_pill_position(const CommandScope& scope) {
    return reset_pill_position(window_parts(scope.app));
}

Status show_main_on_pill_monitor(const CommandScope& scope) {
    return show_main_on_pill_monitor(window_parts(scope.app), scope.cells->pill.pill_monitor.get());
}

Status set_taskbar_badge(const CommandScope& scope, std::uint32_t count) {
    set_taskbar_badge(scope.app, scope.cells->taskbar, count);
    return {};
}

// --- clipboard history and panel ------------------------------------------------

Status clipboard_history_pin(const CommandScope& scope, std::uint64_t id, bool pinned) {
    // Answers success whatever the id was; editing, by contrast, passes the module's own status on
    // to the page.
    clipboard_history_pin(clip_history_parts(scope.app), scope.cells->clip_history, id, pinned);
    return {};
}

Status clipboard_history_edit(const CommandScope& scope, std::uint64_t id,
                              const std::string& text) {
    return clipboard_history_edit(clip_history_parts(scope.app), scope.cells->clip_history, id,
                                  text);
}

Status clipboard_history_delete(const CommandScope& scope, std::uint64_t id) {
    clipboard_history_delete(clip_history_parts(scope.app), scope.cells->clip_history, id);
    return {};
}

Status clipboard_copy(const CommandScope& scope, const std::string& text) {
    // Only fills the clipboard and types nothing, so neither the panel nor the remembered target
    // window is involved.
    return set_clipboard_text(scope.app.platform().clipboard(), text);
}

Status toggle_clipboard_panel(const CommandScope& scope) {
    // Opening the panel also records the window the user was working in, in these same cells;
    // `clipboard_paste` below reads it from there.
    toggle_clipboard_panel(scope.app, scope.cells->clipboard_panel);
    return {};
}

// Answered at once, with the text the history writes itself.
void clipboard_history_list(const CommandScope& scope, CommandReply<host::json> reply) {
    // The history delivers its list as finished text, so it goes through the host's own reply;
    // `resolve` would take a JSON value instead.
    reply.untyped().resolve_written(clipboard_history_list(scope.cells->clip_history));
}

Result<std::uint64_t> clipboard_history_clear(const CommandScope& scope) {
    return clipboard_history_clear(clip_history_parts(scope.app), scope.cells->clip_history);
}

Result<bool> clipboard_history_enabled(const CommandScope& scope) {
    return clip_history_enabled(scope.cells->clip_history);
}

Status clipboard_history_set_enabled(const CommandScope& scope, bool on) {
    clipboard_history_set_enabled(clip_history_parts(scope.app), scope.cells->clip_history, on);
    return {};
}

// --- dictation programs -----------------------------------------------------------

Status set_dictation_app_disabled(const CommandScope& scope, const std::string& id, bool disabled) {
    // Takes the key cells besides the program list, as the module works on both.
    return set_dictation_app_disabled(scope.app, scope.cells->dictation_apps, scope.cells->keys, id,
                                      disabled);
}

Result<host::json> list_dictation_apps(const CommandScope& scope) {
    // The flag is read once here, so the whole list is built from one value even if the setting
    // changes meanwhile.
    return list_dictation_apps(scope.app.platform(), scope.cells->dictation_apps,
                               scope.cells->keys.exclusive_dictation_flag.load());
}

// --- answered later ---------------------------------------------------------------

// Both answer from threads of their own (the taskbar manager may take 20 s,
// the user up to 180 s) while the event loop goes on.
void taskbar_pin_status(const CommandScope& scope, CommandReply<std::string> reply) {
    // Passing the untyped reply gives up the compiler's check of the answer: the module itself
    // must resolve with a string here, and with a bool in the request below.
    taskbar_pin_status(scope.app, scope.cells->taskbar_pin, reply.untyped());
}

void request_taskbar_pin(const CommandScope& scope, CommandReply<bool> reply) {
    request_taskbar_pin(scope.app, scope.cells->taskbar_pin, reply.untyped());
}

// The injection worker answers on the runtime's blocking pool.
void inject_text(const CommandScope& scope, std::string text, CommandReply<void> reply) {
    // The reply doubles as the completion callback: its call operator resolves with null on
    // success and rejects with the error text otherwise. The injector is made from the shared
    // pointer to the cells, not from a bare reference.
    inject_text_via_worker(scope.app, injector(scope.cells), std::move(text), reply);
}

void clipboard_paste(const CommandScope& scope, std::string text, CommandReply<bool> reply) {
    // The target is read now, at the moment of the call, so reopening the panel while this paste
    // is still under way does not redirect it. A target of 0 is passed on as it is and ends in a
    // copy to the clipboard. The page gets true for typed, false for copied instead, and a
    // rejection if the copy failed too.
    clipboard_paste(scope.app, paste_target(scope.cells->clipboard_panel), injector(scope.cells),
                    std::move(text), reply);
}

}  // namespace mirevo::app
