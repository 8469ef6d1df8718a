/*
 * Pins how the text helpers treat UTF-8: strict validation, repair, cutting by code points and
 * trimming of Unicode white space.
 */
#include <gtest/gtest.h>

#include "app/text_util.h"

namespace mirevo::testing {
namespace {

TEST(Utf8, ValidityIsStrict) {
    EXPECT_TRUE(app::is_valid_utf8(""));
    EXPECT_TRUE(app::is_valid_utf8("plain ascii"));
    EXPECT_TRUE(app::is_valid_utf8("שלום 😀"));
    EXPECT_FALSE(app::is_valid_utf8("\xff"));
    EXPECT_FALSE(app::is_valid_utf8("\xc0\xaf"));          // overlong "/"
    EXPECT_FALSE(app::is_valid_utf8("\xed\xa0\x80"));      // a surrogate
    EXPECT_FALSE(app::is_valid_utf8("\xf4\x90\x80\x80"));  // above U+10FFFF
    EXPECT_FALSE(app::is_valid_utf8("\xe2\x82"));          // cut short
    // The lone byte 0xff becomes the three bytes of U+FFFD, and the letters around it stay.
    EXPECT_EQ(app::to_valid_utf8("a\xffz"), "a\xef\xbf\xbdz");
}

TEST(Utf8, PrefixCountsCodePoints) {
    EXPECT_EQ(app::utf8_prefix("abc", 5), "abc");
    // Each Hebrew letter takes two bytes, so a limit of 2 keeps four bytes; counting bytes would
    // keep one letter.
    EXPECT_EQ(app::utf8_prefix("שלום", 2), "של");
    EXPECT_EQ(app::utf8_prefix("😀😀", 1), "😀");
    EXPECT_EQ(app::utf8_prefix("abc", 0), "");
}

TEST(Utf8, TrimRemovesUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(app::trim_unicode_whitespace("  Ctrl+Alt \t"), "Ctrl+Alt");
    EXPECT_EQ(app::trim_unicode_whitespace("\u3000\u00a0Win\u2003"), "Win");
    EXPECT_EQ(app::trim_unicode_whitespace(" \u200b "),
              "\u200b");  // zero width space is not white space
    // Text made only of white space trims to nothing.
    EXPECT_EQ(app::trim_unicode_whitespace("\u2028\u2029\u0085"), "");
    EXPECT_EQ(app::trim_unicode_whitespace("a b"), "a b");
}

}  // namespace
}  // namespace mirevo::testing
