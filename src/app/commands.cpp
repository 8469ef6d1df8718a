#include "app/commands.h"

#include <array>
#include <functional>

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

namespace mirevo::app {

namespace {

using host::Invoke;
using host::json;
namespace args = host::args;

enum class Mode { Sync, Async };

using Body = void (*)(host::App& app, const std::shared_ptr<Cells>& cells, Invoke& call);

struct Command {
    std::string_view name;
    Mode mode;
    Body body;
};

// Answer helpers: a body's value, its failure text, or null.
void answer(const Invoke& call, const Status& status) {
    if (status) {
        call.reply.resolve(nullptr);
    } else {
        call.reply.reject(status.error());
    }
}

template <class T>
void answer(const Invoke& call, const Result<T>& result) {
    if (result) {
        call.reply.resolve(json(*result));
    } else {
        call.reply.reject(result.error());
    }
}

// Reads one argument; on a bad one the call is rejected and the caller returns.
#define MIREVO_ARG(var, reader, key)                             \
    auto var##_arg = args::reader(call, key);                    \
    if (!var##_arg) return call.reply.reject(var##_arg.error()); \
    [[maybe_unused]] auto var = std::move(*var##_arg)

// --- settings and log --------------------------------------------------------

void cmd_append_log(host::App& app, const std::shared_ptr<Cells>&, Invoke& call) {
    MIREVO_ARG(line, text, "line");
    append_debug_log(app, "web: " + line);
    call.reply.resolve(nullptr);
}

void cmd_load_settings(host::App& app, const std::shared_ptr<Cells>&, Invoke& call) {
    auto loaded = load_settings(app);
    if (!loaded) return call.reply.reject(loaded.error());
    call.reply.resolve(*loaded ? json(**loaded) : json(nullptr));
}

void cmd_save_settings(host::App& app, const std::shared_ptr<Cells>&, Invoke& call) {
    MIREVO_ARG(text, text, "json");
    answer(call, save_settings(app, text));
}

// --- dictation keys -----------------------------------------------------------

void cmd_set_hotkey(host::App& app, const std::shared_ptr<Cells>& cells, Invoke& call) {
    MIREVO_ARG(binding, text, "binding");
    answer(call, set_hotkey(app, cells->keys, binding));
}

void cmd_set_toggle(host::App& app, const std::shared_ptr<Cells>& cells, Invoke& call) {
    MIREVO_ARG(binding, text, "binding");
    answer(call, set_toggle(app, cells->keys, binding));
}

void cmd_set_paste_last(host::App& app, const std::shared_ptr<Cells>& cells, Invoke& call) {
    MIREVO_ARG(binding, text, "binding");
    answer(call, set_paste_last(app, cells->keys, binding));
}

void cmd_set_dictation_keys(host::App& app, const std::shared_ptr<Cells>& cells, Invoke& call) {
    MIREVO_ARG(hold, text, "hold");
    MIREVO_ARG(toggle, text, "toggle");
    answer(call, set_dictation_keys(app, cells->keys, hold, toggle));
}

void cmd_get_dictation_keys(host::App&, const std::shared_ptr<Cells>& cells, Invoke& call) {
    call.reply.resolve(get_dictation_keys(cells->keys));
}

void cmd_set_exclusive_dictation(host::App& app, const std::shared_ptr<Cells>& cells,
                                 Invoke& call) {
    MIREVO_ARG(on, boolean, "on");
    set_exclusive_dictation(app, cells->keys, on);
    call.reply.resolve(nullptr);
}

void cmd_set_clipboard_hotkey(host::App&, const std::shared_ptr<Cells>& cells, Invoke& call) {
    MIREVO_ARG(on, boolean, "on");
    set_clipboard_hotkey(cells->keys, on);
    call.reply.resolve(nullptr);
}

// --- bodies of later modules (arguments read as the finished commands read them) ---

// --- shell and tray ------------------------------------------------------------

void cmd_open_url(host::App& app, const std::shared_ptr<Cells>&, Invoke& call) {
    MIREVO_ARG(url, text, "url");
    answer(call, open_url(app, url));
}

void cmd_setup_menu(host::App& app, const std::shared_ptr<Cells>&, Invoke& call) {
    MIREVO_ARG(raw, value, "spec");
    auto spec = decode_menu_spec(raw);
    if (!spec) return call.reply.reject(args::invalid(call, "spec", spec.error()).text);
    answer(call, setup_menu(app, *spec));
}

void cmd_get_autostart(host::App& app, const std::shared_ptr<Cells>&, Invoke& call) {
    call.reply.resolve(autostart_enabled(app));
}

void cmd_set_autostart(host::App& app, const std::shared_ptr<Cells>&, Invoke& call) {
    MIREVO_ARG(on, boolean, "on");
    answer(call, set_autostart(app, on));
}

void cmd_set_close_guard(host::App&, const std::shared_ptr<Cells>& cells, Invoke& call) {
    MIREVO_ARG(on, boolean, "on");
    set_close_guard(cells->shell, on);
    call.reply.resolve(nullptr);
}

void cmd_take_launch_url(host::App&, const std::shared_ptr<Cells>& cells, Invoke& call) {
    auto url = take_launch_url(cells->shell);
    call.reply.resolve(url ? json(*url) : json(nullptr));
}

// --- pill ---------------------------------------------------------------------

void cmd_set_tray_state(host::App& app, const std::shared_ptr<Cells>& cells, Invoke& call) {
    MIREVO_ARG(state, text, "state");
    if (auto tray = update_tray_for_state(app, state); !tray) return answer(call, tray);
    apply_pill_visibility_for_tray_state(app, cells->pill, state);
    call.reply.resolve(nullptr);
}

void cmd_set_pill_hidden(host::App& app, const std::shared_ptr<Cells>& cells, Invoke& call) {
    MIREVO_ARG(hidden, boolean, "hidden");
    set_pill_hidden(app, cells->pill, hidden);
    call.reply.resolve(nullptr);
}

void cmd_set_pill_no_drag(host::App&, const std::shared_ptr<Cells>& cells, Invoke& call) {
    MIREVO_ARG(no_drag, boolean, "noDrag");
    set_pill_no_drag(cells->pill, no_drag);
    call.reply.resolve(nullptr);
}

void cmd_set_app_disabled(host::App& app, const std::shared_ptr<Cells>& cells, Invoke& call) {
    MIREVO_ARG(disabled, boolean, "disabled");
    set_app_disabled(app, cells->pill, disabled);
    call.reply.resolve(nullptr);
}

void cmd_set_pill_menu_open(host::App&, const std::shared_ptr<Cells>& cells, Invoke& call) {
    MIREVO_ARG(open, boolean, "open");
    set_pill_menu_open(cells->pill, open);
    call.reply.resolve(nullptr);
}

void cmd_set_pill_visual_state(host::App& app, const std::shared_ptr<Cells>& cells, Invoke& call) {
    MIREVO_ARG(state, text, "state");
    MIREVO_ARG(menu_height, optional_i32, "menuHeight");
    MIREVO_ARG(menu_width, optional_i32, "menuWidth");
    answer(call, set_pill_visual_state(app, cells->pill, state, menu_height, menu_width));
}

void cmd_reset_pill_position(host::App& app, const std::shared_ptr<Cells>&, Invoke& call) {
    answer(call, reset_pill_position(app));
}

void cmd_show_main_on_pill_monitor(host::App& app, const std::shared_ptr<Cells>& cells,
                                   Invoke& call) {
    answer(call, show_main_on_pill_monitor(app, cells->pill.pill_monitor.get()));
}

void cmd_set_taskbar_badge(host::App& app, const std::shared_ptr<Cells>&, Invoke& call) {
    MIREVO_ARG(count, u32, "count");
    set_taskbar_badge(app, count);
    call.reply.resolve(nullptr);
}

void cmd_clipboard_history_pin(host::App& app, const std::shared_ptr<Cells>& cells, Invoke& call) {
    MIREVO_ARG(id, u64, "id");
    MIREVO_ARG(pinned, boolean, "pinned");
    clipboard_history_pin(app, cells->clip_history, id, pinned);
    call.reply.resolve(nullptr);
}

void cmd_clipboard_history_edit(host::App& app, const std::shared_ptr<Cells>& cells, Invoke& call) {
    MIREVO_ARG(id, u64, "id");
    MIREVO_ARG(value, text, "text");
    clipboard_history_edit(app, cells->clip_history, id, std::move(value));
    call.reply.resolve(nullptr);
}

void cmd_clipboard_history_delete(host::App& app, const std::shared_ptr<Cells>& cells,
                                  Invoke& call) {
    MIREVO_ARG(id, u64, "id");
    clipboard_history_delete(app, cells->clip_history, id);
    call.reply.resolve(nullptr);
}

void cmd_clipboard_copy(host::App& app, const std::shared_ptr<Cells>&, Invoke& call) {
    MIREVO_ARG(value, text, "text");
    answer(call, set_clipboard_text(app.platform().clipboard(), value));
}

void cmd_toggle_clipboard_panel(host::App& app, const std::shared_ptr<Cells>& cells, Invoke& call) {
    toggle_clipboard_panel(app, cells->clipboard_panel);
    call.reply.resolve(nullptr);
}

void cmd_clipboard_history_list(host::App&, const std::shared_ptr<Cells>& cells, Invoke& call) {
    call.reply.resolve(clipboard_history_list(cells->clip_history));
}

void cmd_clipboard_history_clear(host::App& app, const std::shared_ptr<Cells>& cells,
                                 Invoke& call) {
    call.reply.resolve(clipboard_history_clear(app, cells->clip_history));
}

void cmd_clipboard_history_enabled(host::App&, const std::shared_ptr<Cells>& cells, Invoke& call) {
    call.reply.resolve(clip_history_enabled(cells->clip_history));
}

void cmd_clipboard_history_set_enabled(host::App& app, const std::shared_ptr<Cells>& cells,
                                       Invoke& call) {
    MIREVO_ARG(on, boolean, "on");
    clipboard_history_set_enabled(app, cells->clip_history, on);
    call.reply.resolve(nullptr);
}

void cmd_set_dictation_app_disabled(host::App& app, const std::shared_ptr<Cells>& cells,
                                    Invoke& call) {
    MIREVO_ARG(id, text, "id");
    MIREVO_ARG(disabled, boolean, "disabled");
    answer(call, set_dictation_app_disabled(app, cells->dictation_apps, cells->keys, id, disabled));
}

void cmd_list_dictation_apps(host::App& app, const std::shared_ptr<Cells>& cells, Invoke& call) {
    call.reply.resolve(list_dictation_apps(app, cells->dictation_apps,
                                           cells->keys.exclusive_dictation_flag.load()));
}

// Both answer from threads of their own (the taskbar manager may take 20 s,
// the user up to 180 s) while the event loop goes on.
void cmd_taskbar_pin_status(host::App& app, const std::shared_ptr<Cells>& cells, Invoke& call) {
    taskbar_pin_status(app, cells->taskbar_pin, call.reply);
}

void cmd_request_taskbar_pin(host::App& app, const std::shared_ptr<Cells>& cells, Invoke& call) {
    request_taskbar_pin(app, cells->taskbar_pin, call.reply);
}

// The asynchronous commands read `text` in their task.
void cmd_inject_text(host::App& app, const std::shared_ptr<Cells>& cells, Invoke& call) {
    MIREVO_ARG(value, text, "text");
    inject_text_via_worker(app, injector(cells), std::move(value),
                           [reply = call.reply](InjectReply answer) {
                               if (answer) {
                                   reply.resolve(nullptr);
                               } else {
                                   reply.reject(answer.error());
                               }
                           });
}

void cmd_clipboard_paste(host::App& app, const std::shared_ptr<Cells>& cells, Invoke& call) {
    MIREVO_ARG(value, text, "text");
    clipboard_paste(app, paste_target(cells->clipboard_panel), injector(cells), std::move(value),
                    [reply = call.reply](Result<bool> typed) {
                        if (typed) {
                            reply.resolve(*typed);
                        } else {
                            reply.reject(typed.error());
                        }
                    });
}

#undef MIREVO_ARG

constexpr std::array<Command, 40> kCommands{{
    {"open_url", Mode::Sync, cmd_open_url},
    {"setup_menu", Mode::Sync, cmd_setup_menu},
    {"append_log", Mode::Sync, cmd_append_log},
    {"set_hotkey", Mode::Sync, cmd_set_hotkey},
    {"set_toggle", Mode::Sync, cmd_set_toggle},
    {"inject_text", Mode::Async, cmd_inject_text},
    {"load_settings", Mode::Sync, cmd_load_settings},
    {"save_settings", Mode::Sync, cmd_save_settings},
    {"get_autostart", Mode::Sync, cmd_get_autostart},
    {"set_autostart", Mode::Sync, cmd_set_autostart},
    {"set_tray_state", Mode::Sync, cmd_set_tray_state},
    {"set_paste_last", Mode::Sync, cmd_set_paste_last},
    {"clipboard_copy", Mode::Sync, cmd_clipboard_copy},
    {"set_pill_hidden", Mode::Sync, cmd_set_pill_hidden},
    {"clipboard_paste", Mode::Async, cmd_clipboard_paste},
    {"set_close_guard", Mode::Sync, cmd_set_close_guard},
    {"take_launch_url", Mode::Sync, cmd_take_launch_url},
    {"set_pill_no_drag", Mode::Sync, cmd_set_pill_no_drag},
    {"set_app_disabled", Mode::Sync, cmd_set_app_disabled},
    {"set_taskbar_badge", Mode::Sync, cmd_set_taskbar_badge},
    {"set_dictation_keys", Mode::Sync, cmd_set_dictation_keys},
    {"get_dictation_keys", Mode::Sync, cmd_get_dictation_keys},
    {"set_pill_menu_open", Mode::Sync, cmd_set_pill_menu_open},
    {"taskbar_pin_status", Mode::Sync, cmd_taskbar_pin_status},
    {"list_dictation_apps", Mode::Sync, cmd_list_dictation_apps},
    {"reset_pill_position", Mode::Sync, cmd_reset_pill_position},
    {"request_taskbar_pin", Mode::Sync, cmd_request_taskbar_pin},
    {"set_clipboard_hotkey", Mode::Sync, cmd_set_clipboard_hotkey},
    {"set_pill_visual_state", Mode::Sync, cmd_set_pill_visual_state},
    {"clipboard_history_pin", Mode::Sync, cmd_clipboard_history_pin},
    {"clipboard_history_list", Mode::Sync, cmd_clipboard_history_list},
    {"clipboard_history_edit", Mode::Sync, cmd_clipboard_history_edit},
    {"toggle_clipboard_panel", Mode::Sync, cmd_toggle_clipboard_panel},
    {"set_exclusive_dictation", Mode::Sync, cmd_set_exclusive_dictation},
    {"clipboard_history_clear", Mode::Sync, cmd_clipboard_history_clear},
    {"clipboard_history_delete", Mode::Sync, cmd_clipboard_history_delete},
    {"show_main_on_pill_monitor", Mode::Sync, cmd_show_main_on_pill_monitor},
    {"clipboard_history_enabled", Mode::Sync, cmd_clipboard_history_enabled},
    {"set_dictation_app_disabled", Mode::Sync, cmd_set_dictation_app_disabled},
    {"clipboard_history_set_enabled", Mode::Sync, cmd_clipboard_history_set_enabled},
}};

}  // namespace

std::vector<std::string_view> command_names() {
    std::vector<std::string_view> names;
    for (const auto& command : kCommands)
        names.push_back(command.name);
    return names;
}

bool dispatch_command(host::App& app, const std::shared_ptr<Cells>& cells, Invoke& call) {
    for (const auto& command : kCommands) {
        if (command.name != call.command) continue;
        if (command.mode == Mode::Sync) {
            command.body(app, cells, call);
        } else {
            // The whole call goes to the runtime; the event loop never waits
            // for an injection.
            auto shared = std::make_shared<Invoke>(std::move(call));
            host::App handle = app;
            Body body = command.body;
            app.runtime().spawn(
                [handle, cells, shared, body]() mutable { body(handle, cells, *shared); });
        }
        return true;
    }
    return false;
}

}  // namespace mirevo::app
