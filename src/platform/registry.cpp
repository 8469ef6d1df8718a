/*
 * Turns text and 32-bit numbers into the little-endian bytes that a registry value holds, and
 * back. The two readers check the stored type first and give nullopt on a mismatch, so a caller
 * can try them on whatever value it was handed.
 */
#include "platform/registry.h"

#include "platform/unicode.h"

namespace mirevo::platform {

RegistryValue RegistryValue::string(std::string_view utf8, RegistryType type) {
    RegistryValue value;
    value.type = type;
    for (char16_t unit : utf8_to_utf16(utf8)) {
        value.data.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        value.data.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    value.data.push_back(0);
    value.data.push_back(0);
    return value;
}

RegistryValue RegistryValue::dword(std::uint32_t v) {
    RegistryValue value;
    value.type = RegistryType::Dword;
    // Lowest byte first: 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        value.data.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return value;
}

std::optional<std::string> registry_string(const RegistryValue& value) {
    if (value.type != RegistryType::String && value.type != RegistryType::ExpandString) {
        return std::nullopt;
    }
    std::u16string units;
    // A lone last byte of odd-length data is left out, and empty data gives an empty text.
    for (std::size_t i = 0; i + 1 < value.data.size(); i += 2) {
        char16_t unit = static_cast<char16_t>(value.data[i] | (value.data[i + 1] << 8));
        if (unit == 0) break;
        units += unit;
    }
    return utf16_to_utf8(units);
}

std::optional<std::uint32_t> registry_dword(const RegistryValue& value) {
    // Shorter data is refused; bytes after the fourth are ignored.
    if (value.type != RegistryType::Dword || value.data.size() < 4) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(value.data[i]) << (8 * i);
    return v;
}

}  // namespace mirevo::platform
