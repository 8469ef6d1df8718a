// The state of the dictation keys: the three bindings (key list and text,
// each behind its own lock) and the flags that the binding commands, the
// keyboard hook and the key poller share. Made once at start-up and handed
// to each of them; the injector reads it only through the functions below.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/guarded.h"
#include "app/key_binding.h"

namespace mirevo::app {

struct DictationKeyCells {
    Guarded<KeyList> hold_keys;
    Guarded<KeyList> toggle_keys;
    Guarded<KeyList> paste_last_keys;  // empty: paste-last is off
    Guarded<std::string> hold_binding;
    Guarded<std::string> toggle_binding;
    Guarded<std::string> paste_last_binding;

    std::atomic<bool> exclusive_dictation_flag{false};
    std::atomic<bool> clipboard_hotkey_flag{false};
    // A Ctrl or Shift the keyboard hook took from the system (the layout
    // switch): the system's key state says up while the user holds it.
    std::atomic<bool> ctrl_swallowed_flag{false};
    std::atomic<bool> shift_swallowed_flag{false};
    std::atomic<std::int64_t> last_clipboard_key_ms{0};
};

// The bindings in force while none is set, from config/shared.json: the
// pages read the same file, so both sides name the same defaults.
inline constexpr std::string_view kDefaultHoldBinding = MIREVO_DEFAULT_HOLD_BINDING;
inline constexpr std::string_view kDefaultToggleBinding = MIREVO_DEFAULT_TOGGLE_BINDING;

// The default bindings' key lists.
const KeyList& default_hold_keys();
const KeyList& default_toggle_keys();

// Copies of the cells; an unset hold or toggle binding reads as its default.
KeyList current_hold_keys(const DictationKeyCells& keys);
KeyList current_toggle_keys(const DictationKeyCells& keys);
KeyList current_paste_last_keys(const DictationKeyCells& keys);
std::string current_hold_binding(const DictationKeyCells& keys);
std::string current_toggle_binding(const DictationKeyCells& keys);

// The modifiers that count as down although the system says up.
struct SwallowedModifiers {
    bool ctrl = false;
    bool shift = false;
};
SwallowedModifiers swallowed_modifiers(const DictationKeyCells& keys);

}  // namespace mirevo::app
