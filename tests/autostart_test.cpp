/*
 * Checks the Run entry that starts Mirevo with Windows: what start-up does to it, and how
 * get_autostart and set_autostart read and change it. Tests prepare the data folder, the simulated
 * registry and its faults in the callback given to RunningApp, then compare registry, marker file
 * and log after the start. The marker autostart-v2 tells start-up to leave the entry alone;
 * autostart-initialized without it marks an update, where a missing entry is the user's choice.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "host/plugins/plugins.h"
#include "platform/registry.h"
#include "running_app.h"

namespace mirevo::testing {
namespace {

using platform::RegistryHive;
using platform::RegistryValue;

constexpr const char* kEntryWithArgument = "\"C:\\Program Files\\Mirevo\\mirevo.exe\" --autostart";

std::optional<std::string> run_entry(sim::SimPlatform& sim) {
    auto value = sim.registry().reg_get_value(RegistryHive::CurrentUser, host::kRunKey, "Mirevo");
    if (!value.ok() || !*value) return std::nullopt;
    return platform::registry_string(**value);
}

void write_entry(sim::SimPlatform& sim, const std::string& command) {
    // A failed ASSERT_TRUE returns from this helper only; the calling test is marked as failed but
    // goes on.
    ASSERT_TRUE(sim.registry().reg_set_value(RegistryHive::CurrentUser, host::kRunKey, "Mirevo",
                                             RegistryValue::string(command)));
}

void write_data_file(RunningApp& run, const std::string& name, const std::string& bytes) {
    auto dir = run.sim->roaming_app_data() / "ai.tarnvale.mirevo";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / name) << bytes;
}

std::optional<std::string> read_data_file(RunningApp& run, const std::string& name) {
    std::ifstream in(run.sim->roaming_app_data() / "ai.tarnvale.mirevo" / name);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct MigrationCase {
    std::string name;
    bool earlier_marker;                  // autostart-initialized
    bool done_marker;                     // autostart-v2
    std::optional<std::string> entry;     // the Run value before the start
    std::optional<std::string> expected;  // the Run value after it
    bool logs_enabled;
};

// GoogleTest finds this overload through the parameter's namespace and prints the case name in
// failures instead of the raw bytes of the struct.
void PrintTo(const MigrationCase& c, std::ostream* os) {
    *os << c.name;
}

class Migration : public ::testing::TestWithParam<MigrationCase> {};

TEST_P(Migration, WritesTheEntryOnceAndRespectsTheUsersChoice) {
    const auto& c = GetParam();
    const std::string old_entry = "\"C:\\Program Files\\Mirevo\\mirevo.exe\"";
    RunningApp run({"mirevo.exe"}, [&](RunningApp& r) {
        if (c.earlier_marker) write_data_file(r, "autostart-initialized", "1");
        if (c.done_marker) write_data_file(r, "autostart-v2", "1");
        if (c.entry) write_entry(*r.sim, *c.entry);
    });
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run_entry(*run.sim), c.expected);
    EXPECT_EQ(read_data_file(run, "autostart-v2"), "1");
    EXPECT_EQ(
        run.log_text().find("native: autostart enabled (with --autostart)\n") != std::string::npos,
        c.logs_enabled);
}

// Without any marker the entry is created. With only the earlier marker, an existing entry is
// rewritten with --autostart and a missing one stays missing. With autostart-v2 nothing is
// touched, not even an entry that reads just "old".
INSTANTIATE_TEST_SUITE_P(
    Cases, Migration,
    ::testing::Values(
        MigrationCase{"FreshInstall", false, false, std::nullopt, kEntryWithArgument, true},
        MigrationCase{"UpdateWithTheEntryOn", true, false,
                      "\"C:\\Program Files\\Mirevo\\mirevo.exe\"", kEntryWithArgument, true},
        MigrationCase{"UpdateWithTheEntryOff", true, false, std::nullopt, std::nullopt, false},
        MigrationCase{"MarkerPresentEntryOff", false, true, std::nullopt, std::nullopt, false},
        MigrationCase{"MarkerPresentOldEntryUntouched", true, true, "old", "old", false}),
    [](const auto& info) { return info.param.name; });

TEST(Migration, AnEntrySwitchedOffInWindowsStaysOff) {
    RunningApp run({"mirevo.exe"}, [](RunningApp& r) {
        write_data_file(r, "autostart-initialized", "1");
        write_entry(*r.sim, "\"C:\\Program Files\\Mirevo\\mirevo.exe\"");
        // This value lives under a second key, apart from the Run entry. The entry is still there
        // afterwards, without --autostart, yet get_autostart answers false, so the command has to
        // take both keys into account.
        RegistryValue off{platform::RegistryType::Binary, {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
        ASSERT_TRUE(r.sim->registry().reg_set_value(RegistryHive::CurrentUser,
                                                    host::kStartupApprovedRunKey, "Mirevo", off));
    });
    EXPECT_EQ(run_entry(*run.sim), "\"C:\\Program Files\\Mirevo\\mirevo.exe\"");
    EXPECT_EQ(run.call("get_autostart", host::json::object())->value, false);
    // Turning it on from Mirevo wins over the switch in Windows' list.
    ASSERT_TRUE(run.call("set_autostart", {{"on", true}})->ok);
    EXPECT_EQ(run.call("get_autostart", host::json::object())->value, true);
}

TEST(Migration, AFailedEnableIsLoggedAndStillMarked) {
    RunningApp run({"mirevo.exe"}, [](RunningApp& r) {
        // The single failure is armed before start-up, so it hits the write of the entry. The
        // marker is written all the same, which means that the next start does not try again.
        r.sim->faults().fail("registry.set_value", "Access is denied. (os error 5)", 1);
    });
    ASSERT_TRUE(run.started());
    EXPECT_NE(
        run.log_text().find("native: autostart enable failed: Access is denied. (os error 5)\n"),
        std::string::npos);
    EXPECT_EQ(read_data_file(run, "autostart-v2"), "1");
}

TEST(Migration, WithoutItsFolderItRunsAgainNextTime) {
    TempDir root;
    {
        // The inner scope ends the first application before the second one starts on the same
        // folder. Since the data folder cannot be created, the marker has nowhere to go.
        RunningApp run(
            {"mirevo.exe"},
            [](RunningApp& r) { r.sim->faults().fail("files.create_directories", "disk full"); },
            root.path());
        ASSERT_TRUE(run.started());
        EXPECT_EQ(read_data_file(run, "autostart-v2"), std::nullopt);
        // The user turns it off before the next start; a fresh install still
        // counts as fresh, so the entry comes back.
        ASSERT_TRUE(run.sim->registry().reg_delete_value(RegistryHive::CurrentUser, host::kRunKey,
                                                         "Mirevo"));
    }
    RunningApp again({"mirevo.exe"}, {}, root.path());
    EXPECT_EQ(read_data_file(again, "autostart-v2"), "1");
    EXPECT_EQ(run_entry(*again.sim), kEntryWithArgument);
}

TEST(AutostartCommands, SetLogsOnlyWhatItChanged) {
    // With the marker in place start-up leaves the entry alone, so the entry and the log lines
    // checked below come from the commands.
    RunningApp run({"mirevo.exe"}, [](RunningApp& r) { write_data_file(r, "autostart-v2", "1"); });
    ASSERT_TRUE(run.call("set_autostart", {{"on", true}})->ok);
    EXPECT_EQ(run_entry(*run.sim), kEntryWithArgument);
    EXPECT_EQ(run.call("get_autostart", host::json::object())->value, true);
    ASSERT_TRUE(run.call("set_autostart", {{"on", false}})->ok);
    EXPECT_EQ(run_entry(*run.sim), std::nullopt);

    run.sim->faults().fail("registry.set_value", "Access is denied. (os error 5)");
    auto failed = run.call("set_autostart", {{"on", true}});
    EXPECT_FALSE(failed->ok);
    EXPECT_EQ(failed->error, "Access is denied. (os error 5)");
    auto log = run.log_text();
    EXPECT_NE(log.find("native: autostart set true\n"), std::string::npos);
    EXPECT_NE(log.find("native: autostart set false\n"), std::string::npos);
    // The first call logged "set true" rightly, so the search starts at the "set false" line: only
    // a later match would mean that the failed call was logged as done. The check above makes sure
    // that this starting point exists.
    EXPECT_EQ(log.find("autostart set true", log.find("autostart set false")), std::string::npos);

    run.sim->faults().fail("registry.get_value", "Access is denied. (os error 5)");
    // A registry that cannot be read counts as off: the command answers false.
    EXPECT_EQ(run.call("get_autostart", host::json::object())->value, false);
}

}  // namespace
}  // namespace mirevo::testing
