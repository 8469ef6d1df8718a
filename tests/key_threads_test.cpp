// The key threads for real: the hook thread and the poller started by the
// key start-up, driven by keys typed on the simulated keyboard.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/hotkeys.h"
#include "app_waits.h"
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

// A streamed piece while the dictation keys are held: the injector lets go
// of them itself and pastes without waiting for the user, and the hold,
// kept from the physical keys, ends only when the user lets go.
TEST(KeyThreads, APieceDuringAHoldPastesAtOnceAndTheHoldGoesOn) {
    KeysFixture f;
    f.start_hotkeys("Ctrl+Alt");
    ASSERT_TRUE(f.keyboard().wait_for_hooks(1, 5s));
    f.keyboard().press(163);  // the right-hand Ctrl
    f.keyboard().press(18);
    ASSERT_TRUE(wait_for_event(f, "hotkey-down", 1));

    auto answer = f.call("inject_text", host::json{{"text", "piece"}});
    ASSERT_TRUE(answer && answer->ok) << (answer ? answer->error : "no answer");
    EXPECT_EQ(f.sim->focused_app().document(), "piece");
    EXPECT_TRUE(f.recorder.named("device-error").empty());  // no "keys still down"

    std::this_thread::sleep_for(100ms);  // several polls with the keys held
    EXPECT_TRUE(f.recorder.named("hotkey-up").empty());
    f.keyboard().release(18);
    f.keyboard().release(163);
    ASSERT_TRUE(wait_for_event(f, "hotkey-up", 1));
    EXPECT_TRUE(f.recorder.named("hotkey-cancel").empty());
    ASSERT_TRUE(end_inject_worker(f.cells->inject_worker));
}

// With no key in play the poller sleeps until the hook sees a key: it is
// parked at rest, polls while a hold is on, and parks again after it.
TEST(KeyThreads, ThePollerRestsUntilAKeyComes) {
    KeysFixture f;
    f.start_hotkeys("Ctrl+Alt");
    ASSERT_TRUE(f.keyboard().wait_for_hooks(1, 5s));
    auto& key_event = f.cells->physical_keys.key_event;
    ASSERT_TRUE(wait_until([&] { return key_event.parked() == 1; }, 5s, 5ms))
        << "the poller never rested";

    f.keyboard().press(17);
    f.keyboard().press(18);
    ASSERT_TRUE(wait_for_event(f, "hotkey-down", 1));
    // Held keys keep it polling: it is not parked at any of these looks.
    for (int look = 0; look < 10; ++look) {
        EXPECT_EQ(key_event.parked(), 0u);
        std::this_thread::sleep_for(10ms);
    }
    f.keyboard().release(18);
    f.keyboard().release(17);
    ASSERT_TRUE(wait_for_event(f, "hotkey-up", 1));
    EXPECT_TRUE(wait_until([&] { return key_event.parked() == 1; }, 5s, 5ms));
}

std::size_t lines_of(const KeysFixture& f, const std::string& line) {
    auto lines = f.backend_lines();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// Windows takes the hook away without a word: the poller notices a key the
// hook never saw (also while it rests), the hook's thread installs the hook
// again, and the dictation keys and Win+H work as before. The first time the
// message to the hook's thread cannot be posted, and is posted again; the
// hook taken away a second time is installed again too.
TEST(KeyThreads, AHookTheSystemTookAwayIsInstalledAgainEachTime) {
    KeysFixture f;
    f.cells->keys.clipboard_hotkey_flag = true;
    f.start_hotkeys("Ctrl+Alt");
    ASSERT_TRUE(f.keyboard().wait_for_hooks(1, 5s));
    auto& physical = f.cells->physical_keys;
    f.sim->faults().fail("keyboard.post_thread_message", "Not enough quota. (os error 1816)", 1);
    for (std::size_t loss = 1; loss <= 2; ++loss) {
        ASSERT_TRUE(wait_until([&] { return physical.key_event.parked() == 1; }, 5s, 5ms))
            << "loss " << loss;
        ASSERT_TRUE(f.keyboard().unhook_windows_hook_ex(physical.hook));

        f.keyboard().press(17);
        f.keyboard().press(18);
        ASSERT_TRUE(wait_for_event(f, "hotkey-down", loss));
        // Logged once the new hook is in place.
        ASSERT_TRUE(wait_until([&] { return lines_of(f, "keyboard hook installed again") == loss; },
                               5s, 5ms))
            << "the hook was not installed again after loss " << loss;
        f.keyboard().release(18);
        f.keyboard().release(17);
        ASSERT_TRUE(wait_for_event(f, "hotkey-up", loss));
    }
    EXPECT_EQ(lines_of(f,
                       "keyboard hook no longer sees the keys, and its thread could not be "
                       "asked to install it again: Not enough quota. (os error 1816)"),
              1u);
    EXPECT_EQ(lines_of(f, "keyboard hook no longer sees the keys: installing it again"), 2u);

    f.keyboard().press(91);  // Win+H, taken by the new hook
    f.keyboard().tap('H');
    f.keyboard().release(91);
    EXPECT_TRUE(wait_for_event(f, "hotkey-clipboard", 1));
    EXPECT_EQ(f.keyboard().hook_count(), 1u);
}

}  // namespace
}  // namespace mirevo::testing
