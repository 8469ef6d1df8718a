// The Windows clipboard, as the Win32 calls see it: one clipboard shared by
// every program, opened by one thread at a time, owned by whoever emptied it
// last, holding data under numbered formats, with a sequence number that
// changes on every write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace mirevo::platform {

// Standard formats the product uses.
inline constexpr std::uint32_t kClipboardFormatDib = 8;           // CF_DIB
inline constexpr std::uint32_t kClipboardFormatUnicodeText = 13;  // CF_UNICODETEXT
inline constexpr std::uint32_t kClipboardFormatDibV5 = 17;        // CF_DIBV5
inline constexpr std::uint32_t kClipboardFormatHdrop = 15;        // CF_HDROP: a file list

// UTF-8 <-> the data of CF_UNICODETEXT (UTF-16LE with a terminating NUL).
// Reading stops at the first NUL, as every reader of the format does.
std::vector<std::uint8_t> unicode_text_data(std::string_view utf8);
std::string text_from_unicode_data(const std::vector<std::uint8_t>& data);

class Clipboard {
  public:
    virtual ~Clipboard() = default;
    virtual std::uint32_t get_clipboard_sequence_number() = 0;
    // OpenClipboard(NULL): one attempt; fails while another thread has it open.
    virtual Status open_clipboard() = 0;
    virtual Status close_clipboard() = 0;
    // EmptyClipboard: clears every format and makes the caller the owner.
    virtual Status empty_clipboard() = 0;
    // RegisterClipboardFormatW: the same name always answers the same
    // number (at or above 0xC000); 0 on failure.
    virtual std::uint32_t register_clipboard_format(std::string_view name) = 0;
    virtual bool is_clipboard_format_available(std::uint32_t format) = 0;
    // GetClipboardData on an open clipboard: nullopt when the format is absent.
    virtual Result<std::optional<std::vector<std::uint8_t>>> get_clipboard_data(
        std::uint32_t format) = 0;
    // SetClipboardData on an open clipboard that the caller emptied.
    virtual Status set_clipboard_data(std::uint32_t format, std::vector<std::uint8_t> data) = 0;
    // EnumClipboardFormats on an open clipboard: the format after `format`
    // (0: the first) in the order they were put there; 0 after the last.
    virtual std::uint32_t enum_clipboard_formats(std::uint32_t format) = 0;
    // GetClipboardFormatNameW: the name a registered format (0xC000 and up)
    // was registered under; nullopt for any other number.
    virtual std::optional<std::string> get_clipboard_format_name(std::uint32_t format) = 0;
};

}  // namespace mirevo::platform
