// The clipboard: formats, the sequence number, one opener at a time.
#include <algorithm>
#include <optional>
#include <vector>

#include "contract/platform_contract.h"

namespace mirevo::testing {

using platform::kClipboardFormatDibV5;
using platform::kClipboardFormatUnicodeText;

// Runs the clipboard through short rounds of open, act and close on the desktop the fixture made
// for the test. SetUp keeps the text it finds in saved_text_ and TearDown writes it back, so a run
// on a real desktop gives its user's text back. Both rounds need the clipboard closed when they
// start, so each test closes what it opens. The base SetUp must run first, because platform() goes
// through the desktop it creates.
void ClipboardContract::SetUp() {
    PlatformContract::SetUp();
    auto& clip = platform().clipboard();
    ASSERT_TRUE(clip.open_clipboard().ok());
    auto text = clip.get_clipboard_data(kClipboardFormatUnicodeText);
    // A successful read can still carry no text; saved_text_ then stays empty and TearDown has
    // nothing to put back.
    if (text.ok()) saved_text_ = *text;
    ASSERT_TRUE(clip.close_clipboard().ok());
}

void ClipboardContract::TearDown() {
    auto& clip = platform().clipboard();
    if (clip.open_clipboard().ok()) {
        (void)clip.empty_clipboard();
        // Runs after the emptying, so when nothing was saved the clipboard is left empty rather
        // than holding a test's data.
        if (saved_text_) (void)clip.set_clipboard_data(kClipboardFormatUnicodeText, *saved_text_);
        (void)clip.close_clipboard();
    }
    // Must come last: it destroys the desktop, and `clip` is reached through it.
    PlatformContract::TearDown();
}

namespace {

// The first bytes of what was read: Windows may hand back a block rounded up.
bool starts_with(const std::vector<std::uint8_t>& data, const std::vector<std::uint8_t>& prefix) {
    return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

TEST_P(ClipboardContract, WritesMoveTheSequenceNumberAndReadsDoNot) {
    auto& clip = platform().clipboard();
    auto marker = clip.register_clipboard_format("Mirevo Contract Marker");
    // Windows gives registered formats ids from 0xC000 to 0xFFFF, apart from the predefined ones.
    EXPECT_GE(marker, 0xC000u);
    EXPECT_EQ(clip.register_clipboard_format("MIREVO contract marker"), marker);
    EXPECT_NE(clip.register_clipboard_format("Mirevo Contract Other"), marker);

    auto before = clip.get_clipboard_sequence_number();
    ASSERT_TRUE(clip.open_clipboard().ok());
    ASSERT_TRUE(clip.empty_clipboard().ok());
    ASSERT_TRUE(clip.set_clipboard_data(kClipboardFormatUnicodeText,
                                        platform::unicode_text_data(utf8(u8"שלום\r\nworld")))
                    .ok());
    ASSERT_TRUE(clip.set_clipboard_data(marker, {1, 2, 3, 4}).ok());
    ASSERT_TRUE(clip.close_clipboard().ok());
    auto written = clip.get_clipboard_sequence_number();
    EXPECT_NE(written, before);

    EXPECT_TRUE(clip.is_clipboard_format_available(kClipboardFormatUnicodeText));
    EXPECT_TRUE(clip.is_clipboard_format_available(marker));
    // Emptying dropped whatever was there before, and neither format written since supplies an
    // image.
    EXPECT_FALSE(clip.is_clipboard_format_available(kClipboardFormatDibV5));

    ASSERT_TRUE(clip.open_clipboard().ok());
    auto text = clip.get_clipboard_data(kClipboardFormatUnicodeText);
    auto mark = clip.get_clipboard_data(marker);
    auto image = clip.get_clipboard_data(kClipboardFormatDibV5);
    ASSERT_TRUE(clip.close_clipboard().ok());
    ASSERT_TRUE(text.ok() && *text);
    EXPECT_EQ(platform::text_from_unicode_data(**text), utf8(u8"שלום\r\nworld"));
    ASSERT_TRUE(mark.ok() && *mark);
    EXPECT_TRUE(starts_with(**mark, {1, 2, 3, 4}));
    // A format that is absent is a successful read holding nothing; an error is kept for a read
    // that failed.
    ASSERT_TRUE(image.ok()) << image.error();
    EXPECT_FALSE(*image);
    EXPECT_EQ(clip.get_clipboard_sequence_number(), written);  // reading changes nothing

    // Emptying alone is a change too.
    ASSERT_TRUE(clip.open_clipboard().ok());
    ASSERT_TRUE(clip.empty_clipboard().ok());
    ASSERT_TRUE(clip.close_clipboard().ok());
    EXPECT_NE(clip.get_clipboard_sequence_number(), written);
    EXPECT_FALSE(clip.is_clipboard_format_available(marker));
}

TEST_P(ClipboardContract, OnlyTheOpenerWritesAndNobodyOpensItWhileAnotherHolds) {
    auto& clip = platform().clipboard();
    EXPECT_FALSE(clip.close_clipboard().ok());  // not open
    EXPECT_FALSE(
        clip.set_clipboard_data(kClipboardFormatUnicodeText, platform::unicode_text_data("unasked"))
            .ok());

    // The refusal must come from the other holder alone: once it lets go, the same call succeeds.
    desktop().hold_clipboard(true);
    EXPECT_FALSE(clip.open_clipboard().ok());
    desktop().hold_clipboard(false);
    ASSERT_TRUE(clip.open_clipboard().ok());
    EXPECT_TRUE(clip.close_clipboard().ok());
}

}  // namespace
}  // namespace mirevo::testing
