/*
 * Turns stored binding texts into the key lists and texts kept in shared cells, registers them
 * with the global shortcut plugin and starts the hook and poller threads. A stored toggle binding
 * has to be applied before start_dictation_hotkeys, which compares the hold binding with it. The
 * plugin is an addition: a missing plugin or a refused shortcut does not keep the threads from
 * starting.
 */
#include "app/hotkeys.h"

#include "app/debug_log.h"
#include "app/key_binding.h"
#include "app/text_util.h"
#include "host/plugins/plugins.h"

namespace mirevo::app {

namespace {

bool is_win_name(std::string_view piece) {
    return piece.size() == 3 && (piece[0] == 'w' || piece[0] == 'W') &&
           (piece[1] == 'i' || piece[1] == 'I') && (piece[2] == 'n' || piece[2] == 'N');
}

template <class LoopCells>
void start_once(const host::App& app, std::atomic<bool>& started, const char* name,
                void (*body)(const host::App&, const LoopCells&, const platform::Stop&),
                const LoopCells& cells) {
    // The exchange is atomic, so of several callers just one gets past this line and starts the
    // thread.
    if (started.exchange(true)) return;
    host::App handle = app;
    auto spawned = app.start_loop({name, 0}, [handle, body, cells](const platform::Stop& stop) {
        body(handle, cells, stop);
    });
    if (!spawned) {
        log_backend(app_data(app.platform()),
                    std::string(name) + " thread failed to start: " + spawned.error());
    }
}

}  // namespace

std::string plugin_shortcut_text(std::string_view binding) {
    std::string out;
    std::size_t start = 0;
    for (;;) {
        std::size_t plus = binding.find('+', start);
        auto piece = trim_unicode_whitespace(
            binding.substr(start, plus == std::string_view::npos ? binding.npos : plus - start));
        // The plugin's text uses Super for the Windows key: "Ctrl + win + Space" becomes
        // "Ctrl+Super+Space".
        out += is_win_name(piece) ? std::string_view("Super") : piece;
        if (plus == std::string_view::npos) break;
        out += '+';
        start = plus + 1;
    }
    return out;
}

void register_dictation_shortcuts(const host::App& app, const DictationKeyCells& cells) {
    auto* plugin = app.plugin<host::GlobalShortcutPlugin>();
    if (!plugin) return;
    (void)plugin->unregister_all(app);
    // The texts are copied out of their cells, so no cell lock is held during the plugin calls.
    const std::string texts[] = {cells.hold_binding.get(), cells.toggle_binding.get(),
                                 cells.paste_last_binding.get()};
    for (const auto& text : texts) {
        if (text.empty()) continue;
        if (is_modifier_only(parse_binding(text))) continue;
        auto shortcut = host::GlobalShortcutPlugin::parse(plugin_shortcut_text(text));
        // A parse error and a refused registration end in the same status, and either one is
        // logged without stopping the remaining bindings.
        Status status = shortcut ? plugin->register_shortcut(app, *shortcut)
                                 : Status(make_error(shortcut.error()));
        if (!status) {
            log_backend(
                app_data(app.platform()),
                "plugin register '" + text + "' failed (poller still active): " + status.error());
        }
    }
}

void apply_stored_toggle_binding(DictationKeyCells& cells, std::string_view text) {
    KeyList keys = parse_binding(text);
    // An invalid text leaves both cells as they were, so keys and text keep describing the same
    // binding.
    if (!is_valid_binding(keys)) return;
    cells.toggle_keys.set(std::move(keys));
    cells.toggle_binding.set(std::string(text));
}

void start_dictation_hotkeys(const host::App& app, KeyThreads& threads, const HookCells& hook,
                             const PollerCells& poller, std::string_view text) {
    auto& cells = *hook.keys;
    KeyList keys = parse_binding(text);
    std::string stored(text);
    if (!is_valid_binding(keys)) {
        keys = default_hold_keys();
        stored = kDefaultHoldBinding;
    }
    // The same keys for both would make one press mean hold and toggle. Parsed keys are compared,
    // not the texts.
    if (keys == current_toggle_keys(cells)) {
        log_backend(app_data(app.platform()), "hold binding equals the toggle key, using " +
                                                  std::string(kDefaultHoldBinding) + " instead");
        keys = default_hold_keys();
        stored = kDefaultHoldBinding;
    }
    cells.hold_keys.set(std::move(keys));
    cells.hold_binding.set(stored);
    // Must follow the two stores above, because the registration reads the binding texts from the
    // cells.
    register_dictation_shortcuts(app, cells);
    log_backend(app_data(app.platform()), "hold binding registered (" + stored + ")");

    // The threads start last so that they find the hold keys in place; a repeated call changes the
    // cells but starts no second thread.
    start_once(app, threads.hook_started, "key-hook", suppression_hook_thread, hook);
    start_once(app, threads.poller_started, "key-poller", hotkey_poll_loop, poller);
}

}  // namespace mirevo::app
