/*
 * Maps a tray state to its PNG and name, with idle standing for anything but Listening.
 */
#include "app/tray_images.h"

#include "app/icons.h"

namespace mirevo::app {

std::string_view tray_image_png(TrayImage image) {
    auto bytes =
        image == TrayImage::Listening ? icons::tray_listening_png() : icons::tray_idle_png();
    // The view borrows the icon's bytes; nothing is copied.
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string_view tray_image_name(TrayImage image) {
    return image == TrayImage::Listening ? "tray-listening.png" : "tray-idle.png";
}

}  // namespace mirevo::app
