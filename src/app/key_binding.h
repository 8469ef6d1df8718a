// Key bindings: the text the pages send ("Ctrl+Alt", "Alt+Z", "F9") and its
// parsed form, the Windows virtual-key codes in written order.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/keyboard.h"

namespace mirevo::app {

using KeyList = std::vector<std::uint32_t>;

namespace vk = platform::vk;

// The code of one key name, matched after trimming Unicode white space and
// lower-casing ASCII letters; nullopt for a name that means nothing.
std::optional<std::uint32_t> binding_token_to_vk(std::string_view token);

// Every recognised name of the "+"-separated text, in order, duplicates kept;
// names that mean nothing are dropped. Never fails.
KeyList parse_binding(std::string_view text);

// Two or more keys, or a single function key F1 to F24.
bool is_valid_binding(const KeyList& keys);

// Shift, Ctrl, Alt, the Windows keys and their left/right codes.
bool is_modifier_code(std::uint32_t code);

// Not empty and made of modifiers only.
bool is_modifier_only(const KeyList& keys);

bool is_shift_code(std::uint32_t code);
bool is_control_code(std::uint32_t code);

}  // namespace mirevo::app
