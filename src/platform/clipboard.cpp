/*
 * Translates between UTF-8 and clipboard text bytes, splitting and joining each UTF-16 unit by
 * arithmetic, so the host's byte order doesn't matter.
 */
#include "platform/clipboard.h"

#include "platform/unicode.h"

namespace mirevo::platform {

std::vector<std::uint8_t> unicode_text_data(std::string_view utf8) {
    std::vector<std::uint8_t> data;
    for (char16_t unit : utf8_to_utf16(utf8)) {
        // Low byte first: U+20AC is stored as AC 20.
        data.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        data.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    data.push_back(0);
    data.push_back(0);
    return data;
}

std::string text_from_unicode_data(const std::vector<std::uint8_t>& data) {
    std::u16string units;
    // A trailing odd byte is ignored, and data without a NUL simply ends at its size.
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        auto unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (unit == 0) break;
        units += unit;
    }
    return utf16_to_utf8(units);
}

}  // namespace mirevo::platform
