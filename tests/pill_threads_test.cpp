/*
 * Drives the pill's monitor follow, drag and menu dismissal one step at a time against a simulated
 * desktop, so each test decides what happens between two steps. The fixture keeps one state object
 * per loop, and that state carries counts and button edges from step to step. A test sets up
 * monitors, cursor, button or foreground window, runs a step, then checks the window rectangle,
 * the shared cells, the saved positions, the log or the emitted events. The last test instead
 * starts the running app and checks that its polling threads park when nothing needs them.
 */
#include <gtest/gtest.h>

#include <functional>

#include "app/pill_threads.h"
#include "pill_fixture.h"
#include "running_app.h"
#include "waiting.h"

namespace mirevo::testing {
namespace {

using std::chrono::milliseconds;

const std::string kDisplay3 = "\\\\.\\DISPLAY3";

// Three monitors of 1920 x 1080 side by side, each with 40 rows at the bottom outside the work
// area. With a 44 x 24 pill that leaves 1876 columns and 1016 rows of travel, the divisors used in
// the expectations below.
struct ThreadFixture : PillFixture {
    ThreadFixture() {
        // Member initialisers run before this body, so hop_state is built from the desktop as
        // PillFixture left it, before these monitors are set.
        desktop().set_monitors({
            sim::make_monitor(kDisplay1, {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0, true),
            sim::make_monitor(kDisplay2, {1920, 0, 3840, 1080}, {1920, 0, 3840, 1040}),
            sim::make_monitor(kDisplay3, {3840, 0, 5760, 1080}, {3840, 0, 5760, 1040}),
        });
    }

    // --- monitor follow ---
    app::HopState hop_state = app::start_hop_state(desktop());
    // The candidate monitor and its count live in hop_state, so successive calls on one fixture
    // form one row of passes.
    void hop_pass() { app::pill_monitor_hop_step(parts(), cells->pill, hop_state); }

    // --- drag ---
    app::DragState drag_state;
    // Returns the wait before the next step: 0 when a drag has just started, 10 ms while dragging,
    // 25 ms otherwise.
    milliseconds drag_step() { return app::pill_drag_step(parts(), cells->pill, drag_state); }
    // Only changes the simulated desktop. The code under test notices the press at its next
    // drag_step or menu_poll.
    void press(platform::Point at) {
        desktop().set_cursor(at);
        desktop().set_mouse_button(platform::kVkLButton, true);
    }
    void release() { desktop().set_mouse_button(platform::kVkLButton, false); }

    // --- menu dismissal ---
    app::MenuDismissState menu_state;
    void menu_poll() { app::pill_menu_dismiss_step(parts(), cells->pill, menu_state); }
    // A running total since the fixture was made, so tests compare it with cumulative counts.
    std::size_t dismissals() { return recorder.named("pill-menu-dismiss").size(); }
};

// --- monitor follow ---------------------------------------------------------------

platform::Point cursor_on(char monitor) {
    // The middle column of the monitor: 'A' gives 960, 'B' gives 960 + 1920 = 2880, 'C' gives
    // 4800.
    return {960 + (monitor - 'A') * 1920, 500};
}

// No foreground window is set here, so the cursor alone picks the monitor.
TEST(PillMonitorFollow, HopsOnTheThirdPassInARowOnTheSameOtherMonitor) {
    struct Case {
        const char* passes;  // the monitor under the cursor on each pass; '-': no cursor
        int hop_on;          // 1-based pass of the hop; 0: none
        char hop_to;
    };
    // In BBABB the pass on A clears the count, and the two later passes on B are too few. In BCCC
    // the switch to C starts a new count, so the hop comes on pass 4. In B-BB the pass without a
    // cursor neither counts nor resets: B is counted on passes 1, 3 and 4.
    const Case cases[] = {
        {"BBB", 3, 'B'}, {"BBABB", 0, 0}, {"BCCC", 4, 'C'}, {"B-BB", 4, 'B'}, {"AAAA", 0, 0},
    };
    for (const auto& c : cases) {
        ThreadFixture f;
        f.make_pill();  // on A
        for (int pass = 1; c.passes[pass - 1]; ++pass) {
            char on = c.passes[pass - 1];
            if (on == '-') {
                // The last argument limits the fault to one call, so the following pass can read
                // the cursor again.
                f.sim->faults().fail("desktop.get_cursor_pos", "denied", 1);
            } else {
                f.desktop().set_cursor(cursor_on(on));
            }
            f.hop_pass();
            bool hopped = f.pill_cells().pill_monitor.get() != kDisplay1;
            // Checked after each pass, so a hop that comes too early fails as well as one that is
            // missing. Once made, the hop must hold for the remaining passes.
            EXPECT_EQ(hopped, c.hop_on != 0 && pass >= c.hop_on) << c.passes << " pass " << pass;
        }
        if (c.hop_on) {
            // The letter maps to the display number: 'B' gives '1' + 1, so DISPLAY2.
            auto to = "\\\\.\\DISPLAY" + std::string(1, char('1' + c.hop_to - 'A'));
            EXPECT_EQ(f.pill_cells().pill_monitor.get(), to) << c.passes;
        }
    }
}

TEST(PillMonitorFollow, TheForegroundWindowOfAnotherProcessDecidesOursDoNot) {
    ThreadFixture f;
    f.make_pill();
    f.desktop().set_cursor(cursor_on('A'));
    // Our own main window in front on B: the cursor (on A) decides.
    host::WindowConfig main;
    // At x = 2000 the window lies on B, which starts at column 1920.
    main.label = "main";
    main.x = 2000;
    main.y = 100;
    ASSERT_TRUE(f.app->windows().create(main));
    f.desktop().set_foreground(f.app->windows().state("main")->native);
    // One pass more than a hop needs, so a count wrongly started by our own window would show.
    for (int i = 0; i < 4; ++i)
        f.hop_pass();
    EXPECT_EQ(f.pill_cells().pill_monitor.get(), kDisplay1);
    // Another program's window in front on B.
    f.desktop().set_foreground(f.desktop().add_window(77, {2000, 100, 2800, 700}));
    // The earlier passes agreed with A and left no count behind, so this is the first of the three
    // passes on B.
    f.hop_pass();
    f.hop_pass();
    EXPECT_EQ(f.pill_cells().pill_monitor.get(), kDisplay1);
    f.hop_pass();
    EXPECT_EQ(f.pill_cells().pill_monitor.get(), kDisplay2);
}

TEST(PillMonitorFollow, AHopKeepsTheRelativePlaceAndHidesAVisiblePillAcrossTheMove) {
    ThreadFixture f;
    f.make_pill();
    // 469 / 1876 = 0.25 of the horizontal travel.
    f.put_pill(469, 1004);  // a quarter of the way across A
    ASSERT_TRUE(f.app->windows().show("pill"));
    auto other = f.desktop().add_window(77, {2000, 100, 2800, 700});
    f.desktop().set_foreground(other);
    // Drops the calls made by the setup, so the journal compared below starts with the passes.
    f.sim->journal().clear();
    for (int i = 0; i < 3; ++i)
        f.hop_pass();
    // The same quarter on B is 1920 + 0.25 * 1876 = 2389. Both work areas have the same height, so
    // the row stays 1004.
    EXPECT_EQ(f.pill_rect(), (platform::Rect{2389, 1004, 2433, 1028}));
    EXPECT_TRUE(f.pill().visible);
    auto handle = app::handle_text(f.pill().native);
    // The exact order matters: the window is hidden before it moves and shown again only at its
    // new place, then made topmost and positioned once more. The list is compared as a whole, so
    // an extra or swapped call fails too.
    EXPECT_EQ(f.journal("desktop."), (std::vector<std::string>{
                                         "desktop.show_window " + handle + " 0",
                                         "desktop.set_window_pos " + handle + " pos 2389,1004",
                                         "desktop.show_window " + handle + " 8",
                                         "desktop.set_window_pos " + handle + " topmost",
                                         "desktop.set_window_pos " + handle + " pos 2389,1004",
                                     }));
    // The same foreground handle before and after shows that the hop did not take the focus from
    // the other program.
    EXPECT_EQ(f.log_lines(), std::vector<std::string>{
                                 "native: pill hopped to \\\\.\\DISPLAY2 at 2389,1004 (size 44x24) "
                                 "fg_before=" +
                                 app::handle_text(other) + " fg_after=" + app::handle_text(other)});
    // Only names are compared: the next passes agree and nothing moves.
    f.hop_pass();
    EXPECT_EQ(f.log_lines().size(), 1u);
}

// A change that hides the pill lands during a hop, before each of its
// steps in turn (its hide, its move, its show and the two requests after
// the show): the pill ends hidden whatever the change and the moment.
TEST(PillMonitorFollow, AChangeThatHidesThePillDuringAHopLeavesItHidden) {
    // One way to hide the pill, run from inside a desktop call of the hop.
    struct Change {
        const char* name;
        bool hidden_before;  // the bubble hidden, shown by a dictation
        std::function<void(ThreadFixture&)> make;
    };
    const Change changes[] = {
        {"the app switched off", false,
         [](ThreadFixture& f) { app::set_app_disabled(f.parts(), f.pill_cells(), true); }},
        {"hide bubble", false,
         [](ThreadFixture& f) { app::set_pill_hidden(f.parts(), f.pill_cells(), true); }},
        {"the dictation ends with the bubble hidden", true,
         [](ThreadFixture& f) {
             // "idle" with the hidden flag set hides the pill that "listening" had brought up.
             app::apply_pill_visibility_for_tray_state(f.parts(), f.pill_cells(), "idle");
         }},
    };
    // The number says how many calls of that name to let through first. A hop makes two
    // show_window and three set_window_pos calls, so these five pairs cover each of them once.
    const std::pair<std::string, int> moments[] = {
        {"desktop.show_window", 0},    {"desktop.set_window_pos", 0}, {"desktop.show_window", 1},
        {"desktop.set_window_pos", 1}, {"desktop.set_window_pos", 2},
    };
    for (const auto& change : changes) {
        for (const auto& [call, skip] : moments) {
            std::string name =
                std::string(change.name) + " before " + call + " " + std::to_string(skip);
            ThreadFixture f;
            f.make_pill();
            f.put_pill(469, 1004);
            f.pill_cells().pill_hidden_flag.store(change.hidden_before);
            // The pill must be visible before the hop, otherwise ending hidden would prove
            // nothing. With the hidden flag set, it takes a "listening" state to show it.
            app::apply_pill_visibility_for_tray_state(f.parts(), f.pill_cells(),
                                                      change.hidden_before ? "listening" : "idle");
            ASSERT_TRUE(f.pill().visible) << name;
            f.desktop().set_foreground(f.desktop().add_window(77, {2000, 100, 2800, 700}));
            // Two passes bring the count to one short of a hop. The hook is armed after them, so
            // it counts only calls made by the pass that hops.
            f.hop_pass();
            f.hop_pass();
            int seen = 0;
            // A hook serves a single call, so it arms itself again until enough calls have passed.
            // With skip 1, the first call sees 0 < 1 and arms again; the second sees 1 < 1 fail
            // and makes the change. The lambda needs a named std::function because it calls
            // itself.
            std::function<void()> arm = [&] {
                f.desktop().before_next(call, [&] {
                    if (seen++ < skip) return arm();
                    change.make(f);
                });
            };
            arm();
            f.hop_pass();
            // Proves that the change really ran at the intended call. Desktop calls made by the
            // change itself are not counted, as the hook is used up by then.
            EXPECT_EQ(seen, skip + 1) << name;
            EXPECT_EQ(f.pill_cells().pill_monitor.get(), kDisplay2) << name;
            // The app's own record and the desktop's window must agree; a late show by the hop
            // could leave them different.
            EXPECT_FALSE(f.pill().visible) << name;
            EXPECT_FALSE(f.desktop().window(f.pill().native)->visible) << name;
        }
    }
}

TEST(PillMonitorFollow, ASavedPlaceWinsAndIsClampedWhileTheLogShowsItAsStored) {
    ThreadFixture f;
    f.make_pill();
    // Stored for B before the hop, with a row above the top of the screen.
    app::save_pill_positions(f.data(), {{kDisplay2, {2500, -40}}});
    f.desktop().set_cursor(cursor_on('B'));
    for (int i = 0; i < 3; ++i)
        f.hop_pass();
    // Hidden it was, hidden it stays; only the place changes.
    EXPECT_FALSE(f.pill().visible);
    // Column 2500 already fits and is kept. Row -40 is raised to 6, the margin kept from the edge
    // of the work area, and the stored value is left for the log to show.
    EXPECT_EQ(f.pill_rect(), (platform::Rect{2500, 6, 2544, 30}));
    // rfind with start 0 matches only at the beginning of the line, so this is a prefix test. Both
    // handles are 0x0 because no window is in front.
    EXPECT_EQ(f.log_lines().at(0).rfind("native: pill hopped to \\\\.\\DISPLAY2 at 2500,-40 (size "
                                        "44x24) fg_before=0x0 fg_after=0x0",
                                        0),
              0u);
}

TEST(PillMonitorFollow, WithoutAPillTheMonitorIsStillRecorded) {
    ThreadFixture f;
    f.desktop().set_cursor(cursor_on('C'));
    for (int i = 0; i < 3; ++i)
        f.hop_pass();
    // The record must advance even with no window to move, or the following passes would keep
    // seeing a difference.
    EXPECT_EQ(f.pill_cells().pill_monitor.get(), kDisplay3);
    // The place is the default one: 3840 + (1920 - 44) / 2 = 4778, centred on C, and 1040 - 24 -
    // 12 = 1004.
    EXPECT_EQ(f.log_lines(), std::vector<std::string>{
                                 "native: pill hopped to \\\\.\\DISPLAY3 at 4778,1004 (size 44x24) "
                                 "fg_before=0x0 fg_after=0x0"});
}

TEST(PillMonitorFollow, CountsPassesWithoutOverflow) {
    // A count far above three, to check that the comparison is not for the exact number.
    std::optional<app::HopCandidate> candidate = app::HopCandidate{"B", 254};
    std::optional<std::string> recorded = "A";
    // Already past the count: hops at once and starts over.
    EXPECT_TRUE(app::count_hop_pass(candidate, recorded, "B"));
    EXPECT_FALSE(candidate);
    // Being back on the recorded monitor drops a count in progress, so later passes on B have to
    // start from one.
    candidate = app::HopCandidate{"B", 1};
    EXPECT_FALSE(app::count_hop_pass(candidate, recorded, "A"));
    EXPECT_FALSE(candidate);
    // Nothing recorded yet: every pass differs.
    std::optional<app::HopCandidate> fresh;
    // The first pass creates the candidate with a count of one, and the third returns true, just
    // as with a recorded name.
    EXPECT_FALSE(app::count_hop_pass(fresh, std::nullopt, "primary"));
    EXPECT_FALSE(app::count_hop_pass(fresh, std::nullopt, "primary"));
    EXPECT_TRUE(app::count_hop_pass(fresh, std::nullopt, "primary"));
}

// --- drag -----------------------------------------------------------------------------

TEST(PillDrag, TheStripIsTwentyFiveRowsWithEveryEdgeInside) {
    struct Case {
        // rx and ry are the cursor measured from the window's top left corner; w and h are the
        // window's size.
        std::int32_t rx, ry, w, h;
        // Anchored windows have their strip at the bottom instead of the top.
        bool anchored, on_strip;
    };
    // Rows 0 to 24 count from the top, and both far edges are included, so column 44 of a 44 wide
    // window is on the strip. Anchored, the strip starts at h - 24: for 388 rows that is 364, so
    // 363 is off and 388 is on.
    const Case cases[] = {
        {0, 0, 44, 24, false, true},      {44, 24, 44, 24, false, true},
        {44, 0, 44, 24, false, true},     {45, 0, 44, 24, false, false},
        {0, 25, 44, 24, false, false},    {-1, 0, 44, 24, false, false},
        {0, 0, 44, 24, true, true},       {0, 364, 260, 388, true, true},
        {260, 388, 260, 388, true, true}, {0, 363, 260, 388, true, false},
        {0, 389, 260, 388, true, false},  {0, 24, 260, 388, false, true},
        {0, 364, 260, 388, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::on_drag_strip(c.rx, c.ry, c.w, c.h, c.anchored), c.on_strip)
            << c.rx << "," << c.ry << " in " << c.w << "x" << c.h << (c.anchored ? " up" : "");
    }
}

TEST(PillDrag, TheRestingPlaceIsTheRestPillInsideTheWindow) {
    // Half the width beyond 44 is added to x: (90 - 44) / 2 = 23. One spare column rounds down to
    // 0. The 260 wide window also gives 23, not the 108 that centring would give, and y stays the
    // window's top.
    EXPECT_EQ(app::drag_resting_place(500, 70, 90, 24), (platform::Point{523, 70}));
    EXPECT_EQ(app::drag_resting_place(500, 70, 44, 24), (platform::Point{500, 70}));
    EXPECT_EQ(app::drag_resting_place(500, 70, 45, 24), (platform::Point{500, 70}));
    EXPECT_EQ(app::drag_resting_place(500, 70, 260, 388), (platform::Point{523, 70}));
}

TEST(PillDrag, FromMonitorAToBThenTheFollowBringsItBackToAsSavedPlace) {
    ThreadFixture f;
    // Written before the pill is made, because make_pill places the window from it. In the raw
    // string the doubled backslashes are JSON escapes.
    f.write_data_file("pill-pos.json", R"({"\\\\.\\DISPLAY1": {"x": 500, "y": 1004}})");
    f.desktop().set_cursor(cursor_on('A'));
    f.make_pill();
    ASSERT_EQ(f.pill_rect().left, 500);
    f.pill_cells().pill_no_drag_flag.store(false);
    // The user works in another program on A.
    f.desktop().set_foreground(f.desktop().add_window(77, {100, 100, 900, 700}));

    // The grip is 10 columns and 6 rows into the window. That offset is kept, so the cursor at
    // (2600, 500) puts the window at (2590, 494).
    f.press({510, 1010});
    EXPECT_EQ(f.drag_step(), milliseconds(0));  // on the strip: the drag starts at once
    EXPECT_EQ(f.drag_step(), milliseconds(10));
    f.desktop().set_cursor({2600, 500});
    EXPECT_EQ(f.drag_step(), milliseconds(10));
    EXPECT_EQ(f.pill_rect().left, 2590);
    EXPECT_EQ(f.pill_rect().top, 494);
    f.release();
    // The step that sees the button up ends the drag, records the monitor and saves the place,
    // then returns to the slower pace.
    EXPECT_EQ(f.drag_step(), milliseconds(25));
    EXPECT_EQ(f.pill_cells().pill_monitor.get(), kDisplay2);
    EXPECT_EQ(f.saved_pill_positions(),
              (app::MonitorPositionMap{{kDisplay1, {500, 1004}}, {kDisplay2, {2590, 494}}}));
    auto relative = f.pill_cells().pill_relative_position.get();
    ASSERT_TRUE(relative);
    // Measured from B's left edge: 2590 - 1920 = 670 of 1876 columns, and 494 of 1016 rows.
    EXPECT_DOUBLE_EQ(relative->first, 670.0 / 1876.0);
    EXPECT_DOUBLE_EQ(relative->second, 494.0 / 1016.0);

    // The foreground program stayed on A: three passes later the pill is back.
    f.hop_pass();
    f.hop_pass();
    EXPECT_EQ(f.pill_cells().pill_monitor.get(), kDisplay2);
    f.hop_pass();
    EXPECT_EQ(f.pill_cells().pill_monitor.get(), kDisplay1);
    EXPECT_EQ(f.pill_rect(), (platform::Rect{500, 1004, 544, 1028}));
    // The hop reads the saved places without writing them, so B keeps the spot where the user
    // dropped the pill.
    EXPECT_EQ(f.saved_pill_positions(),
              (app::MonitorPositionMap{{kDisplay1, {500, 1004}}, {kDisplay2, {2590, 494}}}));
}

TEST(PillDrag, ClicksOnTheHoverBarLeaveThePillWhereItIs) {
    for (const char* look : {"hover", "menu"}) {
        ThreadFixture f;
        f.make_pill();
        f.pill_cells().pill_no_drag_flag.store(false);
        f.put_pill(523, 100);
        // Repeated because a small error in converting between the wide window and the rest pill
        // would add up from click to click.
        for (int click = 0; click < 3; ++click) {
            ASSERT_TRUE(f.call("set_pill_visual_state", {{"state", look}})->ok);
            // Read after the look has changed, since the press below must be relative to the
            // window as it is now.
            auto window = f.pill_rect();
            f.press({window.left + 30, window.top + 10});
            ASSERT_EQ(f.drag_step(), milliseconds(0)) << look << " click " << click;
            f.drag_step();
            f.release();
            f.drag_step();
            f.drag_step();  // the poll that sees the button up
            EXPECT_EQ(f.pill_rect(), window) << look << " click " << click;
            // What is saved is the rest pill's corner, not the corner of the wider window, so
            // returning to idle puts the pill back exactly.
            EXPECT_EQ(f.saved_pill_positions().at(kDisplay1), (platform::Point{523, 100}))
                << look << " click " << click;
            ASSERT_TRUE(f.call("set_pill_visual_state", {{"state", "idle"}})->ok);
            EXPECT_EQ(f.pill_rect(), (platform::Rect{523, 100, 567, 124}))
                << look << " click " << click;
        }
    }
}

TEST(PillDrag, ReleaseOfATallerWindowFitsItsRestPillAndKeepsTheLook) {
    ThreadFixture f;
    f.make_pill();
    f.pill_cells().pill_no_drag_flag.store(false);
    // The rest pill sits 23 columns into this window, at 1873. The largest column allowed is 1920
    // - 44 - 6 = 1870, so the whole window shifts left by 3 to 1847. Its right edge may still
    // reach past the monitor, as only the rest pill is fitted.
    f.put_pill(1850, 100, 260, 388);
    f.press({1860, 110});
    ASSERT_EQ(f.drag_step(), milliseconds(0));
    f.release();
    f.drag_step();
    // The rest pill at 1873 is fitted to 1870; the menu moves with it.
    EXPECT_EQ(f.pill_rect(), (platform::Rect{1847, 100, 2107, 488}));
    EXPECT_EQ(f.saved_pill_positions().at(kDisplay1), (platform::Point{1870, 100}));
}

TEST(PillDrag, APressOnlyStartsADragWhenItIsAFreshPressOnTheStripWithDraggingAllowed) {
    ThreadFixture f;
    f.make_pill();  // (938, 1004)
    // Not allowed: the press is used up even if the page allows it meanwhile.
    f.press({950, 1010});
    // A step that starts no drag still notes the button as down, which is what uses the press up.
    EXPECT_EQ(f.drag_step(), milliseconds(25));
    f.pill_cells().pill_no_drag_flag.store(false);
    EXPECT_EQ(f.drag_step(), milliseconds(25));
    f.release();
    // The state has to see the button up once before another press counts as fresh.
    f.drag_step();
    // Outside the strip, then onto it while held: no drag either.
    f.press({900, 900});
    EXPECT_EQ(f.drag_step(), milliseconds(25));
    f.desktop().set_cursor({950, 1010});
    EXPECT_EQ(f.drag_step(), milliseconds(25));
    f.release();
    f.drag_step();
    EXPECT_EQ(f.pill_rect().left, 938);
    // Without a drag nothing is saved, so the file does not even exist.
    EXPECT_FALSE(f.read_data_file("pill-pos.json"));
    // A button already down when the thread starts counts as a press.
    app::DragState fresh;
    f.press({950, 1010});
    EXPECT_EQ(app::pill_drag_step(f.parts(), f.cells->pill, fresh), milliseconds(0));
}

TEST(PillDrag, ReleaseFitsTheRestPillIntoTheWorkArea) {
    struct Case {
        platform::Point window;  // a 44 x 24 pill released here
        std::int32_t area_width;
        platform::Point expected;
    };
    // A margin of 6 is kept on each side. For 800 x 600 the columns run from 6 to 800 - 44 - 6 =
    // 750 and the rows end at 600 - 24 - 6 = 570. A width of 56 leaves the single column 6.
    const Case cases[] = {
        {{2, 100}, 800, {6, 100}},
        {{790, 100}, 800, {750, 100}},
        {{300, 590}, 800, {300, 570}},
        {{30, 100}, 56, {6, 100}},
    };
    for (const auto& c : cases) {
        ThreadFixture f;
        f.desktop().set_monitors({sim::make_monitor(kDisplay1, {0, 0, c.area_width, 600},
                                                    {0, 0, c.area_width, 600}, 1.0, true)});
        f.make_pill();
        f.pill_cells().pill_no_drag_flag.store(false);
        f.put_pill(c.window.x, c.window.y);
        f.press({c.window.x, c.window.y});
        ASSERT_EQ(f.drag_step(), milliseconds(0));
        // The cursor has not moved, so the shift comes from the release alone.
        f.release();
        f.drag_step();
        EXPECT_EQ((platform::Point{f.pill_rect().left, f.pill_rect().top}), c.expected) << c.window;
        EXPECT_EQ(f.saved_pill_positions().at(kDisplay1), c.expected);
    }
}

TEST(PillDrag, OnPillMovedRecordsTheRelativePlace) {
    struct Case {
        std::int32_t x, width, height;
        double rel_x, rel_y;
    };
    // The travel is the work area less the pill: 800 - 44 = 756 and 600 - 24 = 576, with results
    // held between 0 and 1. When there is no travel the division is avoided: width 44 gives 0.5
    // and height 24 gives 1.0.
    const Case cases[] = {
        {100, 800, 600, 100.0 / 756.0, 500.0 / 576.0},
        {-50, 800, 600, 0.0, 500.0 / 576.0},
        {790, 800, 600, 1.0, 500.0 / 576.0},
        {100, 44, 600, 0.5, 500.0 / 576.0},
        {100, 800, 24, 100.0 / 756.0, 1.0},
    };
    for (const auto& c : cases) {
        ThreadFixture f;
        f.desktop().set_monitors({sim::make_monitor(kDisplay1, {0, 0, c.width, c.height},
                                                    {0, 0, c.width, c.height}, 1.0, true)});
        // Needs no pill window; the position is passed in.
        app::on_pill_moved(f.parts(), f.cells->pill, c.x, 500);
        auto relative = f.pill_cells().pill_relative_position.get();
        ASSERT_TRUE(relative);
        EXPECT_DOUBLE_EQ(relative->first, c.rel_x) << c.x << " in " << c.width;
        EXPECT_DOUBLE_EQ(relative->second, c.rel_y) << c.x << " in " << c.height;
    }
}

TEST(PillDrag, OnPillMovedWithoutAMonitorUsesPrimaryAndKeepsTheRelativePlace) {
    ThreadFixture f;
    f.write_data_file("pill-pos.json", "not json");
    // Recognisable values, so that any overwrite would show: without a monitor there is no work
    // area to measure against.
    f.pill_cells().pill_relative_position.set(std::make_pair(0.25, 0.75));
    f.desktop().set_monitors({});
    app::on_pill_moved(f.parts(), f.cells->pill, 10, 20);
    EXPECT_EQ(f.pill_cells().pill_monitor.get(), "primary");
    EXPECT_EQ(f.pill_cells().pill_relative_position.get(), std::make_pair(0.25, 0.75));
    // The damaged file was set aside; the new one holds this one entry.
    EXPECT_EQ(f.read_data_file("pill-pos.json"),
              "{\n  \"primary\": {\n    \"x\": 10,\n    \"y\": 20\n  }\n}");
    // The new file and the damaged one kept under another name.
    EXPECT_EQ(f.data_files().size(), 2u);
}

// --- menu dismissal ----------------------------------------------------------------------

TEST(PillMenuDismiss, APressEdgeOutsideTheWindowTellsThePillPage) {
    ThreadFixture f;
    f.make_pill();
    f.put_pill(900, 600, 260, 388);  // columns 900..1159, rows 600..987
    // Polls once with the button down and once with it up, so that the next click is a new edge.
    auto click = [&](platform::Point at) {
        f.press(at);
        f.menu_poll();
        f.release();
        f.menu_poll();
    };
    click({100, 100});
    EXPECT_EQ(f.dismissals(), 0u);  // the menu is not open
    f.pill_cells().pill_menu_open_flag.store(true);
    click({900, 600});
    // The last column and row still belong to the window. 900 + 260 = 1160 and 600 + 388 = 988 are
    // the first ones outside, unlike the drag strip, which includes its far edges.
    click({1159, 987});
    EXPECT_EQ(f.dismissals(), 0u);  // on the window
    click({1160, 700});
    EXPECT_EQ(f.dismissals(), 1u);
    click({950, 988});
    EXPECT_EQ(f.dismissals(), 2u);
    // Held down: one event, however many polls.
    f.press({10, 10});
    for (int i = 0; i < 5; ++i)
        f.menu_poll();
    EXPECT_EQ(f.dismissals(), 3u);
    f.release();
    f.menu_poll();
    // The pill is hidden: still told, and the flag stays set.
    EXPECT_FALSE(f.pill().visible);
    click({10, 10});
    EXPECT_EQ(f.dismissals(), 4u);
    // The step reports the press and leaves the flag alone, so further clicks outside are reported
    // too.
    EXPECT_TRUE(f.pill_cells().pill_menu_open_flag.load());
    for (auto& event : f.recorder.named("pill-menu-dismiss")) {
        EXPECT_EQ(event.target, "pill");
        EXPECT_TRUE(event.payload.is_null());
    }
}

// Three presses with the menu open, each lacking something needed to place it: the window, the
// cursor position, then the window's rectangle.
TEST(PillMenuDismiss, APressThatCannotBeLocatedIsDropped) {
    ThreadFixture f;
    f.pill_cells().pill_menu_open_flag.store(true);
    f.press({10, 10});
    f.menu_poll();  // no pill window
    f.release();
    f.menu_poll();
    f.make_pill();
    f.sim->faults().fail("desktop.get_cursor_pos", "denied", 1);
    f.press({10, 10});
    f.menu_poll();
    f.release();
    f.menu_poll();
    f.sim->faults().fail("desktop.get_window_rect", "gone", 1);
    f.press({10, 10});
    f.menu_poll();
    EXPECT_EQ(f.dismissals(), 0u);
}

// --- at rest ------------------------------------------------------------------------

TEST(PillThreadsAtRest, DragAndMenuThreadsSleepUntilTheGripOrAnOpenMenuNeedsThem) {
    RunningApp run;
    ASSERT_TRUE(run.started());
    auto& wakeup = run.cells->pill.pill_threads_wakeup;
    auto& desktop = run.sim->sim_desktop();
    // Two parked threads means both the drag and the menu thread are waiting.
    auto both_parked = [&] { return wait_until([&] { return wakeup.parked() == 2; }); };
    ASSERT_TRUE(both_parked());
    // Read once both threads are parked; a poll still in progress would raise the number later and
    // spoil the comparison.
    auto at_rest = desktop.mouse_button_reads();
    // A dozen polls of each thread at their working pace.
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(desktop.mouse_button_reads(), at_rest);

    struct Case {
        const char* command;
        const char* key;
        // The two flags have opposite senses: dragging needs noDrag false, while the menu thread
        // needs open true.
        bool needed, not_needed;
    };
    const Case cases[] = {{"set_pill_no_drag", "noDrag", false, true},
                          {"set_pill_menu_open", "open", true, false}};
    for (const auto& c : cases) {
        auto before = desktop.mouse_button_reads();
        ASSERT_TRUE(run.call(c.command, {{c.key, c.needed}}));
        // More than two new reads show a thread that keeps polling, not one that woke once and
        // parked again.
        EXPECT_TRUE(wait_until([&] { return desktop.mouse_button_reads() > before + 2; }))
            << c.command;
        // The other thread must stay asleep: each flag wakes the polling of its own thread alone.
        EXPECT_TRUE(wait_until([&] { return wakeup.parked() == 1; })) << c.command;
        ASSERT_TRUE(run.call(c.command, {{c.key, c.not_needed}}));
        ASSERT_TRUE(both_parked()) << c.command;
        auto parked = desktop.mouse_button_reads();
        std::this_thread::sleep_for(milliseconds(100));
        EXPECT_EQ(desktop.mouse_button_reads(), parked) << c.command;
    }
}

}  // namespace
}  // namespace mirevo::testing
