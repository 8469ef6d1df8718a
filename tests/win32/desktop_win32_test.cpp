// Monitors and window geometry on the real desktop (Wine's virtual desktop in CI).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/win32/win32_areas.h"

namespace mirevo::testing {
namespace {

// The point lies far up and to the left of any ordinary desktop, so a monitor comes back only
// because Nearest falls back to the closest one. The handle is then used for the name, the work
// area and the scale.
TEST(Win32Desktop, MonitorNearAnyPointHasADeviceNameAndAWorkArea) {
    auto desktop = win32::make_desktop();
    auto monitor = desktop->monitor_from_point({-32000, -32000}, platform::MonitorDefault::Nearest);
    ASSERT_NE(monitor, 0u);
    platform::MonitorInfoEx info;
    ASSERT_TRUE(desktop->get_monitor_info(monitor, info).ok());
    EXPECT_LT(info.work.left, info.work.right);
    EXPECT_LT(info.work.top, info.work.bottom);
    // The name is a run of UTF-16 units ended by a zero. A zero in the very first place would mean
    // an empty name.
    EXPECT_NE(std::find(info.device.begin(), info.device.end(), u'\0'), info.device.begin());
    auto scale = desktop->get_scale_factor_for_monitor(monitor);
    ASSERT_TRUE(scale.ok()) << scale.error();
    // 1.0 stands for 100 percent.
    EXPECT_GE(*scale, 1.0);
}

TEST(Win32Desktop, AWindowIsPlacedSizedShownAndHidden) {
    auto desktop = win32::make_desktop();
    platform::CreateWindowParams params;
    params.title = "Mirevo test";
    params.rect = {10, 20, 54, 44};
    params.no_activate = true;
    params.tool_window = true;
    auto window = desktop->create_window(params);
    ASSERT_TRUE(window.ok()) << window.error();
    // Zero is never the id of this process, so a call that left the variable untouched would fail
    // the comparison below.
    std::uint32_t pid = 0;
    EXPECT_NE(desktop->get_window_thread_process_id(*window, &pid), 0u);
    EXPECT_EQ(pid, desktop->get_current_process_id());
    // Only the place changes here: the size of 0 by 0 is ignored because of kSwpNoSize. Without
    // that flag the window would shrink as it moved.
    ASSERT_TRUE(desktop
                    ->set_window_pos(
                        *window, platform::kHwndTop, 100, 120, 0, 0,
                        platform::kSwpNoSize | platform::kSwpNoZOrder | platform::kSwpNoActivate)
                    .ok());
    // Now only the size changes, and the place 0, 0 is ignored because of kSwpNoMove. Starting
    // from 44 by 24 at 10, 20, the two calls together must give 90 by 24 at 100, 120.
    ASSERT_TRUE(desktop
                    ->set_window_pos(
                        *window, platform::kHwndTop, 0, 0, 90, 24,
                        platform::kSwpNoMove | platform::kSwpNoZOrder | platform::kSwpNoActivate)
                    .ok());
    auto rect = desktop->get_window_rect(*window);
    ASSERT_TRUE(rect.ok());
    EXPECT_EQ(rect->left, 100);
    EXPECT_EQ(rect->top, 120);
    EXPECT_EQ(rect->right - rect->left, 90);
    EXPECT_EQ(rect->bottom - rect->top, 24);
    ASSERT_TRUE(desktop->show_window(*window, platform::kSwShowNa).ok());
    EXPECT_TRUE(desktop->is_window_visible(*window));
    ASSERT_TRUE(desktop->show_window(*window, platform::kSwHide).ok());
    EXPECT_FALSE(desktop->is_window_visible(*window));
    // Destroyed through Win32 directly, so the desktop is left holding a stale handle and must
    // answer with errors. Win32 lets only the thread that created a window destroy it.
    DestroyWindow(reinterpret_cast<HWND>(*window));
    EXPECT_FALSE(desktop->get_window_rect(*window).ok());
    EXPECT_FALSE(desktop->show_window(*window, platform::kSwShowNa).ok());
}

TEST(Win32Desktop, AWindowTheUserMinimizedIsToldAsSuchAndRestoredToItsPlace) {
    auto desktop = win32::make_desktop();
    std::vector<platform::DesktopWindowEvent> told;
    // The list is filled without a lock and read without waiting: the test counts on each event
    // having been told by the time the call that caused it returns.
    desktop->set_window_event_handler(
        [&](const platform::DesktopWindowEvent& event) { told.push_back(event); });
    platform::CreateWindowParams params;
    params.title = "Mirevo minimized";
    params.rect = {110, 120, 510, 420};
    params.visible = true;
    auto window = desktop->create_window(params);
    ASSERT_TRUE(window.ok()) << window.error();
    auto handle = reinterpret_cast<HWND>(*window);
    EXPECT_FALSE(desktop->is_iconic(*window));

    // The system command that the title-bar button, the taskbar or Win+D sends.
    SendMessageW(handle, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_TRUE(desktop->is_iconic(*window));
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back().kind, platform::DesktopWindowEvent::Kind::Moved);
    EXPECT_TRUE(told.back().minimized);
    // Shown, it stays minimized; restored, it is back where it was.
    ASSERT_TRUE(desktop->show_window(*window, platform::kSwShow).ok());
    EXPECT_TRUE(desktop->is_iconic(*window));
    // Emptied so that the search below can only find what the restore reported, not the earlier
    // minimizing.
    told.clear();
    ASSERT_TRUE(desktop->show_window(*window, platform::kSwRestore).ok());
    EXPECT_FALSE(desktop->is_iconic(*window));
    EXPECT_TRUE(desktop->is_window_visible(*window));
    auto rect = desktop->get_window_rect(*window);
    ASSERT_TRUE(rect.ok());
    EXPECT_EQ(rect->left, 110);
    EXPECT_EQ(rect->top, 120);
    EXPECT_EQ(rect->right, 510);
    EXPECT_EQ(rect->bottom, 420);
    // The first move told after the restore must already carry the real place; a leftover
    // minimized report ahead of it would fail the test.
    auto moved = std::find_if(told.begin(), told.end(), [](const auto& e) {
        return e.kind == platform::DesktopWindowEvent::Kind::Moved;
    });
    ASSERT_NE(moved, told.end());
    EXPECT_FALSE(moved->minimized);
    EXPECT_EQ(moved->rect.left, 110);
    // The handler refers to the local list, which is destroyed before the desktop because it was
    // declared later. It is taken off first, so that destroying the window cannot call into it.
    desktop->set_window_event_handler(nullptr);
    DestroyWindow(handle);
}

TEST(Win32Desktop, AWindowIsNeverSizedBelowItsLeastSize) {
    auto desktop = win32::make_desktop();
    platform::CreateWindowParams params;
    params.title = "Mirevo least size";
    // The window starts at 500 by 600, above its least size in both directions.
    params.rect = {10, 20, 510, 620};
    params.no_activate = true;
    params.min_width = 330;
    params.min_height = 460;
    auto window = desktop->create_window(params);
    ASSERT_TRUE(window.ok()) << window.error();
    struct Case {
        std::int32_t cx, cy, width, height;
    };
    // Each direction is held to its own minimum: 100 by 100 becomes 330 by 460, 400 by 200 keeps
    // its width and becomes 400 by 460, and 600 by 700 is left as asked. The same window goes
    // through all three, each starting from the size before.
    for (auto c : {Case{100, 100, 330, 460}, Case{400, 200, 400, 460}, Case{600, 700, 600, 700}}) {
        ASSERT_TRUE(desktop
                        ->set_window_pos(*window, platform::kHwndTop, 0, 0, c.cx, c.cy,
                                         platform::kSwpNoMove | platform::kSwpNoZOrder |
                                             platform::kSwpNoActivate)
                        .ok());
        auto rect = desktop->get_window_rect(*window);
        ASSERT_TRUE(rect.ok());
        EXPECT_EQ(rect->right - rect->left, c.width) << c.cx;
        EXPECT_EQ(rect->bottom - rect->top, c.height) << c.cy;
    }
    DestroyWindow(reinterpret_cast<HWND>(*window));
}

}  // namespace
}  // namespace mirevo::testing
