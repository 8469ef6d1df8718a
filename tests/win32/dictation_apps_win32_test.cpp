// The product's handling of other dictation programs on Windows itself (under
// Wine in CI): entries the test plants in the user's registry pointing at real
// files, and a real process running under a known program's name.
#include <gtest/gtest.h>
#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>

#include "app/app_files.h"
#include "app/debug_log.h"
#include "app/dictation_apps.h"
#include "platform/unicode.h"
#include "test_programs.h"
#include "win32_app_fixture.h"

namespace mirevo::testing {
namespace {

namespace fs = std::filesystem;
using platform::RegistryHive;
using platform::RegistryType;
using platform::RegistryValue;

constexpr auto kUser = RegistryHive::CurrentUser;
// Windows keeps one key here for each executable name, with the program's full path as the key's
// default value.
constexpr const char* kAppPaths = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths";
constexpr const char* kUninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// The presence of this value, not its content, tells a key left by an earlier run from an entry
// that belongs to a real program.
constexpr const char* kPlantedMark = "MirevoTestPlanted";

// Changes A to Z only, so the bytes of other UTF-8 letters stay as they are. Used because Windows
// compares key names and paths without regard to case.
std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The product on Windows (with a profile folder of its own), and a folder of
// the test's own for the programs it installs: whatever was started from
// there is ended afterwards.
struct ProductOnWindows : Win32AppFixture {
    ProductOnWindows() : folder(fresh_temp_folder("mirevo-apps-")) {}
    // The programs have to end before the folder goes, since Windows does not delete the file of a
    // running executable. This body runs before the base fixture is torn down.
    ~ProductOnWindows() {
        end_programs_under(folder);
        remove_folder(folder);
    }

    // Answers the full path in UTF-8, the form in which the tests write it to the registry and
    // compare it with what the product finds.
    std::string install(const fs::path& relative) {
        auto path = folder / relative;
        install_idle_program(path);
        return utf8_path(path);
    }

    // A log that was never written reads as an empty text, which is what the cases expecting no
    // log line rely on.
    std::string debug_log() {
        auto path = platform.profile() / std::string(app::kAppIdentifier) / "debug.log";
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path folder;
};

// Keys a test plants in the user's hive, each marked as the test's own and
// deleted when the test ends, however it ends, with the folder keys made for
// them. A marked key that a killed run left behind is cleared first; an entry
// that is not the test's own is never touched.
class PlantedKeys {
  public:
    // Only a reference is kept, so the registry must outlive this object. The tests declare it
    // after the product for that reason.
    explicit PlantedKeys(platform::Registry& registry) : registry_(registry) {}
    // Expectations rather than assertions, so that one key that cannot be deleted does not keep
    // the others from being tried.
    ~PlantedKeys() {
        for (const auto& key : keys_)
            EXPECT_TRUE(registry_.reg_delete_tree(kUser, key).ok()) << key;
        // Runs after the planted keys are gone. A parent is deleted only if it can be listed and
        // is empty, so an entry added by another program meanwhile keeps it in place.
        for (const auto& parent : made_parents_) {
            auto left = registry_.reg_enum_subkeys(kUser, parent);
            if (left.ok() && left->empty()) (void)registry_.reg_delete_tree(kUser, parent);
        }
    }

    // A failed assertion in here returns from this method only. The caller has to ask
    // HasFatalFailure before going on.
    void plant(const std::string& parent, const std::string& name,
               const std::vector<std::pair<std::string, RegistryValue>>& values) {
        auto key = parent + "\\" + name;
        auto mark = registry_.reg_get_value(kUser, key, kPlantedMark);
        ASSERT_TRUE(mark.ok()) << mark.error();
        // A key that does not exist, or one bearing the mark, may be replaced. One that exists
        // without the mark stops the test before anything is changed.
        ASSERT_TRUE(*mark || !key_exists(key)) << "not the test's own: " << key;
        // Must be asked before the first write, which creates the parent as well. A second key
        // under the same parent finds it there, so a parent is noted once.
        if (!key_exists(parent)) made_parents_.push_back(parent);
        ASSERT_TRUE(registry_.reg_delete_tree(kUser, key).ok());
        // Noted before anything is written, so that a key left half filled by a failure below is
        // still deleted.
        keys_.push_back(key);
        // The mark goes in first: a run killed between the writes then leaves a key that the next
        // run recognises as its own.
        ASSERT_TRUE(
            registry_.reg_set_value(kUser, key, kPlantedMark, RegistryValue::dword(1)).ok());
        for (const auto& [value_name, value] : values)
            ASSERT_TRUE(registry_.reg_set_value(kUser, key, value_name, value).ok()) << value_name;
    }

  private:
    // Looks for the last part of the path among the subkeys of the rest: for a key ending in App
    // Paths\talon.exe it lists App Paths, and a subkey named Talon.exe counts as a match.
    bool key_exists(const std::string& key) {
        auto cut = key.rfind('\\');
        auto siblings = registry_.reg_enum_subkeys(kUser, key.substr(0, cut));
        // For a key this makes plant refuse unless the mark is there; for a parent it means the
        // folder is not noted as made here and so is not deleted.
        if (!siblings) return true;  // unknown: left alone
        auto name = ascii_lower(key.substr(cut + 1));
        return std::any_of(siblings->begin(), siblings->end(), [&](const std::string& sibling) {
            return ascii_lower(sibling) == name;
        });
    }

    platform::Registry& registry_;
    std::vector<std::string> keys_;
    std::vector<std::string> made_parents_;
};

// A variable of this process's environment for the length of a test.
class ScopedVariable {
  public:
    // The name is kept as a pointer, not copied, so it should be a literal or something else that
    // outlives the object.
    ScopedVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
        SetEnvironmentVariableW(name_, value.c_str());
    }
    // A null value removes the variable; an earlier value is not put back, so the name should be
    // one the process does not otherwise use.
    ~ScopedVariable() { SetEnvironmentVariableW(name_, nullptr); }

  private:
    const wchar_t* name_;
};

// Uninstall entries are matched by their values, so the key may have any name; a random one keeps
// clear of real entries. App Paths keys cannot use this, as there the name is the executable's.
std::string unique_key_name() {
    std::random_device rd;
    return "MirevoTest-" + std::to_string(rd());
}

struct SearchCase {
    const char* title;
    // Plants what the case needs; answers the path the search should find.
    std::function<std::optional<std::string>(ProductOnWindows&, PlantedKeys&)> arrange;
    std::optional<std::string> source;  // the log line's source; none: nothing logged
};

// The functions in the table run only when the test reaches their case, so each works on that
// case's own folder and keys.
std::vector<SearchCase> search_cases() {
    using P = ProductOnWindows;
    return {
        {"App Paths, quoted",
         [](P& p, PlantedKeys& keys) -> std::optional<std::string> {
             auto exe = p.install("Talon Voice\\talon.exe");
             // The empty value name is the key's default value. The path holds a space and is
             // stored in quotes, while the expected answer has none.
             keys.plant(kAppPaths, "talon.exe", {{"", RegistryValue::string("\"" + exe + "\"")}});
             return exe;
         },
         "App Paths"},
        {"App Paths expanded from the environment",
         [](P& p, PlantedKeys& keys) -> std::optional<std::string> {
             auto exe = p.install("Talon Voice\\talon.exe");
             // The test sets the variable to the product's folder, so the answer equals the
             // installed path only if the search expands the text first.
             keys.plant(kAppPaths, "talon.exe",
                        {{"", RegistryValue::string("%MIREVO_TEST_APPS%\\Talon Voice\\talon.exe",
                                                    RegistryType::ExpandString)}});
             return exe;
         },
         "App Paths"},
        {"App Paths naming a missing file gives way to an Uninstall icon",
         [](P& p, PlantedKeys& keys) -> std::optional<std::string> {
             auto exe = p.install("Talon Voice\\talon.exe");
             keys.plant(kAppPaths, "talon.exe",
                        {{"", RegistryValue::string(utf8_path(p.folder / "gone\\talon.exe"))}});
             // The display name matches although a version follows it, and the icon index ",0" has
             // to be cut off before the rest is a path.
             keys.plant(kUninstall, unique_key_name(),
                        {{"DisplayName", RegistryValue::string("Talon Voice 0.4")},
                         {"DisplayIcon", RegistryValue::string(exe + ",0")}});
             return exe;
         },
         "Uninstall\\DisplayIcon"},
        {"InstallLocation when the icon is no executable",
         [](P& p, PlantedKeys& keys) -> std::optional<std::string> {
             auto exe = p.install("Talon Voice\\talon.exe");
             // The icon file really exists, so it must be passed over for not being an executable
             // rather than for being missing.
             std::ofstream(p.folder / "Talon Voice" / "talon.ico") << "icon";
             // The name is in lower case here, so matching must ignore case. The folder ends in a
             // backslash, which must not be doubled in the path found.
             keys.plant(kUninstall, unique_key_name(),
                        {{"DisplayName", RegistryValue::string("talon voice")},
                         {"DisplayIcon",
                          RegistryValue::string(utf8_path(p.folder / "Talon Voice" / "talon.ico"))},
                         {"InstallLocation",
                          RegistryValue::string(utf8_path(p.folder / "Talon Voice") + "\\")}});
             return exe;
         },
         "Uninstall\\InstallLocation"},
        {"another program's entry is passed over",
         [](P& p, PlantedKeys& keys) -> std::optional<std::string> {
             auto exe = p.install("Talon Voice\\talon.exe");
             // The icon points at an existing talon.exe, so only the display name can rule this
             // entry out.
             keys.plant(kUninstall, unique_key_name(),
                        {{"DisplayName", RegistryValue::string("Otter")},
                         {"DisplayIcon", RegistryValue::string(exe)}});
             return std::nullopt;
         },
         std::nullopt},
    };
}

TEST(Win32DictationApps, InstallPathSearchFindsPlantedEntries) {
    for (const auto& c : search_cases()) {
        SCOPED_TRACE(c.title);
        ProductOnWindows product;
        // Locals go in reverse order: the keys are deleted first, then the variable, and last the
        // folder that both refer to.
        ScopedVariable apps(L"MIREVO_TEST_APPS", product.folder.wstring());
        PlantedKeys keys(product.platform.registry());
        auto expected = c.arrange(product, keys);
        if (::testing::Test::HasFatalFailure()) return;
        auto found = app::find_install_path(product.platform, *app::find_dictation_app("talon"));
        EXPECT_EQ(found, expected);
        auto log = product.debug_log();
        // The source is part of the logged text, so a right path found by the wrong route still
        // fails. Without a source, no "resolved" line may appear at all.
        if (c.source) {
            EXPECT_NE(log.find("resolved 'talon' install path via " + *c.source), std::string::npos)
                << log;
        } else {
            EXPECT_EQ(log.find("resolved"), std::string::npos) << log;
        }
    }
}

// Builds the list anew at each call, so it shows the state of that moment. Answers null when no
// entry has the id.
host::json listed_entry(Win32AppFixture& product, const std::string& id) {
    for (const auto& entry :
         app::list_dictation_apps(product.platform, product.cells->dictation_apps, false)) {
        if (entry.value("id", "") == id) return entry;
    }
    return nullptr;
}

TEST(Win32DictationApps, ARunningProgramIsListedSwitchedOffAndStartedAgain) {
    ProductOnWindows product;
    auto& platform = product.platform;
    const auto& talon = *app::find_dictation_app("talon");
    auto running = [&] { return !app::app_process_ids(platform, talon).empty(); };
    auto exe = product.install("Talon Voice\\talon.exe");
    ASSERT_TRUE(platform.processes().create_process(exe).ok());
    ASSERT_TRUE(wait_until(running));

    auto entry = listed_entry(product, "talon");
    // The fallback given to value is the opposite of what is expected, here and below, so a
    // missing field fails as a wrong one would.
    EXPECT_EQ(entry.value("running", false), true) << entry.dump();
    EXPECT_EQ(entry.value("disabled", true), false) << entry.dump();
    // No registry entry is planted in this test, so the path has to be found without one. An empty
    // text stands in for no answer and cannot equal the real path.
    EXPECT_EQ(ascii_lower(app::find_install_path(product.platform, talon).value_or("")),
              ascii_lower(exe));

    ASSERT_TRUE(app::set_dictation_app_disabled(*product.app, product.cells->dictation_apps,
                                                product.cells->keys, "talon", true)
                    .ok());
    // Waited for, because a process may still be listed for a moment after it was told to end.
    EXPECT_TRUE(wait_until([&] { return !running(); }));
    entry = listed_entry(product, "talon");
    EXPECT_EQ(entry.value("running", true), false) << entry.dump();
    EXPECT_EQ(entry.value("disabled", false), true) << entry.dump();
    auto record_path = app::disabled_apps_path(app::app_data(product.platform));
    ASSERT_TRUE(record_path.ok());
    auto record = product.platform.files().read_file(*record_path);
    // The read can fail, or succeed with no file there; both are ruled out before the content is
    // used.
    ASSERT_TRUE(record.ok() && *record);
    auto paths = app::parse_disabled_apps_record(**record);
    ASSERT_TRUE(paths);
    // The record keeps the path under the program's id while it is switched off.
    EXPECT_EQ(ascii_lower((*paths)["talon"]), ascii_lower(exe));

    ASSERT_TRUE(app::set_dictation_app_disabled(*product.app, product.cells->dictation_apps,
                                                product.cells->keys, "talon", false)
                    .ok());
    EXPECT_TRUE(wait_until(running));
    EXPECT_EQ(ascii_lower(app::running_app_image_path(platform, talon).value_or("")),
              ascii_lower(exe));
    // Once the program is switched on again its entry is gone, but the file itself stays, holding
    // an empty object.
    EXPECT_EQ(**product.platform.files().read_file(*record_path), "{}");
}

std::vector<DWORD> threads_of(DWORD process_id) {
    std::vector<DWORD> ids;
    // A thread snapshot covers the whole system whatever process id is passed, hence the
    // comparison with the owner in the loop.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return ids;
    THREADENTRY32 entry{};
    // Thread32First fails unless the size is filled in beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == process_id) ids.push_back(entry.th32ThreadID);
    }
    CloseHandle(snapshot);
    return ids;
}

// SuspendThread: the count before the call, or -1.
DWORD suspend(DWORD thread_id) {
    HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, thread_id);
    // The same value that SuspendThread gives on failure, so callers see one answer for both. It
    // can never be taken for the expected 0 or 1.
    if (!thread) return static_cast<DWORD>(-1);
    DWORD before = SuspendThread(thread);
    // Closing the handle does not undo the suspension; the thread stays stopped until it is
    // resumed.
    CloseHandle(thread);
    return before;
}

// Takes back one suspension only, so a thread suspended twice would need two calls. A thread that
// can no longer be opened is passed over.
void resume(DWORD thread_id) {
    if (HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, thread_id)) {
        ResumeThread(thread);
        CloseHandle(thread);
    }
}

TEST(Win32DictationApps, StartUpResumesEveryThreadOfASuspendedProgram) {
    ProductOnWindows product;
    const auto& talon = *app::find_dictation_app("talon");
    auto exe = product.install("Talon Voice\\talon.exe");
    ASSERT_TRUE(product.platform.processes().create_process(exe).ok());
    ASSERT_TRUE(wait_until([&] { return !app::app_process_ids(product.platform, talon).empty(); }));
    auto process_id = app::app_process_ids(product.platform, talon).front();
    auto threads = threads_of(process_id);
    ASSERT_FALSE(threads.empty());
    // Each thread is suspended twice, and the counts 0 and 1 before the calls show that it was
    // running at first. With a count of 2, a single resume would leave it at 1, still stopped.
    for (auto thread : threads) {
        ASSERT_EQ(suspend(thread), 0u);
        ASSERT_EQ(suspend(thread), 1u);
    }

    app::restore_dictation_apps_at_start(product.platform, product.app->events());
    for (auto thread : threads) {
        // Suspending is the way to read the count: 0 means the thread was running again, 1 that
        // one suspension was left. The probe's own suspension is then taken back.
        EXPECT_EQ(suspend(thread), 0u) << "thread " << thread << " is still suspended";
        resume(thread);
    }
}

}  // namespace
}  // namespace mirevo::testing
