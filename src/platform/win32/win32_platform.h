// The real Windows desktop: a thin pass-through from the platform interface
// to the Win32 API.
#pragma once

#include "platform/platform.h"

namespace mirevo::win32 {

class Win32Platform final : public platform::Platform {
  public:
    Win32Platform();
};

}  // namespace mirevo::win32
