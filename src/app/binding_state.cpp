/*
 * Reads the dictation key cells and puts the defaults in place of an empty hold or toggle cell, so
 * callers need no test for unset. Keys and text fall back separately, each by its own emptiness.
 */
#include "app/binding_state.h"

namespace mirevo::app {

const KeyList& default_hold_keys() {
    // Parsed once, on the first call; the returned reference stays valid afterwards.
    static const KeyList keys = parse_binding(kDefaultHoldBinding);
    return keys;
}

const KeyList& default_toggle_keys() {
    static const KeyList keys = parse_binding(kDefaultToggleBinding);
    return keys;
}

KeyList current_hold_keys(const DictationKeyCells& keys) {
    auto list = keys.hold_keys.get();
    return list.empty() ? default_hold_keys() : list;
}

KeyList current_toggle_keys(const DictationKeyCells& keys) {
    auto list = keys.toggle_keys.get();
    return list.empty() ? default_toggle_keys() : list;
}

KeyList current_paste_last_keys(const DictationKeyCells& keys) {
    // No default is put in here, because an empty list means the shortcut is off.
    return keys.paste_last_keys.get();
}

std::string current_hold_binding(const DictationKeyCells& keys) {
    auto text = keys.hold_binding.get();
    return text.empty() ? std::string(kDefaultHoldBinding) : text;
}

std::string current_toggle_binding(const DictationKeyCells& keys) {
    auto text = keys.toggle_binding.get();
    return text.empty() ? std::string(kDefaultToggleBinding) : text;
}

SwallowedModifiers swallowed_modifiers(const DictationKeyCells& keys) {
    return {keys.ctrl_swallowed_flag.load(), keys.shift_swallowed_flag.load()};
}

}  // namespace mirevo::app
