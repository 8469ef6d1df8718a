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

}  // namespace

bool other_key_down(const KeyView& keys) {
    for (std::uint32_t vk = 8; vk <= 223; ++vk) {
        if (!ignored_by_other_key_scan(vk) && keys.down(vk)) return true;
    }
    return false;
}

}  // namespace mirevo::app
