// UTF-8 <-> the wide strings of the Windows API, for the host's Windows files.
#pragma once

#include <string>
#include <string_view>

#include "platform/unicode.h"

namespace mirevo::host::win32 {

inline std::wstring wide(std::string_view utf8) {
    auto units = platform::utf8_to_utf16(utf8);
    return std::wstring(units.begin(), units.end());
}

inline std::string narrow(std::wstring_view utf16) {
    return platform::utf16_to_utf8(std::u16string(utf16.begin(), utf16.end()));
}

}  // namespace mirevo::host::win32
