#include "app/clipboard_access.h"

#include <thread>

namespace mirevo::app {

namespace {

constexpr int kPlainWriteOpenAttempts = 11;

}  // namespace

Status open_clipboard_with_retries(platform::Clipboard& clipboard, int attempts) {
    Status opened = clipboard.open_clipboard();
    for (int attempt = 1; !opened && attempt < attempts; ++attempt) {
        std::this_thread::yield();
        opened = clipboard.open_clipboard();
    }
    return opened;
}

Result<std::optional<std::string>> read_unicode_text(platform::Clipboard& clipboard) {
    auto data = clipboard.get_clipboard_data(platform::kClipboardFormatUnicodeText);
    if (!data) return Error{data.error()};
    if (!*data) return std::optional<std::string>{};
    return std::optional<std::string>(platform::text_from_unicode_data(**data));
}

Status write_plain_text(platform::Clipboard& clipboard, std::string_view text) {
    if (!open_clipboard_with_retries(clipboard, kPlainWriteOpenAttempts)) {
        return make_error(
            "The native clipboard is not accessible due to being held by another party.");
    }
    OpenClipboard open(clipboard);
    if (!clipboard.empty_clipboard() ||
        !clipboard.set_clipboard_data(platform::kClipboardFormatUnicodeText,
                                      platform::unicode_text_data(text))) {
        return make_error(
            "Unknown error while interacting with the clipboard: Could not place the specified "
            "text to the clipboard");
    }
    return {};
}

Status set_clipboard_text(platform::Clipboard& clipboard, std::string_view text) {
    if (auto written = write_plain_text(clipboard, text); !written) {
        return make_error("set_text: " + written.error());
    }
    return {};
}

bool registered_format_is_zero(platform::Clipboard& clipboard, std::string_view name) {
    std::uint32_t format = clipboard.register_clipboard_format(name);
    if (format == 0 || !clipboard.is_clipboard_format_available(format)) return false;
    auto data = clipboard.get_clipboard_data(format);
    if (!data.ok() || !*data || (*data)->size() < 4) return false;
    const auto& bytes = **data;
    return bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0;
}

}  // namespace mirevo::app
