/*
 * Drives the window event handler and the show_main_on_pill_monitor command against a simulated
 * desktop, then checks window state, saved positions and log lines. The two halves meet in
 * main-pos.json: move events write one position per monitor there, and the command reads it back
 * to decide where the main window goes. Tests build their own fixture, so windows, monitors,
 * faults and data files do not carry over between them. Setup order matters: monitors, saved
 * positions and injected faults have to be in place before the event or command that depends on
 * them.
 */
#include <gtest/gtest.h>

#include "app/window_events.h"
#include "pill_fixture.h"

namespace mirevo::testing {
namespace {

using host::WindowEvent;

struct WindowsFixture : PillFixture {
    void make_main(std::uint32_t width, std::uint32_t height) {
        host::WindowConfig main;
        // The label is the key used for event delivery, state lookups and the command, so it has
        // to stay "main".
        main.label = "main";
        main.width = width;
        main.height = height;
        // Starts hidden so that a later visible state can only come from the code under test or an
        // explicit show.
        main.visible = false;
        // ASSERT macros need a function returning void, and a failure here leaves only this
        // helper, not the calling test.
        ASSERT_TRUE(app->windows().create(main));
    }
    void make_panel() {
        host::WindowConfig panel;
        panel.label = "clipboard";
        panel.visible = true;
        ASSERT_TRUE(app->windows().create(panel));
    }
    WindowEvent moved(std::int32_t x, std::int32_t y) {
        WindowEvent event{WindowEvent::Kind::Moved};
        event.x = x;
        event.y = y;
        return event;
    }
    void deliver(const std::string& label, const WindowEvent& event) {
        // Calls the handler directly with a label and event, so a test chooses exactly which
        // events arrive and in what order.
        app::handle_window_event(*app, *cells, label, event);
    }
    platform::Point main_place() {
        auto state = app->windows().state("main").value();
        return {state.x, state.y};
    }
};

TEST(WindowEvents, CloseRequestsHideEveryWindowUnlessTheCloseGuardIsOn) {
    for (bool guard : {false, true}) {
        WindowsFixture f;
        f.make_main(800, 600);
        f.make_pill();
        f.make_panel();
        f.cells->shell.close_guard_flag.store(guard);
        for (const char* label : {"main", "pill", "clipboard"}) {
            // Main is created hidden, so each window is shown first; otherwise a hidden result
            // would prove nothing.
            ASSERT_TRUE(f.app->windows().show(label));
            WindowEvent close{WindowEvent::Kind::CloseRequested};
            f.deliver(label, close);
            // The close is prevented whether or not the guard is set; the guard decides only
            // whether the window is hidden as well. The flag is read through a pointer, which lets
            // the handler answer although it receives the event as const.
            EXPECT_TRUE(*close.prevent_close) << label;
            EXPECT_EQ(f.app->windows().state(label)->visible, guard) << label;
        }
        EXPECT_TRUE(f.log_lines().empty());
    }
}

TEST(WindowEvents, MovesOfThePillAndTheMainWindowAreRememberedPerMonitor) {
    WindowsFixture f;
    f.two_monitors();
    f.make_main(800, 600);
    f.make_panel();
    // Neither a move of another window nor a main event other than a move may write a file.
    f.deliver("clipboard", f.moved(100, 100));
    f.deliver("main", WindowEvent{WindowEvent::Kind::Focused});
    EXPECT_TRUE(f.data_files().empty());

    f.deliver("pill", f.moved(2500, 900));
    EXPECT_EQ(f.pill_cells().pill_monitor.get(), kDisplay2);
    EXPECT_EQ(f.saved_pill_positions(), (app::MonitorPositionMap{{kDisplay2, {2500, 900}}}));

    f.deliver("main", f.moved(300, 200));
    f.deliver("main", f.moved(2000, 50));
    // This lands on DISPLAY1 and replaces the 300,200 stored two moves earlier, while the DISPLAY2
    // entry stays. The raw -5000 is saved as it is; fitting into a work area happens only when the
    // window is shown.
    f.deliver("main", f.moved(-5000, 10));  // far off: the nearest monitor
    EXPECT_EQ(f.read_data_file("main-pos.json"),
              "{\n  \"\\\\\\\\.\\\\DISPLAY1\": {\n    \"x\": -5000,\n    \"y\": 10\n  },\n"
              "  \"\\\\\\\\.\\\\DISPLAY2\": {\n    \"x\": 2000,\n    \"y\": 50\n  }\n}");
    // Minimising parks the window (at -32000, -32000 on Windows, in a corner
    // under Wine): not a place to come back to.
    for (auto parked : {f.moved(-32000, -32000), f.moved(0, 776)}) {
        parked.minimized = true;
        f.deliver("main", parked);
    }
    EXPECT_EQ(app::load_main_positions(f.data()).at(kDisplay1), (platform::Point{-5000, 10}));
}

TEST(WindowEvents, AMoveWithNoMonitorIsRecordedUnderPrimary) {
    WindowsFixture f;
    f.make_main(800, 600);
    // With an empty monitor list there is no display name to use as the key, so the entry goes
    // under the fixed key "primary".
    f.desktop().set_monitors({});
    f.deliver("main", f.moved(5, 6));
    EXPECT_EQ(app::load_main_positions(f.data()), (app::MonitorPositionMap{{"primary", {5, 6}}}));
}

// One row of the placement table: the requested size, the stored state, and the size, position and
// log line that must result.
struct ShowMainCase {
    const char* name;
    std::uint32_t width, height;
    std::uint32_t shown_width, shown_height;  // kept inside the work area
    // Empty means no monitor is remembered for the pill; those rows expect DISPLAY1.
    std::optional<std::string> pill_monitor;
    const char* saved;  // main-pos.json
    platform::Point expected;
    const char* log;
};

TEST(ShowMainOnPillMonitor, PlacesTheMainWindowOnThePillsMonitor) {
    // The numbers follow from a 6 pixel margin on each side of the work area, 1920 by 1040 except
    // in the last row. Centring 1000 by 700 gives (1920-1000)/2 = 460 and (1040-700)/2 = 170. An
    // oversized window shrinks to 1920-12 = 1908 by 1040-12 = 1028. A saved x of 2500 with width
    // 800 is pulled back to 1920-800-6 = 1114, while y 300 already fits.
    const ShowMainCase cases[] = {
        {"centred",
         1000,
         700,
         1000,
         700,
         std::nullopt,
         "{}",
         {460, 170},
         "native: main shown on \\\\.\\DISPLAY1 at 460,170"},
        {"too large",
         2000,
         1100,
         1908,
         1028,
         std::nullopt,
         "{}",
         {6, 6},
         "native: main shown on \\\\.\\DISPLAY1 at 6,6"},
        {"a far-off entry is fitted",
         800,
         600,
         800,
         600,
         std::nullopt,
         R"({"\\\\.\\DISPLAY1": {"x": -32000, "y": -32000}})",
         {6, 6},
         "native: main shown on \\\\.\\DISPLAY1 at 6,6"},
        {"the pill's monitor entry in the cursor's work area",
         800,
         600,
         800,
         600,
         kDisplay2,
         R"({"\\\\.\\DISPLAY1": {"x": 10, "y": 10}, "\\\\.\\DISPLAY2": {"x": 2500, "y": 300}})",
         {1114, 300},
         "native: main shown on \\\\.\\DISPLAY2 at 1114,300"},
        {"wider than the work area",
         1200,
         600,
         1012,
         600,
         kDisplay1,
         R"({"\\\\.\\DISPLAY1": {"x": 700, "y": 10}})",
         {6, 10},
         "native: main shown on \\\\.\\DISPLAY1 at 6,10"},
    };
    for (const auto& c : cases) {
        WindowsFixture f;
        f.two_monitors();
        // The row's name selects this setup, so renaming the row means changing this string too.
        // The 1024 wide work area leaves 1024-12 = 1012 for a 1200 wide window, which forces x
        // from 700 to 6; y 10 is kept.
        if (std::string(c.name) == "wider than the work area") {
            f.desktop().set_monitors(
                {sim::make_monitor(kDisplay1, {0, 0, 1024, 768}, {0, 0, 1024, 728}, 1.0, true)});
        }
        f.make_main(c.width, c.height);
        f.pill_cells().pill_monitor.set(c.pill_monitor);
        f.write_data_file("main-pos.json", c.saved);
        auto answer = f.call("show_main_on_pill_monitor", host::json::object());
        ASSERT_TRUE(answer && answer->ok) << c.name << ": " << answer->error;
        EXPECT_TRUE(answer->value.is_null());
        EXPECT_EQ(f.main_place(), c.expected) << c.name;
        auto size = f.app->windows().outer_size("main").value();
        EXPECT_EQ(size.width, c.shown_width) << c.name;
        EXPECT_EQ(size.height, c.shown_height) << c.name;
        auto main = f.app->windows().state("main").value();
        EXPECT_TRUE(main.visible) << c.name;
        EXPECT_TRUE(main.focused) << c.name;
        EXPECT_EQ(f.desktop().get_foreground_window(), main.native) << c.name;
        // Compares the whole log, so an extra line fails the case as well as a wrong one.
        EXPECT_EQ(f.log_lines(), std::vector<std::string>{c.log}) << c.name;
    }
}

TEST(ShowMainOnPillMonitor, IsMovedBeforeItIsShown) {
    WindowsFixture f;
    f.make_main(1000, 700);
    ASSERT_TRUE(f.call("show_main_on_pill_monitor", host::json::object())->ok);
    auto handle = app::handle_text(f.app->windows().state("main")->native);
    // The filter keeps both the positioning and the show calls in one ordered list. Showing first
    // would let the window appear at its old place and then jump.
    auto steps = f.journal("desktop.s");
    ASSERT_GE(steps.size(), 2u);
    EXPECT_EQ(steps[0], "desktop.set_window_pos " + handle + " pos 460,170");
    EXPECT_EQ(steps[1], "desktop.show_window " + handle + " 5");
}

TEST(ShowMainOnPillMonitor, AWindowTheUserMinimizedComesBackWhole) {
    WindowsFixture f;
    f.make_main(1000, 700);
    ASSERT_TRUE(f.app->windows().show("main"));
    // The native handle is kept so the simulated desktop can be asked directly about the window,
    // without going through the app's own state.
    auto native = f.app->windows().state("main")->native;
    f.desktop().user_minimize(native);
    ASSERT_TRUE(f.call("show_main_on_pill_monitor", host::json::object())->ok);
    auto window = f.desktop().window(native).value();
    EXPECT_FALSE(window.minimized);
    EXPECT_EQ(window.rect.left, 460);
    EXPECT_EQ(window.rect.top, 170);
    // The size must be the one from before minimising, and the position the centred one for 1000
    // by 700, not values taken from the parked window.
    EXPECT_EQ(window.rect.right - window.rect.left, 1000);
    EXPECT_EQ(window.rect.bottom - window.rect.top, 700);
    EXPECT_EQ(f.desktop().get_foreground_window(), native);
    EXPECT_EQ(f.log_lines(),
              std::vector<std::string>{"native: main shown on \\\\.\\DISPLAY1 at 460,170"});
}

TEST(ShowMainOnPillMonitor, WithoutAMonitorTheWindowIsShownWhereItIs) {
    WindowsFixture f;
    f.make_main(1000, 700);
    // A position other than the origin makes it visible that the command left the window alone.
    ASSERT_TRUE(f.app->windows().set_position("main", 33, 44));
    f.desktop().set_monitors({});
    ASSERT_TRUE(f.call("show_main_on_pill_monitor", host::json::object())->ok);
    EXPECT_EQ(f.main_place(), (platform::Point{33, 44}));
    EXPECT_TRUE(f.app->windows().state("main")->visible);
    EXPECT_TRUE(f.log_lines().empty());
}

TEST(ShowMainOnPillMonitor, FailuresToReadTheSizeOrToShowReject) {
    {
        WindowsFixture f;
        f.make_main(1000, 700);
        // Injected after the window exists. The size is needed to work out the position, so this
        // failure must end the command before anything moves or shows: the window stays hidden at
        // 0,0.
        f.sim->faults().fail("desktop.get_window_rect", "the window is gone");
        auto answer = f.call("show_main_on_pill_monitor", host::json::object());
        EXPECT_FALSE(answer->ok);
        EXPECT_EQ(answer->error, "the window is gone");
        EXPECT_FALSE(f.app->windows().state("main")->visible);
        EXPECT_EQ(f.main_place(), (platform::Point{0, 0}));
    }
    {
        WindowsFixture f;
        f.make_main(1000, 700);
        // Here placement can succeed but showing fails; the error text reaches the caller and the
        // window must not be reported as focused.
        f.sim->faults().fail("desktop.show_window", "denied");
        auto answer = f.call("show_main_on_pill_monitor", host::json::object());
        EXPECT_FALSE(answer->ok);
        EXPECT_EQ(answer->error, "denied");
        EXPECT_FALSE(f.app->windows().state("main")->focused);
    }
    {
        WindowsFixture f;  // no main window at all
        auto answer = f.call("show_main_on_pill_monitor", host::json::object());
        // A missing main window counts as success with nothing done, unlike the two failures
        // above.
        EXPECT_TRUE(answer->ok);
        EXPECT_TRUE(f.log_lines().empty());
    }
}

}  // namespace
}  // namespace mirevo::testing
