/*
 * Checks the simulated clipboard's rules for opening, writing and format names, which code under
 * test relies on. One test goes through the platform interface as the application does; the other
 * uses the simulator's own controls to play another program that copies or keeps the clipboard
 * open.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app_fixture.h"

namespace mirevo::testing {
namespace {

TEST(SimClipboard, OneOpenerAtATimeAndWritesNeedTheOpenClipboard) {
    AppFixture f;
    auto& clip = f.sim->clipboard();
    EXPECT_FALSE(clip.set_clipboard_data(platform::kClipboardFormatUnicodeText, {}).ok());
    ASSERT_TRUE(clip.open_clipboard().ok());
    // The second opener is another thread, joined while this one still holds the clipboard, so its
    // attempt must meet the clipboard open.
    std::thread other([&] { EXPECT_FALSE(clip.open_clipboard().ok()); });
    other.join();
    auto seq = clip.get_clipboard_sequence_number();
    ASSERT_TRUE(clip.empty_clipboard().ok());
    ASSERT_TRUE(clip.set_clipboard_data(platform::kClipboardFormatUnicodeText,
                                        platform::unicode_text_data("a\r\nb"))
                    .ok());
    // Emptying and writing move the sequence number on, which lets a reader notice a change
    // without opening the clipboard.
    EXPECT_GT(clip.get_clipboard_sequence_number(), seq);
    ASSERT_TRUE(clip.close_clipboard().ok());
    EXPECT_EQ(f.sim->sim_clipboard().text(), "a\r\nb");
}

TEST(SimClipboard, AnotherProgramCanCopyAndHoldTheClipboard) {
    AppFixture f;
    auto& sim = f.sim->sim_clipboard();
    auto seq = sim.get_clipboard_sequence_number();
    sim.copy_text_from_app("secret", {{"CanIncludeInClipboardHistory", {0, 0, 0, 0}}});
    EXPECT_NE(sim.get_clipboard_sequence_number(), seq);
    // Format names ignore case: registering the lower-case spelling yields the id that the copy
    // already gave the mixed-case one.
    auto id = f.sim->clipboard().register_clipboard_format("canincludeinclipboardhistory");
    EXPECT_EQ(sim.format_id("CanIncludeInClipboardHistory"), id);
    EXPECT_TRUE(f.sim->clipboard().is_clipboard_format_available(id));

    sim.hold_open_by_other_app(true);
    EXPECT_FALSE(f.sim->clipboard().open_clipboard().ok());
    sim.hold_open_by_other_app(false);
    EXPECT_TRUE(f.sim->clipboard().open_clipboard().ok());
    EXPECT_TRUE(f.sim->clipboard().close_clipboard().ok());
}

}  // namespace
}  // namespace mirevo::testing
