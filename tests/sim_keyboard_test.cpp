// The simulated keyboard's synthetic input, as the product's paste relies
// on it: one SendInput call goes through whole, the user's keys around it;
// a modifier's side follows its extended flag and scan code.
#include <gtest/gtest.h>

#include <vector>

#include "app_fixture.h"

namespace mirevo::testing {
namespace {

using Keys = std::vector<sim::ReceivedKey>;

const platform::KeyboardInput kCtrlV[] = {{17, false}, {'V', false}, {'V', true}, {17, true}};

// The user's key due after the second input of a four-input call comes
// after the whole call; one due before the next call comes before it.
TEST(SimKeyboard, NoUserKeyComesBetweenTheInputsOfOneCall) {
    AppFixture f;
    auto& keyboard = f.sim->sim_keyboard();
    keyboard.type_after_injected(2, {{16, true}});
    ASSERT_EQ(keyboard.send_input(kCtrlV), 4u);
    EXPECT_TRUE(keyboard.user_keys_typed());
    EXPECT_EQ(keyboard.focused_window_keys(), (Keys{{17, true, true},
                                                    {86, true, true},
                                                    {86, false, true},
                                                    {17, false, true},
                                                    {16, true, false}}));
    EXPECT_EQ(f.sim->focused_app().document(), "");  // the clipboard is empty

    keyboard.clear_focused_window_keys();
    keyboard.type_after_injected(0, {{16, false}});
    ASSERT_EQ(keyboard.send_input(std::span(kCtrlV).first(1)), 1u);
    EXPECT_EQ(keyboard.focused_window_keys(), (Keys{{16, false, false}, {17, true, true}}));
}

// Part of a call, as when another thread blocks the input part-way.
TEST(SimKeyboard, ACutCallInsertsItsFirstInputsOnly) {
    AppFixture f;
    auto& keyboard = f.sim->sim_keyboard();
    keyboard.cut_next_send_input(2);
    EXPECT_EQ(keyboard.send_input(kCtrlV), 2u);
    EXPECT_NE(keyboard.get_async_key_state('V'), 0);
    EXPECT_EQ(keyboard.send_input(std::span(kCtrlV).subspan(2)), 2u);
    EXPECT_EQ(keyboard.get_async_key_state('V'), 0);
}

struct Side {
    const char* name;
    friend void PrintTo(const Side& c, std::ostream* os) { *os << c.name; }
    platform::KeyboardInput press;
    int moved;
};

class SimKeyboardSides : public ::testing::TestWithParam<Side> {};

TEST_P(SimKeyboardSides, TheFlagOrTheScanCodeDecidesWhichKeyMoves) {
    AppFixture f;
    auto& keyboard = f.sim->sim_keyboard();
    const auto& c = GetParam();
    ASSERT_EQ(keyboard.send_input(std::span(&c.press, 1)), 1u);
    for (int vk : {160, 161, 162, 163, 164, 165})
        EXPECT_EQ(keyboard.get_async_key_state(vk) != 0, vk == c.moved) << vk;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SimKeyboardSides,
    ::testing::Values(Side{"RightCtrlWithItsFlag", {163, false, 0x1D, true}, 163},
                      Side{"RightCtrlWithoutItsFlag", {163, false, 0x1D, false}, 162},
                      Side{"RightAltWithoutItsFlag", {165, false, 0x38, false}, 164},
                      Side{"AltWithTheFlag", {18, false, 0x38, true}, 165},
                      Side{"RightShiftByItsScanCode", {161, false, 0x36, false}, 161},
                      Side{"RightShiftWithoutItsScanCode", {161, false, 0, false}, 160}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mirevo::testing
