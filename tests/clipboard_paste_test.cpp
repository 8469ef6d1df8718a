// Pasting a history entry from the clipboard panel into the window the user
// was working in, through the injection worker.
#include <gtest/gtest.h>

#include <thread>

#include "app/clipboard_panel.h"
#include "app/inject_worker.h"
#include "app_fixture.h"
#include "app_waits.h"
#include "waiting.h"

namespace mirevo::testing {
namespace {

using namespace std::chrono_literals;
using host::json;

// Runs the app's event loop on a second thread while the test thread sends the paste command. An
// answer of true means the text was typed into the target, false that it was only copied; the
// reason for a mere copy arrives separately as a device-error event.
class ClipboardPaste : public ::testing::Test {
  protected:
    // The panel is shown here, so finding it hidden later proves that the paste hid it.
    void SetUp() override {
        ASSERT_TRUE(app::create_clipboard_panel(*f.app).ok());
        ASSERT_TRUE(f.app->windows().show("clipboard").ok());
        // The panel's hide is queued to the event loop, as a page's would be.
        loop_ = std::thread([this] { f.app->loop().run(); });
        editor_window_ = f.sim->sim_desktop().add_window(777, {0, 0, 800, 600});
    }

    void TearDown() override {
        // Let go of the worker's channel: a pending grace window ends with its
        // restore and the worker ends, before the desktop goes away.
        EXPECT_TRUE(end_inject_worker(f.cells->inject_worker));
        // The loop has to return before join can, and the thread must be joined before its
        // destructor runs, which would otherwise end the process.
        f.app->loop().quit();
        loop_.join();
    }

    // Writes the cell directly, in place of opening the panel over the editor. Tests that skip
    // this start with no target.
    void remember_editor() { f.cells->clipboard_panel.paste_target_window = editor_window_; }

    host::Answer paste(const std::string& text) {
        return *f.call("clipboard_paste", json{{"text", text}}, "clipboard");
    }

    // Collects the details of one kind of report in the order they were recorded; an empty list
    // means it was never sent.
    std::vector<std::string> reports(const std::string& key) {
        std::vector<std::string> details;
        for (auto& event : f.recorder.named("device-error")) {
            if (event.payload["source"] == "desktop." + key)
                details.push_back(event.payload["detail"]);
        }
        return details;
    }

    // The hide happens on the loop thread, perhaps after the answer, so this polls for up to a
    // second. A failed query counts as still visible and cannot pass for hidden.
    bool panel_hidden() {
        return wait_until([&] { return !f.app->windows().is_visible("clipboard").value_or(true); },
                          1s, 5ms);
    }

    AppFixture f;
    std::thread loop_;
    platform::Hwnd editor_window_ = 0;
};

TEST_F(ClipboardPaste, TypesIntoTheRememberedWindow) {
    // Another window is in front, so the paste has to bring the editor forward before it types.
    auto other = f.sim->sim_desktop().add_window(888, {0, 0, 100, 100});
    f.sim->sim_desktop().set_foreground(other);
    remember_editor();
    f.sim->sim_clipboard().copy_text_from_app("what the user had");

    auto answer = paste("from the history");
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.value, true);
    EXPECT_EQ(f.sim->desktop().get_foreground_window(), editor_window_);
    EXPECT_EQ(f.sim->focused_app().document(), "from the history");
    EXPECT_TRUE(reports("clipboard.paste.noTarget").empty());
    EXPECT_TRUE(reports("clipboard.paste.injectFailed").empty());
    EXPECT_TRUE(panel_hidden());
}

TEST_F(ClipboardPaste, WithoutARememberedWindowItOnlyCopies) {
    auto answer = paste("copied");
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.value, false);
    EXPECT_EQ(f.sim->sim_clipboard().text(), "copied");
    EXPECT_EQ(f.sim->focused_app().document(), "");
    // The answer is still ok here; this report is what tells the fallback from a real paste.
    EXPECT_EQ(reports("clipboard.paste.noTarget"),
              std::vector<std::string>{"no target window remembered; copied to clipboard instead"});
    EXPECT_TRUE(panel_hidden());
}

TEST_F(ClipboardPaste, AWindowThatDidNotComeBackGetsACopy) {
    remember_editor();
    // The remembered handle is still set but its window is gone, which gives a different report
    // from having no target at all.
    f.sim->sim_desktop().remove_window(editor_window_);  // closed since the panel opened
    auto answer = paste("kept for later");
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.value, false);
    EXPECT_EQ(f.sim->sim_clipboard().text(), "kept for later");
    EXPECT_EQ(
        reports("clipboard.paste.injectFailed"),
        std::vector<std::string>{"target did not regain foreground; copied to clipboard instead"});
    EXPECT_EQ(f.sim->focused_app().document(), "");
}

TEST_F(ClipboardPaste, AFailedInjectionLeavesTheTextOnTheClipboard) {
    remember_editor();
    f.sim->faults().fail("keyboard.open_input_desktop", "Access is denied. (os error 5)", 1);
    auto answer = paste("not typed");
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.value, false);
    EXPECT_EQ(f.sim->sim_clipboard().text(), "not typed");
    auto failed = reports("clipboard.paste.injectFailed");
    ASSERT_EQ(failed.size(), 1u);
    // A search that may only match at position 0 tests the beginning; the system's own error text
    // after it is left open.
    EXPECT_EQ(failed[0].rfind("inject failed, copied to clipboard instead: input: ", 0), 0u)
        << failed[0];
}

// No target is remembered, so the paste falls back to a copy, and the held clipboard refuses that
// too.
TEST_F(ClipboardPaste, RejectsOnlyWhenEvenTheCopyFails) {
    f.sim->sim_clipboard().hold_open_by_other_app(true);
    auto answer = paste("nowhere to go");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(
        answer.error,
        "set_text: The native clipboard is not accessible due to being held by another party.");
    // The fallback reports say that the text was copied, so none may be sent when the copy failed.
    EXPECT_TRUE(f.recorder.named("device-error").empty());
    f.sim->sim_clipboard().hold_open_by_other_app(false);
}

}  // namespace
}  // namespace mirevo::testing
