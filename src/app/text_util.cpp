/*
 * Checks, repairs, cuts and trims UTF-8 text, and lower-cases its ASCII letters. The functions
 * that walk through text share one strict decoder, which moves the position past a code point on
 * success and leaves it alone on failure. Each caller must therefore step over a bad byte itself
 * or stop, or its loop would never end.
 */
#include "app/text_util.h"

#include "platform/unicode.h"

#include <optional>

namespace mirevo::app {

namespace {

// Decodes one code point at `pos`; nullopt for an invalid sequence.
std::optional<char32_t> decode(std::string_view text, std::size_t& pos) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t length;
    char32_t cp;
    // The smallest value that needs this length; anything below it is an overlong form, such as C0
    // 80 for zero.
    char32_t min;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        return std::nullopt;
    }
    if (pos + length > text.size()) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        unsigned char c = byte(pos + i);
        if ((c & 0xC0) != 0x80) return std::nullopt;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro
        // sign.
        cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    pos += length;
    return cp;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (!decode(text, pos)) return false;
    }
    return true;
}

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t start = pos;
        if (auto cp = decode(text, pos)) {
            out.append(text.substr(start, pos - start));
        } else {
            platform::append_utf8(0xFFFD, out);
            // Skips one byte, not the whole sequence, so a valid character right after a broken
            // one survives. E2 82 41 becomes two U+FFFD and "A".
            pos = start + 1;
        }
    }
    return out;
}

std::string utf8_prefix(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < count && pos < text.size(); ++n) {
        if (!decode(text, pos)) ++pos;  // an invalid byte counts as one character
    }
    return std::string(text.substr(0, pos));
}

bool is_unicode_whitespace(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

// The result is a view into the caller's text and lives no longer than it does. Invalid bytes
// count as non-blank and are kept; a text of white space alone gives an empty view.
std::string_view trim_unicode_whitespace(std::string_view text) {
    // Leading white space.
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        auto cp = decode(text, next);
        if (!cp || !is_unicode_whitespace(*cp)) break;
        begin = next;
    }
    // Trailing white space: walk code points forward, remembering where the
    // last non-blank one ended.
    std::size_t end = begin;
    std::size_t pos = begin;
    while (pos < text.size()) {
        auto cp = decode(text, pos);
        if (!cp) {
            ++pos;
            end = pos;
        } else if (!is_unicode_whitespace(*cp)) {
            end = pos;
        }
    }
    return text.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    // Bytes of multi-byte characters lie outside A to Z, so UTF-8 text stays valid.
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace mirevo::app
