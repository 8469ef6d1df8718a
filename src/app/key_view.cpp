#include "app/key_view.h"

#include "app/key_binding.h"

namespace mirevo::app {

namespace {

bool ignored_by_other_key_scan(std::uint32_t code) {
    switch (code) {
        case vk::kShift:
        case vk::kControl:
        case vk::kAlt:
        case 20:  // Caps Lock
        case vk::kLeftWin:
        case vk::kRightWin:
        case 144:  // Num Lock
        case 145:  // Scroll Lock
            return true;
        default:
            return code >= vk::kLeftShift && code <= vk::kRightAlt;  // left and right modifiers
    }
}

// The generic code of a left or right modifier; Win for either Windows key.
std::uint32_t generic_code(std::uint32_t code) {
    return code == vk::kRightWin ? vk::kLeftWin : platform::generic_modifier(code);
}

bool in_binding(std::uint32_t code, const std::vector<std::uint32_t>& binding) {
    for (std::uint32_t key : binding) {
        if (key == code || generic_code(key) == generic_code(code)) return true;
    }
    return false;
}

}  // namespace

bool key_beyond_binding_down(const KeyView& keys, const std::vector<std::uint32_t>& binding) {
    for (std::uint32_t vk = 8; vk <= 223; ++vk) {
        if (vk == 20 || vk == 144 || vk == 145) continue;  // the lock keys
        if (!in_binding(vk, binding) && keys.down(vk)) return true;
    }
    return false;
}

bool other_key_down(const KeyView& keys) {
    for (std::uint32_t vk = 8; vk <= 223; ++vk) {
        if (!ignored_by_other_key_scan(vk) && keys.down(vk)) return true;
    }
    return false;
}

}  // namespace mirevo::app
