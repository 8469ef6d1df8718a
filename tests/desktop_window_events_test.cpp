// What the desktop tells of our windows (a move, the focus going elsewhere)
// reaches the window model and the product's window events, on a running
// application.
#include <gtest/gtest.h>

#include "app/pill_positions.h"
#include "pill_fixture.h"
#include "running_app.h"

namespace mirevo::testing {
namespace {

using std::chrono::milliseconds;

struct DesktopEvents : ::testing::Test {
    RunningApp run;
    sim::SimDesktop& desktop() { return run.sim->sim_desktop(); }
    platform::Hwnd native(const std::string& label) {
        return run.app->windows().state(label)->native;
    }
    // The desktop's word is posted to the loop, which posts the event on.
    void settle() {
        run.drain();
        run.drain();
    }
    void at(std::int64_t ms) {
        run.sim->sim_clock().set_system_time(
            std::chrono::system_clock::time_point(milliseconds(ms)));
    }
    bool visible(const std::string& label) {
        return run.app->windows().is_visible(label).value_or(false);
    }
};

TEST_F(DesktopEvents, TheClipboardPanelHidesWhenAnotherWindowTakesTheFocus) {
    ASSERT_TRUE(run.started());
    auto other = desktop().add_window(77, {100, 100, 900, 700});
    at(50'000);
    ASSERT_TRUE(run.call("toggle_clipboard_panel", host::json::object())->ok);
    settle();
    ASSERT_TRUE(visible("clipboard"));
    EXPECT_TRUE(run.app->windows().state("clipboard")->focused);

    // Past the guard time after the opening (the sim's clock moves on with
    // the application's sleeps, so the guard's edge is the panel's own test).
    at(run.cells->clipboard_panel.clipboard_blur_guard_until_ms.load() + 100'000);
    desktop().set_foreground(other);
    settle();
    EXPECT_FALSE(visible("clipboard"));
    EXPECT_FALSE(run.app->windows().state("clipboard")->focused);
    // The pages hear of the focus as the desktop tells it.
    auto changes = run.recorder.named("mirevo://focus-changed");
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back().payload, false);
}

TEST_F(DesktopEvents, AMoveOfTheMainWindowIsRememberedAndAMoveOfThePillKeepsItsRestPlace) {
    ASSERT_TRUE(run.started());
    desktop().user_move(native("main"), 250, 120);
    settle();
    EXPECT_EQ(app::load_main_positions(app::app_data(*run.sim)),
              (app::MonitorPositionMap{{"\\\\.\\DISPLAY1", {250, 120}}}));
    EXPECT_EQ(run.app->windows().state("main")->x, 250);
    EXPECT_EQ(run.app->windows().outer_position("main")->y, 120);

    // A pill in its hover look stands 23 px left of the pill inside it.
    ASSERT_TRUE(run.call("set_pill_visual_state", {{"state", "hover"}})->ok);
    desktop().user_move(native("pill"), 600, 500);
    settle();
    EXPECT_EQ(app::load_pill_positions(app::app_data(*run.sim)).at("\\\\.\\DISPLAY1"),
              (platform::Point{623, 500}));
    // Moving the panel records nothing.
    desktop().user_move(native("clipboard"), 10, 10);
    settle();
    EXPECT_EQ(run.app->windows().state("clipboard")->x, 10);
    EXPECT_EQ(app::load_main_positions(app::app_data(*run.sim)),
              (app::MonitorPositionMap{{kDisplay1, {250, 120}}}));
    EXPECT_EQ(app::load_pill_positions(app::app_data(*run.sim)),
              (app::MonitorPositionMap{{kDisplay1, {623, 500}}}));
}

}  // namespace
}  // namespace mirevo::testing
