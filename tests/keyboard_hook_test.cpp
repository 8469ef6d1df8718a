// The keyboard hook over key sequences typed on the simulated keyboard: what
// it swallows, what the focused window still receives, its flags, events and
// log lines.
#include <gtest/gtest.h>

#include <chrono>

#include "app/binding_state.h"
#include "app/keyboard_hook.h"
#include "keys_fixture.h"
#include "platform/keyboard.h"

namespace mirevo::testing {
namespace {

using Keys = std::vector<sim::ReceivedKey>;
// The key the hook injects when it swallows H. In the expected sequences it shows up as a press
// and a release, both marked injected.
constexpr std::uint32_t kNeutral = app::kNeutralKey;

// Builds the record of one key press as the focused window gets it. The fields are the key code,
// whether it is a press, and whether it was injected rather than typed.
sim::ReceivedKey down(std::uint32_t vk, bool injected = false) {
    return {vk, true, injected};
}
sim::ReceivedKey up(std::uint32_t vk, bool injected = false) {
    return {vk, false, injected};
}

// Installs the hook directly on the test's own thread, with neither the hook thread nor the poller
// running. A script step therefore needs no waiting, and the checks can follow it at once. A
// refused install fails the test here.
struct HookFixture : KeysFixture {
    HookFixture() { EXPECT_TRUE(app::install_keyboard_hook(*app, app::hook_cells(cells))); }
    // Moves the simulated system clock to a fixed base plus ms, so that tests state only the
    // distance between keys. With at_ms(500) and then at_ms(900), the keys are exactly 400 ms
    // apart, however long the test really takes.
    void at_ms(std::int64_t ms) {
        sim->sim_clock().set_system_time(std::chrono::system_clock::time_point(
            std::chrono::milliseconds(1'765'000'000'000 + ms)));
    }
};

// Counted from the last event sent, not from the last press: 0 ms sends one, 300 is too soon, 500
// sends the second, 900 is 400 ms after it and still too soon, 901 sends the third. A press that
// sends nothing is swallowed all the same, and without a log line.
TEST(WinH, ClipboardKeyFiresAtMostOncePer401Ms) {
    HookFixture f;
    f.cells->keys.clipboard_hotkey_flag = true;
    f.cells->keys.exclusive_dictation_flag = true;  // the clipboard key comes first
    f.at_ms(0);
    f.run("+Win +H -H");
    f.at_ms(300);
    f.run("+H -H");
    f.at_ms(500);
    f.run("+H");
    f.at_ms(900);
    f.run("+H");  // key repeat, 400 ms after the last emission
    f.at_ms(901);
    f.run("+H -H -Win");
    EXPECT_EQ(f.recorder.named("hotkey-clipboard").size(), 3u);
    EXPECT_TRUE(f.backend_lines().empty());
    // H never reached the system; a neutral key between the Windows key's
    // press and release keeps the Start menu shut.
    Keys expected{down(91)};
    // One round for each of the five H presses. Each is replaced by the injected neutral pair. The
    // presses at 500 and 900 ms (i of 2 and 3) are not followed by a release in the script, so
    // only the other three rounds end with H going up. Releases of H are not swallowed.
    for (int i = 0; i < 5; ++i) {
        expected.push_back(down(kNeutral, true));
        expected.push_back(up(kNeutral, true));
        if (i != 2 && i != 3) expected.push_back(up('H'));
    }
    expected.push_back(up(91));
    EXPECT_EQ(f.keyboard().focused_window_keys(), expected);
    EXPECT_EQ(f.sim->sim_keyboard().get_async_key_state('H'), 0);
}

// The same swallowing for the right-hand Windows key, but this flag sends no event and leaves a
// log line instead. One press of H gives exactly one line.
TEST(WinH, ExclusiveDictationSwallowsAndLogs) {
    HookFixture f;
    f.cells->keys.exclusive_dictation_flag = true;
    f.run("+RWin +H -H -RWin");
    EXPECT_TRUE(f.event_names().empty());
    EXPECT_EQ(f.backend_lines(),
              std::vector<std::string>{
                  "suppressed Windows voice typing shortcut Win+H (exclusive dictation on)"});
    EXPECT_EQ(f.keyboard().focused_window_keys(),
              (Keys{down(92), down(kNeutral, true), up(kNeutral, true), up('H'), up(92)}));
}

TEST(WinH, ReachesWindowsWhenNeitherFlagIsSet) {
    HookFixture f;
    f.run("+Win +H -H -Win");
    EXPECT_EQ(f.keyboard().focused_window_keys(), (Keys{down(91), down('H'), up('H'), up(91)}));
}

TEST(WinH, InjectedEventsAreNeverSwallowed) {
    HookFixture f;
    f.cells->keys.clipboard_hotkey_flag = true;
    f.run("+Win");
    // The second field is true for a release, so this is H going down and up, sent by a program
    // while the user really holds the Windows key. Both arrive marked as injected, with no neutral
    // pair around them, although the clipboard flag is on.
    const platform::KeyboardInput h[] = {{'H', false}, {'H', true}};
    f.keyboard().send_input(h);
    f.run("-Win");
    EXPECT_TRUE(f.event_names().empty());
    EXPECT_EQ(f.keyboard().focused_window_keys(),
              (Keys{down(91), down('H', true), up('H', true), up(91)}));
}

// One row of the table below: the bindings in force, the keys typed, and what must be left
// afterwards in the window, the two flags and the log.
struct LayoutCase {
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // letters, digits and underscores only.
    const char* name;
    const char* hold;
    const char* toggle;
    const char* paste_last;
    const char* script;
    // The complete sequence, compared for equality: a key that is missing here must have been
    // swallowed, and an extra one fails the case.
    Keys received;
    bool ctrl_swallowed;
    bool shift_swallowed;
    int log_lines;
};

class LayoutSwitch : public ::testing::TestWithParam<LayoutCase> {};

// The first modifier has already gone to the window when the second comes, so only the second can
// be held back. That is enough to keep the pair from being complete. The flag of the swallowed
// modifier stays set until that modifier is released.
TEST_P(LayoutSwitch, SwallowsOnlyTheSecondModifierOfABoundPair) {
    const auto& c = GetParam();
    HookFixture f;
    auto& cells = f.cells->keys;
    // An empty text in the table leaves the cell as the fixture made it, and parse_binding is not
    // called for it.
    if (*c.hold) cells.hold_keys.set(app::parse_binding(c.hold));
    if (*c.toggle) cells.toggle_keys.set(app::parse_binding(c.toggle));
    if (*c.paste_last) cells.paste_last_keys.set(app::parse_binding(c.paste_last));
    f.run(c.script);
    EXPECT_EQ(f.keyboard().focused_window_keys(), c.received);
    EXPECT_EQ(cells.ctrl_swallowed_flag, c.ctrl_swallowed);
    EXPECT_EQ(cells.shift_swallowed_flag, c.shift_swallowed);
    auto lines = f.backend_lines();
    EXPECT_EQ(static_cast<int>(lines.size()), c.log_lines);
    for (auto& line : lines)
        EXPECT_EQ(line, "suppressed Ctrl+Shift layout switch (bound to dictation)");
}

// Rows worth knowing before a change: the release of a swallowed Shift still reaches the window,
// as up(16) without a down; right-hand keys count, and arrive under the codes 16 and 17; a repeat
// is swallowed and logged again, giving 2 lines; a key such as C already down lets Shift through;
// and a binding of three keys is left alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, LayoutSwitch,
    ::testing::Values(
        LayoutCase{
            "ShiftAfterCtrl", "Ctrl+Shift", "", "", "+Ctrl +Shift", {down(17)}, false, true, 1},
        LayoutCase{"ReleaseClearsTheFlag",
                   "Ctrl+Shift",
                   "",
                   "",
                   "+Ctrl +Shift -Shift",
                   {down(17), up(16)},
                   false,
                   false,
                   1},
        LayoutCase{"CtrlAfterShiftRightHand",
                   "Shift+Ctrl",
                   "",
                   "",
                   "+RShift +RCtrl",
                   {down(16)},
                   true,
                   false,
                   1},
        LayoutCase{"RepeatsAreSwallowedAndLogged",
                   "Ctrl+Shift",
                   "",
                   "",
                   "+Ctrl +Shift +Shift",
                   {down(17)},
                   false,
                   true,
                   2},
        LayoutCase{"AThirdKeyArrivesWithoutTheSwallowedOne",
                   "Ctrl+Shift",
                   "",
                   "",
                   "+Ctrl +Shift +T -T",
                   {down(17), down('T'), up('T')},
                   false,
                   true,
                   1},
        LayoutCase{"AnotherKeyDownSwallowsNothing",
                   "Ctrl+Shift",
                   "",
                   "",
                   "+Ctrl +C +Shift",
                   {down(17), down('C'), down(16)},
                   false,
                   false,
                   0},
        LayoutCase{"TheToggleBindingCounts",
                   "Ctrl+Alt",
                   "Shift+Ctrl+Shift",
                   "",
                   "+Ctrl +Shift",
                   {down(17)},
                   false,
                   true,
                   1},
        LayoutCase{"PasteLastDoesNotCount",
                   "Ctrl+Alt",
                   "Ctrl+Win",
                   "Ctrl+Shift",
                   "+Ctrl +Shift",
                   {down(17), down(16)},
                   false,
                   false,
                   0},
        LayoutCase{"NotBound", "", "", "", "+Ctrl +Shift", {down(17), down(16)}, false, false, 0},
        LayoutCase{"ThreeKeyBindingIsNotThePair",
                   "Ctrl+Shift+Z",
                   "",
                   "",
                   "+Ctrl +Shift",
                   {down(17), down(16)},
                   false,
                   false,
                   0}),
    [](const auto& info) { return std::string(info.param.name); });

// Ctrl comes second here, so it is the one swallowed. An injected Ctrl press then passes although
// the pair is bound, and its release clears the flag even though the user has not let go of the
// typed key.
TEST(LayoutSwitch, InjectedEventsPassAndAnInjectedReleaseClearsTheFlag) {
    HookFixture f;
    f.cells->keys.hold_keys.set({17, 16});
    f.run("+Shift +Ctrl");
    ASSERT_TRUE(f.cells->keys.ctrl_swallowed_flag);
    const platform::KeyboardInput injected[] = {{17, false}, {17, true}};
    f.keyboard().send_input(injected);
    EXPECT_FALSE(f.cells->keys.ctrl_swallowed_flag);
    EXPECT_EQ(f.keyboard().focused_window_keys(), (Keys{down(16), down(17, true), up(17, true)}));
}

TEST(HookThread, AFailedInstallIsReportedOnce) {
    KeysFixture f;
    f.sim->faults().fail("keyboard.set_windows_hook_ex", "Access is denied.");
    // Called on the test's thread, not on one of its own. That works only because the install
    // fails: there is no hook to serve, so the call comes back and the checks can run.
    app::suppression_hook_thread(*f.app, app::hook_cells(f.cells), {});  // returns at once
    auto errors = f.recorder.named("device-error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(
        errors[0].payload.dump(),
        R"({"source":"desktop.hotkey.suppressionHook","detail":"Win+H suppression hook failed to install"})");
    EXPECT_EQ(f.backend_lines(),
              std::vector<std::string>{
                  "[hotkey.suppressionHook] Win+H suppression hook failed to install"});
    // Win+H behaves as in Windows.
    f.cells->keys.clipboard_hotkey_flag = true;
    // The flag alone swallows nothing. Without an installed hook both keys go straight to the
    // window.
    f.run("+Win +H");
    EXPECT_EQ(f.keyboard().focused_window_keys(), (Keys{down(91), down('H')}));
}

// Left and right codes count as the same modifier, so 161, 162 and 16 are Shift, Ctrl and Shift
// again, which is still the pair. The same modifier twice is not a pair, and one further key such
// as 86 rules the binding out.
TEST(CtrlShiftBinding, IsThePairInAnyOrderOnce) {
    using app::binding_is_ctrl_shift;
    EXPECT_TRUE(binding_is_ctrl_shift({17, 16}));
    EXPECT_TRUE(binding_is_ctrl_shift({161, 162, 16}));
    EXPECT_FALSE(binding_is_ctrl_shift({}));
    EXPECT_FALSE(binding_is_ctrl_shift({17}));
    EXPECT_FALSE(binding_is_ctrl_shift({17, 17}));
    EXPECT_FALSE(binding_is_ctrl_shift({17, 16, 86}));
}

}  // namespace
}  // namespace mirevo::testing
