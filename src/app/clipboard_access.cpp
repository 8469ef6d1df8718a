/*
 * Reads and writes the clipboard through platform::Clipboard and hands every failure back as a
 * value. The snapshot and reading functions work on a clipboard that the caller already holds
 * open. The text writers open it themselves with retries, and create an OpenClipboard guard only
 * once opening has succeeded, so a failed open is never followed by a close. Every write empties
 * the clipboard before it sets data, so what was there before does not stay beside the new
 * content.
 */
#include "app/clipboard_access.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <thread>

namespace mirevo::app {

namespace {

constexpr int kPlainWriteOpenAttempts = 11;
// The last pause, not the total: doubling from 5 ms gives 5, 10, 20, 40, 80 and 160, which is 315
// ms in six pauses.
constexpr std::chrono::milliseconds kPatientOpenLongestPause{160};

}  // namespace

// The first try stands before the loop, so even an `attempts` of 0 or less opens once; 11 means
// one try and up to ten more. The status returned is that of the last try, so earlier failures are
// lost. On success the caller owns the open clipboard and must close it.
Status open_clipboard_with_retries(platform::Clipboard& clipboard, int attempts) {
    Status opened = clipboard.open_clipboard();
    for (int attempt = 1; !opened && attempt < attempts; ++attempt) {
        std::this_thread::yield();
        opened = clipboard.open_clipboard();
    }
    return opened;
}

// Each pause is followed by a full round of quick tries, so a clipboard that stays held is tried 7
// times 11, or 77 times, before the last failure is returned. The pauses go through `clock`, while
// the quick tries only yield.
Status open_clipboard_patiently(platform::Clipboard& clipboard, platform::Clock& clock) {
    Status opened = open_clipboard_with_retries(clipboard, kClipboardOpenAttempts);
    for (std::chrono::milliseconds pause{5}; !opened && pause <= kPatientOpenLongestPause;
         pause *= 2) {
        clock.sleep_for(pause);
        opened = open_clipboard_with_retries(clipboard, kClipboardOpenAttempts);
    }
    return opened;
}

std::string clipboard_format_name(platform::Clipboard& clipboard, std::uint32_t format) {
    static const std::map<std::uint32_t, const char*> kStandard{{1, "CF_TEXT"},
                                                                {2, "CF_BITMAP"},
                                                                {3, "CF_METAFILEPICT"},
                                                                {4, "CF_SYLK"},
                                                                {5, "CF_DIF"},
                                                                {6, "CF_TIFF"},
                                                                {7, "CF_OEMTEXT"},
                                                                {8, "CF_DIB"},
                                                                {9, "CF_PALETTE"},
                                                                {10, "CF_PENDATA"},
                                                                {11, "CF_RIFF"},
                                                                {12, "CF_WAVE"},
                                                                {13, "CF_UNICODETEXT"},
                                                                {14, "CF_ENHMETAFILE"},
                                                                {15, "CF_HDROP"},
                                                                {16, "CF_LOCALE"},
                                                                {17, "CF_DIBV5"},
                                                                {0x80, "CF_OWNERDISPLAY"},
                                                                {0x81, "CF_DSPTEXT"},
                                                                {0x82, "CF_DSPBITMAP"},
                                                                {0x83, "CF_DSPMETAFILEPICT"},
                                                                {0x8E, "CF_DSPENHMETAFILE"}};
    // The predefined formats are looked up first, because they have no registered name to ask for.
    // A number that neither the table nor the clipboard can name still gets a readable text, such
    // as "format 700".
    if (auto it = kStandard.find(format); it != kStandard.end()) return it->second;
    if (auto name = clipboard.get_clipboard_format_name(format)) return *name;
    return "format " + std::to_string(format);
}

bool is_object_handle_format(std::uint32_t format) {
    switch (format) {
        case 2:     // CF_BITMAP
        case 3:     // CF_METAFILEPICT
        case 9:     // CF_PALETTE
        case 14:    // CF_ENHMETAFILE
        case 0x80:  // CF_OWNERDISPLAY
        case 0x82:  // CF_DSPBITMAP
        case 0x83:  // CF_DSPMETAFILEPICT
        case 0x8E:  // CF_DSPENHMETAFILE
            return true;
        default:
            // CF_PRIVATEFIRST to CF_GDIOBJLAST: handles of the owner's choosing.
            return format >= 0x200 && format <= 0x3FF;
    }
}

Result<ClipboardSnapshot> read_clipboard_snapshot(platform::Clipboard& clipboard,
                                                  std::size_t limit) {
    ClipboardSnapshot snapshot;
    std::size_t total = 0;
    // Passing 0 asks for the first format and passing a format asks for the one after it; 0 as the
    // answer ends the walk. This keeps the clipboard's own order, which write_clipboard_snapshot
    // repeats.
    for (std::uint32_t format = clipboard.enum_clipboard_formats(0); format != 0;
         format = clipboard.enum_clipboard_formats(format)) {
        // Tested before the data is fetched, since the handle of such a format cannot be copied as
        // bytes.
        if (is_object_handle_format(format)) {
            snapshot.not_kept.push_back(clipboard_format_name(clipboard, format) +
                                        ": a system object, not data");
            continue;
        }
        auto data = clipboard.get_clipboard_data(format);
        if (!data || !*data) {
            // A delayed format whose owner is gone renders nothing.
            snapshot.not_kept.push_back(clipboard_format_name(clipboard, format) + ": " +
                                        (data ? std::string("no data") : data.error()));
            continue;
        }
        // `total` never passes `limit`, so the subtraction cannot wrap, whereas adding the size to
        // `total` could overflow. With a limit of 100 and 60 bytes kept, a format of 41 bytes is
        // left out, but the walk goes on and a later one of 40 still fits.
        if ((*data)->size() > limit - total) {
            snapshot.not_kept.push_back(clipboard_format_name(clipboard, format) + ": " +
                                        std::to_string((*data)->size()) + " bytes, past the bound");
            continue;
        }
        // Counted before the move below, which empties the vector.
        total += (*data)->size();
        snapshot.formats.push_back({format, std::move(**data)});
    }
    return snapshot;
}

// Stops at the first format that cannot be set: the ones before it stay on the clipboard and the
// old content is already gone. The snapshot itself is left unchanged.
Status write_clipboard_snapshot(platform::Clipboard& clipboard, const ClipboardSnapshot& snapshot) {
    if (auto emptied = clipboard.empty_clipboard(); !emptied) {
        return make_error("empty: " + emptied.error());
    }
    for (const auto& one : snapshot.formats) {
        if (auto set = clipboard.set_clipboard_data(one.format, one.data); !set) {
            return make_error(clipboard_format_name(clipboard, one.format) + ": " + set.error());
        }
    }
    return {};
}

// Keeps three outcomes apart: an error when the read failed, an empty optional when there is no
// text, and otherwise the converted text.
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
    // The short circuit means that nothing is set when emptying fails. Both failures give the same
    // message, without the platform's own error text.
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

// Does not open the clipboard, so the caller must hold it open for the data to be read. A name
// that cannot be registered, a format not on offer, a failed read and data shorter than four bytes
// all give false. Only the first four bytes count, and comparing each with 0 makes byte order
// irrelevant.
bool registered_format_is_zero(platform::Clipboard& clipboard, std::string_view name) {
    std::uint32_t format = clipboard.register_clipboard_format(name);
    if (format == 0 || !clipboard.is_clipboard_format_available(format)) return false;
    auto data = clipboard.get_clipboard_data(format);
    if (!data.ok() || !*data || (*data)->size() < 4) return false;
    const auto& bytes = **data;
    return bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0;
}

}  // namespace mirevo::app

namespace mirevo::app {

namespace {

// The body's return type must be constructible from Error, because a failed open is returned in
// its place and the body never runs. The guard outlives the call to the body, so the clipboard
// closes after the result has been made.
template <class Body>
auto with_open_clipboard(platform::Clipboard& clipboard, Body body) -> decltype(body()) {
    if (auto opened = open_clipboard_with_retries(clipboard, kClipboardOpenAttempts); !opened) {
        return Error{opened.error()};
    }
    OpenClipboard open(clipboard);
    return body();
}

Status write_one_format(platform::Clipboard& clipboard, std::uint32_t format,
                        std::vector<std::uint8_t> data) {
    return with_open_clipboard(clipboard, [&]() -> Status {
        if (auto emptied = clipboard.empty_clipboard(); !emptied) return emptied;
        // Moving out of the captured `data` is fine because the body runs at most once, before
        // write_one_format returns.
        return clipboard.set_clipboard_data(format, std::move(data));
    });
}

}  // namespace

// Unlike write_plain_text, this passes the platform's own error texts through unchanged.
Status write_clipboard_text(platform::Clipboard& clipboard, std::string_view text) {
    return write_one_format(clipboard, platform::kClipboardFormatUnicodeText,
                            platform::unicode_text_data(text));
}

}  // namespace mirevo::app
