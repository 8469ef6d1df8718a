// The product's way into the clipboard, on top of the Win32-shaped calls:
// opening with retries, and text in and out as UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/clipboard.h"

namespace mirevo::app {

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

}  // namespace mirevo::app
