#include "app/clipboard_access.h"

#include <chrono>
#include <climits>
#include <cstdint>
#include <map>
#include <thread>

namespace mirevo::app {

namespace {

constexpr int kPlainWriteOpenAttempts = 11;
constexpr std::chrono::milliseconds kPatientOpenLongestPause{160};

}  // namespace

Status open_clipboard_with_retries(platform::Clipboard& clipboard, int attempts) {
    Status opened = clipboard.open_clipboard();
    for (int attempt = 1; !opened && attempt < attempts; ++attempt) {
        std::this_thread::yield();
        opened = clipboard.open_clipboard();
    }
    return opened;
}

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
    for (std::uint32_t format = clipboard.enum_clipboard_formats(0); format != 0;
         format = clipboard.enum_clipboard_formats(format)) {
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
        if ((*data)->size() > limit - total) {
            snapshot.not_kept.push_back(clipboard_format_name(clipboard, format) + ": " +
                                        std::to_string((*data)->size()) + " bytes, past the bound");
            continue;
        }
        total += (*data)->size();
        snapshot.formats.push_back({format, std::move(**data)});
    }
    return snapshot;
}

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

namespace mirevo::app {

namespace {

constexpr std::size_t kInfoHeaderSize = 40;  // BITMAPINFOHEADER
constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;

std::uint32_t read_u32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

std::uint16_t read_u16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

void put_u32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_u16(std::vector<std::uint8_t>& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

// One colour channel under a bit-field mask, scaled to eight bits.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t max = 0;

    explicit Channel(std::uint32_t m) : mask(m) {
        if (mask == 0) return;
        while (((mask >> shift) & 1u) == 0)
            ++shift;
        max = mask >> shift;
    }
    std::uint8_t of(std::uint32_t pixel) const {
        if (max == 0) return 0;
        return static_cast<std::uint8_t>(std::uint64_t((pixel & mask) >> shift) * 255u / max);
    }
};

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
        return clipboard.set_clipboard_data(format, std::move(data));
    });
}

}  // namespace

Result<ClipImage> image_from_dib(const std::vector<std::uint8_t>& dib) {
    if (dib.size() < kInfoHeaderSize) return make_error("bitmap header is cut short");
    std::uint32_t header_size = read_u32(dib, 0);
    if (header_size < kInfoHeaderSize || header_size > dib.size()) {
        return make_error("bitmap header is cut short");
    }
    auto width = static_cast<std::int32_t>(read_u32(dib, 4));
    auto height = static_cast<std::int32_t>(read_u32(dib, 8));
    std::uint16_t bits = read_u16(dib, 14);
    std::uint32_t compression = read_u32(dib, 16);
    std::uint32_t colours_used = read_u32(dib, 32);
    bool plain = compression == kBiRgb && (bits == 24 || bits == 32);
    bool fields = compression == kBiBitfields && bits == 32;
    if (!plain && !fields) {
        return make_error("unsupported bitmap: " + std::to_string(bits) + "-bit, compression " +
                          std::to_string(compression));
    }
    if (width <= 0 || height == 0 || height == INT32_MIN) {
        return make_error("bitmap has no pixels");
    }

    std::uint64_t offset = header_size;
    Channel red(0x00FF0000), green(0x0000FF00), blue(0x000000FF), alpha(0xFF000000);
    if (fields) {
        // A plain info header is followed by the three masks; the larger
        // headers carry them (and alpha's) inside.
        std::size_t at = kInfoHeaderSize;
        if (header_size == kInfoHeaderSize) {
            if (dib.size() < kInfoHeaderSize + 12) return make_error("bitmap masks are cut short");
            offset += 12;
        }
        red = Channel(read_u32(dib, at));
        green = Channel(read_u32(dib, at + 4));
        blue = Channel(read_u32(dib, at + 8));
        alpha = Channel(header_size >= kInfoHeaderSize + 16 ? read_u32(dib, at + 12) : 0);
    }
    offset += std::uint64_t(colours_used) * 4;

    std::uint64_t w = std::uint64_t(width);
    std::uint64_t h = height < 0 ? std::uint64_t(-std::int64_t(height)) : std::uint64_t(height);
    std::uint64_t stride = (w * bits + 31) / 32 * 4;
    if (offset > dib.size() || (dib.size() - offset) / stride < h) {
        return make_error("bitmap pixels are cut short");
    }

    ClipImage image;
    image.width = static_cast<std::uint32_t>(w);
    image.height = static_cast<std::uint32_t>(h);
    image.rgba.resize(w * h * 4);
    bool any_alpha = false;
    for (std::uint64_t row = 0; row < h; ++row) {
        std::uint64_t source_row = height < 0 ? row : h - 1 - row;
        const std::uint8_t* src = dib.data() + offset + source_row * stride;
        std::uint8_t* dst = image.rgba.data() + row * w * 4;
        for (std::uint64_t x = 0; x < w; ++x) {
            if (bits == 24) {
                const std::uint8_t* p = src + x * 3;
                dst[x * 4] = p[2];
                dst[x * 4 + 1] = p[1];
                dst[x * 4 + 2] = p[0];
                dst[x * 4 + 3] = 0;
                continue;
            }
            const std::uint8_t* p = src + x * 4;
            std::uint32_t pixel = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                                  std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
            dst[x * 4] = red.of(pixel);
            dst[x * 4 + 1] = green.of(pixel);
            dst[x * 4 + 2] = blue.of(pixel);
            dst[x * 4 + 3] = alpha.of(pixel);
            any_alpha = any_alpha || dst[x * 4 + 3] != 0;
        }
    }
    // Most programs leave the fourth byte of a 32-bit bitmap at zero; read
    // as alpha, the picture would be invisible.
    if (!any_alpha) {
        for (std::size_t i = 3; i < image.rgba.size(); i += 4)
            image.rgba[i] = 255;
    }
    return image;
}

Result<std::vector<std::uint8_t>> dib_from_image(const ClipImage& image) {
    std::uint64_t w = image.width;
    std::uint64_t h = image.height;
    if (w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX || w * h * 4 > UINT32_MAX) {
        return make_error("image size cannot be written as a bitmap");
    }
    if (image.rgba.size() != w * h * 4) return make_error("image data does not match its size");
    std::vector<std::uint8_t> dib;
    dib.reserve(kInfoHeaderSize + image.rgba.size());
    put_u32(dib, kInfoHeaderSize);
    put_u32(dib, image.width);
    put_u32(dib, image.height);  // positive: rows from the bottom
    put_u16(dib, 1);
    put_u16(dib, 32);
    put_u32(dib, kBiRgb);
    put_u32(dib, static_cast<std::uint32_t>(image.rgba.size()));
    for (int i = 0; i < 4; ++i)
        put_u32(dib, 0);  // resolution, colour counts
    for (std::uint64_t row = h; row-- > 0;) {
        const std::uint8_t* src = image.rgba.data() + row * w * 4;
        for (std::uint64_t x = 0; x < w; ++x) {
            dib.push_back(src[x * 4 + 2]);
            dib.push_back(src[x * 4 + 1]);
            dib.push_back(src[x * 4]);
            dib.push_back(src[x * 4 + 3]);
        }
    }
    return dib;
}

Result<std::optional<std::string>> read_clipboard_text(platform::Clipboard& clipboard) {
    return with_open_clipboard(clipboard, [&] { return read_unicode_text(clipboard); });
}

Result<std::optional<ClipImage>> read_clipboard_image(platform::Clipboard& clipboard) {
    return with_open_clipboard(clipboard, [&]() -> Result<std::optional<ClipImage>> {
        for (std::uint32_t format :
             {platform::kClipboardFormatDib, platform::kClipboardFormatDibV5}) {
            auto data = clipboard.get_clipboard_data(format);
            if (!data) return Error{data.error()};
            if (!*data) continue;
            auto image = image_from_dib(**data);
            if (!image) return Error{image.error()};
            return std::optional<ClipImage>(std::move(*image));
        }
        return std::optional<ClipImage>{};
    });
}

Status write_clipboard_text(platform::Clipboard& clipboard, std::string_view text) {
    return write_one_format(clipboard, platform::kClipboardFormatUnicodeText,
                            platform::unicode_text_data(text));
}

Status write_clipboard_image(platform::Clipboard& clipboard, const ClipImage& image) {
    auto dib = dib_from_image(image);
    if (!dib) return Error{dib.error()};
    return write_one_format(clipboard, platform::kClipboardFormatDib, std::move(*dib));
}

}  // namespace mirevo::app
