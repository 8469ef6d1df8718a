/*
 * Drives the clipboard panel on a simulated desktop, clipboard and clock: creation, placement,
 * toggling, focus loss and copying. Each test builds its own PanelFixture; the placement tests
 * then set the pill's position, toggle the panel by command and read its position back from the
 * window manager. Positions are physical pixels, so the expected numbers come from the panel's 300
 * x 430 size times a monitor scale. The app's shared cells are open to the tests, which read the
 * remembered paste target and the history straight from them.
 */
#include <gtest/gtest.h>

#include "app/clipboard_panel.h"
#include "app/clipboard_watcher.h"
#include "app/window_events.h"
#include "app_fixture.h"
#include "platform/sim/sim_desktop.h"

namespace mirevo::testing {
namespace {

using host::json;

// Adds the two windows that toggling involves. The monitor is set before either window is created,
// so both are built at the requested scale.
struct PanelFixture : AppFixture {
    explicit PanelFixture(double scale = 1.0) {
        // One 1920 x 1080 monitor with a taskbar, at the given scale.
        sim->sim_desktop().set_monitors({sim::make_monitor("\\\\.\\DISPLAY1", {0, 0, 1920, 1080},
                                                           {0, 0, 1920, 1040}, scale, true)});
        // The panel is placed from this window's position and size, so it has to exist even though
        // it stays hidden.
        host::WindowConfig pill;
        pill.label = "pill";
        pill.width = 44;
        pill.height = 24;
        pill.visible = false;
        pill.focusable = false;
        EXPECT_TRUE(app->windows().create(pill).ok());
        EXPECT_TRUE(app::create_clipboard_panel(*app).ok());
        // An opening is timed from this value; the guard time test counts its 400 ms from 10000.
        at(10000);
    }
    void at(std::int64_t ms) {
        sim->sim_clock().set_system_time(
            std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)));
    }
    // Sizes are physical pixels: at scale 1.5 the 44 x 24 pill is passed as 66 x 36.
    void pill_at(std::int32_t x, std::int32_t y, std::uint32_t w = 44, std::uint32_t h = 24) {
        ASSERT_TRUE(app->windows().set_size("pill", w, h).ok());
        ASSERT_TRUE(app->windows().set_position("pill", x, y).ok());
    }
    platform::Point panel() { return app->windows().outer_position("clipboard").value(); }
    // A failed visibility query reads as hidden.
    bool shown() { return app->windows().is_visible("clipboard").value_or(false); }
    // The same command opens a hidden panel and hides a shown one, so reopening takes two calls.
    void toggle() { ASSERT_TRUE(call("toggle_clipboard_panel", json::object())->ok); }
};

TEST(ClipboardPanel, IsBuiltHiddenFocusableAndWithoutFrame) {
    PanelFixture f;
    auto panel = f.app->windows().state("clipboard");
    ASSERT_TRUE(panel);
    EXPECT_FALSE(panel->visible);
    EXPECT_EQ(panel->config.title, "Mirevo clipboard");
    EXPECT_EQ(panel->config.url, "clipboard.html");
    EXPECT_EQ(panel->width, 300u);
    EXPECT_EQ(panel->height, 430u);
    EXPECT_TRUE(panel->config.focusable);
    EXPECT_FALSE(panel->config.decorations);
    EXPECT_TRUE(panel->config.always_on_top);
    EXPECT_TRUE(panel->config.skip_taskbar);
}

// Both points are top left corners on the 1920 x 1080 monitor at scale 1.0.
struct Placement {
    platform::Point pill;
    platform::Point expected;
    const char* why;
};

TEST(ClipboardPanel, OpensBesideThePillInsideTheMonitor) {
    // First row: x = 938 + 22 - 150 = 810 and y = 1004 - 430 - 8 = 566. With the pill at y 437 the
    // panel would start at -1, so it goes below, to 437 + 24 + 8 = 469. At 438 it would start at
    // 0, which still counts as room, and the margin then moves it to 8. The right edge gives 1920
    // - 300 - 8 = 1612. In the last row the panel ends at 622 + 430 = 1052, past the work area's
    // 1040 but within the monitor.
    const Placement cases[] = {
        {{938, 1004}, {810, 566}, "centred 8 px above the pill"},
        {{938, 437}, {810, 469}, "no room above: 8 px below the pill"},
        {{938, 438}, {810, 8}, "exactly room above: top margin"},
        {{2, 1004}, {8, 566}, "left edge: 8 px margin"},
        {{1900, 1004}, {1612, 566}, "right edge: 8 px margin"},
        {{938, 1060}, {810, 622}, "reaches into the taskbar, bounded by the whole monitor"},
    };
    // A new fixture for each case makes the single toggle an opening and carries no position over.
    for (const auto& c : cases) {
        PanelFixture f;
        f.pill_at(c.pill.x, c.pill.y);
        f.toggle();
        EXPECT_TRUE(f.shown()) << c.why;
        EXPECT_EQ(f.panel().x, c.expected.x) << c.why;
        EXPECT_EQ(f.panel().y, c.expected.y) << c.why;
    }
}

TEST(ClipboardPanel, UsesItsOwnScaleAndTheMarginsWinOnASmallMonitor) {
    PanelFixture big(1.5);
    big.pill_at(938, 1004, 66, 36);
    big.toggle();
    // 450 x 645 physical pixels, centred on the pill, 8 px above it.
    EXPECT_EQ(big.panel().x, 938 + 33 - 225);
    EXPECT_EQ(big.panel().y, 1004 - 645 - 8);

    // The monitor is 200 x 300, smaller than the panel. The right bound would be 300 - 300 - 8 =
    // -8 and the left bound is 100 + 8 = 108; the left and top margins have to win, or the panel
    // would start off the monitor.
    PanelFixture tiny;
    tiny.sim->sim_desktop().set_monitors({sim::make_monitor("\\\\.\\DISPLAY9", {100, 100, 300, 400},
                                                            {100, 100, 300, 400}, 1.0, true)});
    tiny.pill_at(150, 200);
    tiny.toggle();
    EXPECT_EQ(tiny.panel().x, 108);
    EXPECT_EQ(tiny.panel().y, 108);
}

TEST(ClipboardPanel, TakesTheScaleOfTheMonitorItStandsOnNow) {
    // Built on a monitor of scale 1.0, the panel last stood on B at 2.0.
    PanelFixture f;
    f.sim->sim_desktop().set_monitors({
        sim::make_monitor("\\\\.\\DISPLAY1", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0, true),
        sim::make_monitor("\\\\.\\DISPLAY2", {1920, 0, 3840, 1080}, {1920, 0, 3840, 1040}, 2.0),
    });
    // x 2500 lies on the second monitor, so the hidden panel has scale 2.0 while the pill stands
    // on the first. The size follows the panel's monitor, but the position is bounded by the
    // pill's.
    ASSERT_TRUE(f.app->windows().set_position("clipboard", 2500, 100).ok());
    f.pill_at(938, 1004);
    f.toggle();
    // 600 x 860 physical pixels, centred on the pill, 8 px above it.
    EXPECT_EQ(f.panel().x, 938 + 22 - 300);
    EXPECT_EQ(f.panel().y, 1004 - 860 - 8);
    // Opened again where it now stands, on A, it is 300 x 430.
    f.toggle();
    // The first toggle hides, the second opens. The panel stood at (660, 136) on the first monitor
    // by then, so its size is taken at scale 1.0.
    f.toggle();
    EXPECT_EQ(f.panel().x, 938 + 22 - 150);
    EXPECT_EQ(f.panel().y, 1004 - 430 - 8);
    // Without a monitor to ask, the scale is 1.0.
    f.sim->faults().fail("desktop.get_scale_factor", "no");
    // An x of 810 again means a width of 300; at scale 2.0 it would be 660.
    f.toggle();
    f.toggle();
    EXPECT_EQ(f.panel().x, 938 + 22 - 150);
}

TEST(ClipboardPanel, TogglesAndAnnouncesEachOpening) {
    PanelFixture f;
    f.pill_at(938, 1004);
    f.toggle();
    EXPECT_TRUE(f.shown());
    EXPECT_TRUE(f.app->windows().state("clipboard")->focused);
    f.toggle();
    EXPECT_FALSE(f.shown());
    f.toggle();
    // Three toggles are open, hide, open: hiding sends no event.
    EXPECT_EQ(f.recorder.named("clipboard-opened").size(), 2u);
}

TEST(ClipboardPanel, RemembersOnlyAnotherProgramsWindow) {
    PanelFixture f;
    auto& desktop = f.sim->sim_desktop();
    // This cell is what a paste later uses as its target. Opening the panel writes it, and only
    // when the foreground window exists and belongs to another process.
    auto& target = f.cells->clipboard_panel.paste_target_window;
    auto editor = desktop.add_window(777, {0, 0, 800, 600});
    auto own = desktop.add_window(sim::SimDesktop::kOwnProcessId, {0, 0, 10, 10});

    desktop.set_foreground(own);
    f.toggle();
    EXPECT_EQ(target.load(), 0u);
    // Hides the panel, so that the next toggle is an opening and looks at the foreground window
    // again.
    f.toggle();

    desktop.set_foreground(editor);
    f.toggle();
    EXPECT_EQ(target.load(), editor);
    f.toggle();

    desktop.set_foreground(own);  // our own window: the last target stays
    f.toggle();
    EXPECT_EQ(target.load(), editor);
    f.toggle();
    // Zero means that no window is in the foreground; it must not wipe the remembered one.
    desktop.set_foreground(0);
    f.toggle();
    EXPECT_EQ(target.load(), editor);
}

TEST(ClipboardPanel, AFocusLossHidesItOnlyAfterTheGuardTime) {
    PanelFixture f;
    f.toggle();
    host::WindowEvent lost{host::WindowEvent::Kind::Focused};
    lost.focused = false;
    host::WindowEvent gained{host::WindowEvent::Kind::Focused};
    gained.focused = true;
    host::WindowEvent moved{host::WindowEvent::Kind::Moved};

    // The panel opened at 10000, so 399 ms have passed and the loss is ignored. Without the guard,
    // a focus loss right after opening would close the panel at once.
    f.at(10399);
    app::handle_window_event(*f.app, *f.cells, "clipboard", lost);
    EXPECT_TRUE(f.shown());
    // At exactly 400 ms the guard is over. Gaining focus and moving still leave the panel open;
    // only the loss hides it.
    f.at(10400);
    app::handle_window_event(*f.app, *f.cells, "clipboard", gained);
    app::handle_window_event(*f.app, *f.cells, "clipboard", moved);
    EXPECT_TRUE(f.shown());
    app::handle_window_event(*f.app, *f.cells, "clipboard", lost);
    EXPECT_FALSE(f.shown());
}

TEST(ClipboardCopy, PutsAnOrdinaryCopyThatTheHistoryTakes) {
    PanelFixture f;
    // Taken before the copy, so that the watch pass below sees a changed number and reads the
    // clipboard.
    std::uint32_t last_seen = f.sim->clipboard().get_clipboard_sequence_number();
    auto answer = f.call("clipboard_copy", {{"text", "copied from the panel"}});
    ASSERT_TRUE(answer && answer->ok);
    EXPECT_TRUE(answer->value.is_null());
    auto contents = f.sim->sim_clipboard().contents();
    ASSERT_EQ(contents.size(), 1u);  // the text alone, no markers
    EXPECT_EQ(f.sim->sim_clipboard().text(), "copied from the panel");
    app::clipboard_watch_pass(f.sim->clipboard(), {f.data(), f.sim->threads(), f.app->events()},
                              f.cells->clip_history, last_seen);
    {
        std::lock_guard lock(f.cells->clip_history.mutex);
        const auto& items = f.cells->clip_history.store.items;
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].text, "copied from the panel");
    }

    // Empty text is no error: it replaces what the clipboard held.
    EXPECT_TRUE(f.call("clipboard_copy", {{"text", ""}})->ok);
    EXPECT_EQ(f.sim->sim_clipboard().text(), "");
}

TEST(ClipboardCopy, ABusyClipboardIsTheRejection) {
    PanelFixture f;
    // Put there before the clipboard is held open, to show that a refused copy leaves the old
    // content in place.
    f.sim->sim_clipboard().copy_text_from_app("theirs");
    f.sim->sim_clipboard().hold_open_by_other_app(true);
    auto answer = f.call("clipboard_copy", {{"text", "mine"}});
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(
        answer->error,
        "set_text: The native clipboard is not accessible due to being held by another party.");
    EXPECT_EQ(f.sim->sim_clipboard().text(), "theirs");
}

}  // namespace
}  // namespace mirevo::testing
