#include <gtest/gtest.h>

// <windows.h> must come before the other system headers.
#include <windows.h>

#include <string>
#include <vector>

#include "key_window.h"
#include "platform/win32/win32_areas.h"

namespace mirevo::testing {
namespace {

using namespace std::chrono_literals;

// The injector checks this before it types: on the user's own desktop it opens.
TEST(Win32Keyboard, TheInputDesktopOpensOnTheUsersDesktop) {
    auto keyboard = win32::make_keyboard();
    auto opened = keyboard->open_input_desktop();
    EXPECT_TRUE(opened.ok()) << opened.error();
}

bool down(int vk) {
    return (GetAsyncKeyState(vk) & 0x8000) != 0;
}

bool under_wine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Which key of a pair a synthetic key moves in the system's key state: the
// extended flag decides for Ctrl and Alt, the scan code for Shift. The
// simulated desktop takes the same side (platform::key_state_code).
struct Side {
    const char* name;
    friend void PrintTo(const Side& c, std::ostream* os) { *os << c.name; }
    platform::KeyboardInput press;
    int moved;
    int other;
    // Where Wine differs: it takes a synthetic Shift's side from the
    // extended flag as for Ctrl and Alt, so a right Shift sent as Windows
    // expects it (its own scan code, no flag) moves the left one there.
    int moved_under_wine = 0;
};

class Win32KeyboardSides : public ::testing::TestWithParam<Side> {};

TEST_P(Win32KeyboardSides, TheFlagAndTheScanCodeDecideTheSide) {
    const auto& c = GetParam();
    EXPECT_EQ(platform::key_state_code(c.press.vk, c.press.extended, c.press.scan),
              static_cast<std::uint32_t>(c.moved));
    auto keyboard = win32::make_keyboard();
    platform::KeyboardInput release = c.press;
    release.key_up = true;
    // The neutral key between: an Alt pressed and released alone would put
    // the focused window into its menu.
    const std::vector<platform::KeyboardInput> pressed{c.press, {0xE8, false}, {0xE8, true}};
    int moved = under_wine() && c.moved_under_wine ? c.moved_under_wine : c.moved;
    int other = moved == c.moved ? c.other : c.moved;
    // A window of ours has the focus: with none, Wine drops a key from the
    // key state.
    KeyWindow window;
    ASSERT_TRUE(window.focused());
    // The key state takes our keys once every low-level hook has passed them.
    ASSERT_EQ(keyboard->send_input(pressed), pressed.size());
    EXPECT_TRUE(window.pump_until([&] { return down(moved); }, 5s));
    EXPECT_FALSE(down(other));
    ASSERT_EQ(keyboard->send_input(std::span(&release, 1)), 1u);
    EXPECT_TRUE(window.pump_until([&] { return !down(moved); }, 5s));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, Win32KeyboardSides,
    ::testing::Values(
        Side{"RightCtrlWithItsFlag", {VK_RCONTROL, false, 0x1D, true}, VK_RCONTROL, VK_LCONTROL},
        Side{
            "RightCtrlWithoutItsFlag", {VK_RCONTROL, false, 0x1D, false}, VK_LCONTROL, VK_RCONTROL},
        Side{"CtrlWithTheFlag", {VK_CONTROL, false, 0x1D, true}, VK_RCONTROL, VK_LCONTROL},
        Side{"RightAltWithItsFlag", {VK_RMENU, false, 0x38, true}, VK_RMENU, VK_LMENU},
        Side{"RightAltWithoutItsFlag", {VK_RMENU, false, 0x38, false}, VK_LMENU, VK_RMENU},
        Side{"RightShiftByItsScanCode",
             {VK_RSHIFT, false, 0x36, false},
             VK_RSHIFT,
             VK_LSHIFT,
             VK_LSHIFT},
        Side{"RightShiftWithoutItsScanCode", {VK_RSHIFT, false, 0, false}, VK_LSHIFT, VK_RSHIFT}),
    [](const auto& info) { return std::string(info.param.name); });

// The scan codes the injector sends with the keys it types.
TEST(Win32Keyboard, ScanCodesOfTheKeysTheInjectorSends) {
    auto keyboard = win32::make_keyboard();
    const std::vector<std::pair<std::uint32_t, std::uint16_t>> keys{
        {VK_CONTROL, 0x1D}, {VK_RCONTROL, 0x1D}, {VK_RMENU, 0x38}, {VK_LSHIFT, 0x2A},
        {VK_RSHIFT, 0x36},  {VK_LWIN, 0x5B},     {VK_RWIN, 0x5C},  {'V', 0x2F}};
    for (auto [vk, scan] : keys)
        EXPECT_EQ(keyboard->map_virtual_key_to_scan_code(vk), scan) << vk;
}

}  // namespace
}  // namespace mirevo::testing
