/*
 * Checks the command table from the caller's side: which names it handles, how it reads arguments,
 * and what the log and settings commands leave behind. The fixture's call gives no answer at all
 * for an unknown name, and otherwise an answer that is either ok with a value or rejected with an
 * error text. One test goes through the host's invoke and the running event loop instead, because
 * the "not found" answer comes from there. The argument matrix runs one table row per test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "app/commands.h"
#include "app_fixture.h"
#include "app_waits.h"

namespace mirevo::testing {
namespace {

using host::json;

TEST(CommandTable, NamesAreMatchedExactly) {
    AppFixture f;
    // Cut-off names, other letter case, added blanks or line ends and a hyphen for an underscore
    // must all miss. "clipboard_history" is only the beginning of real names such as
    // clipboard_history_pin.
    const char* not_handled[] = {
        "open_ur",   "set_autostar", "Open_url",        "OPEN_URL",
        "open_url ", " open_url",    "load_settings\n", "clipboard_history",
        "",          "set_hotkeys",  "inject-text",
    };
    for (const char* name : not_handled) {
        EXPECT_FALSE(f.call(name, json::object())) << '"' << name << '"';
    }
    for (auto name : app::command_names()) {
        // Only the presence of an answer counts. With no arguments many commands reject, and that
        // still shows that the name was found.
        EXPECT_TRUE(f.call(std::string(name), json::object())) << name;
    }
}

TEST(CommandTable, UnknownNameGetsTheHostsNotFoundAnswer) {
    AppFixture f;
    // The two halves belong together: the reply goes into the call, and the answer is where this
    // thread waits for it.
    auto awaited = awaited_reply();
    host::Invoke call;
    call.command = "open_ur";
    call.window_label = "main";
    call.reply = awaited.reply;
    // Route through the host as a page would: the loop is not running, so
    // drive one task by hand.
    f.app->invoke(std::move(call));
    // The loop gets its own thread so that this one can wait with a time limit instead of hanging.
    std::thread loop([&] { f.app->loop().run(); });
    auto answer = awaited.answer->receive_for(std::chrono::seconds(30));
    // Stop and join come before the first assertion: a failed ASSERT returns at once, and
    // destroying a thread that is still joinable ends the process.
    f.app->loop().quit();
    loop.join();
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->error, "command open_ur not found");
}

// The arguments are kept as JSON text, so a row can tell 2 from 2.0 and null from a missing key.
struct ArgCase {
    const char* command;
    const char* args;
    // Empty: the arguments are accepted (the body runs). Otherwise the
    // rejection must begin "invalid args `<key>` for command `<command>`".
    const char* bad_key;
};

class ArgumentMatrix : public ::testing::TestWithParam<ArgCase> {};

TEST_P(ArgumentMatrix, ReadsKeysInOrderAndRejectsTheFirstBadOne) {
    const auto& c = GetParam();
    AppFixture f;
    auto answer = f.call(c.command, json::parse(c.args));
    ASSERT_TRUE(answer);
    std::string prefix = "invalid args `";
    if (*c.bad_key) {
        ASSERT_FALSE(answer->ok);
        // Compares only the beginning of the message; the detail after the command name may vary
        // with the value.
        EXPECT_EQ(answer->error.rfind(prefix + c.bad_key + "` for command `" + c.command + "`", 0),
                  0u)
            << answer->error;
    } else {
        // Accepted arguments do not promise success. The body may still fail, for example on an id
        // that is not in the history, so any error passes except an argument rejection.
        EXPECT_TRUE(answer->ok || answer->error.rfind("invalid args", 0) != 0) << answer->error;
    }
}

// Rows sit on both sides of each limit: a count of 4294967295 passes and 4294967296 does not. An
// id of 2.0 is rejected although it is whole, because it is written as a floating point number.
// Where two keys are bad, as with a missing state and a menuHeight of 1.5, the earlier key is
// named. The test name joins row index and command, as in "0_set_close_guard"; the index keeps
// names unique, which the framework requires, since commands repeat.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentMatrix,
    ::testing::Values(
        // bools are JSON true/false only
        ArgCase{"set_close_guard", R"({"on": 1})", "on"},
        ArgCase{"set_close_guard", R"({"on": "true"})", "on"},
        ArgCase{"set_close_guard", R"({"on": null})", "on"},
        ArgCase{"set_close_guard", R"({"on": true, "x": 5})", ""},
        ArgCase{"set_pill_hidden", R"({"hidden": false})", ""},
        // unsigned 32-bit count
        ArgCase{"set_taskbar_badge", R"({"count": -1})", "count"},
        ArgCase{"set_taskbar_badge", R"({"count": 1.5})", "count"},
        ArgCase{"set_taskbar_badge", R"({"count": 4294967296})", "count"},
        ArgCase{"set_taskbar_badge", R"({"count": "3"})", "count"},
        ArgCase{"set_taskbar_badge", R"({"count": 0})", ""},
        ArgCase{"set_taskbar_badge", R"({"count": 4294967295})", ""},
        // optional signed 32-bit menu sizes
        ArgCase{"set_pill_visual_state", R"({"state": "menu", "menuHeight": 120.5})", "menuHeight"},
        ArgCase{"set_pill_visual_state", R"({"state": "menu", "menuHeight": null})", ""},
        ArgCase{"set_pill_visual_state", R"({"state": "menu"})", ""},
        ArgCase{"set_pill_visual_state", R"({"state": "menu", "menuHeight": -2147483648})", ""},
        ArgCase{"set_pill_visual_state", R"({"state": "menu", "menuWidth": 2147483648})",
                "menuWidth"},
        ArgCase{"set_pill_visual_state", R"({"menuHeight": 1.5})", "state"},
        // the first bad key in table order is named
        ArgCase{"set_dictation_keys", R"({})", "hold"},
        ArgCase{"set_dictation_keys", R"({"toggle": "Ctrl+Win"})", "hold"},
        ArgCase{"set_dictation_keys", R"({"hold": "Ctrl+Alt"})", "toggle"},
        ArgCase{"clipboard_history_pin", R"({"pinned": 3})", "id"},
        ArgCase{"clipboard_history_pin", R"({"id": 1})", "pinned"},
        // unsigned 64-bit ids
        ArgCase{"clipboard_history_delete", R"({"id": 18446744073709551615})", ""},
        ArgCase{"clipboard_history_delete", R"({"id": -1})", "id"},
        ArgCase{"clipboard_history_delete", R"({"id": 2.0})", "id"},
        ArgCase{"clipboard_history_edit", R"({"id": 7})", "text"},
        ArgCase{"set_dictation_app_disabled", R"({"id": 3, "disabled": true})", "id"},
        ArgCase{"setup_menu", R"({"spec": []})", "spec"},
        ArgCase{"save_settings", R"({"json": {"a": 1}})", "json"},
        ArgCase{"append_log", R"({})", "line"},
        // the asynchronous commands reject from their task
        ArgCase{"inject_text", R"({})", "text"},
        ArgCase{"clipboard_paste", R"({"text": false})", "text"}),
    [](const auto& info) { return std::to_string(info.index) + "_" + info.param.command; });

TEST(Commands, AppendLogWritesAWebLineAndAnswersNull) {
    AppFixture f;
    auto answer = f.call("append_log", {{"line", "mic opened ✓"}});
    ASSERT_TRUE(answer && answer->ok);
    EXPECT_TRUE(answer->value.is_null());
    auto log = f.read_data_file("debug.log").value_or("");
    // The search starts at " web: " because more of the line may stand before it. The check mark
    // shows that text outside ASCII arrives unchanged.
    EXPECT_NE(log.find(" web: mic opened ✓\n"), std::string::npos) << log;
}

TEST(Commands, SettingsRoundTripThroughTheCommands) {
    AppFixture f;
    auto first = f.call("load_settings", json::object());
    ASSERT_TRUE(first && first->ok);
    // Before the first save there is nothing to load, and that is a null value, not an error.
    EXPECT_TRUE(first->value.is_null());
    std::string text = "{\n  \"hotkey\": \"Ctrl+Alt\"\n}";
    ASSERT_TRUE(f.call("save_settings", {{"json", text}})->ok);
    auto loaded = f.call("load_settings", json::object());
    ASSERT_TRUE(loaded && loaded->ok);
    // The settings come back as one JSON string, with the same blanks and line breaks, not as a
    // parsed object.
    EXPECT_EQ(loaded->value, json(text));
}

}  // namespace
}  // namespace mirevo::testing
