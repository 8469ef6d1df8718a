// The key poller, poll by poll over key sequences typed on the simulated
// keyboard.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/binding_state.h"
#include "app/key_poller.h"
#include "app/keyboard_hook.h"
#include "keys_fixture.h"
#include "platform/keyboard.h"

namespace mirevo::testing {
namespace {

using host::json;
using Events = std::vector<std::string>;

struct PollCase {
    const char* name;
    const char* hold;        // empty: the stored list stays empty
    const char* toggle;      // empty: the stored list stays empty
    const char* paste_last;  // empty: off
    const char* script;
    Events events;
};

class PollerSequences : public ::testing::TestWithParam<PollCase> {};

TEST_P(PollerSequences, EmitWhatTheKeysDo) {
    const auto& c = GetParam();
    KeysFixture f;
    if (*c.hold) f.cells->keys.hold_keys.set(app::parse_binding(c.hold));
    if (*c.toggle) f.cells->keys.toggle_keys.set(app::parse_binding(c.toggle));
    if (*c.paste_last) f.cells->keys.paste_last_keys.set(app::parse_binding(c.paste_last));
    f.run(c.script);
    EXPECT_EQ(f.event_names(), c.events) << c.script;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PollerSequences,
    ::testing::Values(PollCase{"OneDownAndOneUpPerHold",
                               "",
                               "",
                               "",
                               "+Ctrl poll +Alt poll poll poll poll -Alt poll poll -Ctrl poll",
                               {"hotkey-down", "hotkey-up"}},
                      PollCase{"HeldBeforeTheFirstPoll",
                               "",
                               "",
                               "",
                               "+Ctrl +Alt poll -Ctrl -Alt poll",
                               {"hotkey-down", "hotkey-up"}},
                      PollCase{"EscapeCancelsAndNothingFollows",
                               "",
                               "",
                               "",
                               "+Ctrl +Alt poll +Esc poll poll -Esc poll -Ctrl -Alt poll",
                               {"hotkey-down", "hotkey-cancel"}},
                      PollCase{"ReleaseWhileEscapeIsDownCancels",
                               "Alt+Z",
                               "",
                               "",
                               "+Alt +Z poll +Esc -Z poll -Esc -Alt poll",
                               {"hotkey-down", "hotkey-cancel"}},
                      PollCase{"OtherKeyCancelsModifierOnlyHold",
                               "",
                               "",
                               "",
                               "+Ctrl +Alt poll +T poll -T poll -Ctrl -Alt poll",
                               {"hotkey-down", "hotkey-cancel"}},
                      PollCase{"OtherKeyDoesNotCancelLetterHold",
                               "Alt+Z",
                               "",
                               "",
                               "+Alt +Z poll +T poll -T poll -Z poll",
                               {"hotkey-down", "hotkey-up"}},
                      PollCase{"KeyAlreadyDownBlocksTheStart",
                               "",
                               "",
                               "",
                               "+T +Ctrl +Alt poll -T poll poll -Ctrl -Alt poll +Ctrl +Alt poll",
                               {"hotkey-down"}},
                      PollCase{"ToggleIsATapFiredOnRelease",
                               "",
                               "",
                               "",
                               "+Ctrl +Win poll poll poll -Win poll -Ctrl poll",
                               {"toggle-pressed"}},
                      // Neither a tap (Alt joined it) nor a hold (the toggle
                      // went down in the same poll): the hold needs a fresh press.
                      PollCase{"ChordOfBothBindingsIsNeither",
                               "",
                               "",
                               "",
                               "+Ctrl +Alt +Win poll -Win poll -Alt poll +Alt poll",
                               {"hotkey-down"}},
                      PollCase{"PasteLastChordIsNotATap",
                               "",
                               "",
                               "Ctrl+Win+V",
                               "+Ctrl +Win poll +V poll -V poll -Win poll -Ctrl poll",
                               {"paste-last"}},
                      PollCase{"PasteLastChordWithinOnePollIsNotATap",
                               "",
                               "",
                               "Ctrl+Win+V",
                               "+Ctrl +Win +V poll -V -Win -Ctrl poll",
                               {"paste-last"}},
                      PollCase{"ShiftJoiningTheToggleSpoilsTheTap",
                               "",
                               "",
                               "",
                               "+Ctrl +Win poll +Shift poll -Shift poll -Win -Ctrl poll",
                               {}},
                      PollCase{"ToggleDuringHoldIsDroppedForGood",
                               "Alt+Z",
                               "",
                               "",
                               "+Alt +Z poll +Ctrl +Win poll -Z -Alt poll poll -Ctrl -Win poll",
                               {"hotkey-down", "hotkey-up"}},
                      PollCase{"EitherWindowsKey",
                               "",
                               "",
                               "",
                               "+Ctrl +RWin poll -RWin poll +Win poll -Win poll",
                               {"toggle-pressed", "toggle-pressed"}},
                      PollCase{"EscapeWithoutHoldOnce",
                               "",
                               "",
                               "",
                               "+Esc poll poll poll -Esc poll +Esc poll",
                               {"escape-pressed", "escape-pressed"}},
                      PollCase{"PasteLastDuringLetterHoldLetsItGoOn",
                               "Alt+Z",
                               "",
                               "F9",
                               "+Alt +Z poll +F9 poll -F9 poll -Z poll",
                               {"hotkey-down", "paste-last", "hotkey-up"}},
                      // With a modifier-only hold, the paste-last key is another key.
                      PollCase{"PasteLastDuringModifierHoldCancels",
                               "",
                               "",
                               "Ctrl+Shift+V",
                               "+Ctrl +Alt poll +Shift +V poll -V -Shift poll -Alt -Ctrl poll",
                               {"hotkey-down", "paste-last", "hotkey-cancel"}},
                      PollCase{"PasteLastOncePerPress",
                               "",
                               "",
                               "Alt+P",
                               "+Alt +P poll poll -P poll +P poll",
                               {"paste-last", "paste-last"}},
                      PollCase{"PasteLastOffNeverFires", "", "", "", "+Ctrl +Shift +V poll", {}},
                      PollCase{"RightHandModifiers",
                               "Ctrl+Shift",
                               "",
                               "",
                               "+RCtrl +RShift poll -RCtrl poll",
                               {"hotkey-down", "hotkey-up"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Poller, WritesItsLogLines) {
    KeysFixture f;
    ASSERT_TRUE(f.call("set_dictation_keys", {{"hold", "Ctrl + Alt"}, {"toggle", "F9"}})->ok);
    f.run("+Ctrl +Alt poll -Alt poll +Alt poll +Esc poll -Esc -Alt -Ctrl +F9 poll -F9 poll");
    auto lines = f.backend_lines();
    lines.erase(lines.begin());  // the rebinding
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "hold start (Ctrl + Alt) — press, listening",
                         "hold release (Ctrl + Alt) — commit, injecting",
                         "hold start (Ctrl + Alt) — press, listening",
                         "dictation cancelled by escape or app shortcut",
                         "toggle pressed (F9)",
                     }));
    auto down = f.recorder.named("hotkey-down");
    ASSERT_EQ(down.size(), 2u);
    EXPECT_EQ(down[0].payload, "hold");
    EXPECT_FALSE(down[0].target);
}

TEST(Poller, NothingWhileAnInjectionIsTyping) {
    KeysFixture f;
    auto& typing = f.cells->inject_worker.typing;
    typing = true;
    f.run("+Esc poll -Esc +Ctrl +Alt poll -Alt -Ctrl +Ctrl +Win poll");
    EXPECT_TRUE(f.event_names().empty());
    EXPECT_EQ(f.poller, app::PollerState{});
    typing = false;
    f.run("poll -Win poll");
    EXPECT_EQ(f.event_names(), Events{"toggle-pressed"});
}

TEST(Poller, SwallowedModifiersCountAsDown) {
    KeysFixture f;
    f.cells->keys.hold_keys.set({17, 16});
    f.run("+Shift poll");
    EXPECT_TRUE(f.event_names().empty());
    f.cells->keys.ctrl_swallowed_flag = true;
    f.run("poll");
    EXPECT_EQ(f.event_names(), Events{"hotkey-down"});
}

// Types one streamed piece the way the injector does: the user's Alt let go
// by our own input, then Ctrl+V.
void type_a_piece(KeysFixture& f) {
    auto& typing = f.cells->inject_worker.typing;
    typing = true;
    const platform::KeyboardInput paste[] = {
        {18, true}, {17, false}, {'V', false}, {'V', true}, {17, true}};
    f.keyboard().send_input(paste);
    f.poll();
    typing = false;
}

// The injector releases the modifiers the user holds before its Ctrl+V;
// the hold must survive that and end only when the user lets go.
class PollerAndInjection : public ::testing::TestWithParam<bool> {};

TEST_P(PollerAndInjection, AHoldSurvivesOurOwnTyping) {
    bool hook = GetParam();
    KeysFixture f;
    if (hook) {
        ASSERT_TRUE(app::install_keyboard_hook(*f.app, app::hook_cells(f.cells)));
    }
    f.run("+Ctrl +Alt poll");
    type_a_piece(f);
    f.run("poll poll");
    if (!hook) {
        // Without the hook only the system's key state is known: it says up.
        EXPECT_EQ(f.event_names(), (Events{"hotkey-down", "hotkey-up"}));
        return;
    }
    EXPECT_EQ(f.event_names(), Events{"hotkey-down"});
    f.run("-Alt poll -Ctrl poll");
    EXPECT_EQ(f.event_names(), (Events{"hotkey-down", "hotkey-up"}));
    // Nothing stays stuck: the next hold starts and ends as usual.
    f.run("+Ctrl +Alt poll -Ctrl poll");
    EXPECT_EQ(f.event_names(), (Events{"hotkey-down", "hotkey-up", "hotkey-down", "hotkey-up"}));
}

// Releases the hook never sees (the secure desktop of Ctrl+Alt+Del) must not
// leave a hold stuck: only our own injected releases are looked through.
TEST(PollerAndHook, AReleaseTheHookMissedStillEndsTheHold) {
    KeysFixture f;
    ASSERT_TRUE(app::install_keyboard_hook(*f.app, app::hook_cells(f.cells)));
    f.run("+Ctrl +Alt poll");
    ASSERT_TRUE(f.keyboard().unhook_windows_hook_ex(f.cells->physical_keys.hook));
    f.run("-Ctrl -Alt poll");
    EXPECT_EQ(f.event_names(), (Events{"hotkey-down", "hotkey-up"}));
}

// The secure desktop (a lock, Ctrl+Alt+Del) takes the user's release away
// from the hook after our own input let go of the keys: the hold still ends.
TEST(PollerAndHook, AHoldEndsWhenTheSecureDesktopHidesTheRelease) {
    KeysFixture f;
    ASSERT_TRUE(app::install_keyboard_hook(*f.app, app::hook_cells(f.cells)));
    f.run("+Ctrl +Alt poll");
    type_a_piece(f);
    f.run("poll poll");
    ASSERT_EQ(f.event_names(), Events{"hotkey-down"});
    ASSERT_TRUE(f.keyboard().unhook_windows_hook_ex(f.cells->physical_keys.hook));
    f.sim->faults().fail("keyboard.open_input_desktop", "Access is denied. (os error 5)");
    f.run("-Alt -Ctrl poll poll");
    EXPECT_EQ(f.event_names(), (Events{"hotkey-down", "hotkey-up"}));
}

// The keyboard repeats a key the user holds. A held key our own input let
// go of must not come back through its repeats as a press of its own: the V
// of the paste-last chord would be typed as "v", and a repeated Alt would
// be down again in the system's eyes.
TEST(PollerAndInjection, RepeatsOfAKeyOurInputLetGoAreNotTyped) {
    KeysFixture f;
    ASSERT_TRUE(app::install_keyboard_hook(*f.app, app::hook_cells(f.cells)));
    f.cells->keys.toggle_keys.set(app::parse_binding("Ctrl+Win"));
    f.cells->keys.paste_last_keys.set(app::parse_binding("Ctrl+Win+V"));
    f.run("+Ctrl +Win +V poll");
    ASSERT_EQ(f.event_names(), Events{"paste-last"});
    // The page types the last text: the injector lets go of the chord first.
    auto& typing = f.cells->inject_worker.typing;
    typing = true;
    const platform::KeyboardInput release[] = {{91, true}, {'V', true}, {17, true}};
    f.keyboard().send_input(release);
    typing = false;
    f.keyboard().clear_focused_window_keys();

    f.run("+V poll +V poll +V poll");
    EXPECT_TRUE(f.keyboard().focused_window_keys().empty());
    EXPECT_EQ(f.keyboard().get_async_key_state('V'), 0);
    f.run("-V -Win -Ctrl poll poll");
    EXPECT_EQ(f.event_names(), Events{"paste-last"});
    // A fresh press after the release is the user's again, and so are its
    // repeats while the user holds it.
    f.keyboard().clear_focused_window_keys();
    f.run("+V +V +V -V");
    EXPECT_EQ(
        f.keyboard().focused_window_keys(),
        (std::vector<sim::ReceivedKey>{
            {'V', true, false}, {'V', true, false}, {'V', true, false}, {'V', false, false}}));
}

bool logged(const KeysFixture& f, const std::string& line) {
    auto lines = f.backend_lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

const std::string kHookLost = "keyboard hook no longer sees the keys: installing it again";

// Windows takes away a hook that answers too slowly and says nothing. A key
// the system holds down whose press the hook never saw shows it; keys that
// were down before the hook came, and a hook that sees everything, do not.
struct HookLossCase {
    const char* name;
    const char* before_hook;  // keys typed before the hook is installed
    bool taken_away;          // the system takes the hook away after that
    const char* script;
    bool noticed;
};

class PollerHookLoss : public ::testing::TestWithParam<HookLossCase> {};

TEST_P(PollerHookLoss, IsNoticedFromAKeyTheHookNeverSaw) {
    const auto& c = GetParam();
    KeysFixture f;
    f.run(c.before_hook);
    ASSERT_TRUE(app::install_keyboard_hook(*f.app, app::hook_cells(f.cells)));
    auto& physical = f.cells->physical_keys;
    if (c.taken_away) {
        ASSERT_TRUE(f.keyboard().unhook_windows_hook_ex(physical.hook));
    }
    f.run(c.script);
    EXPECT_EQ(logged(f, kHookLost), c.noticed) << c.script;
    // The hook's thread is asked to install it again, once.
    auto journal = f.sim->journal().entries();
    auto asks =
        std::count(journal.begin(), journal.end(),
                   "keyboard.post_thread_message " + std::to_string(app::kReinstallHookMessage));
    EXPECT_EQ(asks, c.noticed ? 1 : 0);
    EXPECT_EQ(physical.reinstall_asked.load(), c.noticed);
}

// The hook's thread could not be asked to install the hook again (the post
// of the message failed): the poller asks again at the next loss it sees.
TEST(PollerHookRepair, AFailedAskIsAskedAgain) {
    KeysFixture f;
    ASSERT_TRUE(app::install_keyboard_hook(*f.app, app::hook_cells(f.cells)));
    auto& physical = f.cells->physical_keys;
    ASSERT_TRUE(f.keyboard().unhook_windows_hook_ex(physical.hook));
    f.sim->faults().fail("keyboard.post_thread_message", "Not enough quota. (os error 1816)", 1);
    f.run("+Ctrl +Alt poll poll");
    EXPECT_TRUE(logged(f,
                       "keyboard hook no longer sees the keys, and its thread could not be "
                       "asked to install it again: Not enough quota. (os error 1816)"));
    EXPECT_FALSE(physical.reinstall_asked);
    f.run("poll poll");
    EXPECT_TRUE(logged(f, kHookLost));
    EXPECT_TRUE(physical.reinstall_asked);
    auto journal = f.sim->journal().entries();
    EXPECT_EQ(
        std::count(journal.begin(), journal.end(),
                   "keyboard.post_thread_message " + std::to_string(app::kReinstallHookMessage)),
        2);
}

// While the hook's thread has yet to install the hook again, the poller
// keeps polling with every key up: the old hook's events, which would wake
// it, never come.
TEST(PollerHookRepair, ThePollerDoesNotRestWhileTheHookIsToBeInstalledAgain) {
    KeysFixture f;
    ASSERT_TRUE(app::install_keyboard_hook(*f.app, app::hook_cells(f.cells)));
    auto& physical = f.cells->physical_keys;
    f.run("poll");
    EXPECT_TRUE(app::poller_at_rest(f.poller, physical));
    ASSERT_TRUE(f.keyboard().unhook_windows_hook_ex(physical.hook));
    f.run("+A poll poll -A poll poll");
    ASSERT_TRUE(physical.reinstall_asked);
    EXPECT_FALSE(app::poller_at_rest(f.poller, physical));
    // The hook's thread takes the message and installs the hook again.
    ASSERT_TRUE(app::reinstall_keyboard_hook(*f.app, app::hook_cells(f.cells)));
    f.run("poll");
    EXPECT_TRUE(app::poller_at_rest(f.poller, physical));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PollerHookLoss,
    ::testing::Values(
        HookLossCase{"HoldWithTheHookGone", "", true, "+Ctrl +Alt poll poll poll", true},
        HookLossCase{"AnyKeyWithTheHookGone", "", true, "+A poll poll -A poll +B poll poll", true},
        // One look is not enough: a release reaches the hook just before the
        // system's key state.
        HookLossCase{"OneLookIsNotEnough", "", true, "+A poll -A poll poll", false},
        HookLossCase{"HealthyHook", "", false, "+Ctrl +Alt poll poll -Alt poll -Ctrl poll", false},
        HookLossCase{"KeysHeldBeforeTheHookCame", "+Shift +A", false, "poll poll poll", false},
        HookLossCase{"KeysUpAfterTheHookWent", "", true, "poll poll poll", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A release the hook missed after our own input had released the keys
// leaves no trace in the system's key state: while a hold rests on the
// hook's word, the poller sends a key nobody maps now and then, and a hook
// that no longer sees it is taken for gone; the system's key state then
// decides and the hold ends. A hook that sees the probe keeps the hold.
class PollerProbe : public ::testing::TestWithParam<bool> {};

TEST_P(PollerProbe, EndsAHoldWhoseReleaseTheVanishedHookMissed) {
    bool taken_away = GetParam();
    KeysFixture f;
    ASSERT_TRUE(app::install_keyboard_hook(*f.app, app::hook_cells(f.cells)));
    auto& physical = f.cells->physical_keys;
    f.run("+Ctrl +Alt poll");
    type_a_piece(f);
    if (taken_away) {
        ASSERT_TRUE(f.keyboard().unhook_windows_hook_ex(physical.hook));
        f.run("-Alt -Ctrl");
    }
    f.keyboard().clear_focused_window_keys();
    for (int i = 0; i < 150; ++i)  // two seconds and more of polls
        f.poll();
    auto probes = f.keyboard().focused_window_keys();
    EXPECT_FALSE(probes.empty());
    EXPECT_TRUE(std::all_of(probes.begin(), probes.end(),
                            [](const auto& key) { return key.vk == app::kNeutralKey; }));
    if (taken_away) {
        EXPECT_EQ(f.event_names(), (Events{"hotkey-down", "hotkey-up"}));
        EXPECT_TRUE(logged(f, kHookLost));
    } else {
        EXPECT_EQ(f.event_names(), Events{"hotkey-down"});
        EXPECT_FALSE(logged(f, kHookLost));
        f.run("-Alt -Ctrl poll");
        EXPECT_EQ(f.event_names(), (Events{"hotkey-down", "hotkey-up"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PollerProbe, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "HookGone" : "HookThere"; });

INSTANTIATE_TEST_SUITE_P(Cases, PollerAndInjection, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "WithHook" : "WithoutHook"; });

}  // namespace
}  // namespace mirevo::testing
