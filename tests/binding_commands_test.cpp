// The binding commands, the key start-up and the shortcut registration.
#include <gtest/gtest.h>

#include "app/binding_state.h"
#include "app/hotkeys.h"
#include "keys_fixture.h"
#include "platform/keyboard.h"

namespace mirevo::testing {
namespace {

using host::json;
using platform::kModControl;
using platform::kModNoRepeat;
using platform::kModWin;

// The name becomes the test's suffix, args is JSON text parsed in the test body, and sentence is
// compared in full, so rewording it in the application means changing the table too.
struct Refusal {
    const char* name;
    const char* command;
    const char* args;
    const char* sentence;
};

class BindingRefusals : public ::testing::TestWithParam<Refusal> {};

// Every refusal answers its sentence and leaves everything as it was: the
// bindings, the claimed shortcuts and the log.
TEST_P(BindingRefusals, AnswerTheirSentenceAndChangeNothing) {
    const auto& c = GetParam();
    KeysFixture f;
    // A state that every refused call could disturb: all three bindings set
    // and one shortcut claimed.
    ASSERT_TRUE(f.call("set_dictation_keys", {{"hold", "Ctrl+Alt"}, {"toggle", "Ctrl+Win"}})->ok);
    // This is the one binding here with a key besides modifiers, so it is the one that ends up
    // claimed; the two dictation keys above claim nothing.
    ASSERT_TRUE(f.call("set_paste_last", {{"binding", "Ctrl+Shift+V"}})->ok);
    auto log_before = f.read_data_file("debug.log");
    auto journal_before = f.sim->journal().entries().size();
    auto registered_before = f.keyboard().registered_hot_keys();

    auto answer = f.call(c.command, json::parse(c.args));
    ASSERT_TRUE(answer);
    ASSERT_FALSE(answer->ok);
    EXPECT_EQ(answer->error, c.sentence);

    EXPECT_EQ(f.read_data_file("debug.log"), log_before);
    // Dropping the shortcut and claiming it again would leave the registered list equal, so the
    // number of journal entries is compared as well.
    EXPECT_EQ(f.sim->journal().entries().size(), journal_before);  // no (un)registration
    EXPECT_EQ(f.keyboard().registered_hot_keys(), registered_before);
    EXPECT_EQ(app::current_hold_keys(f.cells->keys), (app::KeyList{17, 18}));
    EXPECT_EQ(app::current_toggle_keys(f.cells->keys), (app::KeyList{17, 91}));
    EXPECT_EQ(app::current_paste_last_keys(f.cells->keys), (app::KeyList{17, 16, 86}));
    EXPECT_EQ(f.call("get_dictation_keys", json::object())->value,
              json::parse(R"({"hold":"Ctrl+Alt","toggle":"Ctrl+Win"})"));
}

// The rows are judged against the state set in the test body, hold Ctrl+Alt and toggle Ctrl+Win.
// Combinations are compared by their keys and not by spelling, so " ctrl + win " is refused as the
// toggle and " f9" as the same key as F9. In set_dictation_keys the hold is judged first, so two
// invalid combinations answer the hold sentence. TapInvalid pairs a valid hold, Alt+Z, with an
// invalid tap: the hold must not be stored on its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, BindingRefusals,
    ::testing::Values(
        Refusal{"HoldAlone", "set_hotkey", R"({"binding":"Alt"})",
                "pick a combo like Ctrl+Alt, Alt+Z, or an F-key"},
        Refusal{"HoldUnknownNames", "set_hotkey", R"({"binding":"Ctrl+Foo"})",
                "pick a combo like Ctrl+Alt, Alt+Z, or an F-key"},
        Refusal{"HoldIsToggle", "set_hotkey", R"({"binding":" ctrl + win "})",
                "that combo is the tap-to-start/stop key, pick a different hold combo"},
        Refusal{"ToggleAlone", "set_toggle", R"({"binding":"Q"})",
                "pick a combo like Ctrl+Win, Alt+Q, or an F-key"},
        Refusal{"ToggleIsHold", "set_toggle", R"({"binding":"Ctrl+Alt"})",
                "that combo is the hold-to-talk key, pick a different tap combo"},
        Refusal{"PasteLastAlone", "set_paste_last", R"({"binding":"V"})",
                "pick a combo like Ctrl+Shift+V, Alt+P, or an F-key"},
        Refusal{"PasteLastIsHold", "set_paste_last", R"({"binding":"Ctrl+Alt"})",
                "that combo is already a dictation key, pick a different one"},
        Refusal{"PasteLastIsToggle", "set_paste_last", R"({"binding":"Ctrl+Win"})",
                "that combo is already a dictation key, pick a different one"},
        Refusal{"BothInvalidNamesTheHold", "set_dictation_keys", R"({"hold":"Alt","toggle":"Win"})",
                "pick a hold combo like Ctrl+Alt, Alt+Z, or an F-key"},
        Refusal{"TapInvalid", "set_dictation_keys", R"({"hold":"Alt+Z","toggle":"Win"})",
                "pick a tap combo like Ctrl+Win, Alt+Q, or an F-key"},
        Refusal{"SameKeys", "set_dictation_keys", R"({"hold":"F9","toggle":" f9"})",
                "the hold and tap combos must be different keys"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BindingCommands, GetDictationKeysBeforeAnySetAnswersTheDefaults) {
    KeysFixture f;
    auto answer = f.call("get_dictation_keys", json::object());
    ASSERT_TRUE(answer && answer->ok);
    EXPECT_EQ(answer->value.dump(), R"({"hold":"Ctrl+Alt","toggle":"Ctrl+Win"})");
}

TEST(BindingCommands, UnsetBindingsCountAsTheirDefaults) {
    KeysFixture f;
    // Nothing has been stored yet, so the comparison has to use the default toggle; without that,
    // hold and tap could both become Ctrl+Win.
    EXPECT_EQ(f.call("set_hotkey", {{"binding", "Ctrl+Win"}})->error,
              "that combo is the tap-to-start/stop key, pick a different hold combo");
    EXPECT_EQ(f.call("set_toggle", {{"binding", "Ctrl+Alt"}})->error,
              "that combo is the hold-to-talk key, pick a different tap combo");
    // The other order is another binding.
    EXPECT_TRUE(f.call("set_toggle", {{"binding", "Alt+Ctrl"}})->ok);
    EXPECT_TRUE(f.call("set_hotkey", {{"binding", "F9"}})->ok);
}

TEST(BindingCommands, StoreTheTextAsReceivedAndLogIt) {
    KeysFixture f;
    // The spaces are ignored when the keys are read but kept in the stored text, which is why the
    // log line below has two spaces after "to".
    ASSERT_TRUE(f.call("set_hotkey", {{"binding", " alt + z "}})->ok);
    ASSERT_TRUE(f.call("set_toggle", {{"binding", "Ctrl+Win"}})->ok);
    ASSERT_TRUE(f.call("set_paste_last", {{"binding", "Ctrl+Shift+V"}})->ok);
    // A space and a no-break space count as blank, so this turns the shortcut off instead of being
    // refused like the lone V in the table above.
    ASSERT_TRUE(f.call("set_paste_last", {{"binding", " \u00A0"}})->ok);
    ASSERT_TRUE(f.call("set_dictation_keys", {{"hold", "F8"}, {"toggle", "F9 "}})->ok);
    ASSERT_TRUE(f.call("set_exclusive_dictation", {{"on", true}})->ok);
    ASSERT_TRUE(f.call("set_exclusive_dictation", {{"on", false}})->ok);

    EXPECT_EQ(f.backend_lines(),
              (std::vector<std::string>{
                  "hold binding rebound to  alt + z ",
                  "toggle binding rebound to Ctrl+Win",
                  "paste-last bound to Ctrl+Shift+V",
                  "paste-last shortcut turned off",
                  "dictation keys rebound atomically - hold F8, tap F9 ",
                  "exclusive dictation ON — Windows voice typing (Win+H) suppressed",
                  "exclusive dictation OFF — Windows voice typing restored",
              }));
    EXPECT_EQ(f.call("get_dictation_keys", json::object())->value,
              json::parse(R"({"hold":"F8","toggle":"F9 "})"));
    EXPECT_EQ(app::current_hold_keys(f.cells->keys), (app::KeyList{119}));
    EXPECT_TRUE(app::current_paste_last_keys(f.cells->keys).empty());
    EXPECT_FALSE(f.cells->keys.exclusive_dictation_flag);
}

// The check runs one way: set_paste_last refuses a combination that is already a dictation key, as
// the refusal table shows, while set_hotkey accepts Alt+P although paste-last holds it.
TEST(BindingCommands, HoldAndTapDoNotCompareWithPasteLast) {
    KeysFixture f;
    ASSERT_TRUE(f.call("set_paste_last", {{"binding", "Alt+P"}})->ok);
    EXPECT_TRUE(f.call("set_hotkey", {{"binding", "Alt+P"}})->ok);
}

// --- registration --------------------------------------------------------------

TEST(ShortcutRegistration, ModifierOnlyBindingsAreLeftToThePoller) {
    KeysFixture f;
    ASSERT_TRUE(f.call("set_dictation_keys", {{"hold", "Ctrl+Alt"}, {"toggle", "Ctrl+Win"}})->ok);
    ASSERT_TRUE(f.call("set_paste_last", {{"binding", ""}})->ok);
    EXPECT_TRUE(f.shortcuts().registered().empty());
    EXPECT_TRUE(f.keyboard().registered_hot_keys().empty());
}

TEST(ShortcutRegistration, EveryChangeRenewsAllThree) {
    KeysFixture f;
    ASSERT_TRUE(f.call("set_dictation_keys", {{"hold", "Alt+Z"}, {"toggle", "F9"}})->ok);
    ASSERT_TRUE(f.call("set_paste_last", {{"binding", "Ctrl+Win+V"}})->ok);
    using Held = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    // The entries come in the order hold, toggle, paste-last, and the comparison depends on it.
    // Each pairs the modifier bits with the one remaining key: Alt+Z gives Alt and no-repeat with
    // 90, while F9 has no modifiers and carries no-repeat alone with 120.
    EXPECT_EQ(f.keyboard().registered_hot_keys(),
              (Held{{platform::kModAlt | kModNoRepeat, 90},
                    {kModNoRepeat, 120},
                    {kModControl | kModWin | kModNoRepeat, 86}}));
    // A modifier-only toggle claims nothing, so the F9 entry must go while the other two stay in
    // their order.
    ASSERT_TRUE(f.call("set_toggle", {{"binding", "Ctrl+Win"}})->ok);
    EXPECT_EQ(
        f.keyboard().registered_hot_keys(),
        (Held{{platform::kModAlt | kModNoRepeat, 90}, {kModControl | kModWin | kModNoRepeat, 86}}));
}

// A claimed paste-last combination never reaches the focused window, yet the
// poller still sees it.
TEST(ShortcutRegistration, AClaimedCombinationStillReachesThePoller) {
    KeysFixture f;
    ASSERT_TRUE(f.call("set_paste_last", {{"binding", "Ctrl+Win+V"}})->ok);
    // The first poll runs while all three keys are down and the second after their release, so the
    // event has to come once and not again on the way up.
    f.run("+Ctrl +Win +V poll -V -Win -Ctrl poll");
    // Ctrl+Win, the default tap binding, was part of a longer chord: no tap.
    EXPECT_EQ(f.event_names(), (std::vector<std::string>{"paste-last"}));
    EXPECT_EQ(f.keyboard().hot_key_presses().size(), 1u);
    for (auto& key : f.keyboard().focused_window_keys()) {
        EXPECT_FALSE(key.vk == 'V' && key.down) << "V reached the focused window";
    }
}

TEST(ShortcutRegistration, FailuresAreLoggedAndThePollerStillWorks) {
    KeysFixture f;
    // The combination is taken before the application asks for it. Its registration then fails,
    // yet set_paste_last answers ok: a failed claim is logged, not refused.
    f.keyboard().occupy_hot_key(kModControl | platform::kModShift, 'V');
    ASSERT_TRUE(f.call("set_paste_last", {{"binding", "Ctrl+Shift+V"}})->ok);
    ASSERT_TRUE(f.call("set_hotkey", {{"binding", "cmd+V"}})->ok);
    auto lines = f.backend_lines();
    // The first call logs two lines, its failed registration and the change. The second logs
    // three, because it tries both the hold and paste-last. The count is asserted first since the
    // lines are then read by index.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].rfind("plugin register 'Ctrl+Shift+V' failed (poller still active): ", 0),
              0u);
    EXPECT_EQ(lines[1], "paste-last bound to Ctrl+Shift+V");
    // The second change tries the unchanged paste-last binding again.
    EXPECT_EQ(lines[2].rfind("plugin register 'cmd+V' failed (poller still active): ", 0), 0u);
    EXPECT_EQ(lines[3].rfind("plugin register 'Ctrl+Shift+V' failed", 0), 0u);
    EXPECT_EQ(lines[4], "hold binding rebound to cmd+V");

    // No hot key is held for this combination, so the event can come only from the poller.
    f.run("+Ctrl +Shift +V poll -V -Shift -Ctrl poll");
    EXPECT_EQ(f.event_names(), std::vector<std::string>{"paste-last"});
}

// --- start-up --------------------------------------------------------------------

struct StartCase {
    const char* name;
    const char* stored_toggle;
    const char* stored_hold;
    const char* hold_after;
    const char* toggle_after;
    bool fallback_line;
};

class KeyStartUp : public ::testing::TestWithParam<StartCase> {};

TEST_P(KeyStartUp, StoresTheBindingsFromSettings) {
    const auto& c = GetParam();
    KeysFixture f;
    // No worker threads here: the threaded start is tested on its own.
    f.sim->faults().fail("threads.spawn_detached", "no threads in this test");
    // The toggle goes in first because start_hotkeys compares the hold with the toggle in force.
    // In the other order a stored hold of "alt+z" would be compared with the default Ctrl+Win and
    // kept.
    app::apply_stored_toggle_binding(f.cells->keys, c.stored_toggle);
    f.start_hotkeys(c.stored_hold);
    EXPECT_EQ(f.call("get_dictation_keys", json::object())->value,
              (json{{"hold", c.hold_after}, {"toggle", c.toggle_after}}));
    auto lines = f.backend_lines();
    std::vector<std::string> expected;
    if (c.fallback_line)
        expected.push_back("hold binding equals the toggle key, using Ctrl+Alt instead");
    expected.push_back(std::string("hold binding registered (") + c.hold_after + ")");
    // Only the leading lines are compared; what start-up logs after them is left open. The minimum
    // keeps a log that is too short from being padded with empty strings.
    lines.resize(std::min(lines.size(), expected.size()));
    EXPECT_EQ(lines, expected);
}

// An invalid hold becomes Ctrl+Alt without the fallback line, which is kept for a hold that equals
// the toggle. An invalid toggle leaves the default in force: with "Q" stored, the toggle stays
// Ctrl+Win, so a stored hold of Ctrl+Win collides with it and falls back.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyStartUp,
    ::testing::Values(
        StartCase{"Defaults", "Ctrl+Win", "Ctrl+Alt", "Ctrl+Alt", "Ctrl+Win", false},
        StartCase{"InvalidHold", "Ctrl+Win", "Alt", "Ctrl+Alt", "Ctrl+Win", false},
        StartCase{"HoldKeptAsWritten", "Ctrl+Win", " f9", " f9", "Ctrl+Win", false},
        StartCase{"InvalidToggleIgnored", "Win", "Alt+Z", "Alt+Z", "Ctrl+Win", false},
        StartCase{"HoldEqualsToggle", "Alt+Z", "alt+z", "Ctrl+Alt", "Alt+Z", true},
        StartCase{"HoldEqualsDefaultToggle", "Q", "Ctrl+Win", "Ctrl+Alt", "Ctrl+Win", true},
        // The fallback is not compared again.
        StartCase{"ToggleIsCtrlAlt", "Ctrl+Alt", "Ctrl+Alt", "Ctrl+Alt", "Ctrl+Alt", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeyStartUp, StartsTheHookThenThePollerOnce) {
    KeysFixture f;
    // The refused spawns are still written to the journal, which is what lets the test read their
    // order without running a thread.
    f.sim->faults().fail("threads.spawn_detached", "no threads in this test");
    f.start_hotkeys("Ctrl+Alt");
    // The second start must not spawn again, even though both spawns of the first failed, but it
    // does store its hold binding, as the last check shows.
    f.start_hotkeys("Alt+Z");
    std::vector<std::string> spawns;
    for (auto& entry : f.sim->journal().entries()) {
        if (entry.rfind("threads.spawn_detached", 0) == 0) spawns.push_back(entry);
    }
    EXPECT_EQ(spawns,
              (std::vector<std::string>{"threads.spawn_detached key-hook stack=default",
                                        "threads.spawn_detached key-poller stack=default"}));
    EXPECT_EQ(f.call("get_dictation_keys", json::object())->value["hold"], "Alt+Z");
}

}  // namespace
}  // namespace mirevo::testing
