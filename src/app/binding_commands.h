// The bodies of the IPC commands that change or read the dictation keys.
// Every refusal is one sentence that tells the user what to pick instead; a
// refused call stores nothing, registers nothing and logs nothing.
#pragma once

#include <string_view>

#include "app/binding_state.h"
#include "host/app.h"

namespace mirevo::app {

Status set_hotkey(const host::App& app, DictationKeyCells& keys, std::string_view binding);
Status set_toggle(const host::App& app, DictationKeyCells& keys, std::string_view binding);
// A blank text turns paste-last off.
Status set_paste_last(const host::App& app, DictationKeyCells& keys, std::string_view binding);
Status set_dictation_keys(const host::App& app, DictationKeyCells& keys, std::string_view hold,
                          std::string_view toggle);
// {"hold": ..., "toggle": ...}, the texts as they were received.
host::json get_dictation_keys(const DictationKeyCells& keys);
void set_exclusive_dictation(const host::App& app, DictationKeyCells& keys, bool on);
void set_clipboard_hotkey(DictationKeyCells& keys, bool on);

}  // namespace mirevo::app
