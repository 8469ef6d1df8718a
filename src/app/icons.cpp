/*
 * Finds images by name with a linear scan of the embedded table; a name missing from it gives an
 * empty span, not an error.
 */
#include "app/icons.h"

#include <string>

namespace mirevo::app::icons {

Bytes embedded(std::string_view name) {
    for (std::size_t i = 0; i < kEmbeddedFileCount; ++i) {
        const auto& file = kEmbeddedFiles[i];
        if (name == file.name) return Bytes(file.bytes, file.size);
    }
    return {};
}

Bytes icon_ico() {
    return embedded("icon.ico");
}

Bytes tray_idle_png() {
    return embedded("tray-idle.png");
}

Bytes tray_listening_png() {
    return embedded("tray-listening.png");
}

Bytes badge_png(std::uint32_t count) {
    if (count == 0) return {};
    // From 10 upwards all counts share one image, while 9 still gives badge-9.png.
    if (count > 9) return embedded("badge-9plus.png");
    return embedded("badge-" + std::to_string(count) + ".png");
}

}  // namespace mirevo::app::icons
