// The product's way into the clipboard, on top of the Win32-shaped calls:
// opening with retries, text in and out as UTF-8, and the whole clipboard
// saved and put back byte for byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clipboard.h"
#include "platform/platform.h"

namespace mirevo::app {

// How often every opening of the library tries.
inline constexpr int kClipboardOpenAttempts = 11;

// Another program may hold the clipboard for a moment: try `attempts` times,
// yielding the processor between tries.
Status open_clipboard_with_retries(platform::Clipboard& clipboard, int attempts);

// Closes the clipboard when it goes out of scope.
class OpenClipboard {
  public:
    explicit OpenClipboard(platform::Clipboard& clipboard) : clipboard_(clipboard) {}
    ~OpenClipboard() { (void)clipboard_.close_clipboard(); }
    OpenClipboard(const OpenClipboard&) = delete;
    OpenClipboard& operator=(const OpenClipboard&) = delete;

  private:
    platform::Clipboard& clipboard_;
};

// The quick tries of open_clipboard_with_retries first; then, for a program
// that keeps it a little longer (a clipboard manager reads every change),
// pauses growing from 5 ms, about 300 ms in all.
Status open_clipboard_patiently(platform::Clipboard& clipboard, platform::Clock& clock);

// Everything the clipboard offered that can be kept as data, for putting it
// back as it was: each format's bytes in the clipboard's own order, and what
// could not be kept, by format name with the reason.
struct ClipboardFormatData {
    std::uint32_t format = 0;
    std::vector<std::uint8_t> data;
    bool operator==(const ClipboardFormatData&) const = default;
};
struct ClipboardSnapshot {
    std::vector<ClipboardFormatData> formats;
    std::vector<std::string> not_kept;
};

// A snapshot keeps at most this many bytes; a format that would take it
// past the bound is left out (and named in `not_kept`).
inline constexpr std::size_t kClipboardSnapshotLimit = 64 * 1024 * 1024;

// "CF_UNICODETEXT", a registered format's own name, or "format <n>".
std::string clipboard_format_name(platform::Clipboard& clipboard, std::uint32_t format);

// Formats whose data is a system object rather than memory (a bitmap, a
// palette, a metafile, owner-drawn and private handles). A bitmap is kept
// through the device-independent forms Windows offers beside it.
bool is_object_handle_format(std::uint32_t format);

// On an open clipboard: reads every format it offers (rendering delayed
// ones), in order, up to `limit` bytes in all.
Result<ClipboardSnapshot> read_clipboard_snapshot(platform::Clipboard& clipboard,
                                                  std::size_t limit = kClipboardSnapshotLimit);
// On an open clipboard: empties it and puts every saved format back, in order.
Status write_clipboard_snapshot(platform::Clipboard& clipboard, const ClipboardSnapshot& snapshot);

// The clipboard's CF_UNICODETEXT as UTF-8, cut at the first NUL; nullopt when
// there is no text. The clipboard must be open.
Result<std::optional<std::string>> read_unicode_text(platform::Clipboard& clipboard);

// Opens, empties, puts `text` as CF_UNICODETEXT alone (an ordinary copy,
// without any marker) and closes. The failure texts say whether another
// program held the clipboard or the text could not be stored.
Status write_plain_text(platform::Clipboard& clipboard, std::string_view text);

// `write_plain_text` for the copy commands: failures read "set_text: ...".
Status set_clipboard_text(platform::Clipboard& clipboard, std::string_view text);

// Whether the data under the registered format `name` is the DWORD 0.
bool registered_format_is_zero(platform::Clipboard& clipboard, std::string_view name);

// The library's whole operation: it opens the clipboard (with retries) and
// closes it again.
// An ordinary copy: the text alone, as CF_UNICODETEXT.
Status write_clipboard_text(platform::Clipboard& clipboard, std::string_view text);

}  // namespace mirevo::app
