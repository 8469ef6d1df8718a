// Streamed pieces typed while the user's hands are on the keyboard: the
// dictation keys held on either side, and the user's keys moving while a
// piece is being pasted. The product's key threads run as setup starts them,
// the injection worker types into the simulated desktop's focused editor.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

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

std::vector<std::string> hotkey_events(const KeysFixture& f) {
    auto names = f.event_names();
    std::erase_if(names, [](const std::string& n) { return !n.starts_with("hotkey"); });
    return names;
}

bool logged(const KeysFixture& f, const std::string& line) {
    auto lines = f.backend_lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

host::Answer type_piece(KeysFixture& f, const std::string& text) {
    auto answer = f.call("inject_text", host::json{{"text", text}});
    return answer ? *answer : host::Answer{false, nullptr, "no answer"};
}

// --- the dictation keys held on either side ------------------------------------------

struct HeldSides {
    const char* name;
    friend void PrintTo(const HeldSides& c, std::ostream* os) { *os << c.name; }
    std::vector<std::uint32_t> keys;
};

class PiecesWhileHeld : public ::testing::TestWithParam<HeldSides> {};

// Ctrl+Alt held with either hand: every piece reaches the editor, and the
// dictation lasts until the user lets go.
TEST_P(PiecesWhileHeld, EveryPieceIsTypedAndTheHoldEndsAtTheRelease) {
    KeysFixture f;
    f.start_hotkeys("Ctrl+Alt");
    ASSERT_TRUE(f.keyboard().wait_for_hooks(1, 5s));
    for (auto vk : GetParam().keys)
        f.keyboard().press(vk);
    ASSERT_TRUE(wait_for_event(f, "hotkey-down", 1));

    std::string expected;
    for (const char* piece : {"one", " two", " three"}) {
        auto answer = type_piece(f, piece);
        EXPECT_TRUE(answer.ok) << answer.error;
        expected += piece;
        EXPECT_EQ(f.sim->focused_app().document(), expected);
    }
    std::this_thread::sleep_for(100ms);  // several polls with the keys held
    EXPECT_EQ(hotkey_events(f), std::vector<std::string>{"hotkey-down"});
    EXPECT_FALSE(logged(f, "keyboard hook no longer sees the keys: installing it again"));

    for (auto vk : GetParam().keys)
        f.keyboard().release(vk);
    ASSERT_TRUE(wait_for_event(f, "hotkey-up", 1));
    EXPECT_EQ(hotkey_events(f), (std::vector<std::string>{"hotkey-down", "hotkey-up"}));
    EXPECT_TRUE(f.recorder.named("device-error").empty());
    ASSERT_TRUE(end_inject_worker(f.cells->inject_worker));
}

INSTANTIATE_TEST_SUITE_P(Sides, PiecesWhileHeld,
                         ::testing::Values(HeldSides{"Left", {162, 164}},
                                           HeldSides{"Right", {163, 165}},
                                           HeldSides{"RightCtrlLeftAlt", {163, 164}},
                                           HeldSides{"AltGrLeftCtrlRightAlt", {162, 165}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Another program lets go of the right Alt without the extended flag: the
// system releases the left Alt instead. The hook records the key that moved;
// were it to record the right Alt as up, that key, still down, would look
// like a press the hook never saw, and the hook would be taken for gone.
TEST(KeysFromAnotherProgram, ARightAltReleasedWithoutItsFlagLeavesTheHookTrusted) {
    KeysFixture f;
    f.start_hotkeys("Ctrl+Alt");
    ASSERT_TRUE(f.keyboard().wait_for_hooks(1, 5s));
    f.keyboard().press(165);
    const platform::KeyboardInput release[] = {{165, true, 0x38, false}};
    ASSERT_EQ(f.keyboard().send_input(release), 1u);
    EXPECT_NE(f.keyboard().get_async_key_state(165), 0);
    std::this_thread::sleep_for(100ms);  // several polls with the key down
    EXPECT_FALSE(logged(f, "keyboard hook no longer sees the keys: installing it again"));
    f.keyboard().release(165);
}

// --- the user's keys moving during a paste -------------------------------------------

struct MovingKeys {
    const char* name;
    friend void PrintTo(const MovingKeys& c, std::ostream* os) { *os << c.name; }
    std::vector<std::uint32_t> held;  // down when the piece comes
    std::vector<sim::SimKeyboard::UserKey> moving;
    // What the page hears once the user's hands are off the keys (a tap as
    // short as this one may fall between two polls).
    const char* then;
};

class KeysMovingDuringAPaste : public ::testing::TestWithParam<MovingKeys> {};

// The user's keys land after each of the job's own key events in turn (and
// before the first): the editor gets the piece exactly once, or the job
// says it failed, so that the page keeps the text rather than count it as
// typed. Never a success that typed nothing.
TEST_P(KeysMovingDuringAPaste, ThePieceIsTypedOnceOrTheJobFails) {
    const auto& c = GetParam();
    bool delivered = true;
    for (std::size_t after = 0; delivered; ++after) {
        SCOPED_TRACE("the user's keys after " + std::to_string(after) + " of the job's events");
        ASSERT_LT(after, 20u) << "the job never stopped sending keys";
        KeysFixture f;
        app::apply_stored_toggle_binding(f.cells->keys, "Ctrl+Win");
        f.start_hotkeys("Ctrl+Alt");
        ASSERT_TRUE(f.keyboard().wait_for_hooks(1, 5s));
        for (auto vk : c.held)
            f.keyboard().press(vk);
        if (!c.held.empty()) {
            ASSERT_TRUE(wait_for_event(f, "hotkey-down", 1));
        }

        f.keyboard().type_after_injected(after, c.moving);
        auto answer = type_piece(f, "piece");
        delivered = f.keyboard().user_keys_typed();
        auto document = f.sim->focused_app().document();
        if (answer.ok) {
            EXPECT_EQ(document, "piece");
        } else {
            EXPECT_TRUE(document.empty() || document == "piece") << document;
        }

        // The user's hands off the keys.
        if (!delivered) {
            for (auto key : c.moving)
                (key.down ? f.keyboard().press(key.vk) : f.keyboard().release(key.vk));
        }
        for (auto key : c.moving) {
            if (key.down) f.keyboard().release(key.vk);
        }
        if (c.then) {
            EXPECT_TRUE(wait_for_event(f, c.then, 1));
        }
        ASSERT_TRUE(end_inject_worker(f.cells->inject_worker));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paste, KeysMovingDuringAPaste,
    ::testing::Values(
        // A hold's keys let go as the first piece is pasted.
        MovingKeys{"TheHoldIsLetGo", {17, 18}, {{18, false}, {17, false}}, "hotkey-up"},
        // The second tap of Ctrl+Win, to stop, pressed as a piece is pasted.
        MovingKeys{"ASecondTapIsPressed", {}, {{17, true}, {91, true}}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mirevo::testing
