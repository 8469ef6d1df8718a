// The key threads for real: the hook thread and the poller started by the
// key start-up, driven by keys typed on the simulated keyboard.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/hotkeys.h"
#include "keys_fixture.h"
#include "waiting.h"

namespace mirevo::testing {
namespace {

using namespace std::chrono_literals;

bool wait_for_event(const KeysFixture& f, const std::string& name, std::size_t count) {
    return wait_until([&] { return f.recorder.named(name).size() >= count; }, 5s, 5ms);
}

TEST(KeyThreads, AHeldCtrlShiftBindingDictatesWithoutSwitchingTheLayout) {
    KeysFixture f;
    app::apply_stored_toggle_binding(f.cells->keys, "Ctrl+Win");
    f.start_hotkeys("Ctrl+Shift");
    ASSERT_TRUE(f.keyboard().wait_for_hooks(1, 5s));

    f.keyboard().press(17);
    f.keyboard().press(16);
    ASSERT_TRUE(wait_for_event(f, "hotkey-down", 1));
    // Shift never reached the system.
    EXPECT_EQ(f.keyboard().get_async_key_state(16), 0);
    EXPECT_EQ(f.keyboard().focused_window_keys(),
              (std::vector<sim::ReceivedKey>{{17, true, false}}));

    f.keyboard().release(16);
    f.keyboard().release(17);
    ASSERT_TRUE(wait_for_event(f, "hotkey-up", 1));
    EXPECT_EQ(f.recorder.named("hotkey-down").size(), 1u);
    auto lines = f.backend_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Win+H suppression hook installed"),
              lines.end());
}

}  // namespace
}  // namespace mirevo::testing
