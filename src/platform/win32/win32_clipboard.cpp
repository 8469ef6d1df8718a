// The clipboard: the calls of the thread that opens it, with HGLOBAL data.
#include "platform/win32/win32_areas.h"

// <windows.h> must come before the other system headers.
#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/win32_util.h"

namespace mirevo::win32 {

namespace {

// Forwards each call to the matching Win32 clipboard function and turns failures into the system's
// last error. The object holds no state: what is open belongs to the calling thread, so reading,
// listing, emptying and setting data must come between open_clipboard and close_clipboard on one
// thread. The sequence number, format registration and availability can be asked without opening.
class Win32Clipboard final : public platform::Clipboard {
  public:
    std::uint32_t get_clipboard_sequence_number() override { return GetClipboardSequenceNumber(); }
    Status open_clipboard() override {
        if (!OpenClipboard(nullptr)) return last_error();
        return {};
    }
    Status close_clipboard() override {
        if (!CloseClipboard()) return last_error();
        return {};
    }
    Status empty_clipboard() override {
        if (!EmptyClipboard()) return last_error();
        return {};
    }
    std::uint32_t register_clipboard_format(std::string_view name) override {
        return RegisterClipboardFormatW(wide(name).c_str());
    }
    bool is_clipboard_format_available(std::uint32_t format) override {
        return IsClipboardFormatAvailable(format) != 0;
    }
    // Three outcomes: an empty optional when the format is not there, an error when it is but
    // cannot be read, otherwise a copy of its bytes.
    Result<std::optional<std::vector<std::uint8_t>>> get_clipboard_data(
        std::uint32_t format) override {
        if (!IsClipboardFormatAvailable(format)) return std::optional<std::vector<std::uint8_t>>{};
        HANDLE data = GetClipboardData(format);
        if (!data) return last_error();
        auto* bytes = static_cast<const std::uint8_t*>(GlobalLock(data));
        if (!bytes) return last_error();
        // The memory stays the clipboard's, so the bytes are copied before the unlock. GlobalSize
        // gives the allocated size, which may be larger than what the writer asked for.
        std::vector<std::uint8_t> copy(bytes, bytes + GlobalSize(data));
        GlobalUnlock(data);
        return std::optional<std::vector<std::uint8_t>>(std::move(copy));
    }
    // Start with 0 and pass each answer back in; 0 ends the list, and is also the answer on
    // failure.
    std::uint32_t enum_clipboard_formats(std::uint32_t format) override {
        return EnumClipboardFormats(format);
    }
    std::optional<std::string> get_clipboard_format_name(std::uint32_t format) override {
        // Registered formats start at 0xC000. Predefined ones have no name to ask for:
        // CF_UNICODETEXT, 13, returns here.
        if (format < 0xC000) return std::nullopt;
        wchar_t name[256];
        int length = GetClipboardFormatNameW(format, name, 256);
        if (length <= 0) return std::nullopt;
        return narrow(std::wstring(name, static_cast<std::size_t>(length)));
    }
    Status set_clipboard_data(std::uint32_t format, std::vector<std::uint8_t> data) override {
        // A movable block of size 0 is created discarded and cannot be locked, so empty data still
        // gets one byte.
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, data.empty() ? 1 : data.size());
        if (!memory) return last_error();
        if (void* target = GlobalLock(memory)) {
            std::copy(data.begin(), data.end(), static_cast<std::uint8_t*>(target));
            GlobalUnlock(memory);
        } else {
            GlobalFree(memory);
            return last_error();
        }
        // On success the clipboard owns the memory; on failure it is still ours.
        if (!SetClipboardData(format, memory)) {
            // The error is read before GlobalFree, which could overwrite it.
            auto error = last_error();
            GlobalFree(memory);
            return error;
        }
        return {};
    }
};

}  // namespace

std::unique_ptr<platform::Clipboard> make_clipboard() {
    return std::make_unique<Win32Clipboard>();
}

}  // namespace mirevo::win32
