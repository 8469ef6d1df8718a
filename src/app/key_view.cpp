#include "app/key_view.h"

namespace mirevo::app {

namespace {

bool ignored_by_other_key_scan(std::uint32_t vk) {
    switch (vk) {
        case 16:   // Shift
        case 17:   // Ctrl
        case 18:   // Alt
        case 20:   // Caps Lock
        case 91:   // left Windows key
        case 92:   // right Windows key
        case 144:  // Num Lock
        case 145:  // Scroll Lock
            return true;
        default:
            return vk >= 160 && vk <= 165;  // left and right modifiers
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
