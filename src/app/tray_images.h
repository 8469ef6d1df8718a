// The two tray images compiled into the program, as PNG bytes. They are
// decoded each time they are used; nothing is cached.
#pragma once

#include <string_view>

namespace mirevo::app {

enum class TrayImage { Idle, Listening };

std::string_view tray_image_png(TrayImage image);
// "tray-idle.png" or "tray-listening.png".
std::string_view tray_image_name(TrayImage image);

}  // namespace mirevo::app
