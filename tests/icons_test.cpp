// The images compiled into the program: the shapes the tray, the window icons
// and the taskbar badge rely on.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/icons.h"

namespace mirevo::app::icons {
namespace {

// Reads the embedded images byte by byte and checks their headers without decoding any pixels. PNG
// stores its numbers with the high byte first and ICO with the low byte first, hence two readers;
// neither checks bounds, so callers assert the size beforehand. The icon test walks the ICO
// directory and passes each embedded PNG to the same header check that the tray and badge images
// go through.
std::uint32_t be32(Bytes bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
           std::uint32_t{bytes[at + 2]} << 8 | std::uint32_t{bytes[at + 3]};
}

std::uint32_t le32(Bytes bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
           std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24;
}

// Checks a PNG's signature and header: square, 8-bit RGBA.
void expect_rgba_png(Bytes png, std::uint32_t size, const std::string& what) {
    SCOPED_TRACE(what);
    // 33 bytes are the 8-byte signature and the whole IHDR chunk: length 4, type 4, data 13,
    // checksum 4. The reads below stay within them.
    ASSERT_GE(png.size(), 33u);
    const std::vector<std::uint8_t> signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    EXPECT_EQ(std::vector<std::uint8_t>(png.begin(), png.begin() + 8), signature);
    EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
    EXPECT_EQ(be32(png, 16), size);
    EXPECT_EQ(be32(png, 20), size);
    EXPECT_EQ(png[24], 8);  // bit depth
    EXPECT_EQ(png[25], 6);  // colour type: RGBA
}

TEST(Icons, ApplicationIconHoldsSevenPngImagesFrom16To256) {
    Bytes ico = icon_ico();
    // A 6-byte header and seven directory entries of 16 bytes, 118 in total.
    ASSERT_GE(ico.size(), 6u + 7 * 16);
    EXPECT_EQ(ico[0] | ico[1] << 8, 0);  // reserved
    EXPECT_EQ(ico[2] | ico[3] << 8, 1);  // type: icon
    ASSERT_EQ(ico[4] | ico[5] << 8, 7);
    const std::uint32_t sizes[] = {16, 24, 32, 48, 64, 128, 256};
    for (std::size_t i = 0; i < 7; ++i) {
        std::size_t entry = 6 + 16 * i;
        // The width field is a single byte, so 256 is stored as 0.
        std::uint32_t width = ico[entry] == 0 ? 256 : ico[entry];
        EXPECT_EQ(width, sizes[i]);
        EXPECT_EQ(ico[entry + 6] | ico[entry + 7] << 8, 32);  // bits per pixel
        std::uint32_t length = le32(ico, entry + 8);
        std::uint32_t offset = le32(ico, entry + 12);
        // Added as size_t so that the sum cannot wrap at 32 bits where size_t is wider.
        ASSERT_LE(std::size_t{offset} + length, ico.size());
        expect_rgba_png(ico.subspan(offset, length), sizes[i], "icon entry " + std::to_string(i));
    }
}

TEST(Icons, TrayImagesAre32PixelRgbaAndDiffer) {
    expect_rgba_png(tray_idle_png(), 32, "tray-idle.png");
    expect_rgba_png(tray_listening_png(), 32, "tray-listening.png");
    EXPECT_FALSE(std::equal(tray_idle_png().begin(), tray_idle_png().end(),
                            tray_listening_png().begin(), tray_listening_png().end()));
}

TEST(Icons, BadgeTableHasOneImagePerDigitAndNinePlusAboveNine) {
    EXPECT_TRUE(badge_png(0).empty());
    std::set<const std::uint8_t*> distinct;
    for (std::uint32_t count = 1; count <= 10; ++count) {
        expect_rgba_png(badge_png(count), 32, "badge " + std::to_string(count));
        // Compares addresses, not contents: ten counts must lead to ten separate images.
        distinct.insert(badge_png(count).data());
    }
    EXPECT_EQ(distinct.size(), 10u);
    EXPECT_EQ(badge_png(10).data(), embedded("badge-9plus.png").data());
    // The largest 32-bit count still gets the nine-plus image.
    EXPECT_EQ(badge_png(4'294'967'295u).data(), badge_png(10).data());
    EXPECT_EQ(badge_png(7).data(), embedded("badge-7.png").data());
}

}  // namespace
}  // namespace mirevo::app::icons
