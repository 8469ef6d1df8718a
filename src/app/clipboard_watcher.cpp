/*
 * Polls the clipboard's sequence number and turns a change into at most one history entry. The
 * loop owns `last_seen` and lends it to each pass; a pass compares, marks the change as seen, then
 * reads, filters and stores the text. Since only the latest content can be read, two copies within
 * one 500 ms period yield one entry at most.
 */
#include "app/clipboard_watcher.h"

#include "app/clipboard_access.h"
#include "app/text_util.h"

namespace mirevo::app {

namespace {

constexpr std::chrono::milliseconds kPollPeriod{500};
constexpr int kOpenAttempts = 11;

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): "é" is C3 A9, of which only
// C3 counts, giving 1. The text must be valid UTF-8, which the reader below has checked.
std::size_t code_points(std::string_view text) {
    std::size_t count = 0;
    for (char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    }
    return count;
}

}  // namespace

std::optional<std::string> read_clipboard_for_history(platform::Clipboard& clipboard) {
    if (!open_clipboard_with_retries(clipboard, kOpenAttempts)) return std::nullopt;
    OpenClipboard open(clipboard);
    // Password managers and our own injection mark what must not be kept.
    std::uint32_t exclude =
        clipboard.register_clipboard_format("ExcludeClipboardContentFromMonitorProcessing");
    // Zero means the format could not be registered. Here the mere presence of the format excludes
    // the content, while the next one excludes by its value, zero.
    if (exclude != 0 && clipboard.is_clipboard_format_available(exclude)) return std::nullopt;
    if (registered_format_is_zero(clipboard, "CanIncludeInClipboardHistory")) return std::nullopt;
    auto text = read_unicode_text(clipboard);
    if (!text.ok() || !*text || !is_valid_utf8(**text)) return std::nullopt;
    auto trimmed = trim_unicode_whitespace(**text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::string> take_new_copy(platform::Clipboard& clipboard, ClipHistoryCell& history,
                                         std::uint32_t& last_seen) {
    std::uint32_t now = clipboard.get_clipboard_sequence_number();
    if (now == last_seen) return std::nullopt;
    // The change is consumed whatever becomes of it: content copied while
    // capture is off, or that could not be read, is not tried again.
    last_seen = now;
    if (!clip_history_enabled(history)) return std::nullopt;
    auto text = read_clipboard_for_history(clipboard);
    // Measured after trimming: 100000 characters are kept, 100001 are dropped whole, not cut.
    if (!text || code_points(*text) > kClipCaptureLimit) return std::nullopt;
    return text;
}

void clipboard_watch_pass(platform::Clipboard& clipboard, const ClipHistoryParts& parts,
                          ClipHistoryCell& history, std::uint32_t& last_seen) {
    if (auto text = take_new_copy(clipboard, history, last_seen)) {
        clip_history_add(parts, history, std::move(*text));
    }
}

void clipboard_watch_loop(platform::Clipboard& clipboard, const ClipHistoryParts& parts,
                          ClipHistoryCell& history, const platform::Stop& stop) {
    // What is on the clipboard at the start counts as seen, so it is not recorded.
    std::uint32_t last_seen = clipboard.get_clipboard_sequence_number();
    while (!parts.data.clock.wait_for_stop(kPollPeriod, stop)) {
        clipboard_watch_pass(clipboard, parts, history, last_seen);
    }
}

}  // namespace mirevo::app
