// Key bindings: the text the pages send ("Ctrl+Alt", "Alt+Z", "F9") and its
// parsed form, the Windows virtual-key codes in written order.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace mirevo::app {

using KeyList = std::vector<std::uint32_t>;

namespace vk {
inline constexpr std::uint32_t kShift = 16;
inline constexpr std::uint32_t kControl = 17;
inline constexpr std::uint32_t kAlt = 18;
inline constexpr std::uint32_t kEscape = 27;
inline constexpr std::uint32_t kH = 72;
inline constexpr std::uint32_t kLeftWin = 91;
inline constexpr std::uint32_t kRightWin = 92;
inline constexpr std::uint32_t kF1 = 112;
inline constexpr std::uint32_t kF24 = 135;
inline constexpr std::uint32_t kLeftShift = 160;
inline constexpr std::uint32_t kRightShift = 161;
inline constexpr std::uint32_t kLeftControl = 162;
inline constexpr std::uint32_t kRightControl = 163;
inline constexpr std::uint32_t kRightAlt = 165;
}  // namespace vk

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
