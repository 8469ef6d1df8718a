// Images the host hands to the desktop (tray icons), decoded from the PNG
// bytes compiled into the program.
#pragma once

#include <string_view>

#include "platform/result.h"
#include "platform/tray.h"

namespace mirevo::host {

using Image = platform::IconImage;

// Decodes a PNG of any colour type into 8-bit RGBA.
Result<Image> decode_png(std::string_view bytes);

}  // namespace mirevo::host
