// The clipboard watcher on the real clipboard (under Wine in CI): a text
// copied through Win32 itself goes to the history; content marked for
// clipboard monitors or history to leave alone does not.
#include <gtest/gtest.h>

// <windows.h> must come before the other system headers.
#include <windows.h>

#include "app/clipboard_history.h"
#include "app/clipboard_watcher.h"
#include "win32_app_fixture.h"

namespace mirevo::testing {
namespace {

using namespace std::chrono_literals;

struct CopyCase {
    const char* name;
    friend void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }
    std::wstring text;
    std::vector<std::wstring> marks;
    DWORD mark_value;
    bool kept;
};

class Win32ClipboardWatcher : public ::testing::TestWithParam<CopyCase> {};

bool history_has(app::ClipHistoryCell& history, const std::string& text) {
    std::lock_guard lock(history.mutex);
    for (const auto& item : history.store.items) {
        if (item.text == text) return true;
    }
    return false;
}

TEST_P(Win32ClipboardWatcher, OnePassTakesACopyUnlessItIsMarked) {
    Watchdog watchdog(60s);
    Win32AppFixture f;
    const auto& c = GetParam();
    auto& clipboard = f.platform.clipboard();
    std::uint32_t last_seen = clipboard.get_clipboard_sequence_number();

    copy_text(c.text, c.marks, c.mark_value);
    EXPECT_NE(clipboard.get_clipboard_sequence_number(), last_seen);
    auto& history = f.cells->clip_history;
    const app::ClipHistoryParts parts{app::app_data(f.platform), f.platform.threads(),
                                      f.app->events()};
    app::clipboard_watch_pass(clipboard, parts, history, last_seen);
    EXPECT_EQ(last_seen, clipboard.get_clipboard_sequence_number());
    EXPECT_EQ(history_has(history, utf8(c.text)), c.kept);

    // Nothing new on the clipboard: the next pass adds nothing.
    auto before = app::clipboard_history_list(history);
    app::clipboard_watch_pass(clipboard, parts, history, last_seen);
    EXPECT_EQ(app::clipboard_history_list(history), before);
}

INSTANTIATE_TEST_SUITE_P(
    Copies, Win32ClipboardWatcher,
    ::testing::Values(
        CopyCase{"PlainText", L"copied in another program", {}, 0, true},
        CopyCase{"Yiddish",
                 L"\u05D0\u05B7 \u05D2\u05D5\u05D8\u05DF \u05D8\u05D0\u05B8\u05D2",
                 {},
                 0,
                 true},
        CopyCase{"MarkedForMonitors",
                 L"a password",
                 {L"ExcludeClipboardContentFromMonitorProcessing"},
                 0,
                 false},
        CopyCase{
            "KeptOutOfHistory", L"not for history", {L"CanIncludeInClipboardHistory"}, 0, false},
        CopyCase{
            "AllowedInHistory", L"fine for history", {L"CanIncludeInClipboardHistory"}, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mirevo::testing
