// Another program's window taken in as one of ours (under Wine in CI), as the
// host does with the browser's window of each page: found by its title within
// that program's process tree only, restyled, placed and shown as asked, and
// its moves, focus changes and end reported. The other program is the test
// editor (helpers/test_editor.cpp), started by this test program.
#include <gtest/gtest.h>

// <windows.h> must come before the other system headers.
#include <windows.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "editor_process.h"
#include "platform/win32/win32_areas.h"
#include "platform/win32_util.h"
#include "waiting.h"
#include "win32_app_fixture.h"

namespace mirevo::testing {
namespace {

using namespace std::chrono_literals;
using Kind = platform::DesktopWindowEvent::Kind;

class Win32BrowserWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        auto started = EditorProcess::start(why);
        ASSERT_TRUE(started) << why;
        editor.emplace(std::move(*started));
        window = reinterpret_cast<platform::Hwnd>(editor->window());
        desktop->set_window_event_handler([this](const platform::DesktopWindowEvent& event) {
            std::lock_guard lock(mutex);
            events.push_back(event);
        });
    }
    void TearDown() override { desktop->set_window_event_handler(nullptr); }

    // Whether an event of `kind` for the editor's window that `matches` came.
    bool told(Kind kind, const std::function<bool(const platform::DesktopWindowEvent&)>& matches) {
        return wait_until([&] {
            std::lock_guard lock(mutex);
            for (const auto& event : events) {
                if (event.kind == kind && event.window == window && matches(event)) return true;
            }
            return false;
        });
    }

    LONG_PTR style() const { return GetWindowLongPtrW(editor->window(), GWL_STYLE); }
    LONG_PTR ex_style() const { return GetWindowLongPtrW(editor->window(), GWL_EXSTYLE); }

    Watchdog watchdog{90s};
    std::unique_ptr<platform::Desktop> desktop = win32::make_desktop();
    std::optional<EditorProcess> editor;
    platform::Hwnd window = 0;
    std::mutex mutex;
    std::vector<platform::DesktopWindowEvent> events;
};

TEST_F(Win32BrowserWindow, IsFoundByItsTitleOnlyWithinTheProcessTreeAsked) {
    const std::string title = "mirevo-window-only-ours";
    // This test program has a window of that title too, and it is the
    // editor's parent, not one of its descendants: that window is never taken.
    platform::CreateWindowParams ours;
    ours.title = title;
    ours.rect = {0, 0, 50, 50};
    auto decoy = desktop->create_window(ours);
    ASSERT_TRUE(decoy.ok()) << decoy.error();

    auto found = desktop->find_window_in_process_tree(title, editor->process_id());
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(*found, 0u) << "a window of another process was taken";

    SetWindowTextW(editor->window(), win32::wide(title).c_str());
    found = desktop->find_window_in_process_tree(title, editor->process_id());
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(*found, window);
    // Another title, or a title that only starts alike, is not it.
    found = desktop->find_window_in_process_tree(title + "x", editor->process_id());
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(*found, 0u);
    DestroyWindow(reinterpret_cast<HWND>(*decoy));
}

TEST_F(Win32BrowserWindow, TakesTheStylesPlaceSizeAndVisibilityAsked) {
    struct Case {
        const char* name;
        bool frameless, topmost, no_activate, tool_window, visible;
        platform::Rect rect;
    };
    // The main window (framed, in the taskbar) shown, then hidden, then a
    // window with the pill's look.
    const Case cases[] = {
        {"main", false, false, false, false, true, {60, 70, 60 + 500, 70 + 400}},
        {"hidden main", false, false, false, false, false, {80, 90, 80 + 480, 90 + 360}},
        {"pill", true, true, true, true, true, {300, 500, 300 + 120, 500 + 36}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::CreateWindowParams params;
        params.frameless = c.frameless;
        params.topmost = c.topmost;
        params.no_activate = c.no_activate;
        params.tool_window = c.tool_window;
        params.visible = c.visible;
        params.rect = c.rect;
        ASSERT_TRUE(desktop->adopt_window(window, params).ok());
        EXPECT_EQ((style() & WS_CAPTION) == 0, c.frameless);
        EXPECT_EQ((style() & WS_POPUP) != 0, c.frameless);
        EXPECT_EQ((ex_style() & WS_EX_TOPMOST) != 0, c.topmost);
        EXPECT_EQ((ex_style() & WS_EX_NOACTIVATE) != 0, c.no_activate);
        EXPECT_EQ((ex_style() & WS_EX_TOOLWINDOW) != 0, c.tool_window);
        // A tool window with this style would still have a taskbar button.
        if (c.tool_window) {
            EXPECT_EQ(ex_style() & WS_EX_APPWINDOW, 0);
        }
        EXPECT_EQ(IsWindowVisible(editor->window()) != 0, c.visible);
        RECT r{};
        ASSERT_TRUE(GetWindowRect(editor->window(), &r));
        EXPECT_EQ(r.left, c.rect.left);
        EXPECT_EQ(r.top, c.rect.top);
        EXPECT_EQ(r.right, c.rect.right);
        EXPECT_EQ(r.bottom, c.rect.bottom);
    }
    platform::CreateWindowParams params;
    EXPECT_FALSE(desktop->adopt_window(0, params).ok());
}

TEST_F(Win32BrowserWindow, AnIconIsEitherTakenByTheOtherProgramsWindowOrReportedAsNotGiven) {
    // Windows carries WM_SETICON to another process; Wine 8 does not carry it
    // (nor WM_GETICON) at all. Either way the host must never believe an
    // icon was set that the window does not have.
    std::vector<BYTE> and_mask(32 * 32 / 8, 0x00);
    std::vector<BYTE> colour(32 * 32 * 4, 0x80);
    HICON icon =
        CreateIcon(GetModuleHandleW(nullptr), 32, 32, 1, 32, and_mask.data(), colour.data());
    ASSERT_NE(icon, nullptr);
    auto taskbar = win32::make_taskbar();
    auto sent = taskbar->send_set_icon(window, platform::IconSlot::Big,
                                       reinterpret_cast<platform::IconHandle>(icon));
    DWORD_PTR now = 0;
    SendMessageTimeoutW(editor->window(), WM_GETICON, ICON_BIG, 0, SMTO_ABORTIFHUNG, 2000, &now);
    if (sent.ok()) {
        EXPECT_EQ(now, reinterpret_cast<DWORD_PTR>(icon));
    } else {
        EXPECT_EQ(sent.error(), "the window's program was not given the icon");
        EXPECT_NE(now, reinterpret_cast<DWORD_PTR>(icon));
    }
    DestroyIcon(icon);
}

TEST_F(Win32BrowserWindow, ReportsItsMovesFocusChangesAndEnd) {
    platform::CreateWindowParams other;
    other.title = "Mirevo elsewhere";
    other.rect = {0, 0, 80, 80};
    other.visible = true;
    auto elsewhere = desktop->create_window(other);
    ASSERT_TRUE(elsewhere.ok()) << elsewhere.error();
    auto bring_forward = [&](HWND forward) {
        SetForegroundWindow(forward);
        return wait_until([&] { return GetForegroundWindow() == forward; });
    };
    // Taken in while another window is in front.
    ASSERT_TRUE(bring_forward(reinterpret_cast<HWND>(*elsewhere)));
    platform::CreateWindowParams params;
    params.rect = {100, 100, 100 + 400, 100 + 300};
    params.visible = true;
    ASSERT_TRUE(desktop->adopt_window(window, params).ok());

    // Moved and brought forward by someone else than the host: the system tells of it.
    SetWindowPos(editor->window(), nullptr, 210, 220, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_TRUE(told(Kind::Moved, [](const auto& e) {
        return e.rect.left == 210 && e.rect.top == 220 && e.rect.right == 610;
    }));
    ASSERT_TRUE(bring_forward(editor->window()));
    EXPECT_TRUE(told(Kind::FocusChanged, [](const auto& e) { return e.focused; }));
    ASSERT_TRUE(bring_forward(reinterpret_cast<HWND>(*elsewhere)));
    EXPECT_TRUE(told(Kind::FocusChanged, [](const auto& e) { return !e.focused; }));

    // Minimized by the user (its title-bar button), then restored by the
    // host: the parking place is told as such, then the place it came back to.
    PostMessageW(editor->window(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
    ASSERT_TRUE(wait_until([&] { return desktop->is_iconic(window); }));
    EXPECT_TRUE(told(Kind::Moved, [](const auto& e) { return e.minimized; }));
    ASSERT_TRUE(desktop->show_window(window, platform::kSwRestore).ok());
    EXPECT_FALSE(desktop->is_iconic(window));
    EXPECT_TRUE(told(Kind::Moved, [](const auto& e) {
        return !e.minimized && e.rect.left == 210 && e.rect.top == 220 && e.rect.right == 610;
    }));

    PostMessageW(editor->window(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(told(Kind::Closed, [](const auto&) { return true; }));
    DestroyWindow(reinterpret_cast<HWND>(*elsewhere));
}

}  // namespace
}  // namespace mirevo::testing
