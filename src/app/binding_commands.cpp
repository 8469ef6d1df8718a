/*
 * Checks the texts of new dictation key bindings, stores them in the shared cells and has the
 * shortcuts registered again. The three single-key setters differ only in a static table that they
 * hand to `rebind`; `set_dictation_keys` takes hold and tap together because it compares them with
 * each other and not with what is stored. In each of these, the checks come before the first
 * `set`, and registration follows the last one because it is handed the same cells. The remaining
 * functions read the two texts back or flip one atomic flag.
 */
#include "app/binding_commands.h"

#include <string>
#include <vector>

#include "app/debug_log.h"
#include "app/hotkeys.h"
#include "app/key_binding.h"
#include "app/text_util.h"

namespace mirevo::app {

namespace {

using KeysInForce = KeyList (*)(const DictationKeyCells&);

// One rebindable key: where its keys and text live, the other keys it may
// not equal, what to say when the text is no combination or clashes, and
// what the log says. A key with a `turned_off` line is turned off by a blank.
struct Rebinding {
    // Pointers to members, so one static table serves whichever cells object the caller passes.
    Guarded<KeyList> DictationKeyCells::*keys;
    Guarded<std::string> DictationKeyCells::*binding;
    // Functions and not stored lists: they run at each call, so a clash is judged against the keys
    // in force then, including a default that nobody has set.
    std::vector<KeysInForce> others;
    std::string_view not_a_combo;
    std::string_view clash;
    // The binding text is appended directly, so this ends in a space: "toggle binding rebound to "
    // plus "Alt+Q".
    std::string_view rebound;
    std::string_view turned_off;
};

Status rebind(const host::App& app, DictationKeyCells& cells, const Rebinding& r,
              std::string_view binding) {
    // Only a table with a `turned_off` line can enter this branch; for hold and toggle a blank
    // text goes on to the parser like other input. Spaces alone count as blank, and the stored
    // text becomes empty rather than those spaces.
    if (!r.turned_off.empty() && trim_unicode_whitespace(binding).empty()) {
        (cells.*r.keys).set({});
        (cells.*r.binding).set({});
        register_dictation_shortcuts(app, cells);
        log_backend(app_data(app.platform()), std::string(r.turned_off));
        return {};
    }
    KeyList keys = parse_binding(binding);
    if (!is_valid_binding(keys)) return make_error(std::string(r.not_a_combo));
    // Parsed lists are compared, not texts, so two spellings that parse to equal lists clash.
    for (auto other : r.others) {
        if (keys == other(cells)) return make_error(std::string(r.clash));
    }
    (cells.*r.keys).set(std::move(keys));
    (cells.*r.binding).set(std::string(binding));
    register_dictation_shortcuts(app, cells);
    log_backend(app_data(app.platform()), std::string(r.rebound) + std::string(binding));
    return {};
}

}  // namespace

Status set_hotkey(const host::App& app, DictationKeyCells& cells, std::string_view binding) {
    static const Rebinding hold{
        .keys = &DictationKeyCells::hold_keys,
        .binding = &DictationKeyCells::hold_binding,
        .others = {current_toggle_keys},
        .not_a_combo = "pick a combo like Ctrl+Alt, Alt+Z, or an F-key",
        .clash = "that combo is the tap-to-start/stop key, pick a different hold combo",
        .rebound = "hold binding rebound to ",
        .turned_off = {},
    };
    return rebind(app, cells, hold, binding);
}

Status set_toggle(const host::App& app, DictationKeyCells& cells, std::string_view binding) {
    static const Rebinding toggle{
        .keys = &DictationKeyCells::toggle_keys,
        .binding = &DictationKeyCells::toggle_binding,
        .others = {current_hold_keys},
        .not_a_combo = "pick a combo like Ctrl+Win, Alt+Q, or an F-key",
        .clash = "that combo is the hold-to-talk key, pick a different tap combo",
        .rebound = "toggle binding rebound to ",
        .turned_off = {},
    };
    return rebind(app, cells, toggle, binding);
}

Status set_paste_last(const host::App& app, DictationKeyCells& cells, std::string_view binding) {
    static const Rebinding paste_last{
        .keys = &DictationKeyCells::paste_last_keys,
        .binding = &DictationKeyCells::paste_last_binding,
        .others = {current_hold_keys, current_toggle_keys},
        .not_a_combo = "pick a combo like Ctrl+Shift+V, Alt+P, or an F-key",
        .clash = "that combo is already a dictation key, pick a different one",
        .rebound = "paste-last bound to ",
        .turned_off = "paste-last shortcut turned off",
    };
    return rebind(app, cells, paste_last, binding);
}

// Swapping hold Alt+Z with tap Alt+Q works here in one call, while `set_hotkey` would refuse Alt+Q
// as long as tap still holds it.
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
    // Called once, after all four cells are set, so this registration does not meet a new hold key
    // beside an old tap key.
    register_dictation_shortcuts(app, cells);
    log_backend(app_data(app.platform()), "dictation keys rebound atomically - hold " +
                                              std::string(hold) + ", tap " + std::string(toggle));
    return {};
}

host::json get_dictation_keys(const DictationKeyCells& cells) {
    host::json keys = host::json::object();
    keys["hold"] = current_hold_binding(cells);
    keys["toggle"] = current_toggle_binding(cells);
    return keys;
}

void set_exclusive_dictation(const host::App& app, DictationKeyCells& cells, bool on) {
    // The change is carried by the flag alone; no shortcut is registered again here.
    cells.exclusive_dictation_flag = on;
    log_backend(app_data(app.platform()),
                on ? "exclusive dictation ON — Windows voice typing (Win+H) suppressed"
                   : "exclusive dictation OFF — Windows voice typing restored");
}

void set_clipboard_hotkey(DictationKeyCells& cells, bool on) {
    cells.clipboard_hotkey_flag = on;
}

}  // namespace mirevo::app
