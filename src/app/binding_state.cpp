#include "app/binding_state.h"

namespace mirevo::app {

DictationKeyCells& key_cells(const host::App& app) {
    return app.state<DictationKeyCells>();
}

KeyList current_hold_keys(const host::App& app) {
    auto keys = key_cells(app).hold_keys.get();
    return keys.empty() ? KeyList{vk::kControl, vk::kAlt} : keys;
}

KeyList current_toggle_keys(const host::App& app) {
    auto keys = key_cells(app).toggle_keys.get();
    return keys.empty() ? KeyList{vk::kControl, vk::kLeftWin} : keys;
}

KeyList current_paste_last_keys(const host::App& app) {
    return key_cells(app).paste_last_keys.get();
}

std::string current_hold_binding(const host::App& app) {
    auto text = key_cells(app).hold_binding.get();
    return text.empty() ? std::string(kDefaultHoldBinding) : text;
}

std::string current_toggle_binding(const host::App& app) {
    auto text = key_cells(app).toggle_binding.get();
    return text.empty() ? std::string(kDefaultToggleBinding) : text;
}

}  // namespace mirevo::app
