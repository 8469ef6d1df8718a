/*
 * Drives the tray icon and its menu through a running program on a simulated desktop. Commands go
 * in through run.call, while the user's menu choices and mouse messages go in through sim_tray().
 * What came of them is read back from the simulated icon, the event recorder, the log and the
 * journal. Choices and mouse messages take effect in the program's loop, so a test calls drain(),
 * or wait_exit() after Quit, before it looks. Menus are compared as lists of text lines, which
 * makes order, check marks and nesting part of each expectation.
 */
#include <gtest/gtest.h>

#include "app/tray.h"
#include "app/tray_images.h"
#include "host/image.h"
#include "running_app.h"

namespace mirevo::testing {
namespace {

using host::json;
using platform::PopupMenuItem;

// A menu as the user sees it: one line per entry, "[x]" for a checked item,
// "---" for a separator and indentation inside a submenu.
std::vector<std::string> render(const std::vector<PopupMenuItem>& items, std::string indent = "") {
    std::vector<std::string> out;
    for (const auto& item : items) {
        switch (item.kind) {
            case PopupMenuItem::Kind::Separator:
                out.push_back(indent + "---");
                break;
            case PopupMenuItem::Kind::Submenu: {
                out.push_back(indent + item.text + " >");
                // The children are rendered by the same function with two more spaces of
                // indentation, and their lines follow the submenu's own line. So "Model one"
                // inside a submenu at the top level comes out as "  Model one".
                auto inner = render(item.children, indent + "  ");
                out.insert(out.end(), inner.begin(), inner.end());
                break;
            }
            case PopupMenuItem::Kind::String:
                out.push_back(indent + (item.checked ? "[x] " : "") + item.text);
                break;
        }
    }
    return out;
}

// Reads the menu now attached to the main icon, so a test can call it before and after a command
// to see whether the menu was replaced. The icon must exist, since the lookup result is used
// directly.
std::vector<std::string> tray_menu(RunningApp& run) {
    return render(run.sim->sim_tray().icon(run.main_tray_icon())->menu);
}

// The simulated icon holds a decoded image, so the expected PNG is decoded too and the two are
// compared as images, not as file bytes.
host::Image decoded(app::TrayImage which) {
    return host::decode_png(app::tray_image_png(which)).value();
}

// The first menu has three entries and exists before any page has sent a spec. Later tests compare
// against the same three lines to show that a refused setup_menu changed nothing.
TEST(Tray, SetupAddsTheIdleIconWithItsFirstMenu) {
    RunningApp run;
    ASSERT_TRUE(run.started());
    auto icons = run.sim->sim_tray().icons();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].tip, "Mirevo: ready to dictate");
    EXPECT_EQ(icons[0].icon, decoded(app::TrayImage::Idle));
    EXPECT_EQ(icons[0].icon.width, 32u);
    EXPECT_EQ(icons[0].icon.height, 32u);
    EXPECT_EQ(tray_menu(run), (std::vector<std::string>{"Open Mirevo", "---", "Quit Mirevo"}));
}

// The spec goes to the command as it stands, and the menu is the complete expected rendering, so
// an entry too many fails a case just as a missing one does.
struct MenuCase {
    std::string name;
    json spec;
    bool autostart_on;
    std::vector<std::string> menu;
};

// GoogleTest finds this by argument type and prints the case name when a case fails; without it
// the struct would be shown as raw bytes.
void PrintTo(const MenuCase& c, std::ostream* os) {
    *os << c.name;
}

class SetupMenu : public ::testing::TestWithParam<MenuCase> {};

TEST_P(SetupMenu, BuildsTheMenuFromTheSpec) {
    const auto& param = GetParam();
    RunningApp run;
    // Both states are set explicitly because a fresh install starts with the entry on. Without the
    // second branch the cases that expect an unchecked "Start with Windows" would fail.
    if (param.autostart_on)
        ASSERT_TRUE(run.call("set_autostart", {{"on", true}})->ok);
    else
        ASSERT_TRUE(run.call("set_autostart", {{"on", false}})->ok);
    auto answer = run.call("setup_menu", {{"spec", param.spec}});
    ASSERT_TRUE(answer->ok) << answer->error;
    EXPECT_EQ(answer->value, nullptr);
    EXPECT_EQ(tray_menu(run), param.menu);
}

// The fixed entries that follow the modes and models. The list starts with a separator, so a menu
// with neither modes nor models begins with "---".
const std::vector<std::string> kMenuTail = {
    "---", "Test paste (stub text)", "Open Mirevo", "Start with Windows", "---", "Quit Mirevo"};

std::vector<std::string> with_tail(std::vector<std::string> head, bool autostart = false) {
    // Each line is copied, so adding the check mark leaves kMenuTail as it was for the other
    // cases. With autostart true, "Start with Windows" turns into "[x] Start with Windows" and the
    // other lines pass through unchanged.
    for (auto line : kMenuTail) {
        if (autostart && line == "Start with Windows") line = "[x] " + line;
        head.push_back(line);
    }
    return head;
}

json modes() {
    return json::array({{{"id", "yi"}, {"label", "Yiddish"}},
                        {{"id", "mixed"}, {"label", "Yiddish + English"}},
                        {{"id", "model:x"}, {"label", "Odd id"}}});
}

// The cases fix these rules: the model submenu and the separator before it appear only when there
// are models; an id is compared exactly, so "Yi" does not check "yi"; each entry with the current
// id is checked, even if two share it; an unknown key such as "extra" is ignored; and a spec may
// also be an array in the order modes, models, current mode, current model.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetupMenu,
    ::testing::Values(
        MenuCase{"EmptyLists",
                 {{"modes", json::array()},
                  {"models", json::array()},
                  {"currentMode", ""},
                  {"currentModel", ""}},
                 false,
                 with_tail({})},
        MenuCase{"ModesWithModels",
                 {{"modes", modes()},
                  {"models", json::array({{{"id", "v1"}, {"label", "Model one"}},
                                          {{"id", "v2"}, {"label", "Model two"}}})},
                  {"currentMode", "mixed"},
                  {"currentModel", "v2"}},
                 true,
                 with_tail({"Yiddish", "[x] Yiddish + English", "Odd id", "---",
                            "Yiddish model (dev) >", "  Model one", "  [x] Model two"},
                           true)},
        MenuCase{"CurrentModeMatchesNothing",
                 {{"modes", modes()},
                  {"models", json::array()},
                  {"currentMode", "Yi"},
                  {"currentModel", "v1"}},
                 false,
                 with_tail({"Yiddish", "Yiddish + English", "Odd id"})},
        MenuCase{
            "GivenAsArrays",
            json::array({json::array({json::array({"yi", "Yiddish"})}), json::array(), "yi", ""}),
            false, with_tail({"[x] Yiddish"})},
        MenuCase{"DuplicateIdsAreBothChecked",
                 {{"modes",
                   json::array({{{"id", "a"}, {"label", "One"}}, {{"id", "a"}, {"label", "Two"}}})},
                  {"models", json::array()},
                  {"currentMode", "a"},
                  {"currentModel", ""},
                  {"extra", 1}},
                 false,
                 with_tail({"[x] One", "[x] Two"})}),
    [](const auto& info) { return info.param.name; });

// Here args is the whole argument object and not just the spec, so that a case can leave the spec
// out. The message is only the part after the prefix that the test adds.
struct RefusalCase {
    std::string name;
    json args;
    std::string message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class SetupMenuRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SetupMenuRefusal, RejectsAndKeepsTheOldMenu) {
    const auto& param = GetParam();
    RunningApp run;
    auto answer = run.call("setup_menu", param.args);
    ASSERT_FALSE(answer->ok);
    EXPECT_EQ(answer->error, "invalid args `spec` for command `setup_menu`: " + param.message);
    EXPECT_EQ(tray_menu(run), (std::vector<std::string>{"Open Mirevo", "---", "Quit Mirevo"}));
}

// Each case breaks the spec at one place, and the message tells which: a missing field by its
// name, an array by its length, a wrong type by the value found. With 4 elements wanted, 3 give
// "invalid length 3" and 5 give "invalid length 5". The same checks reach into the id and label
// pairs, where a lone "yi" has length 1 instead of 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetupMenuRefusal,
    ::testing::Values(
        RefusalCase{"NoSpec", json::object(), "command setup_menu missing required key spec"},
        RefusalCase{
            "MissingField",
            {{"spec", {{"modes", json::array()}, {"models", json::array()}, {"currentMode", ""}}}},
            "missing field `currentModel`"},
        RefusalCase{"TooFewElements",
                    {{"spec", json::array({json::array(), json::array(), ""})}},
                    "invalid length 3, expected struct MenuSpec with 4 elements"},
        RefusalCase{"TooManyElements",
                    {{"spec", json::array({json::array(), json::array(), "", "", ""})}},
                    "invalid length 5, expected fewer elements in array"},
        RefusalCase{"NotARecord",
                    {{"spec", "menu"}},
                    "invalid type: string \"menu\", expected struct MenuSpec"},
        RefusalCase{
            "IdLabelTooShort",
            {{"spec", json::array({json::array({json::array({"yi"})}), json::array(), "", ""})}},
            "invalid length 1, expected struct IdLabel with 2 elements"},
        RefusalCase{"IdLabelNotARecord",
                    {{"spec", json::array({json::array({7}), json::array(), "", ""})}},
                    "invalid type: integer `7`, expected struct IdLabel"},
        RefusalCase{"ModesNotAList",
                    {{"spec",
                      {{"modes", {{"id", "yi"}}},
                       {"models", json::array()},
                       {"currentMode", ""},
                       {"currentModel", ""}}}},
                    "invalid type: map, expected a sequence"},
        RefusalCase{"LabelNotText",
                    {{"spec",
                      {{"modes", json::array({{{"id", "yi"}, {"label", false}}})},
                       {"models", json::array()},
                       {"currentMode", ""},
                       {"currentModel", ""}}}},
                    "invalid type: boolean `false`, expected a string"}),
    [](const auto& info) { return info.param.name; });

// Fails the command at two different steps: first when the menu is created, then when the finished
// menu is attached to the icon. Only the second leaves a new menu that has to be destroyed again.
TEST(Tray, AMenuTheDesktopCannotBuildIsRefusedAndTheOldOneStays) {
    RunningApp run;
    run.sim->faults().fail("tray.create_popup_menu", "out of menu handles");
    auto answer =
        run.call("setup_menu", {{"spec", json::array({json::array(), json::array(), "", ""})}});
    ASSERT_FALSE(answer->ok);
    EXPECT_EQ(answer->error, "out of menu handles");
    // Removing the first fault lets the next call get past creation, so that its error can only
    // come from attaching the menu.
    run.sim->faults().clear_all();
    run.sim->faults().fail("tray.set_notify_icon_menu", "icon gone");
    answer =
        run.call("setup_menu", {{"spec", json::array({json::array(), json::array(), "", ""})}});
    ASSERT_FALSE(answer->ok);
    EXPECT_EQ(answer->error, "icon gone");
    EXPECT_EQ(tray_menu(run), (std::vector<std::string>{"Open Mirevo", "---", "Quit Mirevo"}));
    // Menus that were built and never shown are not left behind.
    EXPECT_EQ(run.sim->sim_tray().live_menus(), 1u);
}

// The path holds the text of each entry on the way down, so an item in a submenu needs the
// submenu's text first, without the " >" that render adds.
struct MenuEventCase {
    std::vector<std::string> path;  // what the user chooses
    std::string event;
    json payload;
};

TEST(Tray, MenuChoicesReachThePages) {
    RunningApp run;
    ASSERT_TRUE(
        run.call("setup_menu", {{"spec",
                                 {{"modes", json::array({{{"id", ""}, {"label", "Empty id"}},
                                                         {{"id", "model:x"}, {"label", "Colon id"}},
                                                         {{"id", "yi"}, {"label", "Yiddish"}}})},
                                  {"models", json::array({{{"id", "v2"}, {"label", "Model two"}}})},
                                  {"currentMode", "yi"},
                                  {"currentModel", ""}}}})
            ->ok);
    // An id reaches the event unchanged, even when it is empty or contains a colon. The mode
    // "model:x" must arrive as menu-mode, not menu-model: the list an entry came from decides the
    // event, not the look of its id. The test paste entry has no id and carries null.
    const std::vector<MenuEventCase> cases = {
        {{"Yiddish"}, "menu-mode", "yi"},
        {{"Empty id"}, "menu-mode", ""},
        {{"Colon id"}, "menu-mode", "model:x"},
        {{"Yiddish model (dev)", "Model two"}, "menu-model", "v2"},
        {{"Test paste (stub text)"}, "test-paste", nullptr},
    };
    for (const auto& c : cases) {
        // Counting the events before each choice shows that it adds exactly one; looking only at
        // the last event would miss a duplicate.
        auto before = run.recorder.events().size();
        ASSERT_TRUE(run.sim->sim_tray().choose(run.main_tray_icon(), c.path)) << c.path.back();
        run.drain();
        auto events = run.recorder.events();
        ASSERT_EQ(events.size(), before + 1) << c.path.back();
        EXPECT_EQ(events.back().name, c.event);
        EXPECT_EQ(events.back().payload, c.payload) << c.path.back();
        EXPECT_FALSE(events.back().target);
    }
}

TEST(Tray, OpenShowsTheMainWindowAndQuitEndsTheLoop) {
    // With --autostart the main window starts hidden. Otherwise it could already be visible, and
    // "Open Mirevo" would prove nothing.
    RunningApp run({"mirevo.exe", "--autostart"});
    EXPECT_FALSE(run.main_visible());
    run.sim->sim_tray().choose(run.main_tray_icon(), {"Open Mirevo"});
    run.drain();
    EXPECT_TRUE(run.main_visible());
    run.sim->sim_tray().choose(run.main_tray_icon(), {"Quit Mirevo"});
    // Waits for the program to end with code 0. The icons and menus may be counted only after
    // that, since they are removed on the way out.
    EXPECT_EQ(run.wait_exit(), 0);
    // Nothing of the ended program stays in the notification area.
    EXPECT_TRUE(run.sim->sim_tray().icons().empty());
    EXPECT_EQ(run.sim->sim_tray().live_menus(), 0u);
}

TEST(Tray, StartWithWindowsTogglesTheEntryLogsAndEmitsTheStateReadBack) {
    RunningApp run;  // a fresh install: the entry is on
    // The first menu has no "Start with Windows" entry, so a spec must be sent before it can be
    // chosen. Empty lists are enough.
    ASSERT_TRUE(
        run.call("setup_menu", {{"spec", json::array({json::array(), json::array(), "", ""})}})
            ->ok);
    ASSERT_TRUE(run.sim->sim_tray().choose(run.main_tray_icon(), {"Start with Windows"}));
    run.drain();
    EXPECT_EQ(run.call("get_autostart", json::object())->value, false);
    EXPECT_NE(run.log_text().find("native: autostart now false\n"), std::string::npos);

    // The entry is off now, so the second choice tries to turn it on. That means writing a
    // registry value, which is the step made to fail here.
    run.sim->faults().fail("registry.set_value", "Access is denied. (os error 5)");
    ASSERT_TRUE(run.sim->sim_tray().choose(run.main_tray_icon(), {"Start with Windows"}));
    run.drain();
    EXPECT_NE(
        run.log_text().find("native: autostart toggle failed: Access is denied. (os error 5)\n"),
        std::string::npos);
    // Two choices give two events. The first reports false because the entry was turned off, the
    // second because turning it on failed; an event built from the wanted state would say true.
    auto toggled = run.recorder.named("autostart-toggled");
    ASSERT_EQ(toggled.size(), 2u);
    EXPECT_EQ(toggled[0].payload, false);
    EXPECT_EQ(toggled[1].payload, false);  // the failed toggle still reports the state read back
}

TEST(Tray, OnlyAReleasedLeftClickOpensTheMainWindow) {
    using Kind = platform::TrayMessage::Kind;
    RunningApp run({"mirevo.exe", "--autostart"});
    // The window is checked after each kind, so a failure names the one that opened it. The left
    // press and the double click are in the list as well: only the release counts.
    for (auto kind : {Kind::LeftButtonDown, Kind::RightButtonDown, Kind::RightButtonUp,
                      Kind::LeftButtonDoubleClick, Kind::MiddleButtonUp, Kind::MouseEnter,
                      Kind::MouseMove, Kind::MouseLeave}) {
        run.sim->sim_tray().send({kind, run.main_tray_icon(), 0, 10, 10});
        run.drain();
        EXPECT_FALSE(run.main_visible()) << static_cast<int>(kind);
    }
    // The right click opened the menu; the left click does not.
    auto journal = run.sim->journal().entries();
    EXPECT_EQ(std::count(journal.begin(), journal.end(),
                         "tray.track_popup_menu " + std::to_string(run.main_tray_icon())),
              1);
    run.sim->sim_tray().send({Kind::LeftButtonUp, run.main_tray_icon(), 0, 10, 10});
    run.drain();
    EXPECT_TRUE(run.main_visible());
    EXPECT_TRUE(run.app->windows().state("main")->focused);
}

struct TrayStateCase {
    std::string state;
    bool listening;
};

// The cases run in order on one program, so the icon has to change from listening to idle and back
// again at the end. Other spellings, a trailing space and the empty string are no errors: the
// command answers ok and shows the idle icon.
TEST(Tray, SetTrayStateListensOnlyOnTheExactWord) {
    RunningApp run;
    const std::vector<TrayStateCase> cases = {
        {"listening", true},   {"idle", false}, {"Listening", false},
        {"listening ", false}, {"", false},     {"listening", true},
    };
    for (const auto& c : cases) {
        auto answer = run.call("set_tray_state", {{"state", c.state}});
        ASSERT_TRUE(answer->ok) << answer->error;
        auto icon = run.sim->sim_tray().icon(run.main_tray_icon());
        EXPECT_EQ(icon->icon,
                  decoded(c.listening ? app::TrayImage::Listening : app::TrayImage::Idle))
            << "'" << c.state << "'";
        // The three escaped bytes are the UTF-8 form of the ellipsis character U+2026.
        EXPECT_EQ(icon->tip,
                  c.listening ? "Mirevo: listening\xE2\x80\xA6" : "Mirevo: ready to dictate");
    }
}

TEST(Tray, SetTrayStatePassesDesktopErrorsBackAndKeepsWhatWasDone) {
    RunningApp run;
    // The command sets the icon first and the tip second, so an error at the icon leaves the tip
    // untouched. The fault is set for one call, which lets the next command get past this step and
    // fail at the tip.
    run.sim->faults().fail("tray.notify_icon_set_icon", "icon refused", 1);
    auto answer = run.call("set_tray_state", {{"state", "listening"}});
    EXPECT_EQ(answer->error, "icon refused");
    auto icon = run.sim->sim_tray().icon(run.main_tray_icon());
    EXPECT_EQ(icon->tip, "Mirevo: ready to dictate");

    run.sim->faults().fail("tray.notify_icon_set_tip", "tip refused", 1);
    answer = run.call("set_tray_state", {{"state", "listening"}});
    EXPECT_EQ(answer->error, "tip refused");
    icon = run.sim->sim_tray().icon(run.main_tray_icon());
    EXPECT_EQ(icon->icon, decoded(app::TrayImage::Listening));  // the new icon stays
    EXPECT_EQ(icon->tip, "Mirevo: ready to dictate");
}

// Both commands get valid arguments here, so the answer can only come from the absent icon and not
// from a refused spec.
TEST(Tray, WithoutTheTrayBothTrayCommandsAnswerTrayMissing) {
    AppFixture fixture;  // an application whose setup never ran
    auto state = fixture.call("set_tray_state", {{"state", "idle"}});
    EXPECT_EQ(state->error, "tray missing");
    auto menu =
        fixture.call("setup_menu", {{"spec", json::array({json::array(), json::array(), "", ""})}});
    EXPECT_EQ(menu->error, "tray missing");
}

}  // namespace
}  // namespace mirevo::testing
