/*
 * Tests the command channel through which an outside driver reads and operates the simulated
 * desktop, and the page options read at start-up. Each channel test builds a page host and
 * attaches a `Channel` to it, sends verbs as JSON and compares the answers with the simulator's
 * own state. The HTTP-like status covers the token and the shape of the request, while a verb that
 * fails still answers 200 with "ok" false. Refused commands are followed by checks that nothing
 * changed on the desktop. The last test needs no host and works on argument lists and a
 * stand-alone environment lookup.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "app/page_options.h"
#include "page_host_fixture.h"
#include "sim_control/sim_control.h"

namespace mirevo::testing {
namespace {

// Joins a control channel to a running page host. The event log is attached before the verbs are
// added and shared with them, so the "events" verb reads what this host emits from then on.
struct Channel {
    explicit Channel(PageHostFixture& host) : control("secret-token") {
        events->attach(host.app->events());
        simctl::add_desktop_verbs(control, *host.app, *host.sim, *host.server, events);
    }
    // Sends a verb with the right token and returns the parsed answer. It expects status 200 even
    // for refused verbs, so callers test the "ok" field for success.
    ojson call(const std::string& cmd, ojson args = ojson::object()) {
        auto [status, body] =
            control.handle("Bearer secret-token", ojson{{"cmd", cmd}, {"args", args}}.dump());
        EXPECT_EQ(status, 200) << body;
        return ojson::parse(body);
    }
    simctl::SimControl control;
    std::shared_ptr<simctl::EventLog> events = std::make_shared<simctl::EventLog>();
};

TEST(SimControl, RefusesAnyoneWithoutTheTokenAndDoesNothing) {
    PageHostFixture host;
    Channel channel(host);
    // The header must match exactly. These cases miss the token, change the case of its last
    // letter, leave out the scheme, add a trailing space or use another scheme.
    for (const char* auth : {"", "Bearer ", "Bearer secret-tokeN", "secret-token",
                             "Bearer secret-token ", "Basic secret-token"}) {
        auto [status, body] = channel.control.handle(auth, R"({"cmd":"quit"})");
        EXPECT_EQ(status, 401) << auth;
        EXPECT_EQ(body.find("secret"), std::string::npos) << "the answer repeats the token";
    }
    // The windows can still be listed, which shows that none of the refused quits took effect.
    EXPECT_EQ(channel.call("windows")["ok"], true) << "a refused quit was carried out";
    // A body that is not JSON is a bad request with status 400, whereas an unknown verb is well
    // formed and gets 200 with an error text.
    EXPECT_EQ(channel.control.handle("Bearer secret-token", "not json").first, 400);
    EXPECT_EQ(channel.call("no_such_verb")["error"], "no sim command no_such_verb");
}

TEST(SimControl, ReadsAndDrivesTheSimulatedDesktop) {
    PageHostFixture host;
    Channel channel(host);
    auto url = channel.call("page_url", {{"label", "pill"}});
    EXPECT_EQ(url["value"], *host.server->page_url("pill"));
    EXPECT_EQ(channel.call("page_url", {{"label", "nope"}})["ok"], false);

    auto main = host.page("main");
    ASSERT_TRUE(main);
    EXPECT_EQ(channel.call("connected_labels")["value"], ojson::array({"main"}));
    // The page hides its window with its own command, and the channel must then report the new
    // state, so both look at the same window.
    main->invoke("plugin:window|hide");
    bool found = false;
    auto windows = channel.call("windows");
    for (const auto& window : windows["value"]) {
        if (window["label"] != "main") continue;
        found = true;
        EXPECT_EQ(window["visible"], false);
        EXPECT_EQ(window["page"], "index.html");
    }
    EXPECT_TRUE(found);

    host.app->events().emit("device-error", {{"source", "desktop.test"}});
    auto events = channel.call("events", {{"name", "device-error"}})["value"];
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["payload"]["source"], "desktop.test");

    // Saves through the page's command first, so that the file listed and read through the channel
    // was written by the application itself.
    EXPECT_EQ((*main->invoke("save_settings", {{"json", R"({"hotkey":"Ctrl+Alt"})"}}))["ok"], true);
    EXPECT_NE(channel.call("data_files")["value"].dump().find("settings.json"), std::string::npos);
    auto settings = channel.call("read_file", {{"name", "settings.json"}})["value"];
    EXPECT_NE(settings.get<std::string>().find("Ctrl+Alt"), std::string::npos);
    // Names that climb to the parent, start at the root or contain a backslash are refused, so the
    // verb cannot be led out of the data folder by them.
    for (const char* name : {"../settings.json", "/etc/passwd", "..", "a\\b"})
        EXPECT_EQ(channel.call("read_file", {{"name", name}})["ok"], false) << name;

    // The channel can inject faults too: one write fails, and the page's next save must report
    // that failure instead of success.
    channel.call("fail", {{"call", "files.write_file"}, {"error", "disk full"}, {"times", 1}});
    auto failed = main->invoke("save_settings", {{"json", R"({"hotkey":"Ctrl+Win"})"}});
    EXPECT_EQ((*failed)["ok"], false) << failed->dump();
}

TEST(SimControl, PlaysAnotherProgramThatCopiesAndReceivesPastes) {
    PageHostFixture host;
    Channel channel(host);
    // The opened program's window takes the foreground, and its process id must differ from the
    // application's own.
    auto window = channel.call("open_app")["value"].get<platform::Hwnd>();
    EXPECT_EQ(channel.call("foreground_window")["value"], window);
    std::uint32_t process = 0;
    host.sim->sim_desktop().get_window_thread_process_id(window, &process);
    EXPECT_NE(process, sim::SimDesktop::kOwnProcessId) << "the panel remembers only other programs";

    // An empty clipboard reads as JSON null, not as an empty string.
    EXPECT_EQ(channel.call("clipboard_text")["value"], nullptr);
    EXPECT_EQ(channel.call("copy_text", {{"text", "שלום"}})["ok"], true);
    EXPECT_EQ(channel.call("clipboard_text")["value"], "שלום");
    EXPECT_EQ(channel.call("copy_text", {{"text", 5}})["ok"], false);
    EXPECT_EQ(channel.call("copy_text")["ok"], false);
    // The number and the missing text were both refused, so the earlier copy must still be there.
    EXPECT_EQ(channel.call("clipboard_text")["value"], "שלום") << "a refused copy changed it";

    EXPECT_EQ(channel.call("focused_app")["value"],
              (ojson{{"document", ""}, {"pastes", ojson::array()}}));
    // Plays Ctrl+V into the other program's editor directly. The paste takes its text from the
    // simulated clipboard, so the document becomes the copied word and exactly one paste is
    // recorded.
    auto& editor = host.sim->focused_app();
    for (auto [vk, down] : {std::pair{platform::vk::kControl, true},
                            {platform::vk::kV, true},
                            {platform::vk::kV, false},
                            {platform::vk::kControl, false}}) {
        // The third field marks the key as injected; keys pressed through the channel arrive with
        // false there instead.
        editor.receive({vk, down, true});
    }
    EXPECT_EQ(channel.call("focused_app")["value"],
              (ojson{{"document", "שלום"}, {"pastes", ojson::array({"שלום"})}}));
}

TEST(SimControl, StartsOtherProgramsAndClosesOurWindows) {
    PageHostFixture host;
    Channel channel(host);
    const std::string path = "C:\\Program Files\\Nuance\\natspeak.exe";
    auto started = channel.call("start_program", {{"path", path}});
    ASSERT_EQ(started["ok"], true) << started.dump();
    auto running = channel.call("running_programs")["value"];
    EXPECT_NE(std::find(running.begin(), running.end(), path), running.end()) << running.dump();
    // Starting a program also puts a file at its path, so code that checks for the file before
    // launching it again will find it.
    EXPECT_TRUE(host.sim->sim_windows_files().is_file(path)) << "it could not be started again";
    EXPECT_EQ(channel.call("start_program", {{"path", ""}})["ok"], false);
    EXPECT_EQ(channel.call("start_program")["ok"], false);
    EXPECT_EQ(channel.call("close_window", {{"label", "nope"}})["ok"], false);
    EXPECT_EQ(channel.call("close_window", {{"label", "main"}})["ok"], true);
}

TEST(SimControl, MovesOurWindowAsTheUserDragsIt) {
    PageHostFixture host;
    Channel channel(host);
    // The native handle leads to the simulator's own record of the window, so the position is
    // checked without going through the channel.
    auto native = *host.app->windows().native_handle("main");
    auto before = host.sim->sim_desktop().window(native)->rect;
    // Refused are an unknown label, a string, a fraction, a missing coordinate and numbers outside
    // 32 bits. 2147483648 is one above the largest signed 32-bit value and -2147483649 one below
    // the smallest; neither may wrap round to a valid position.
    for (const ojson& args :
         {ojson{{"label", "nope"}, {"x", 1}, {"y", 2}},
          ojson{{"label", "main"}, {"x", "300"}, {"y", 2}},
          ojson{{"label", "main"}, {"x", 300.5}, {"y", 2}}, ojson{{"label", "main"}, {"x", 300}},
          ojson{{"label", "main"}, {"x", 300}, {"y", 2147483648LL}},
          ojson{{"label", "main"}, {"x", 300}, {"y", -2147483649LL}},
          ojson{{"label", "main"}, {"x", UINT64_MAX}, {"y", 2}}}) {
        EXPECT_EQ(channel.call("move_window", args)["ok"], false) << args.dump();
    }
    auto after_refusals = host.sim->sim_desktop().window(native)->rect;
    EXPECT_EQ(std::pair(after_refusals.left, after_refusals.top),
              std::pair(before.left, before.top))
        << "a refused move moved it";

    // A negative left edge is valid, since a desktop can extend to the left of the primary screen.
    ASSERT_EQ(channel.call("move_window", {{"label", "main"}, {"x", -300}, {"y", 200}})["ok"],
              true);
    auto moved = host.sim->sim_desktop().window(native)->rect;
    EXPECT_EQ(moved.left, -300);
    EXPECT_EQ(moved.top, 200);
    // Moving must shift the right edge along with the left, so the width stays as it was.
    EXPECT_EQ(moved.right - moved.left, before.right - before.left) << "the move resized it";
}

// A program on the simulated desktop records for as long as it runs: the
// event log and the journal keep only their newest entries.
TEST(SimControl, TheEventLogAndTheJournalKeepTheirNewestEntriesOnly) {
    PageHostFixture host;
    Channel channel(host);
    // Five more levels are sent than the log can hold. With a limit of N they are numbered 0 to N
    // + 4, and 5 to N + 4 remain if nothing else is logged.
    const auto events_count = simctl::EventLog::kMaxEvents;
    for (std::size_t i = 0; i < events_count + 5; ++i)
        host.app->events().emit("pill-level", static_cast<double>(i));
    // The application's own events may come between: each it keeps takes
    // the place of the oldest level.
    auto kept = channel.call("events")["value"];
    ASSERT_EQ(kept.size(), events_count);
    std::vector<double> levels;
    for (const auto& event : kept)
        if (event["event"] == "pill-level") levels.push_back(event["payload"].get<double>());
    // Entries that are not levels belong to the application. If two of them are among those kept,
    // two more old levels were pushed out and the first one left is 7 instead of 5.
    const auto others = static_cast<double>(events_count - levels.size());
    ASSERT_FALSE(levels.empty());
    EXPECT_EQ(levels.front(), 5.0 + others);
    EXPECT_EQ(levels.back(), static_cast<double>(events_count + 4));

    // Large payloads are bounded by their text.
    const std::string big(simctl::EventLog::kMaxBytes / 3, 'x');
    // Each payload is a little over a third of the byte limit, so two fit together and three do
    // not. Of the texts 0 to 3, only 2 and 3 can remain.
    for (int i = 0; i < 4; ++i)
        host.app->events().emit("clipboard-dictations", ojson::array({std::to_string(i) + big}));
    auto lists = channel.call("events", {{"name", "clipboard-dictations"}})["value"];
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0]["payload"][0], "2" + big);
    EXPECT_EQ(lists[1]["payload"][0], "3" + big);
    // The levels are older than the large payloads, so making room by bytes has dropped every one
    // of them.
    EXPECT_TRUE(channel.call("events", {{"name", "pill-level"}})["value"].empty());

    auto& journal = host.sim->journal();
    // Clears what the host's start has recorded, so that the count below begins with an empty
    // journal.
    journal.clear();
    // Three entries too many are recorded, numbered from 0, so 0, 1 and 2 fall out and "entry 3"
    // becomes the oldest.
    for (std::size_t i = 0; i < sim::Journal::kMaxEntries + 3; ++i)
        journal.record("entry " + std::to_string(i));
    auto entries = channel.call("journal")["value"];
    ASSERT_EQ(entries.size(), sim::Journal::kMaxEntries);
    EXPECT_EQ(entries.front(), "entry 3");
    EXPECT_EQ(entries.back(), "entry " + std::to_string(sim::Journal::kMaxEntries + 2));
    // One digit plus half the byte limit makes each entry slightly more than half, so no two fit
    // together and the journal ends with the last one alone.
    const std::string long_entry(sim::Journal::kMaxBytes / 2, 'j');
    for (int i = 0; i < 3; ++i)
        journal.record(std::to_string(i) + long_entry);
    entries = channel.call("journal")["value"];
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0], "2" + long_entry);
}

TEST(SimControl, PressesAndReleasesPhysicalKeys) {
    PageHostFixture host;
    Channel channel(host);
    auto& keyboard = host.sim->sim_keyboard();
    // Zero, 255, a negative number, a fraction, a string and null are refused for press and
    // release alike. Windows virtual-key codes run from 1 to 254, so 0 and 255 test both edges.
    for (const ojson& vk :
         {ojson(0), ojson(255), ojson(-17), ojson(17.5), ojson("17"), ojson(nullptr)}) {
        EXPECT_EQ(channel.call("press_key", {{"vk", vk}})["ok"], false) << vk.dump();
        EXPECT_EQ(channel.call("release_key", {{"vk", vk}})["ok"], false) << vk.dump();
    }
    EXPECT_EQ(channel.call("press_key")["ok"], false);
    EXPECT_TRUE(keyboard.focused_window_keys().empty()) << "a refused key reached the desktop";

    // The text must be on the clipboard before the keys are pressed, because the paste happens
    // while they go down and up.
    EXPECT_EQ(channel.call("copy_text", {{"text", "shalom"}})["ok"], true);
    EXPECT_EQ(channel.call("press_key", {{"vk", platform::vk::kControl}})["ok"], true);
    EXPECT_EQ(channel.call("press_key", {{"vk", platform::vk::kV}})["ok"], true);
    // The key state is a signed 16-bit value whose top bit means the key is down, so a held key
    // reads as negative.
    EXPECT_LT(keyboard.get_async_key_state(platform::vk::kControl), 0) << "the key is held";
    EXPECT_EQ(channel.call("release_key", {{"vk", platform::vk::kV}})["ok"], true);
    EXPECT_EQ(channel.call("release_key", {{"vk", platform::vk::kControl}})["ok"], true);
    EXPECT_EQ(keyboard.get_async_key_state(platform::vk::kControl), 0);
    // The focused window gets the four events in the order sent, each with a false last field
    // because the keys count as physical, not injected.
    EXPECT_EQ(keyboard.focused_window_keys(),
              (std::vector<sim::ReceivedKey>{{platform::vk::kControl, true, false},
                                             {platform::vk::kV, true, false},
                                             {platform::vk::kV, false, false},
                                             {platform::vk::kControl, false, false}}));
    // Physical keys paste just as injected ones do: the focused program saw Ctrl+V once.
    EXPECT_EQ(channel.call("focused_app")["value"]["pastes"], ojson::array({"shalom"}));
}

TEST(SimControl, ShowsTheTrayAndChoosesFromItsMenu) {
    PageHostFixture host;
    Channel channel(host);
    // With no icon in the tray the verb fails outright, unlike a path that matches no item, which
    // is answered further down with "ok" and the value false.
    EXPECT_EQ(channel.call("choose_tray_item", {{"path", ojson::array({"Quit"})}})["ok"], false)
        << "a choice without an icon";
    auto& tray = host.sim->sim_tray();
    std::vector<std::uint32_t> commands;
    // Collects the ids of chosen menu commands, so the test sees what the application would
    // receive and not only the channel's answer.
    tray.set_tray_message_handler([&](const platform::TrayMessage& message) {
        if (message.kind == platform::TrayMessage::Kind::MenuCommand)
            commands.push_back(message.command_id);
    });
    using Item = platform::PopupMenuItem;
    ASSERT_TRUE(tray.notify_icon_add({7, {}, "Mirevo: ready"}));
    // The fields are kind, command id, text, checked, enabled and children. "English" leaves out
    // enabled, and the listing below shows it as true.
    auto menu = tray.create_popup_menu({Item{Item::Kind::String, 1, "English", true},
                                        Item{Item::Kind::Separator},
                                        Item{Item::Kind::Submenu,
                                             0,
                                             "Model",
                                             false,
                                             true,
                                             {Item{Item::Kind::String, 2, "Large"}}}});
    ASSERT_TRUE(menu);
    // The menu is tied to the icon by the same id, 7, under which the icon was added.
    ASSERT_TRUE(tray.set_notify_icon_menu(7, *menu));

    auto icons = channel.call("tray")["value"];
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0]["tip"], "Mirevo: ready");
    EXPECT_EQ(icons[0]["menu"][0],
              (ojson{{"kind", "item"}, {"text", "English"}, {"checked", true}, {"enabled", true}}));
    EXPECT_EQ(icons[0]["menu"][1]["kind"], "separator");
    EXPECT_EQ(icons[0]["menu"][2]["children"][0]["text"], "Large");

    // A path names the item texts from the top menu downwards, so this one goes through the
    // "Model" submenu to "Large", whose command id is 2.
    EXPECT_EQ(
        channel.call("choose_tray_item", {{"path", ojson::array({"Model", "Large"})}})["value"],
        true);
    EXPECT_EQ(channel.call("choose_tray_item", {{"path", ojson::array({"Nothing"})}})["value"],
              false);
    // A path must be an array of strings; a bare string, an array holding a number and null are
    // refused.
    for (const ojson& path : {ojson("English"), ojson::array({1}), ojson(nullptr)})
        EXPECT_EQ(channel.call("choose_tray_item", {{"path", path}})["ok"], false) << path.dump();
    // One command arrived in all, so neither the unmatched path nor the refused ones chose
    // anything.
    EXPECT_EQ(commands, std::vector<std::uint32_t>{2});
}

// The environment is passed in as a function, so the test decides what it holds without touching
// the real one.
TEST(PageOptions, ReadsThePortAndTheBrowserSwitch) {
    auto none = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    auto env_port = [](const char* name) -> std::optional<std::string> {
        if (std::string(name) == "MIREVO_PAGE_PORT") return "5000";
        return std::nullopt;
    };
    // With neither a switch nor a variable, the port is 43117 and the browser is started.
    auto plain = app::read_page_options({"mirevo"}, none);
    EXPECT_EQ(plain->port, 43117);
    EXPECT_TRUE(plain->start_browser);
    EXPECT_EQ(app::read_page_options({"mirevo"}, env_port)->port, 5000);
    // The command line wins over the environment: 6000 from the switch is used although the
    // variable says 5000.
    auto both = app::read_page_options({"mirevo", "--page-port", "6000", "--no-browser"}, env_port);
    EXPECT_EQ(both->port, 6000);
    EXPECT_FALSE(both->start_browser);
    EXPECT_EQ(app::read_page_options({"mirevo", "--page-port=7000"}, none)->port, 7000);
    // A port must be a whole number from 1 to 65535. 0 and 65536 lie just outside that range, and
    // "12x" shows that leading digits are not enough.
    for (const char* bad : {"0", "65536", "12x", "", "-1"}) {
        auto refused = app::read_page_options({"mirevo", "--page-port", bad}, none);
        EXPECT_FALSE(refused) << bad;
    }
    // A port switch with nothing after it refuses the options instead of falling back to the
    // default port.
    EXPECT_FALSE(app::read_page_options({"mirevo", "--page-port"}, none));
}

}  // namespace
}  // namespace mirevo::testing
