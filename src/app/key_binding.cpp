/*
 * Turns the text of a key binding into Windows virtual-key codes and classifies the result. Text
 * is split at each plus sign, every piece is looked up on its own, and the codes found form a list
 * in written order. The predicates then work on that list or on single codes, and the key poller
 * and keyboard hook use them to tell modifiers from other keys. Nothing here keeps state.
 */
#include "app/key_binding.h"

#include <charconv>
#include <string>

#include "app/text_util.h"

namespace mirevo::app {

namespace {

// "f1" to "f24"; the number may carry a sign and leading zeros ("f05").
std::optional<std::uint32_t> function_key(std::string_view rest) {
    std::int32_t number = 0;
    const char* begin = rest.data();
    const char* end = rest.data() + rest.size();
    if (begin != end && *begin == '+') ++begin;  // from_chars takes no plus sign
    if (begin == end || *begin == '+') return std::nullopt;
    // A minus sign does parse, so "f-5" gets as far as the range check and is refused there.
    auto [ptr, ec] = std::from_chars(begin, end, number);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    if (number < 1 || number > 24) return std::nullopt;
    // Relies on the function keys having consecutive codes: "f5" gives kF1 + 4.
    return vk::kF1 - 1 + static_cast<std::uint32_t>(number);
}

}  // namespace

std::optional<std::uint32_t> binding_token_to_vk(std::string_view token) {
    std::string name = ascii_lower(trim_unicode_whitespace(token));
    if (name.empty()) return std::nullopt;
    if (name == "alt") return vk::kAlt;
    if (name == "ctrl" || name == "control") return vk::kControl;
    if (name == "shift") return vk::kShift;
    if (name == "win" || name == "cmd" || name == "super") return vk::kLeftWin;
    // A lone "f" is the letter key and falls through to the single-character case.
    if (name[0] == 'f' && name.size() > 1) return function_key(std::string_view(name).substr(1));
    if (name.size() == 1) {
        char c = name[0];
        if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c);
        // Letter keys use the upper-case ASCII value as their code, so "z" gives 90.
        if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a' + 'A');
    }
    return std::nullopt;
}

KeyList parse_binding(std::string_view text) {
    KeyList keys;
    std::size_t start = 0;
    for (;;) {
        std::size_t plus = text.find('+', start);
        auto piece = text.substr(start, plus == std::string_view::npos ? text.npos : plus - start);
        if (auto code = binding_token_to_vk(piece)) keys.push_back(*code);
        if (plus == std::string_view::npos) break;
        // After a trailing plus, start equals the text's length; substr still accepts that and
        // yields an empty piece, which is dropped.
        start = plus + 1;
    }
    return keys;
}

bool is_valid_binding(const KeyList& keys) {
    if (keys.size() >= 2) return true;
    return keys.size() == 1 && keys[0] >= vk::kF1 && keys[0] <= vk::kF24;
}

bool is_shift_code(std::uint32_t code) {
    return code == vk::kShift || code == vk::kLeftShift || code == vk::kRightShift;
}

bool is_control_code(std::uint32_t code) {
    return code == vk::kControl || code == vk::kLeftControl || code == vk::kRightControl;
}

bool is_modifier_code(std::uint32_t code) {
    return code == vk::kShift || code == vk::kControl || code == vk::kAlt || code == vk::kLeftWin ||
           code == vk::kRightWin || (code >= vk::kLeftShift && code <= vk::kRightAlt);
}

bool is_modifier_only(const KeyList& keys) {
    // Without this check the loop would accept an empty list.
    if (keys.empty()) return false;
    for (auto code : keys) {
        if (!is_modifier_code(code)) return false;
    }
    return true;
}

}  // namespace mirevo::app
