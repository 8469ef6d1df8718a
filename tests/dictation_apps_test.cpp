/*
 * Runs the dictation-app feature against a simulated Windows: listing known programs, finding
 * their executables, closing and relaunching them, and keeping the record that lets a later run
 * undo what an earlier one closed. Tests arrange processes, files, registry values and environment
 * variables, then act through the two commands or call the app functions directly, including
 * single watcher passes. Results are read from the process list, the simulator's journal,
 * debug.log and the record file. The switched-off programs live in cells().dictation_apps with
 * their saved paths, and the record file mirrors that map until exit or the next start consumes
 * it.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <tuple>

#include "app/binding_state.h"
#include "app/debug_log.h"
#include "app/dictation_apps.h"
#include "app/installed_programs.h"
#include "app/lifecycle.h"
#include "app_fixture.h"

namespace mirevo::testing {
namespace {

using host::json;
using platform::RegistryHive;
using platform::RegistryValue;

// These are only names: nothing exists at them until a test installs the file or starts a process
// from it.
constexpr const char* kTalonExe = "C:\\Apps\\Talon\\talon.exe";
constexpr const char* kOtterExe = "C:\\Apps\\Otter\\otter.exe";
constexpr const char* kAppPaths = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
constexpr const char* kUninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// The registry view that holds the uninstall entries of 32-bit programs on 64-bit Windows.
constexpr const char* kWowUninstall =
    "Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr const char* kLocal = "C:\\Users\\mirevo\\AppData\\Local";

// A Mirevo application with helpers for the programs on its desktop.
struct DictationDesktop {
    // Owns the simulator, the application and its cells; the accessors below hand out references
    // into it, so they are valid only as long as this object.
    AppFixture f;

    sim::SimProcesses& processes() { return f.sim->sim_processes(); }
    sim::SimWindowsFiles& files() { return f.sim->sim_windows_files(); }
    sim::SimRegistry& registry() { return f.sim->sim_registry(); }
    const host::App& app() { return *f.app; }
    app::Cells& cells() { return *f.cells; }

    // Backend lines of debug.log, without the time and the backend tag.
    std::vector<std::string> log() {
        // A line looks like "<time> <tag>: <text>". The first space ends the time, and the tag
        // must follow at once; lines that came from another writer are dropped. Tests can
        // therefore compare whole vectors without knowing the time.
        std::vector<std::string> lines;
        auto text = f.read_data_file("debug.log").value_or("");
        std::string prefix = std::string(app::kBackendTag) + ": ";
        std::size_t start = 0;
        while (start < text.size()) {
            auto end = text.find('\n', start);
            // On a last line without a newline, end is npos and the length becomes huge; substr
            // cuts it at the end of the text, and the next statement ends the loop.
            auto line = text.substr(start, end - start);
            start = end == std::string::npos ? text.size() : end + 1;
            auto tag = line.find(' ');
            if (tag != std::string::npos && line.compare(tag + 1, prefix.size(), prefix) == 0) {
                lines.push_back(line.substr(tag + 1 + prefix.size()));
            }
        }
        return lines;
    }

    // An empty optional means that there is no record file, which differs from "{}": switching the
    // last program back on leaves "{}", while exit and start-up delete the file.
    std::optional<std::string> record() {
        return f.read_data_file(std::string(app::kDisabledAppsFileName));
    }

    json list() {
        // Goes through the command, so the tests see the same JSON that a page would get. A failed
        // call is noted as a test failure and gives a null value.
        auto answer = f.call("list_dictation_apps", json::object());
        EXPECT_TRUE(answer && answer->ok);
        return answer ? answer->value : json();
    }

    host::Answer set_disabled(const std::string& id, bool disabled) {
        return *f.call("set_dictation_app_disabled", {{"id", id}, {"disabled", disabled}});
    }

    std::vector<std::string> started() {
        std::vector<std::string> out;
        for (const auto& entry : f.sim->journal().entries()) {
            // "processes.create_process " is 25 characters long, so the rest of the journal entry
            // is the path that was started, in its original spelling.
            if (entry.rfind("processes.create_process ", 0) == 0) out.push_back(entry.substr(25));
        }
        return out;
    }

    // Adds the file alone, with no process and no registry value, so the search finds it only if
    // the test also gives a source that leads there.
    void install(const std::string& path) { files().add_file(path); }

    void set_string(RegistryHive hive, const std::string& key, const std::string& name,
                    const std::string& value) {
        // A fatal assertion leaves only this helper; the calling test goes on, with the failure
        // recorded.
        ASSERT_TRUE(registry().reg_set_value(hive, key, name, RegistryValue::string(value)));
    }
};

// Lets fixture tests use the helpers without a prefix. Tests that need a fresh desktop for each
// case, or two runs after each other, create DictationDesktop objects themselves.
struct DictationAppsTest : ::testing::Test, DictationDesktop {};

// --- the table and the listing ---------------------------------------------

TEST(DictationAppTable, FindsRowsByTheirExactId) {
    // Ids match by exact spelling: other case or a stray space finds nothing. Windows voice typing
    // is listed and can be switched, but it is no row of this table, so code that looks up an id
    // has to handle it apart.
    ASSERT_NE(app::find_dictation_app("talon"), nullptr);
    EXPECT_EQ(app::find_dictation_app("talon")->name, "Talon Voice");
    EXPECT_EQ(app::find_dictation_app("philips-speechexec")->exe_names.size(), 2u);
    for (const char* id : {"windows-voice-typing", "Talon", "talon ", " talon", ""}) {
        EXPECT_EQ(app::find_dictation_app(id), nullptr) << '"' << id << '"';
    }
}

TEST_F(DictationAppsTest, NothingRunningListsOnlyWindowsVoiceTyping) {
    // Windows voice typing comes first and counts as running though no process was started. Its
    // disabled value is the keys' exclusive_dictation_flag itself, not an entry in the map, so a
    // change from either side shows at once.
    EXPECT_EQ(list().dump(),
              R"([{"id":"windows-voice-typing","name":"Windows voice typing","running":true,)"
              R"("builtin":true,"disabled":false}])");
    cells().keys.exclusive_dictation_flag = true;
    EXPECT_EQ(list()[0]["disabled"], true);
    // The keys' own command switches the same flag.
    ASSERT_TRUE(f.call("set_exclusive_dictation", {{"on", false}})->ok);
    EXPECT_EQ(list()[0]["disabled"], false);
}

// One desktop and the rows it must give. Expected leaves out the leading Windows voice typing row,
// which the test checks by itself; title also becomes the test's name.
struct ListingCase {
    const char* title;
    std::vector<std::string> running;   // image paths, in start order
    std::vector<std::string> disabled;  // ids switched off in this run
    bool snapshot_fails;
    std::vector<std::tuple<std::string, bool, bool>> expected;  // id, running, disabled
};

class Listing : public DictationAppsTest, public ::testing::WithParamInterface<ListingCase> {};

TEST_P(Listing, ShowsRunningAndSwitchedOffRowsInTableOrder) {
    const auto& c = GetParam();
    for (const auto& image : c.running)
        processes().start(image);
    // Goes straight into the map instead of through the command, which would close the program.
    // That is how a case can show a row that is both running and disabled.
    for (const auto& id : c.disabled)
        cells().dictation_apps.insert(id, "");
    // Without a snapshot no program counts as running, but the switched-off ones are still listed,
    // since they come from the map.
    if (c.snapshot_fails) f.sim->faults().fail("processes.snapshot_processes", "no snapshot");

    auto answer = list();
    ASSERT_GE(answer.size(), 1u);
    EXPECT_EQ(answer[0]["id"], "windows-voice-typing");
    std::vector<std::tuple<std::string, bool, bool>> rows;
    // Starts at 1 because row 0 is Windows voice typing, which has no table entry to compare its
    // name with.
    for (std::size_t i = 1; i < answer.size(); ++i) {
        EXPECT_EQ(answer[i]["builtin"], false);
        EXPECT_EQ(answer[i]["name"],
                  app::find_dictation_app(answer[i]["id"].get<std::string>())->name);
        rows.emplace_back(answer[i]["id"].get<std::string>(), answer[i]["running"].get<bool>(),
                          answer[i]["disabled"].get<bool>());
    }
    EXPECT_EQ(rows, c.expected);
}

// A row appears when its program runs or is switched off. Matching uses the exe name without
// regard to case or folder: D:\FLOW.EXE is wispr-flow, while WisprFlow.exe belongs to no row. Rows
// follow the table, so wispr-flow comes first though it was started last.
INSTANTIATE_TEST_SUITE_P(
    Cases, Listing,
    ::testing::Values(
        ListingCase{"unrelated processes only",
                    {"C:\\Windows\\explorer.exe", "C:\\Apps\\WisprFlow.exe"},
                    {},
                    false,
                    {}},
        ListingCase{
            "switched off and not running", {}, {"dragon"}, false, {{"dragon", false, true}}},
        ListingCase{"table order whatever the snapshot order",
                    {"C:\\Apps\\SpeechExec.exe", "C:\\Apps\\Otter\\OTTER.EXE", "C:\\x\\Talon.exe",
                     "D:\\FLOW.EXE"},
                    {"talon"},
                    false,
                    {{"wispr-flow", true, false},
                     {"talon", true, true},
                     {"otter", true, false},
                     {"philips-speechexec", true, false}}},
        ListingCase{"two processes of one program are one row",
                    {"C:\\Nuance\\natspeak.exe", "C:\\Nuance\\dragonbar.exe"},
                    {},
                    false,
                    {{"dragon", true, false}}},
        ListingCase{"a failed snapshot runs nothing",
                    {"C:\\Apps\\Otter\\otter.exe"},
                    {"talon"},
                    true,
                    {{"talon", false, true}}}),
    [](const auto& info) {
        // GoogleTest accepts only ASCII letters, digits and underscores in these names, so
        // "switched off and not running" becomes "switched_off_and_not_running". Titles must stay
        // different after the replacement.
        std::string name = info.param.title;
        for (char& c : name) {
            // The cast matters: isalnum is undefined for a negative char.
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

TEST_F(DictationAppsTest, ExeNamesStopAtTheirNulAndFoldOnlyAsciiLetters) {
    sim::SimProcessOptions nul;
    // The length 14 is 9 for the name, 1 for the NUL and 4 for the junk. Without it the string
    // would end at the NUL and the test would prove nothing.
    nul.exe_file = std::u16string(u"TALON.EXE\0junk", 14);
    processes().start("C:\\a\\x.exe", nul);
    sim::SimProcessOptions accented;
    accented.exe_file = u"\u00C4OTTER.EXE";
    processes().start("C:\\a\\y.exe", accented);
    sim::SimProcessOptions surrogate;
    // Half of a surrogate pair cannot be turned into UTF-8; it becomes U+FFFD, so the name no
    // longer equals flow.exe and gives no row below.
    surrogate.exe_file = std::u16string(u"flow") + char16_t(0xD800) + u".exe";
    processes().start("C:\\a\\z.exe", surrogate);

    auto snapshot = app::snapshot_processes(*f.sim);
    ASSERT_EQ(snapshot.size(), 3u);
    EXPECT_EQ(snapshot[0].exe_name, "talon.exe");
    EXPECT_EQ(snapshot[1].exe_name, "\u00C4otter.exe");
    EXPECT_EQ(snapshot[2].exe_name, "flow\uFFFD.exe");
    auto answer = list();
    // Voice typing and talon. The accented name keeps its capital letter and is compared whole, so
    // it does not count as otter.exe.
    ASSERT_EQ(answer.size(), 2u);
    EXPECT_EQ(answer[1]["id"], "talon");
}

// --- finding the executable ------------------------------------------------

TEST(VersionKey, ReadsTheNumbersBetweenPrefixAndSuffix) {
    using Key = std::vector<std::uint64_t>;
    // Each run of digits between prefix and suffix gives one number, whatever separates the runs:
    // "2.0-rc3" gives 2, 0, 3. A run too large for 64 bits is dropped, which leaves 7 from the
    // twenty nines. A name without the prefix or suffix gives an empty key, as does one without
    // digits.
    EXPECT_EQ(app::version_key("app-1.10.0", "app-", ""), (Key{1, 10, 0}));
    EXPECT_EQ(app::version_key("app-beta", "app-", ""), Key{});
    EXPECT_EQ(app::version_key("app-2.0-rc3.zip", "app-", ".zip"), (Key{2, 0, 3}));
    EXPECT_EQ(app::version_key("app-99999999999999999999.7", "app-", ""), Key{7});
    EXPECT_EQ(app::version_key("other-1.2", "app-", ""), Key{});
    EXPECT_EQ(app::version_key("app-1.2", "app-", ".exe"), Key{});
    // Keys compare number by number, so 1.10.0 beats 1.9.3, which a text comparison would turn
    // round. When one key is the beginning of the other, the shorter is less: {1, 2} comes before
    // {1, 2, 0}.
    EXPECT_LT(app::version_key("app-1.9.3", "app-", ""),
              app::version_key("app-1.10.0", "app-", ""));
    EXPECT_LT(app::version_key("app-1.99", "app-", ""), app::version_key("app-2", "app-", ""));
    EXPECT_LT(app::version_key("app-1.2", "app-", ""), app::version_key("app-1.2.0", "app-", ""));
}

TEST_F(DictationAppsTest, InstallHintTakesTheHighestVersionFolder) {
    // The keys are {1, 9, 3}, {1, 10, 0} and an empty one for app-beta, which therefore ranks
    // last.
    const std::string flow = std::string(kLocal) + "\\WisprFlow\\";
    for (const char* version : {"app-1.9.3", "app-1.10.0", "app-beta"})
        install(flow + version + "\\Wispr Flow.exe");
    const char* hint = "%LOCALAPPDATA%\\WisprFlow\\app-*\\Wispr Flow.exe";
    EXPECT_EQ(app::resolve_install_hint(*f.sim, hint), flow + "app-1.10.0\\Wispr Flow.exe");

    // The newest folder decides: an older one with the program does not count.
    files().remove(flow + "app-1.10.0\\Wispr Flow.exe");
    // app-1.9.3 still holds the program, but the folder is chosen before the file is looked for,
    // and the search does not go back.
    EXPECT_EQ(app::resolve_install_hint(*f.sim, hint), std::nullopt);
}

TEST_F(DictationAppsTest, InstallHintBreaksTiesByNameAndSkipsUndecodableNames) {
    // Only v-1.0 holds a.exe, so any other choice gives no path. The names first differ where one
    // has 0 and the other 1, and 1 is greater. The third folder would win with a 9, but its name
    // ends in half a surrogate pair and is passed over.
    files().add_folder("C:\\P\\v-01.0");
    files().add_folder("C:\\P\\v-1.0");
    files().add_raw_entry("C:\\P", std::u16string(u"v-9") + char16_t(0xDC00), true);
    install("C:\\P\\v-1.0\\a.exe");
    // Equal keys {1, 0}: "v-1.0" is the greater name.
    EXPECT_EQ(app::resolve_install_hint(*f.sim, "C:\\P\\v-*\\a.exe"), "C:\\P\\v-1.0\\a.exe");
}

TEST_F(DictationAppsTest, InstallHintNeedsEveryVariableAndAListableFolder) {
    install(std::string(kLocal) + "\\WisprFlow\\app-1\\Wispr Flow.exe");
    // The cases show that variable names ignore case, that a star may stand in the last part and
    // match a file, and that a pattern without any variable works. An unset variable, a percent
    // sign without its partner, a missing folder or a star that matches nothing gives no path.
    f.sim->sim_environment().set("APPS", "C:\\Apps");
    install("C:\\Apps\\Talon\\talon.exe");
    struct Case {
        const char* pattern;
        std::optional<std::string> expected;
    } cases[] = {
        {"%apps%\\Talon\\talon.exe", "C:\\Apps\\Talon\\talon.exe"},
        {"%APPS%\\Talon\\*.exe", "C:\\Apps\\Talon\\talon.exe"},
        {"C:\\Apps\\Talon\\talon.exe", "C:\\Apps\\Talon\\talon.exe"},
        {"%NOT_SET%\\Talon\\talon.exe", std::nullopt},
        {"%APPS\\Talon\\talon.exe", std::nullopt},
        {"%APPS%\\Missing\\*\\talon.exe", std::nullopt},
        {"%APPS%\\Talon\\nothing-*", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::resolve_install_hint(*f.sim, c.pattern), c.expected) << c.pattern;

    // The variable is set, but its value cannot be decoded, and that counts the same as not having
    // it.
    f.sim->sim_environment().set_raw("APPS", std::u16string(u"C:\\") + char16_t(0xD800));
    EXPECT_EQ(app::resolve_install_hint(*f.sim, "%APPS%\\Talon\\talon.exe"), std::nullopt);
    f.sim->sim_environment().unset("LOCALAPPDATA");
    EXPECT_EQ(app::resolve_install_hint(*f.sim, "%LOCALAPPDATA%\\WisprFlow\\app-*\\Wispr Flow.exe"),
              std::nullopt);
}

// One desktop, the program to look for and the path to find. A path taken from a running process
// is not logged, so expected can hold a path while source is empty.
struct InstallCase {
    const char* title;
    const char* id;
    std::function<void(DictationDesktop&)> arrange;
    std::optional<std::string> expected;
    std::optional<std::string> source;  // the log line's source; none: nothing logged
};

// Writes one program's entry below an Uninstall key. An empty icon or location leaves that value
// out altogether, so the search meets a missing value and not an empty one.
void uninstall_entry(DictationDesktop& t, RegistryHive hive, const std::string& key,
                     const std::string& sub, const std::string& display_name,
                     const std::string& icon, const std::string& location) {
    auto path = key + "\\" + sub;
    t.set_string(hive, path, "DisplayName", display_name);
    if (!icon.empty()) t.set_string(hive, path, "DisplayIcon", icon);
    if (!location.empty()) t.set_string(hive, path, "InstallLocation", location);
}

// Most cases put a rival in the way, so that the result also proves an order: a running process
// before App Paths, the user's hive before the machine's, App Paths before the install hint. A new
// source needs such a rival case as well, or its place in the order is not held.
std::vector<InstallCase> install_cases() {
    using T = DictationDesktop;
    const auto cu = RegistryHive::CurrentUser;
    const auto lm = RegistryHive::LocalMachine;
    return {
        {"running process", "talon",
         [](T& t) {
             // App Paths points to another copy that is on disk, yet the image path of the running
             // process is taken.
             t.processes().start("D:\\Talon\\talon.exe");
             t.install(kTalonExe);
             t.set_string(RegistryHive::CurrentUser, std::string(kAppPaths) + "talon.exe", "",
                          kTalonExe);
         },
         "D:\\Talon\\talon.exe", std::nullopt},
        {"first process cannot be opened", "talon",
         [](T& t) {
             // The search asks only the first matching process for its path. The one on E: could
             // be opened but is not tried, and App Paths answers instead.
             sim::SimProcessOptions denied;
             denied.deny_query = true;
             t.processes().start("D:\\Talon\\talon.exe", denied);
             t.processes().start("E:\\Talon\\talon.exe");
             t.install(kTalonExe);
             t.set_string(RegistryHive::CurrentUser, std::string(kAppPaths) + "talon.exe", "",
                          kTalonExe);
         },
         kTalonExe, "App Paths"},
        {"App Paths quoted and padded", "talon",
         [cu](T& t) {
             // Spaces, a tab and the quotation marks around the path are removed before the file
             // is looked for.
             t.install(kTalonExe);
             t.set_string(cu, std::string(kAppPaths) + "talon.exe", "",
                          std::string("  \"") + kTalonExe + "\" \t");
         },
         kTalonExe, "App Paths"},
        {"App Paths user value missing on disk falls to the machine", "talon",
         [cu, lm](T& t) {
             t.install(kTalonExe);
             // Nothing is installed at this path. A value counts only if its file exists, so the
             // search goes on to the machine's hive.
             t.set_string(cu, std::string(kAppPaths) + "talon.exe", "", "C:\\Gone\\talon.exe");
             t.set_string(lm, std::string(kAppPaths) + "talon.exe", "", kTalonExe);
         },
         kTalonExe, "App Paths"},
        {"App Paths of the user before the machine's", "talon",
         [cu, lm](T& t) {
             t.install(kTalonExe);
             t.install("D:\\Talon\\talon.exe");
             t.set_string(lm, std::string(kAppPaths) + "talon.exe", "", "D:\\Talon\\talon.exe");
             t.set_string(cu, std::string(kAppPaths) + "talon.exe", "", kTalonExe);
         },
         kTalonExe, "App Paths"},
        {"App Paths of the second exe name", "dragon",
         [lm](T& t) {
             // There is no value for natspeak.exe, another exe name of this program; the search
             // tries each name before it gives App Paths up.
             t.install("C:\\Nuance\\dgnuiasvr.exe");
             t.set_string(lm, std::string(kAppPaths) + "dgnuiasvr.exe", "",
                          "C:\\Nuance\\dgnuiasvr.exe");
         },
         "C:\\Nuance\\dgnuiasvr.exe", "App Paths"},
        {"App Paths expandable value", "talon",
         [cu](T& t) {
             t.install(std::string(kLocal) + "\\Talon\\talon.exe");
             // The value has the expandable type, so %LOCALAPPDATA% is replaced before the file is
             // looked for.
             ASSERT_TRUE(t.registry().reg_set_value(
                 cu, std::string(kAppPaths) + "talon.exe", "",
                 RegistryValue::string("%LOCALAPPDATA%\\Talon\\talon.exe",
                                       platform::RegistryType::ExpandString)));
         },
         std::string(kLocal) + "\\Talon\\talon.exe", "App Paths"},
        {"App Paths of another type is skipped", "talon",
         [cu](T& t) {
             // A number under the right name is no path; the search moves on and, with no other
             // source, finds nothing.
             ASSERT_TRUE(t.registry().reg_set_value(cu, std::string(kAppPaths) + "talon.exe", "",
                                                    RegistryValue::dword(1)));
         },
         std::nullopt, std::nullopt},
        {"DisplayIcon with an icon index", "talon",
         [cu](T& t) {
             t.install(kTalonExe);
             // The ",0" that selects an icon inside the file is cut off, and the rest is the path.
             uninstall_entry(t, cu, kUninstall, "Talon", "Talon Voice 0.4",
                             std::string(kTalonExe) + ",0", "");
         },
         kTalonExe, "Uninstall\\DisplayIcon"},
        {"DisplayIcon naming an icon file falls to InstallLocation", "talon",
         [lm](T& t) {
             t.install(kTalonExe);
             t.install("C:\\Apps\\Talon\\talon.ico");
             // The icon file exists but is no executable, so it is refused. The location loses its
             // outer spaces and closing backslashes and gets the exe name added. The display name
             // matches although its case differs.
             uninstall_entry(t, lm, kUninstall, "{1234}", "talon voice",
                             "C:\\Apps\\Talon\\talon.ico", " C:\\Apps\\Talon\\\\ ");
         },
         kTalonExe, "Uninstall\\InstallLocation"},
        {"DisplayName containing the name matches", "otter",
         [lm](T& t) {
             t.install(kOtterExe);
             // The display name only has to contain the program's name. The entry stands in the
             // 32-bit view, which is searched too.
             uninstall_entry(t, lm, kWowUninstall, "Otter", "Otter Desktop 2", "",
                             "C:\\Apps\\Otter");
         },
         kOtterExe, "Uninstall\\InstallLocation"},
        {"DisplayName without the whole name does not match", "dragon",
         [cu](T& t) {
             t.install("C:\\Nuance\\natspeak.exe");
             // Both values lead to the real program, but the display name does not contain the
             // table's full name for it, so the entry is ignored.
             uninstall_entry(t, cu, kUninstall, "Dragon", "Dragon NaturallySpeaking",
                             "C:\\Nuance\\natspeak.exe", "C:\\Nuance");
         },
         std::nullopt, std::nullopt},
        {"user Uninstall key before the machine's", "otter",
         [cu, lm](T& t) {
             t.install(kOtterExe);
             t.install("D:\\Otter\\otter.exe");
             // The machine's entry is written first, so the order of writing cannot be what makes
             // the user's entry win.
             uninstall_entry(t, lm, kUninstall, "Otter", "Otter", "D:\\Otter\\otter.exe", "");
             uninstall_entry(t, cu, kUninstall, "Otter", "Otter", kOtterExe, "");
         },
         kOtterExe, "Uninstall\\DisplayIcon"},
        {"install hint", "wispr-flow",
         [](T& t) { t.install(std::string(kLocal) + "\\WisprFlow\\app-3.1\\Wispr Flow.exe"); },
         std::string(kLocal) + "\\WisprFlow\\app-3.1\\Wispr Flow.exe", "install hint"},
        {"an App Paths entry wins over the install hint", "wispr-flow",
         [cu](T& t) {
             t.install(std::string(kLocal) + "\\WisprFlow\\app-3.1\\Wispr Flow.exe");
             t.install("C:\\Flow\\flow.exe");
             t.set_string(cu, std::string(kAppPaths) + "flow.exe", "", "C:\\Flow\\flow.exe");
         },
         "C:\\Flow\\flow.exe", "App Paths"},
        {"nowhere", "google-input", [](T&) {}, std::nullopt, std::nullopt},
    };
}

TEST(InstallPathSearch, TriesEachSourceInTurn) {
    for (const auto& c : install_cases()) {
        SCOPED_TRACE(c.title);
        // A new desktop for each case, since registry values or files left from the one before
        // could supply a path.
        DictationDesktop t;
        c.arrange(t);
        auto path = app::find_install_path(*t.f.sim, *app::find_dictation_app(c.id));
        EXPECT_EQ(path, c.expected);
        std::vector<std::string> expected_log;
        if (c.source) {
            expected_log.push_back("resolved '" + std::string(c.id) + "' install path via " +
                                   *c.source);
        }
        // The whole log is compared, so a search that finds nothing, or takes a running process,
        // must also write nothing.
        EXPECT_EQ(t.log(), expected_log);
    }
}

// --- switching programs off and on -----------------------------------------

TEST_F(DictationAppsTest, UnknownIdsAreRefusedAndChangeNothing) {
    for (const char* id : {"Talon", "notepad", ""}) {
        auto answer = set_disabled(id, true);
        EXPECT_FALSE(answer.ok);
        // The error repeats the id as it was given; for the empty id it ends after the colon and
        // space.
        EXPECT_EQ(answer.error, std::string("unknown dictation app: ") + id);
    }
    // No record was written. This says nothing of debug.log, which data_files() leaves out.
    EXPECT_TRUE(f.data_files().empty());
}

TEST_F(DictationAppsTest, WindowsVoiceTypingIsTheExclusiveFlagAndNeverRecorded) {
    EXPECT_TRUE(set_disabled("windows-voice-typing", true).ok);
    EXPECT_TRUE(cells().keys.exclusive_dictation_flag);
    EXPECT_EQ(list()[0]["disabled"], true);
    EXPECT_TRUE(set_disabled("windows-voice-typing", false).ok);
    EXPECT_FALSE(cells().keys.exclusive_dictation_flag);
    // Both switches are logged, though voice typing has no process to close and no path to save.
    EXPECT_EQ(log(), (std::vector<std::string>{
                         "exclusive dictation ON — Windows voice typing (Win+H) suppressed",
                         "exclusive dictation OFF — Windows voice typing restored"}));
    EXPECT_EQ(record(), std::nullopt);
}

TEST_F(DictationAppsTest, SwitchingOffClosesEveryProcessItCanAndRecordsThePath) {
    auto first = processes().start(kTalonExe);
    sim::SimProcessOptions protected_process;
    // This process refuses to be terminated. It stays alive, is not counted among the closed ones,
    // and does not turn the answer into an error.
    protected_process.deny_terminate = true;
    auto kept = processes().start(kTalonExe, protected_process);
    // Differs from the table's spelling only in case and must be closed as well.
    auto third = processes().start("C:\\Apps\\Talon\\TALON.EXE");
    auto other = processes().start(kOtterExe);

    auto answer = set_disabled("talon", true);
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, nullptr);
    EXPECT_FALSE(processes().is_running(first));
    EXPECT_FALSE(processes().is_running(third));
    EXPECT_EQ(processes().exit_code(first), 1u);
    EXPECT_TRUE(processes().is_running(kept));
    EXPECT_TRUE(processes().is_running(other));
    EXPECT_EQ(log(),
              std::vector<std::string>{"disabled dictation app 'talon' — closed 2 process(es)"});
    // The path is that of the first process, and JSON doubles its backslashes.
    EXPECT_EQ(record(), R"({"talon":"C:\\Apps\\Talon\\talon.exe"})");

    // Again: nothing is closed, logged or written.
    f.write_data_file(std::string(app::kDisabledAppsFileName), "marker");
    processes().start(kTalonExe);
    EXPECT_TRUE(set_disabled("talon", true).ok);
    EXPECT_EQ(log().size(), 1u);
    // The marker would be gone if the second call had saved the map again, even with the same
    // content.
    EXPECT_EQ(record(), "marker");
    // The process that refused to close, otter, and the talon just started: a program already
    // switched off is not closed by the command again.
    EXPECT_EQ(processes().running_images().size(), 3u);
}

TEST_F(DictationAppsTest, SwitchingOnStartsTheSavedPathOnce) {
    install(kTalonExe);
    // No process runs here, so the path saved at switching off comes from this value.
    set_string(RegistryHive::CurrentUser, std::string(kAppPaths) + "talon.exe", "", kTalonExe);
    ASSERT_TRUE(set_disabled("talon", true).ok);
    EXPECT_TRUE(set_disabled("talon", false).ok);
    EXPECT_EQ(started(), std::vector<std::string>{kTalonExe});
    EXPECT_EQ(processes().running_images(), std::vector<std::string>{kTalonExe});
    // Switching on removes the entry and saves the map, which leaves an empty object and not a
    // missing file.
    EXPECT_EQ(record(), "{}");
    EXPECT_EQ(log().back(), "re-enabled dictation app 'talon', relaunched");

    // Not switched off (any more): nothing happens.
    auto lines = log().size();
    EXPECT_TRUE(set_disabled("talon", false).ok);
    EXPECT_TRUE(set_disabled("otter", false).ok);
    EXPECT_EQ(started().size(), 1u);
    EXPECT_EQ(log().size(), lines);
}

TEST_F(DictationAppsTest, AProgramWithoutAPathIsRecordedEmptyAndCannotBeStarted) {
    ASSERT_TRUE(set_disabled("otter", true).ok);
    // The empty string marks a program that is switched off without a known path. It keeps its
    // entry, so the watcher still closes the program and can fill the path in later.
    EXPECT_EQ(record(), R"({"otter":""})");
    ASSERT_TRUE(set_disabled("otter", false).ok);
    EXPECT_EQ(log(),
              (std::vector<std::string>{"disabled dictation app 'otter' — closed 0 process(es)",
                                        "no saved path to relaunch 'otter'"}));
    EXPECT_TRUE(started().empty());
    EXPECT_EQ(record(), "{}");
}

TEST_F(DictationAppsTest, AFailedStartIsReportedAndTheProgramStaysSwitchedOn) {
    install(kTalonExe);
    processes().start(kTalonExe);
    ASSERT_TRUE(set_disabled("talon", true).ok);
    files().remove(kTalonExe);  // uninstalled while it was off
    // The command answers ok although the start fails; the failure reaches the pages as a device
    // error.
    EXPECT_TRUE(set_disabled("talon", false).ok);

    auto errors = f.recorder.named("device-error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].payload["source"], "desktop.dictationApps.relaunch");
    EXPECT_EQ(errors[0].payload["detail"],
              "'talon': The system cannot find the file specified. (os error 2)");
    EXPECT_EQ(record(), "{}");
    // Only voice typing is left, so talon is neither running nor switched off any more: a failed
    // start does not bring the entry back.
    EXPECT_EQ(list().size(), 1u);
}

// An uninstall entry's icon is often the uninstaller: switching the program
// back on must not start it.
TEST_F(DictationAppsTest, OnlyTheProgramsOwnExecutableIsEverStarted) {
    const std::string uninstaller = "C:\\Apps\\Talon\\uninstall.exe";
    install(uninstaller);
    uninstall_entry(*this, RegistryHive::CurrentUser, kUninstall, "Talon", "Talon Voice",
                    uninstaller + ",0", "");
    ASSERT_TRUE(set_disabled("talon", true).ok);
    // The search takes an uninstall icon that is an existing exe, whatever its name. The name is
    // checked later, before the start, so the record may hold a path that will not be run.
    ASSERT_EQ(record(), R"({"talon":"C:\\Apps\\Talon\\uninstall.exe"})");
    EXPECT_TRUE(set_disabled("talon", false).ok);
    EXPECT_TRUE(started().empty());
    // The log shows the path with its backslashes doubled, so the four in this literal stand for
    // two in the file.
    EXPECT_EQ(log().back(),
              "not relaunching 'talon' — the path C:\\\\Apps\\\\Talon\\\\uninstall.exe is not "
              "its executable");
    EXPECT_EQ(record(), "{}");
}

TEST_F(DictationAppsTest, TheRecordIsReplacedWholeOrNotAtAll) {
    install(kTalonExe);
    processes().start(kTalonExe);
    ASSERT_TRUE(set_disabled("talon", true).ok);
    // The write breaks off partway, yet the old record is still whole afterwards. Otter's switch
    // answers ok and is kept in memory only.
    f.sim->faults().fail("files.write_file.partial", "disk full");
    ASSERT_TRUE(set_disabled("otter", true).ok);
    EXPECT_EQ(record(), R"({"talon":"C:\\Apps\\Talon\\talon.exe"})");
    f.sim->faults().clear_all();
    ASSERT_TRUE(set_disabled("dragon", true).ok);
    // Otter is back: each save writes the whole map, so a later one makes up for the one that
    // failed. The keys come out sorted and not in the order of switching.
    EXPECT_EQ(record(), R"({"dragon":"","otter":"","talon":"C:\\Apps\\Talon\\talon.exe"})");
}

TEST(DisabledAppsRecord, IsCompactJsonAndOnlyAnObjectOfStringsReadsBack) {
    // A quotation mark, a newline and a control character in one path, to show that escaping and
    // reading back lose nothing.
    std::map<std::string, std::string> entries{{"talon", "C:\\A \"q\"\n\x01"}, {"otter", ""}};
    auto text = app::format_disabled_apps_record(entries);
    EXPECT_EQ(text, R"({"otter":"","talon":"C:\\A \"q\"\n\u0001"})");
    EXPECT_EQ(app::parse_disabled_apps_record(text), entries);
    EXPECT_EQ(app::format_disabled_apps_record({}), "{}");
    // Space around the object is allowed, and an empty object is a valid record with no entries,
    // unlike the empty optional of the bad texts.
    EXPECT_EQ(app::parse_disabled_apps_record(" \n{}\t"), (std::map<std::string, std::string>{}));
    // One value that is not a string, or anything but space after the object, refuses the whole
    // text; no part of it is used.
    for (const char* bad : {"", "nope", "[]", R"({"talon":1})", R"({"talon":null})",
                            R"({"a":"b"} x)", R"({"a":"b"}{})", "\"text\""}) {
        EXPECT_EQ(app::parse_disabled_apps_record(bad), std::nullopt) << bad;
    }
}

// --- the watcher -----------------------------------------------------------

TEST_F(DictationAppsTest, WatcherClosesARespawnAndFillsAMissingPath) {
    install(kOtterExe);
    ASSERT_TRUE(set_disabled("otter", true).ok);
    // The file is on disk, but no process, registry value or install hint leads to it here, so the
    // path starts out empty.
    ASSERT_EQ(record(), R"({"otter":""})");

    app::dictation_app_watcher_pass(*f.sim, cells().dictation_apps);  // nothing came back
    EXPECT_EQ(log().size(), 1u);

    auto respawned = processes().start(kOtterExe);
    auto bystander = processes().start(kTalonExe);
    app::dictation_app_watcher_pass(*f.sim, cells().dictation_apps);
    EXPECT_FALSE(processes().is_running(respawned));
    EXPECT_TRUE(processes().is_running(bystander));
    EXPECT_EQ(log().back(), "re-terminated respawned 'otter' — closed 1 process(es)");
    // The path was read from the process that came back, which is the watcher's chance to learn
    // what the search could not find.
    EXPECT_EQ(record(), R"({"otter":"C:\\Apps\\Otter\\otter.exe"})");

    // A later respawn from elsewhere does not replace the path found first.
    processes().start("D:\\Portable\\otter.exe");
    app::dictation_app_watcher_pass(*f.sim, cells().dictation_apps);
    // Only an empty path is filled. The portable copy is closed all the same, but switching on
    // later starts the first one.
    EXPECT_EQ(record(), R"({"otter":"C:\\Apps\\Otter\\otter.exe"})");
    EXPECT_EQ(processes().running_images(), std::vector<std::string>{kTalonExe});

    ASSERT_TRUE(set_disabled("otter", false).ok);
    EXPECT_EQ(started(), std::vector<std::string>{kOtterExe});
    app::dictation_app_watcher_pass(*f.sim, cells().dictation_apps);  // switched on: left running
    // Otter, just started, and talon, which was never switched off.
    EXPECT_EQ(processes().running_images().size(), 2u);
}

// The watcher comes back every 2 s: a program that refuses to close is
// logged once, then its recovery once.
TEST_F(DictationAppsTest, WatcherLogsALastingCloseFailureOnceAndItsEnd) {
    install(kOtterExe);
    ASSERT_TRUE(set_disabled("otter", true).ok);
    auto stubborn = processes().start(kOtterExe);
    // The fault lasts until it is cleared, so all three passes below fail to close the process but
    // add one line between them.
    f.sim->faults().fail("processes.terminate_process", "Access is denied. (os error 5)");
    auto before = log().size();
    for (int pass = 0; pass < 3; ++pass)
        app::dictation_app_watcher_pass(*f.sim, cells().dictation_apps);
    auto lines = log();
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back(),
              "could not close 'otter' — 1 of 1 process(es) still running; retrying quietly");

    f.sim->faults().clear_all();
    app::dictation_app_watcher_pass(*f.sim, cells().dictation_apps);
    app::dictation_app_watcher_pass(*f.sim, cells().dictation_apps);
    EXPECT_FALSE(processes().is_running(stubborn));
    lines = log();
    // The first pass after the fault adds two lines, the end of the failure and the usual one for
    // a close. The second finds nothing to do and adds none.
    ASSERT_EQ(lines.size(), before + 3);
    EXPECT_EQ(lines[before + 1], "closed 'otter' again after failed closes");
    EXPECT_EQ(lines[before + 2], "re-terminated respawned 'otter' — closed 1 process(es)");

    // A failure that ends because the program went away by itself.
    auto again = processes().start(kOtterExe);
    // The earlier failure is over, so this one is logged afresh and makes line before + 4.
    f.sim->faults().fail("processes.terminate_process", "Access is denied. (os error 5)");
    app::dictation_app_watcher_pass(*f.sim, cells().dictation_apps);
    f.sim->faults().clear_all();
    // Called outside the watcher, it closes the process without a log line. The next pass finds
    // nothing to close but still has a failure to end; the pass after that is silent.
    ASSERT_EQ(app::terminate_app_processes(*f.sim, {again}), 1u);  // someone else
    app::dictation_app_watcher_pass(*f.sim, cells().dictation_apps);
    app::dictation_app_watcher_pass(*f.sim, cells().dictation_apps);
    lines = log();
    ASSERT_EQ(lines.size(), before + 5);
    EXPECT_EQ(lines.back(), "'otter' is no longer running after failed closes");
}

TEST_F(DictationAppsTest, WatcherStartFailureIsAnError) {
    f.sim->faults().fail("threads.spawn_detached", "no threads left");
    // The failed thread start comes back as an error value with the fault's own text.
    auto started_watcher =
        app::start_dictation_app_watcher(app(), app::share(f.cells, &app::Cells::dictation_apps));
    EXPECT_FALSE(started_watcher);
    EXPECT_EQ(started_watcher.error(), "no threads left");
}

// --- exit and start-up -----------------------------------------------------

TEST_F(DictationAppsTest, QuittingStartsWhatThisRunClosedAndDeletesTheRecord) {
    install(kTalonExe);
    processes().start(kTalonExe);
    ASSERT_TRUE(set_disabled("talon", true).ok);
    ASSERT_TRUE(set_disabled("otter", true).ok);
    ASSERT_TRUE(set_disabled("windows-voice-typing", true).ok);
    ASSERT_TRUE(record());

    // A request to exit restores nothing; programs start again only at the Exit event below.
    app::on_run_event(*f.app, cells(), host::RunEvent{host::RunEvent::Kind::ExitRequested});
    EXPECT_TRUE(started().empty());

    app::on_run_event(*f.app, cells(), host::RunEvent{host::RunEvent::Kind::Exit});
    EXPECT_EQ(started(), std::vector<std::string>{kTalonExe});
    EXPECT_EQ(record(), std::nullopt);
    // The map is emptied too, so nothing is left to be restored a second time.
    EXPECT_TRUE(cells().dictation_apps.ids().empty());
    // Exit leaves the voice typing flag as it was; it has no entry in the map and no process to
    // start.
    EXPECT_TRUE(cells().keys.exclusive_dictation_flag);
    auto lines = log();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "no saved path to relaunch 'otter'"),
              lines.end());
}

TEST_F(DictationAppsTest, QuittingWithNothingSwitchedOffStillDeletesTheRecord) {
    // The file names talon, but this run's map is empty. Exit works from the map, so it starts
    // nothing and just removes the file.
    f.write_data_file(std::string(app::kDisabledAppsFileName), R"({"talon":""})");
    app::restore_dictation_apps_on_exit(*f.sim, f.app->events(), cells().dictation_apps);
    EXPECT_EQ(record(), std::nullopt);
    EXPECT_TRUE(started().empty());
}

TEST(DictationAppsCrash, ARecordLeftByACrashedRunIsStartedAtTheNextStart) {
    std::string left_behind;
    {
        // Lives in its own block, so it is gone before the next run begins, without the Exit event
        // that would have started talon and deleted the record.
        DictationDesktop crashed;
        crashed.install(kTalonExe);
        crashed.processes().start(kTalonExe);
        ASSERT_TRUE(crashed.set_disabled("talon", true).ok);
        left_behind = crashed.record().value_or("");
    }  // ends without its exit step

    DictationDesktop next;
    next.install(kTalonExe);
    // Each desktop has its own data folder, so the record is carried over by hand. The file has to
    // be in place before the restore step reads it.
    next.f.write_data_file(std::string(app::kDisabledAppsFileName), left_behind);
    app::restore_dictation_apps_at_start(*next.f.sim, next.f.app->events());
    EXPECT_EQ(next.processes().running_images(), std::vector<std::string>{kTalonExe});
    EXPECT_EQ(next.log(),
              (std::vector<std::string>{"re-enabled dictation app 'talon', relaunched",
                                        "relaunched 1 dictation app(s) closed by a prior run"}));
    EXPECT_EQ(next.record(), std::nullopt);
    // The map stays empty until the page applies its settings again.
    EXPECT_EQ(next.list().size(), 2u);
    // Two rows: voice typing, and talon because it runs again. It is not switched off, so the
    // watcher would leave it alone.
    EXPECT_EQ(next.list()[1]["disabled"], false);
}

TEST_F(DictationAppsTest, StartUpStartsOnlyKnownProgramsFromTheirOwnExecutables) {
    install(kTalonExe);
    install("C:\\Windows\\System32\\cmd.exe");
    install("C:\\Tools\\evil.exe");
    // One usable entry among three others: an id that is not in the table, a known id whose path
    // is another program's exe, and a known id without a path. All the named files exist, so it is
    // the checks, not missing files, that stop the starts.
    f.write_data_file(std::string(app::kDisabledAppsFileName),
                      R"( {"talon":"C:\\Apps\\Talon\\TALON.EXE","evil\n":"C:\\Tools\\evil.exe",)"
                      R"("otter":"C:\\Windows\\System32\\cmd.exe","dragon":""} )");
    app::restore_dictation_apps_at_start(*f.sim, f.app->events());
    // The name check ignores case, and the path is started in the spelling of the record.
    EXPECT_EQ(started(), std::vector<std::string>{"C:\\Apps\\Talon\\TALON.EXE"});
    // The entries are handled in sorted order, not in that of the file. The newline in the unknown
    // id is logged as a backslash and an n, so a record cannot break a log line in two.
    EXPECT_EQ(log(),
              (std::vector<std::string>{
                  "no saved path to relaunch 'dragon'",
                  "skipped 'evil\\n' from a prior run's record — not a known dictation app",
                  "skipped 'otter' from a prior run's record — the path is not its executable",
                  "re-enabled dictation app 'talon', relaunched",
                  "relaunched 2 dictation app(s) closed by a prior run"}));
    EXPECT_EQ(record(), std::nullopt);
}

TEST(DictationAppsStartUp, AnUnusableRecordStartsNothingAndIsSetAside) {
    for (const char* bad :
         {"not json", R"({"talon":1})", R"({"talon":"C:\\a\\talon.exe"} x)", "[]"}) {
        SCOPED_TRACE(bad);
        DictationDesktop t;
        // The file is there, so that a record read in spite of its fault would show up as a
        // started program.
        t.install("C:\\a\\talon.exe");
        t.f.write_data_file(std::string(app::kDisabledAppsFileName), bad);
        app::restore_dictation_apps_at_start(*t.f.sim, t.f.app->events());
        EXPECT_TRUE(t.started().empty());
        EXPECT_EQ(t.record(), std::nullopt);
        auto kept = t.f.data_files();
        ASSERT_EQ(kept.size(), 1u);
        // The record is renamed and not deleted: the new name only starts this way, the content is
        // unchanged, and the log line gives the full name.
        EXPECT_EQ(kept[0].first.rfind("disabled-dictation-apps.json.unreadable-", 0), 0u);
        EXPECT_EQ(kept[0].second, bad);
        EXPECT_EQ(t.log(), (std::vector<std::string>{"disabled-dictation-apps.json could not be "
                                                     "read; kept as " +
                                                     kept[0].first}));
    }
}

TEST_F(DictationAppsTest, StartUpWithoutARecordOnlyResumesSuspendedPrograms) {
    // Each of the two threads has been suspended three times. Resuming lowers a count by one, so a
    // single call per thread would leave 2 and the program would stay frozen.
    sim::SimProcessOptions frozen;
    frozen.thread_count = 2;
    frozen.suspend_count = 3;
    auto talon = processes().start(kTalonExe, frozen);
    auto bystander = processes().start("C:\\Windows\\notepad.exe", frozen);
    sim::SimProcessOptions running;
    auto otter = processes().start(kOtterExe, running);

    app::restore_dictation_apps_at_start(*f.sim, f.app->events());
    EXPECT_EQ(processes().suspend_counts(talon), (std::vector<std::uint32_t>{0, 0}));
    EXPECT_EQ(processes().suspend_counts(otter), std::vector<std::uint32_t>{0});
    // Same counts, but notepad is not in the table, so start-up leaves its threads as they are.
    EXPECT_EQ(processes().suspend_counts(bystander), (std::vector<std::uint32_t>{3, 3}));
    EXPECT_TRUE(started().empty());
    EXPECT_TRUE(f.data_files().empty());
}

}  // namespace
}  // namespace mirevo::testing
