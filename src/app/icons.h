// The images compiled into the program from icons/ (drawn by
// scripts/make-icons.py, embedded by the build): the application icon, the
// tray images and the taskbar badges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace mirevo::app::icons {

using Bytes = std::span<const std::uint8_t>;

// One file of icons/ as the build embedded it.
struct EmbeddedFile {
    const char* name;
    const unsigned char* bytes;
    std::size_t size;
};

// The table the build generates from icons/ (cmake/embed-files.cmake).
extern const EmbeddedFile kEmbeddedFiles[];
extern const std::size_t kEmbeddedFileCount;

// The bytes of the embedded file `name` ("tray-idle.png"); empty when there is none.
Bytes embedded(std::string_view name);

// icon.ico: PNG images of 16, 24, 32, 48, 64, 128 and 256 px.
Bytes icon_ico();
// 32 x 32 RGBA PNGs for the tray icon.
Bytes tray_idle_png();
Bytes tray_listening_png();
// The overlay badge of an unread count: a red disc with the digit for 1 to 9,
// "9+" above nine. Empty for 0, which has no badge.
Bytes badge_png(std::uint32_t count);

}  // namespace mirevo::app::icons
