// What the host names and prints on Mirevo's behalf: the page port and how a
// run chooses another, the browser override, the names of the browser's pipes
// and of a page's own window events.
#pragma once

#include <cstdint>

#include "host/context.h"

namespace mirevo::app {

// Fixed from run to run: the pages' local storage and IndexedDB belong to
// their origin, port included.
inline constexpr std::uint16_t kDefaultPagePort = 43117;
inline constexpr const char* kPagePortFlag = "--page-port";
inline constexpr const char* kPagePortVariable = "MIREVO_PAGE_PORT";
// Names the browser the Linux program starts instead of Debian's chromium.
inline constexpr const char* kBrowserVariable = "MIREVO_CHROMIUM";

host::HostIdentity host_identity(const host::AppConfig& config);

}  // namespace mirevo::app
