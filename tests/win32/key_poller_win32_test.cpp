// The key poller on the real keyboard state (under Wine in CI): a dictation
// binding held with synthetic input starts a hold, letting go ends it.
#include <gtest/gtest.h>

// <windows.h> must come before the other system headers.
#include <windows.h>

#include <algorithm>

#include "app/binding_state.h"
#include "app/key_poller.h"
#include "win32_app_fixture.h"

namespace mirevo::testing {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> hotkey_events(const Win32AppFixture& f) {
    auto names = f.event_names();
    std::erase_if(names, [](const std::string& n) { return !n.starts_with("hotkey"); });
    return names;
}

TEST(Win32KeyPoller, AHeldBindingStartsAHoldAndLettingGoEndsIt) {
    Watchdog watchdog(60s);
    Win32AppFixture f;
    auto& keyboard = f.platform.keyboard();
    f.cells->keys.hold_keys.set({VK_CONTROL, VK_SHIFT, VK_F15});
    app::PollerState state;
    // Each poll as the poller's loop makes it, 15 ms apart.
    auto poll_until = [&](const std::vector<std::string>& expected) {
        return wait_until(
            [&] {
                app::poll_once(*f.app, app::poller_cells(f.cells), state);
                return hotkey_events(f) == expected;
            },
            3s, 15ms);
    };

    const platform::KeyboardInput press[] = {
        {VK_CONTROL, false}, {VK_SHIFT, false}, {VK_F15, false}};
    const platform::KeyboardInput release[] = {
        {VK_F15, true}, {VK_SHIFT, true}, {VK_CONTROL, true}};
    // Two of the three keys are no binding.
    ASSERT_EQ(keyboard.send_input(std::span(press).first(2)), 2u);
    for (int i = 0; i < 5; ++i) {
        Sleep(15);
        app::poll_once(*f.app, app::poller_cells(f.cells), state);
    }
    EXPECT_EQ(hotkey_events(f), std::vector<std::string>{});

    ASSERT_EQ(keyboard.send_input(std::span(press).last(1)), 1u);
    EXPECT_TRUE(poll_until({"hotkey-down"})) << "the poller missed the held binding";
    EXPECT_TRUE(state.hold_active);

    ASSERT_EQ(keyboard.send_input(release), 3u);
    EXPECT_TRUE(poll_until({"hotkey-down", "hotkey-up"})) << "the release did not end the hold";
    EXPECT_FALSE(state.hold_active);
    EXPECT_EQ(keyboard.get_async_key_state(VK_F15) & 0x8000, 0);
}

}  // namespace
}  // namespace mirevo::testing
