// What the build generates from config/ and the built pages (see
// cmake/MirevoGenerated.cmake): the configuration and grants as JSON with the
// build settings filled in, the embedded assets and the default window icon.
#pragma once

#include <string_view>
#include <vector>

#include "host/context.h"

namespace mirevo::generated {

std::string_view app_config_json();
std::string_view grants_json();
std::vector<host::Asset> assets();
std::string_view default_window_icon();  // 16 x 16 RGBA

}  // namespace mirevo::generated
