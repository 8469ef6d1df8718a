/*
 * Drives the pill window on a simulated desktop from creation through resizing, showing and hiding
 * to a reset of its place. Most tests send the page's commands through the fixture's call and then
 * compare the window rectangle, the shared PillCells flags, the emitted events and debug.log. The
 * flags matter across calls: how one visual state was laid out decides where the next one goes.
 * Several tests inject a desktop fault to pin down which effects have already happened when a step
 * fails, so the order of steps is part of what is checked.
 */
#include <gtest/gtest.h>

#include "app/pill.h"
#include "pill_fixture.h"

namespace mirevo::testing {
namespace {

using host::json;

// Uses the application's own formatting, so expected log and journal texts match how handles are
// written there.
std::string hex(std::uintptr_t value) {
    return app::handle_text(value);
}

// --- creation ----------------------------------------------------------------------

TEST(PillCreation, BuildsAHiddenPillOnTheDefaultPlace) {
    PillFixture f;
    f.make_pill();
    auto pill = f.pill();
    EXPECT_FALSE(pill.visible);
    EXPECT_EQ(pill.config.url, "pill.html");
    EXPECT_EQ(pill.config.title, "Mirevo listening");
    EXPECT_FALSE(pill.config.focusable);
    EXPECT_FALSE(pill.config.decorations);
    EXPECT_TRUE(pill.config.transparent);
    EXPECT_TRUE(pill.config.always_on_top);
    EXPECT_TRUE(pill.config.skip_taskbar);
    // Bottom centre of the work area (0, 0, 1920, 1040), 12 px above its edge.
    EXPECT_EQ(f.pill_rect(), (platform::Rect{938, 1004, 982, 1028}));
    // Creation also records which monitor the pill was placed on; the tests below check when this
    // cell stays empty.
    EXPECT_EQ(f.pill_cells().pill_monitor.get(), kDisplay1);
    EXPECT_TRUE(f.pill_cells().pill_no_drag_flag.load());
    EXPECT_TRUE(f.log_lines().empty());
}

// The cursor at x = 2500 is on the second monitor, so that monitor's entry is taken and the one
// for "primary" ignored. A saved x of -5000 lies outside both monitors and is still used as it is:
// creation does not fit saved places into the work area.
TEST(PillCreation, UsesTheSavedPlaceOfTheCursorsMonitorUnchanged) {
    PillFixture f;
    f.two_monitors();
    f.desktop().set_cursor({2500, 300});
    f.write_data_file("pill-pos.json", "{\"" + std::string("\\\\\\\\.\\\\DISPLAY2") +
                                           "\": {\"x\": -5000, \"y\": 77}, "
                                           "\"primary\": {\"x\": 1, \"y\": 1}}");
    f.make_pill();
    EXPECT_EQ(f.pill_rect().left, -5000);
    EXPECT_EQ(f.pill_rect().top, 77);
    EXPECT_EQ(f.pill_cells().pill_monitor.get(), kDisplay2);
}

// The cursor chooses the monitor. If it cannot be read, creation still succeeds, but the window is
// not moved and no monitor is recorded.
TEST(PillCreation, WithoutACursorThePillKeepsTheSystemsPlaceAndNoMonitor) {
    PillFixture f;
    f.sim->faults().fail("desktop.get_cursor_pos", "access denied");
    f.make_pill();
    EXPECT_EQ(f.pill_rect(), (platform::Rect{0, 0, 44, 24}));
    EXPECT_FALSE(f.pill_cells().pill_monitor.get());
}

// Unlike a failed cursor read, a missing monitor still leaves a name recorded, the fallback
// "primary".
TEST(PillCreation, WithNoMonitorTheDefaultPlaceIsTheOrigin) {
    PillFixture f;
    f.desktop().set_monitors({});
    f.make_pill();
    EXPECT_EQ(f.pill_rect().left, 0);
    EXPECT_EQ(f.pill_rect().top, 0);
    EXPECT_EQ(f.pill_cells().pill_monitor.get(), "primary");
}

// A row is centred on the window it replaces. Had the pill started 66 px wide at 1418, its centre
// would be 1451 and the 44 px idle look would land at 1429, 11 px to the right. Starting at 44 px
// keeps the centre at 1440 and the left edge at 1418.
TEST(PillCreation, AtAScaleAboveOneThePillDoesNotCreepOnEveryStart) {
    PillFixture f;
    f.desktop().set_monitors(
        {sim::make_monitor(kDisplay1, {0, 0, 2880, 1620}, {0, 0, 2880, 1560}, 1.5, true)});
    f.desktop().set_cursor({100, 100});
    f.write_data_file("pill-pos.json", R"({"\\\\.\\DISPLAY1": {"x": 1418, "y": 1524}})");
    f.make_pill();
    // 44 x 24 logical would be 66 x 36 here; the pill starts at its physical resting size.
    EXPECT_EQ(f.pill_rect(), (platform::Rect{1418, 1524, 1462, 1548}));
    // The page's first report of its resting look leaves the pill where it was.
    ASSERT_TRUE(f.call("set_pill_visual_state", {{"state", "idle"}})->ok);
    EXPECT_EQ(f.pill_rect(), (platform::Rect{1418, 1524, 1462, 1548}));
}

// Both failures come back as the error text of the desktop call. The second block also shows that
// the monitor is recorded only once the window has been placed.
TEST(PillCreation, AWindowThatCannotBeBuiltOrPlacedIsAnError) {
    {
        PillFixture f;
        f.sim->faults().fail("desktop.create_window", "out of resources");
        auto created = app::create_pill_window(f.parts(), f.cells->pill);
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error(), "out of resources");
    }
    {
        PillFixture f;
        f.sim->faults().fail("desktop.set_window_pos", "access denied");
        auto created = app::create_pill_window(f.parts(), f.cells->pill);
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error(), "access denied");
        EXPECT_FALSE(f.pill_cells().pill_monitor.get());
    }
}

// --- visual states ---------------------------------------------------------------------

struct SizeCase {
    const char* state;
    // An empty value means the argument is left out of the call, which is different from sending a
    // number.
    std::optional<std::int32_t> menu_height, menu_width;
    std::int32_t width, height;
};

// Only "menu" and "notice" use the sizes sent by the page; "hover" with 500 x 500 stays 90 x 24.
// The height is menuHeight plus 32, held to 120..620: 88 gives 120, 100 gives 132 and 1000 gives
// 620. The width is held to 90..260. Without arguments the result is 260 x 388. State names are
// case-sensitive, and an unknown one gets the resting 44 x 24.
TEST(PillVisualState, SizesTheWindowForEveryState) {
    const SizeCase cases[] = {
        {"hover", {}, {}, 90, 24},      {"label", {}, {}, 320, 24},
        {"starting", {}, {}, 160, 24},  {"listening", {}, {}, 104, 24},
        {"finishing", {}, {}, 48, 24},  {"streaming", {}, {}, 320, 24},
        {"hover", 500, 500, 90, 24},    {"menu", {}, {}, 260, 388},
        {"menu", 50, 50, 90, 120},      {"menu", 1000, 1000, 260, 620},
        {"menu", 88, {}, 260, 120},     {"menu", 2147483647, -2147483647 - 1, 90, 620},
        {"notice", 100, 200, 200, 132}, {"Menu", {}, {}, 44, 24},
        {"idle", {}, {}, 44, 24},       {"", {}, {}, 44, 24},
    };
    for (const auto& c : cases) {
        // A fresh fixture for each case keeps the size and layout flags of one state from
        // affecting the next.
        PillFixture f;
        f.make_pill();
        f.put_pill(800, 400);
        json args{{"state", c.state}};
        if (c.menu_height) args["menuHeight"] = *c.menu_height;
        if (c.menu_width) args["menuWidth"] = *c.menu_width;
        auto answer = f.call("set_pill_visual_state", args);
        ASSERT_TRUE(answer && answer->ok) << c.state;
        EXPECT_TRUE(answer->value.is_null());
        auto rect = f.pill_rect();
        EXPECT_EQ(rect.right - rect.left, c.width) << c.state << ' ' << args.dump();
        EXPECT_EQ(rect.bottom - rect.top, c.height) << c.state << ' ' << args.dump();
    }
}

// The placement event and the window requests, in the order they happened.
std::vector<std::string> placement_steps(PillFixture& f) {
    std::vector<std::string> out;
    auto handle = hex(f.pill().native);
    for (auto& entry : f.sim->journal().entries()) {
        if (entry.rfind("event ", 0) == 0) out.push_back(entry);
        // Matching on the pill's own handle leaves out requests for other windows, and cutting the
        // prefix leaves short texts such as "size 104x24".
        auto prefix = "desktop.set_window_pos " + handle + " ";
        if (entry.rfind(prefix, 0) == 0) out.push_back(entry.substr(prefix.size()));
    }
    return out;
}

// The pill's centre is 938 + 22 = 960, so a 104 px row starts at 908 and a 90 px row at 915. The
// 388 px menu does not fit below y = 1004, so it opens upward with its bottom edge kept: 1004 + 24
// - 388 = 640.
TEST(PillVisualState, WorkedExampleEmitsThePlacementBeforeItResizesAndMoves) {
    PillFixture f;
    f.make_pill();  // rests at (938, 1004) on the work area (0, 0, 1920, 1040)
    // Events are written into the journal that also holds the window requests, since two separate
    // records could not show which came first.
    f.app->events().add_sink([&](const host::EmittedEvent& event) {
        f.sim->journal().record("event " + event.name + " " + event.payload.dump());
    });
    // Drops the requests made while the pill was created, so the first step sees only its own.
    f.sim->journal().clear();
    auto step = [&](json args, std::vector<std::string> expected) {
        auto answer = f.call("set_pill_visual_state", args);
        ASSERT_TRUE(answer && answer->ok) << args.dump();
        EXPECT_EQ(placement_steps(f), expected) << args.dump();
        f.sim->journal().clear();
    };
    step({{"state", "listening"}},
         {"event pill-menu-placement \"down\"", "size 104x24", "pos 908,1004"});
    step({{"state", "hover"}},
         {"event pill-menu-placement \"down\"", "size 90x24", "pos 915,1004"});
    step({{"state", "menu"}, {"menuHeight", 356}},
         {"event pill-menu-placement \"up\"", "size 260x388", "pos 915,640"});
    // The flag remembers that the menu grew upward. The next hover uses it to find the row again
    // from the bottom edge, 640 + 388 - 24 = 1004; keeping the top edge would leave the pill at
    // 640.
    EXPECT_TRUE(f.pill_cells().pill_bottom_anchored_flag.get());
    step({{"state", "hover"}},
         {"event pill-menu-placement \"down\"", "size 90x24", "pos 915,1004"});
    EXPECT_FALSE(f.pill_cells().pill_bottom_anchored_flag.get());
    // The same call again sends the same requests again.
    step({{"state", "hover"}},
         {"event pill-menu-placement \"down\"", "size 90x24", "pos 915,1004"});
    // Every placement went to all pages.
    for (auto& event : f.recorder.named("pill-menu-placement"))
        EXPECT_FALSE(event.target);
}

// The centre is 938 + 22 = 960, so a 200 px notice spans 860..1060. The notice flag tells the next
// state to centre on the window again, giving 960 - 45 = 915. After a menu the left edge is kept
// instead, as the worked example shows.
TEST(PillVisualState, ANoticeIsCentredOnThePillAndTheNextRowFindsTheCentreAgain) {
    PillFixture f;
    f.make_pill();
    f.put_pill(938, 400);
    ASSERT_TRUE(f.call("set_pill_visual_state", {{"state", "notice"}, {"menuWidth", 200}})->ok);
    EXPECT_EQ(f.pill_rect(), (platform::Rect{860, 400, 1060, 788}));
    EXPECT_TRUE(f.pill_cells().pill_notice_layout_flag.load());
    ASSERT_TRUE(f.call("set_pill_visual_state", {{"state", "hover"}})->ok);
    EXPECT_EQ(f.pill_rect(), (platform::Rect{915, 400, 1005, 424}));
    EXPECT_FALSE(f.pill_cells().pill_notice_layout_flag.load());
}

// The work area is 300 px high and the menu 388, so neither direction has room and "down" is the
// fallback. Being too tall, the window goes to the top margin of 6. Its left edge is where a 90 px
// hover row would start: the centre 900 + 22 = 922, less 45, is 877.
TEST(PillVisualState, AMenuThatFitsNeitherWayOpensDownwardAndIsFittedToTheTop) {
    PillFixture f;
    f.desktop().set_monitors(
        {sim::make_monitor(kDisplay1, {0, 0, 1920, 300}, {0, 0, 1920, 300}, 1.0, true)});
    f.make_pill();
    f.put_pill(900, 200);
    ASSERT_TRUE(f.call("set_pill_visual_state", {{"state", "menu"}})->ok);
    auto placements = f.recorder.named("pill-menu-placement");
    ASSERT_EQ(placements.size(), 1u);
    EXPECT_EQ(placements[0].payload, "down");
    EXPECT_EQ(f.pill_rect(), (platform::Rect{877, 6, 1137, 394}));
}

// Placement is worked out from the current position. If that cannot be read, no event is sent and
// both layout flags keep their values: the anchor set here stays true, and the notice flag stays
// false although a notice was asked for.
TEST(PillVisualState, WithoutItsPositionThePillIsOnlyResized) {
    PillFixture f;
    f.make_pill();
    f.put_pill(500, 500, 260, 388);
    f.pill_cells().pill_bottom_anchored_flag.set(true);
    f.sim->faults().fail("desktop.get_window_rect", "gone", 1);  // the position read
    ASSERT_TRUE(f.call("set_pill_visual_state", {{"state", "notice"}})->ok);
    EXPECT_EQ(f.pill_rect(), (platform::Rect{500, 500, 760, 888}));
    EXPECT_TRUE(f.recorder.named("pill-menu-placement").empty());
    EXPECT_TRUE(f.pill_cells().pill_bottom_anchored_flag.get());
    EXPECT_FALSE(f.pill_cells().pill_notice_layout_flag.load());
}

// The page hears the direction before the window changes, so a failed resize cannot take the event
// back; the caller learns of it from the rejected answer.
TEST(PillVisualState, AFailedResizeRejectsAfterThePlacementWasSent) {
    PillFixture f;
    f.make_pill();
    f.sim->faults().fail("desktop.set_window_pos", "the window is busy");
    auto answer = f.call("set_pill_visual_state", {{"state", "hover"}});
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->error, "the window is busy");
    EXPECT_EQ(f.recorder.named("pill-menu-placement").size(), 1u);
}

// Pages may send their state before the pill exists, so the call succeeds with no event and no log
// line.
TEST(PillVisualState, WithoutAPillNothingHappens) {
    PillFixture f;
    auto answer = f.call("set_pill_visual_state", {{"state", "menu"}});
    ASSERT_TRUE(answer && answer->ok);
    EXPECT_TRUE(f.recorder.events().empty());
    EXPECT_TRUE(f.data_files().empty());
}

// --- visibility ------------------------------------------------------------------------------

struct VisibilityCase {
    // The two switches and the tray state that go in, and whether the pill should be visible
    // afterwards.
    bool disabled, hidden;
    const char* state;
    bool shown;
};

// Disabled wins over everything. Otherwise the pill shows unless it is set hidden, and even then
// it shows while the state is exactly "listening"; "Listening" with a capital does not count.
TEST(PillVisibility, TheTrayStateRuleShowsOrHidesOnceWithItsLogLine) {
    const VisibilityCase cases[] = {
        {true, false, "listening", false}, {true, true, "idle", false},
        {false, false, "idle", true},      {false, false, "listening", true},
        {false, true, "listening", true},  {false, true, "idle", false},
        {false, true, "Listening", false},
    };
    for (const auto& c : cases) {
        PillFixture f;
        f.make_pill();
        // Another window holds the foreground, so the log line can prove that showing the pill did
        // not change it.
        auto other = f.desktop().add_window(77, {0, 0, 500, 500});
        f.desktop().set_foreground(other);
        // Where the pill should end up hidden it is shown first; a pill that is hidden from
        // creation would pass without the call doing anything.
        if (!c.shown) {
            ASSERT_TRUE(f.app->windows().show("pill"));
        }
        f.pill_cells().app_disabled_flag.store(c.disabled);
        f.pill_cells().pill_hidden_flag.store(c.hidden);
        app::apply_pill_visibility_for_tray_state(f.parts(), f.cells->pill, c.state);
        std::string name =
            std::string(c.disabled ? "disabled " : "") + (c.hidden ? "hidden " : "") + c.state;
        EXPECT_EQ(f.pill().visible, c.shown) << name;
        EXPECT_EQ(f.desktop().window(f.pill().native)->visible, c.shown) << name;
        // Showing the pill never takes the foreground from the user's application.
        std::string shown =
            "native: pill shown fg_before=" + hex(other) + " fg_after=" + hex(other);
        // Comparing the whole log also proves that a single line was written.
        EXPECT_EQ(f.log_lines(), std::vector<std::string>{c.shown ? shown : "native: pill hidden"})
            << name;
    }
}

// The command fails before it reaches the visibility rule: "listening" would otherwise have shown
// the pill and written a line.
TEST(PillVisibility, SetTrayStateRejectsWithoutATrayAndLeavesThePill) {
    PillFixture f;
    f.make_pill();
    auto answer = f.call("set_tray_state", {{"state", "listening"}});
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->error, "tray missing");
    EXPECT_FALSE(f.pill().visible);
    EXPECT_TRUE(f.log_lines().empty());
}

// Both switches must allow the pill before it appears, in whatever order they are changed. Only
// the last call, with the app enabled and the pill no longer hidden, makes it visible.
TEST(PillVisibility, HiddenAndDisabledSwitches) {
    PillFixture f;
    f.make_pill();
    ASSERT_TRUE(f.call("set_pill_hidden", {{"hidden", true}})->ok);
    EXPECT_FALSE(f.pill().visible);
    ASSERT_TRUE(f.call("set_app_disabled", {{"disabled", true}})->ok);
    // Not hidden any more, but disabled: nothing is shown and show writes nothing.
    ASSERT_TRUE(f.call("set_pill_hidden", {{"hidden", false}})->ok);
    EXPECT_FALSE(f.pill().visible);
    ASSERT_TRUE(f.call("set_pill_hidden", {{"hidden", true}})->ok);
    // Enabled again while set hidden: the window is left alone.
    ASSERT_TRUE(f.call("set_app_disabled", {{"disabled", false}})->ok);
    EXPECT_FALSE(f.pill().visible);
    ASSERT_TRUE(f.call("set_pill_hidden", {{"hidden", false}})->ok);
    EXPECT_TRUE(f.pill().visible);
    // What happens to the window is logged before the switch that caused it. Hiding writes its
    // line even if the pill is already hidden, while a show that is held back leaves just the
    // switch's line. The handles are 0x0 because no window holds the foreground here.
    EXPECT_EQ(f.log_lines(), (std::vector<std::string>{
                                 "native: pill hidden",
                                 "native: hide bubble = true",
                                 "native: pill hidden",
                                 "native: app disabled = true",
                                 "native: hide bubble = false",
                                 "native: pill hidden",
                                 "native: hide bubble = true",
                                 "native: app disabled = false",
                                 "native: pill shown fg_before=0x0 fg_after=0x0",
                                 "native: hide bubble = false",
                             }));
}

// Both functions accept a missing window and still write their line, so the log alone does not
// prove that a pill exists.
TEST(PillVisibility, HideAndShowLogEvenWithoutAPill) {
    PillFixture f;
    app::hide_pill(f.parts());
    app::show_pill(f.parts(), f.cells->pill);
    EXPECT_EQ(f.log_lines(), (std::vector<std::string>{
                                 "native: pill hidden",
                                 "native: pill shown fg_before=0x0 fg_after=0x0",
                             }));
}

// Dragging is off from the start, even before a pill is created. Neither command writes to
// debug.log, so the data folder stays empty.
TEST(PillFlags, NoDragAndMenuOpenAreStoredSilently) {
    PillFixture f;
    EXPECT_TRUE(f.pill_cells().pill_no_drag_flag.load());
    ASSERT_TRUE(f.call("set_pill_no_drag", {{"noDrag", false}})->ok);
    EXPECT_FALSE(f.pill_cells().pill_no_drag_flag.load());
    ASSERT_TRUE(f.call("set_pill_menu_open", {{"open", true}})->ok);
    EXPECT_TRUE(f.pill_cells().pill_menu_open_flag.load());
    EXPECT_TRUE(f.data_files().empty());
}

// --- reset ------------------------------------------------------------------------------------

TEST(PillReset, PutsThePillOnTheDefaultPlaceOfALeftHandMonitor) {
    PillFixture f;
    // The second monitor has an odd width and negative coordinates, which makes the rounding of
    // its middle visible: rounding down would give -960 and a left edge of -982.
    f.desktop().set_monitors({
        sim::make_monitor(kDisplay1, {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0, true),
        sim::make_monitor(kDisplay2, {-1919, 0, 0, 1080}, {-1919, 0, 0, 1040}),
    });
    f.make_pill();
    app::save_pill_positions(f.data(), {{kDisplay1, {5, 5}}, {kDisplay2, {-100, 3}}});
    // The cursor moves after creation, so the reset has to look up the monitor again rather than
    // use the recorded one.
    f.desktop().set_cursor({-500, 500});
    auto answer = f.call("reset_pill_position", json::object());
    ASSERT_TRUE(answer && answer->ok);
    EXPECT_TRUE(answer->value.is_null());
    // -1919 / 2 truncates to -959.
    EXPECT_EQ(f.pill_rect().left, -981);
    EXPECT_EQ(f.pill_rect().top, 1004);
    // Only the entry of the cursor's monitor is replaced; the other monitor keeps its saved place.
    EXPECT_EQ(f.saved_pill_positions(),
              (app::MonitorPositionMap{{kDisplay1, {5, 5}}, {kDisplay2, {-981, 1004}}}));
    EXPECT_EQ(f.log_lines().back(), "native: pill reset on \\\\.\\DISPLAY2 to -981,1004");
    EXPECT_EQ(f.pill_cells().pill_monitor.get(), kDisplay1);  // left as it was
}

// Creation leaves the pill unplaced when the cursor cannot be read, but a reset still settles on a
// monitor and saves its default place, 1920 / 2 - 22 = 938 and 1040 - 12 - 24 = 1004.
TEST(PillReset, WithoutAPillTheEntryIsStillSaved) {
    PillFixture f;
    f.sim->faults().fail("desktop.get_cursor_pos", "denied");
    ASSERT_TRUE(f.call("reset_pill_position", json::object())->ok);
    EXPECT_EQ(f.saved_pill_positions(), (app::MonitorPositionMap{{kDisplay1, {938, 1004}}}));
    EXPECT_EQ(f.log_lines(),
              std::vector<std::string>{"native: pill reset on \\\\.\\DISPLAY1 to 938,1004"});
}

// The entry is saved before the window moves and the log line comes after the move. A failed move
// therefore leaves the new place on disk for the next start, an error for the caller and no line
// claiming a reset.
TEST(PillReset, AFailedMoveRejectsButKeepsTheSavedEntry) {
    PillFixture f;
    f.make_pill();
    f.sim->faults().fail("desktop.set_window_pos", "access denied");
    auto answer = f.call("reset_pill_position", json::object());
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->error, "access denied");
    EXPECT_EQ(f.saved_pill_positions(), (app::MonitorPositionMap{{kDisplay1, {938, 1004}}}));
    EXPECT_TRUE(f.log_lines().empty());
}

}  // namespace
}  // namespace mirevo::testing
