// The configured main window as start-up builds it on the desktop, and the
// ways the user brings it back.
#include <gtest/gtest.h>

#include "app/context.h"
#include "app/pill_positions.h"
#include "running_app.h"
#include "waiting.h"

namespace mirevo::testing {
namespace {

// The last test sets no monitors of its own and looks the remembered position up under this name,
// so the simulated desktop's default monitor has to carry it.
constexpr auto kDisplay1 = "\\\\.\\DISPLAY1";

// The application's state gives the handle by which the simulated desktop knows the same window,
// so a test can act on it there as the user would.
platform::Hwnd main_native(RunningApp& run) {
    return run.app->windows().state("main").value().native;
}

// Measured on the simulated desktop, not in the application's own record, so the checks see what
// really became of the window.
platform::Rect main_rect(RunningApp& run) {
    return run.sim->sim_desktop().window(main_native(run)).value().rect;
}

// Shared edges count as inside: a window from 0 to 1040 fits a work area from 0 to 1040.
bool inside(const platform::Rect& inner, const platform::Rect& outer) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

// The sizes the cases below are worked out for, given to the main window
// whatever the build configures: 1160 x 780 logical pixels, at least
// 330 x 460.
void main_window_of_the_cases(RunningApp& r) {
    // Replaces the step that builds the context, so it must be set before start-up runs. All but
    // the four sizes stays as the build configures it, and a context that failed to build goes
    // back unchanged for start-up to deal with.
    r.startup.build_context = [] {
        auto context = app::build_app_context();
        if (!context) return context;
        for (auto& window : context->config.windows) {
            if (window.label != "main") continue;
            window.width = 1160;
            window.height = 780;
            window.min_width = 330;
            window.min_height = 460;
        }
        return context;
    };
}

TEST(MainWindow, IsCentredInTheWorkAreaOfItsMonitorAndShrunkToFitIt) {
    // Rectangles are left, top, right, bottom in physical pixels; `created` is where the window
    // must stand after start-up.
    struct Case {
        const char* name;
        platform::Rect monitor, work;
        double scale;
        platform::Rect created;
    };
    // Each place is the size times the scale, cut to the work area and then centred in it. Full
    // HD: (1920 - 1160) / 2 = 380 and (1040 - 780) / 2 = 130. With the taskbar on the left the
    // area's own edge is added: 62 + (1858 - 1160) / 2 = 411. On the netbook, centring a height of
    // 690 in 560 would give a top of -65, so 0 is expected instead.
    const Case cases[] = {
        {"full HD", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0, {380, 130, 1540, 910}},
        // 1740 x 1170 would run under the taskbar.
        {"full HD at 1.5", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.5, {90, 0, 1830, 1040}},
        {"a 1366 x 768 laptop", {0, 0, 1366, 768}, {0, 0, 1366, 728}, 1.0, {103, 0, 1263, 728}},
        {"the taskbar on the left",
         {0, 0, 1920, 1080},
         {62, 0, 1920, 1080},
         1.0,
         {411, 150, 1571, 930}},
        // The primary monitor, not the other one on its left.
        {"the taskbar at the top",
         {0, 0, 1920, 1080},
         {0, 40, 1920, 1080},
         1.0,
         {380, 170, 1540, 950}},
        // The least size (495 x 690) holds; the title bar stays in the area.
        {"a 1024 x 600 netbook at 1.5",
         {0, 0, 1024, 600},
         {0, 0, 1024, 560},
         1.5,
         {0, 0, 1024, 690}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunningApp run({"mirevo.exe"}, [&](RunningApp& r) {
            main_window_of_the_cases(r);
            // The other monitor comes first in the list and lies at negative coordinates. Code
            // that took the first monitor would put the left edge at -1280 + (1280 - 1160) / 2 =
            // -1220, and each case would fail.
            r.sim->sim_desktop().set_monitors(
                {sim::make_monitor("\\\\.\\DISPLAY2", {-1280, 0, 0, 1024}, {-1280, 0, 0, 984}, 1.0,
                                   false),
                 sim::make_monitor(kDisplay1, c.monitor, c.work, c.scale, true)});
        });
        ASSERT_TRUE(run.started());
        auto rect = main_rect(run);
        EXPECT_EQ(rect.left, c.created.left);
        EXPECT_EQ(rect.top, c.created.top);
        EXPECT_EQ(rect.right, c.created.right);
        EXPECT_EQ(rect.bottom, c.created.bottom);
        EXPECT_TRUE(run.main_visible());
        // The netbook case is left out here: its least height reaches 690, below the work area's
        // 560.
        if (c.created.bottom <= c.work.bottom) {
            EXPECT_TRUE(inside(rect, c.work));
        }
    }
}

// The least size is configured in logical pixels and holds in physical ones: at 1.5, 330 x 460
// becomes 495 x 690.
TEST(MainWindow, IsNeverSmallerThanItsLeastSize) {
    struct Case {
        double scale;
        std::uint32_t least_width, least_height;
    };
    for (const auto& c : {Case{1.0, 330, 460}, Case{1.5, 495, 690}}) {
        SCOPED_TRACE(c.scale);
        RunningApp run({"mirevo.exe"}, [&](RunningApp& r) {
            main_window_of_the_cases(r);
            r.sim->sim_desktop().set_monitors({sim::make_monitor(
                kDisplay1, {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, c.scale, true)});
        });
        ASSERT_TRUE(run.started());
        // The second size is too small in height alone: 900 has to stay while 20 is raised, so
        // width and height are held separately.
        for (auto [w, h] : {std::pair<std::uint32_t, std::uint32_t>{10, 10}, {900, 20}}) {
            ASSERT_TRUE(run.app->windows().set_size("main", w, h));
            auto rect = main_rect(run);
            // Rectangle edges are signed and the sizes unsigned, so the maximum is taken in the
            // signed type to compare like with like.
            EXPECT_EQ(rect.right - rect.left, std::max<std::int32_t>(w, c.least_width)) << w;
            EXPECT_EQ(rect.bottom - rect.top, std::max<std::int32_t>(h, c.least_height)) << h;
            // The application's record must hold the size the window got, not the one asked for.
            auto model = run.app->windows().state("main").value();
            EXPECT_EQ(model.width, std::max(w, c.least_width));
            EXPECT_EQ(model.height, std::max(h, c.least_height));
        }
        // The desktop holds the least size however the window is sized.
        ASSERT_TRUE(run.sim->sim_desktop().set_window_pos(main_native(run), 0, 0, 0, 1, 1,
                                                          platform::kSwpNoMove));
        auto rect = main_rect(run);
        EXPECT_EQ(rect.right - rect.left, std::int32_t(c.least_width));
        EXPECT_EQ(rect.bottom - rect.top, std::int32_t(c.least_height));
    }
}

// The ways a user opens the main window of a running Mirevo.
enum class Opening { TrayClick, OpenMirevoItem, SecondLaunch };

// Names the case in the trace of a failed check.
const char* name_of(Opening way) {
    switch (way) {
        case Opening::TrayClick:
            return "a click on the tray icon";
        case Opening::OpenMirevoItem:
            return "Open Mirevo in the tray menu";
        case Opening::SecondLaunch:
            return "a second launch";
    }
    // Reached only by a value outside the enumeration; without it such a value would run off the
    // end of a function that must return something.
    return "";
}

// Opens the window in the given way and returns once the loop has caught up. A failed ASSERT
// leaves only this function, so the calling test goes on to its own checks.
void open_main(RunningApp& run, Opening way) {
    using Kind = platform::TrayMessage::Kind;
    switch (way) {
        case Opening::TrayClick:
            // A click is a press and a release, so both messages are sent, as the tray would.
            run.sim->sim_tray().send({Kind::LeftButtonDown, run.main_tray_icon(), 0, 10, 10});
            run.sim->sim_tray().send({Kind::LeftButtonUp, run.main_tray_icon(), 0, 10, 10});
            break;
        case Opening::OpenMirevoItem:
            ASSERT_TRUE(run.sim->sim_tray().choose(run.main_tray_icon(), {"Open Mirevo"}));
            break;
        case Opening::SecondLaunch: {
            // Sharing the first one's root folder makes this a second launch of the same
            // installation. It must hand over and exit with 0 without starting.
            RunningApp second({"mirevo.exe"}, {}, run.root);
            EXPECT_FALSE(second.started());
            EXPECT_EQ(second.wait_exit(), 0);
            // The second launch may be gone before the first has acted on it, so the first one's
            // log is watched for the line that tells it did.
            ASSERT_TRUE(wait_until(
                [&] {
                    return run.log_text().find("second launch — showing the running instance") !=
                           std::string::npos;
                },
                std::chrono::seconds(10)));
            break;
        }
    }
    run.drain();
    // What the desktop tells of the window's restore reaches the loop after.
    run.drain();
}

// Six runs, three ways of opening with the window either just minimized or hidden as well, each
// with a new application so that nothing carries over.
TEST(MainWindow, MinimizedByTheUserComesBackToItsPlaceInFrontEachWayItIsOpened) {
    for (auto way : {Opening::TrayClick, Opening::OpenMirevoItem, Opening::SecondLaunch}) {
        // Closed after it was minimized, it is hidden and still minimized.
        for (bool closed_too : {false, true}) {
            SCOPED_TRACE(std::string(name_of(way)) + (closed_too ? ", closed too" : ""));
            RunningApp run;
            ASSERT_TRUE(run.started());
            auto& desktop = run.sim->sim_desktop();
            auto main = main_native(run);
            // A place the user chose, so that coming back to it can be told from being placed
            // afresh.
            desktop.user_move(main, 200, 150);
            run.drain();
            // Read after the loop has handled the move and before the window is minimized, while
            // the rectangle is still that of the normal window.
            const auto place = main_rect(run);
            desktop.user_minimize(main);
            ASSERT_TRUE(desktop.is_iconic(main));
            // Another window takes the foreground; otherwise the check that the main window ends
            // in front could pass without anything bringing it there.
            auto other = desktop.add_window(77, {0, 0, 500, 500});
            desktop.set_foreground(other);
            if (closed_too) {
                // Hidden from the event loop's thread, where the application's own handlers run.
                ASSERT_TRUE(run.on_loop([&] { return run.app->windows().hide("main"); }));
            }

            open_main(run, way);

            EXPECT_FALSE(desktop.is_iconic(main));
            EXPECT_TRUE(desktop.is_window_visible(main));
            auto rect = main_rect(run);
            EXPECT_EQ(rect.left, place.left);
            EXPECT_EQ(rect.top, place.top);
            EXPECT_EQ(rect.right, place.right);
            EXPECT_EQ(rect.bottom, place.bottom);
            EXPECT_EQ(desktop.get_foreground_window(), main);
            // The application's record has to agree with what the desktop showed above.
            auto state = run.app->windows().state("main").value();
            EXPECT_TRUE(state.visible);
            EXPECT_TRUE(state.focused);
            // Where Windows parked the minimized window is never remembered.
            auto remembered = app::load_main_positions(app::app_data(*run.sim)).at(kDisplay1);
            EXPECT_EQ(remembered.x, place.left);
            EXPECT_EQ(remembered.y, place.top);
        }
    }
}

}  // namespace
}  // namespace mirevo::testing
