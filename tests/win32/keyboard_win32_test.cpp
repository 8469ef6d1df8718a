#include <gtest/gtest.h>

#include "platform/win32/win32_areas.h"

namespace mirevo::testing {
namespace {

// The injector checks this before it types: on the user's own desktop it opens.
TEST(Win32Keyboard, TheInputDesktopOpensOnTheUsersDesktop) {
    auto keyboard = win32::make_keyboard();
    auto opened = keyboard->open_input_desktop();
    EXPECT_TRUE(opened.ok()) << opened.error();
}

}  // namespace
}  // namespace mirevo::testing
