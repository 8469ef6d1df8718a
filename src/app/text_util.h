// Text helpers shared by the settings, the log, the key-binding parser and
// the searches for programs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mirevo::app {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Invalid sequences replaced by U+FFFD, so the text can travel as JSON.
std::string to_valid_utf8(std::string_view text);

// The first `count` code points of a valid UTF-8 text (the whole text when shorter).
std::string utf8_prefix(std::string_view text, std::size_t count);

// Unicode White_Space.
bool is_unicode_whitespace(char32_t code_point);

// The text without Unicode white space at either end.
std::string_view trim_unicode_whitespace(std::string_view text);

// ASCII letters lower-cased, every other byte kept.
std::string ascii_lower(std::string_view text);

}  // namespace mirevo::app
