#include "app/binding_commands.h"

#include <string>

#include "app/debug_log.h"
#include "app/hotkeys.h"
#include "app/key_binding.h"
#include "app/text_util.h"

namespace mirevo::app {

Status set_hotkey(const host::App& app, DictationKeyCells& cells, std::string_view binding) {
    KeyList keys = parse_binding(binding);
    if (!is_valid_binding(keys)) {
        return make_error("pick a combo like Ctrl+Alt, Alt+Z, or an F-key");
    }
    if (keys == current_toggle_keys(cells)) {
        return make_error("that combo is the tap-to-start/stop key, pick a different hold combo");
    }
    cells.hold_keys.set(std::move(keys));
    cells.hold_binding.set(std::string(binding));
    register_dictation_shortcuts(app, cells);
    log_backend(app, "hold binding rebound to " + std::string(binding));
    return {};
}

Status set_toggle(const host::App& app, DictationKeyCells& cells, std::string_view binding) {
    KeyList keys = parse_binding(binding);
    if (!is_valid_binding(keys)) {
        return make_error("pick a combo like Ctrl+Win, Alt+Q, or an F-key");
    }
    if (keys == current_hold_keys(cells)) {
        return make_error("that combo is the hold-to-talk key, pick a different tap combo");
    }
    cells.toggle_keys.set(std::move(keys));
    cells.toggle_binding.set(std::string(binding));
    register_dictation_shortcuts(app, cells);
    log_backend(app, "toggle binding rebound to " + std::string(binding));
    return {};
}

Status set_paste_last(const host::App& app, DictationKeyCells& cells, std::string_view binding) {
    if (trim_unicode_whitespace(binding).empty()) {
        cells.paste_last_keys.set({});
        cells.paste_last_binding.set({});
        register_dictation_shortcuts(app, cells);
        log_backend(app, "paste-last shortcut turned off");
        return {};
    }
    KeyList keys = parse_binding(binding);
    if (!is_valid_binding(keys)) {
        return make_error("pick a combo like Ctrl+Shift+V, Alt+P, or an F-key");
    }
    if (keys == current_hold_keys(cells) || keys == current_toggle_keys(cells)) {
        return make_error("that combo is already a dictation key, pick a different one");
    }
    cells.paste_last_keys.set(std::move(keys));
    cells.paste_last_binding.set(std::string(binding));
    register_dictation_shortcuts(app, cells);
    log_backend(app, "paste-last bound to " + std::string(binding));
    return {};
}

Status set_dictation_keys(const host::App& app, DictationKeyCells& cells, std::string_view hold,
                          std::string_view toggle) {
    KeyList hold_keys = parse_binding(hold);
    KeyList toggle_keys = parse_binding(toggle);
    if (!is_valid_binding(hold_keys)) {
        return make_error("pick a hold combo like Ctrl+Alt, Alt+Z, or an F-key");
    }
    if (!is_valid_binding(toggle_keys)) {
        return make_error("pick a tap combo like Ctrl+Win, Alt+Q, or an F-key");
    }
    if (hold_keys == toggle_keys)
        return make_error("the hold and tap combos must be different keys");
    cells.hold_keys.set(std::move(hold_keys));
    cells.toggle_keys.set(std::move(toggle_keys));
    cells.hold_binding.set(std::string(hold));
    cells.toggle_binding.set(std::string(toggle));
    register_dictation_shortcuts(app, cells);
    log_backend(app, "dictation keys rebound atomically - hold " + std::string(hold) + ", tap " +
                         std::string(toggle));
    return {};
}

host::json get_dictation_keys(const DictationKeyCells& cells) {
    host::json keys = host::json::object();
    keys["hold"] = current_hold_binding(cells);
    keys["toggle"] = current_toggle_binding(cells);
    return keys;
}

void set_exclusive_dictation(const host::App& app, DictationKeyCells& cells, bool on) {
    cells.exclusive_dictation_flag = on;
    log_backend(app, on ? "exclusive dictation ON — Windows voice typing (Win+H) suppressed"
                        : "exclusive dictation OFF — Windows voice typing restored");
}

void set_clipboard_hotkey(DictationKeyCells& cells, bool on) {
    cells.clipboard_hotkey_flag = on;
}

}  // namespace mirevo::app
