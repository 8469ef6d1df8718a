// UTF-8 <-> UTF-16 for the places where Windows speaks UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace mirevo::platform {

std::u16string utf8_to_utf16(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(std::u16string_view utf16);

// Appends one code point (at most U+10FFFF) as UTF-8.
void append_utf8(char32_t code_point, std::string& out);

}  // namespace mirevo::platform
