// Injection for real (under Wine in CI): the product types through the
// clipboard into another program's edit control, marks the text so that
// clipboard history and monitors leave it alone, and puts the user's
// clipboard back afterwards. The other program is the test editor
// (helpers/test_editor.cpp), which is also the fixture of the foreground
// window query.
#include <gtest/gtest.h>

// <windows.h> must come before the other system headers.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/clipboard_inject.h"
#include "app/inject_worker.h"
#include "editor_process.h"
#include "platform/win32_util.h"
#include "win32_app_fixture.h"

namespace mirevo::testing {
namespace {

using namespace std::chrono_literals;

class Win32Editor : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        auto started = EditorProcess::start(why);
        ASSERT_TRUE(started) << why;
        editor.emplace(std::move(*started));
        auto& desktop = f.platform.desktop();
        auto window = reinterpret_cast<platform::Hwnd>(editor->window());
        desktop.set_foreground_window(window);
        ASSERT_TRUE(wait_until([&] { return desktop.get_foreground_window() == window; }))
            << "the editor did not come to the foreground";
    }

    Watchdog watchdog{90s};
    Win32AppFixture f;
    std::optional<EditorProcess> editor;
};

TEST_F(Win32Editor, TheForegroundWindowIsTheEditorOfItsProcess) {
    auto& desktop = f.platform.desktop();
    auto foreground = desktop.get_foreground_window();
    EXPECT_EQ(foreground, reinterpret_cast<platform::Hwnd>(editor->window()));
    std::uint32_t process_id = 0;
    EXPECT_NE(desktop.get_window_thread_process_id(foreground, &process_id), 0u);
    EXPECT_EQ(process_id, editor->process_id());
    EXPECT_NE(process_id, desktop.get_current_process_id());
}

TEST_F(Win32Editor, InjectedTextArrivesAndTheUsersClipboardComesBack) {
    const std::wstring users = L"the user's own words";
    copy_text(users);
    // Yiddish with its points and a ligature, over two lines.
    const std::string dictated = "אַ גוטן טאָג!\nװוּ איז דער בראָנפֿן?";

    auto reply = f.inject(dictated);
    ASSERT_TRUE(reply) << "no answer within 10 s";
    ASSERT_TRUE(reply->ok()) << reply->error();

    // In Windows line ends, as the clipboard carried it.
    std::wstring expected = win32::wide(app::with_windows_line_ends(dictated));
    EXPECT_TRUE(wait_until([&] { return editor->text() == expected; }))
        << "the editor holds \"" << utf8(editor->text().value_or(L"<no answer>")) << "\"";
    auto formats = editor->paste_formats();
    EXPECT_NE(std::find(formats.begin(), formats.end(), L"#13"), formats.end())
        << "no CF_UNICODETEXT at the paste";
    for (auto name : app::kExclusionFormats) {
        EXPECT_NE(std::find(formats.begin(), formats.end(), win32::wide(name)), formats.end())
            << name << " was not on the clipboard at the paste";
    }

    // After the grace window, the user's text is back by itself, as a plain
    // copy. The test shares the product's process, and Wine lets it look at
    // the clipboard while the product's thread still has it open, so the
    // clipboard is read until the restore is whole (or the wait gives up).
    auto marked = [] {
        auto names = clipboard_format_names();
        std::vector<std::string> left;
        for (auto name : app::kExclusionFormats) {
            if (std::find(names.begin(), names.end(), win32::wide(name)) != names.end()) {
                left.emplace_back(name);
            }
        }
        return left;
    };
    // Looked at every 100 ms: each look holds the clipboard for a moment, and
    // looking all the time could keep the restore's own openings out.
    EXPECT_TRUE(
        wait_until([&] { return clipboard_text() == users && marked().empty(); }, 10s, 100ms))
        << "the clipboard holds \"" << utf8(clipboard_text().value_or(L"<nothing>"))
        << "\", still marked with " << ::testing::PrintToString(marked());
}

}  // namespace
}  // namespace mirevo::testing
