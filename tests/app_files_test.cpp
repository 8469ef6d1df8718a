// Files the user owns: a damaged one is never lost, even when setting it
// aside fails or two saves race over it, and a killed save leaves nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "app/app_files.h"
#include "app/pill_positions.h"
#include "app/settings.h"
#include "app_fixture.h"

namespace mirevo::testing {
namespace {

// The object is cut off in the middle, so it does not parse. The tests compare these exact bytes
// to find the damaged file again, wherever it was moved.
const std::string kDamaged = "{\"primary\": {\"x\": 1,";

std::vector<std::string> names(const AppFixture& f) {
    std::vector<std::string> out;
    for (const auto& [name, bytes] : f.data_files())
        out.push_back(name);
    return out;
}

TEST(SetAside, WhenTheRenameFailsTheFileIsNeverOverwrittenUntilItSucceeds) {
    AppFixture f;
    f.write_data_file("pill-pos.json", kDamaged);
    // The two failures are used up one by one: the first by the save below, the second by the
    // direct replace further down. The save of {5, 6} is the first whose rename goes through.
    f.sim->faults().fail("files.rename", "sharing violation", 2);
    app::save_pill_positions(f.data(), {{"primary", {3, 4}}});
    // The set-aside failed: the damaged file is as it was, and said so.
    EXPECT_EQ(f.read_data_file("pill-pos.json"), kDamaged);
    EXPECT_EQ(names(f), (std::vector<std::string>{"pill-pos.json"}));
    auto log = f.read_data_file("debug.log").value_or("");
    EXPECT_NE(
        log.find("pill-pos.json cannot be read and could not be set aside (sharing violation)"),
        std::string::npos)
        << log;

    // Any save to that path, whoever makes it, tries the set-aside first.
    auto path = app::pill_positions_path(f.data()).value();
    EXPECT_FALSE(app::replace_file_atomically(f.sim->files(), path, "{}").ok());
    EXPECT_EQ(f.read_data_file("pill-pos.json"), kDamaged);

    app::save_pill_positions(f.data(), {{"primary", {5, 6}}});
    auto files = f.data_files();
    // The list is sorted and "pill-pos.json" is a prefix of the copy's name, so files[0] is the
    // new file and files[1] the damaged copy. The size must be right before either is indexed.
    ASSERT_EQ(files.size(), 2u);
    auto loaded = app::load_pill_positions(f.data());
    ASSERT_EQ(loaded.count("primary"), 1u);
    EXPECT_EQ(loaded["primary"].x, 5);
    EXPECT_EQ(files[1].first.rfind("pill-pos.json.unreadable-", 0), 0u);
    EXPECT_EQ(files[1].second, kDamaged);
    EXPECT_NE(f.read_data_file("debug.log")
                  ->find("pill-pos.json could not be read; kept as " + files[1].first),
              std::string::npos);

    // Once set aside, the path is the new file's alone: later saves set
    // nothing aside, and the damaged copy stays as it was kept.
    app::save_pill_positions(f.data(), {{"primary", {7, 8}}});
    ASSERT_TRUE(app::replace_file_atomically(f.sim->files(), path, "{}").ok());
    EXPECT_EQ(f.data_files(), (std::vector<std::pair<std::string, std::string>>{
                                  {"pill-pos.json", "{}"}, {files[1].first, kDamaged}}));
}

// A page that keeps saving what cannot be read back (a JSON string where
// settings go) must not fill the folder with a copy a save.
TEST(SetAside, OnlyTheNewestThreeCopiesOfAFileAreKept) {
    AppFixture f;
    // Both of these must survive the pruning: the first has no number after the dash, the second
    // has one but belongs to another file.
    f.write_data_file("settings.json.unreadable-notes", "the user's own");
    f.write_data_file("pill-pos.json.unreadable-5", "another file's");
    auto at_ms = [&](std::int64_t ms) {
        f.sim->sim_clock().set_system_time(
            std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)));
    };
    // Two copies in one millisecond rank by their counter.
    const std::int64_t times[] = {1000, 2000, 2000, 2000, 3000, 4000};
    for (std::size_t i = 0; i < std::size(times); ++i) {
        at_ms(times[i]);
        // A JSON string is written without complaint but cannot be read back as settings, so the
        // second save of the round finds it and sets it aside. `{}` is readable, so each round
        // makes just one copy.
        ASSERT_TRUE(app::save_settings(f.data(), "\"save " + std::to_string(i) + "\"").ok());
        ASSERT_TRUE(app::save_settings(f.data(), "{}").ok());
    }
    // The six rounds made copies ending in 1000, 2000, 2000-2, 2000-3, 3000 and 4000. Ranked by
    // time and then by counter, the last three stay and the first three go.
    auto kept = f.data_files();
    EXPECT_EQ(kept, (std::vector<std::pair<std::string, std::string>>{
                        {"pill-pos.json.unreadable-5", "another file's"},
                        {"settings.json", "{}"},
                        {"settings.json.unreadable-2000-3", "\"save 3\""},
                        {"settings.json.unreadable-3000", "\"save 4\""},
                        {"settings.json.unreadable-4000", "\"save 5\""},
                        {"settings.json.unreadable-notes", "the user's own"},
                    }));
    auto log = f.read_data_file("debug.log").value_or("");
    for (const char* gone : {"settings.json.unreadable-1000", "settings.json.unreadable-2000",
                             "settings.json.unreadable-2000-2"}) {
        EXPECT_NE(log.find(std::string("removed ") + gone +
                           ": only the newest 3 set-aside copies of settings.json are kept\n"),
                  std::string::npos)
            << gone << "\n"
            << log;
    }

    // The copy just made stays even when a clock set back ranks it oldest.
    at_ms(500);
    ASSERT_TRUE(app::save_settings(f.data(), "\"set back\"").ok());
    ASSERT_TRUE(app::save_settings(f.data(), "{}").ok());
    // With 500, 2000-3, 3000 and 4000 present, one copy has to go. By rank it would be 500, but
    // this very save made it, so the next oldest, 2000-3, goes instead.
    EXPECT_EQ(f.read_data_file("settings.json.unreadable-500"), "\"set back\"");
    EXPECT_EQ(f.read_data_file("settings.json.unreadable-2000-3"), std::nullopt);
    EXPECT_EQ(f.read_data_file("settings.json.unreadable-3000"), "\"save 4\"");
    EXPECT_EQ(f.read_data_file("settings.json.unreadable-4000"), "\"save 5\"");

    // A folder that cannot be listed removes nothing, and the save goes on.
    f.sim->faults().fail("files.list_directory", "Access is denied. (os error 5)", 1);
    ASSERT_TRUE(app::save_settings(f.data(), "\"unlisted\"").ok());
    ASSERT_TRUE(app::save_settings(f.data(), "{}").ok());
    // The copy 500 came and 2000-3 went, so the folder was still at its earlier size. The saves
    // above add one copy and, with no listing to go by, remove none.
    EXPECT_EQ(f.data_files().size(), kept.size() + 1);
    EXPECT_NE(f.read_data_file("debug.log")
                  ->find("older set-aside copies of settings.json could not be looked for: "
                         "Access is denied. (os error 5)"),
              std::string::npos);
}

TEST(Save, AWriteThatFailsHalfWayLeavesNoTemporaryFile) {
    AppFixture f;
    ASSERT_TRUE(app::save_settings(f.data(), "{\"old\":1}").ok());
    f.sim->faults().fail("files.write_file.partial", "The disk is full. (os error 112)", 1);
    auto saved = app::save_settings(f.data(), "{\"new\":" + std::string(1000, '1') + "}");
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "The disk is full. (os error 112)");
    // Comparing the whole folder catches both a leftover temporary file and a change to the old
    // settings.
    EXPECT_EQ(f.data_files(),
              (std::vector<std::pair<std::string, std::string>>{{"settings.json", "{\"old\":1}"}}));
}

TEST(SetAside, TwoFirstSavesRacingOverADamagedFileKeepIt) {
    // Which thread gets there first varies, so the race is run 20 times, each on a fresh
    // application. Either position may be the one that ends up saved.
    for (int round = 0; round < 20; ++round) {
        AppFixture f;
        f.write_data_file("pill-pos.json", kDamaged);
        std::thread a([&] { app::save_pill_positions(f.data(), {{"primary", {1, 1}}}); });
        std::thread b([&] { app::save_pill_positions(f.data(), {{"primary", {2, 2}}}); });
        a.join();
        b.join();
        std::size_t kept = 0;
        for (const auto& [name, bytes] : f.data_files()) {
            if (bytes == kDamaged) ++kept;
        }
        // Zero would mean that a save wrote over the damaged file, two that it was kept twice. One
        // could still mean that both saves gave up and left it in place; the load below rules that
        // out.
        EXPECT_EQ(kept, 1u) << "round " << round;
        EXPECT_FALSE(app::load_pill_positions(f.data()).empty());
    }
}

TEST(SetAside, ASecondSetAsideInTheSameMillisecondDoesNotReplaceTheFirst) {
    AppFixture f;
    auto path = app::pill_positions_path(f.data()).value();
    f.write_data_file("pill-pos.json", "first");
    ASSERT_TRUE(app::set_aside(f.data(), path).ok());
    f.write_data_file("pill-pos.json", "second");
    // When both names carry the same time, only a counter keeps the second copy from landing on
    // the first. The names are not checked here, only that both contents are still there.
    ASSERT_TRUE(app::set_aside(f.data(), path).ok());
    std::vector<std::string> kept;
    for (const auto& [name, bytes] : f.data_files())
        kept.push_back(bytes);
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{"first", "second"}));
}

TEST(SetAside, ASettingsFileNestedTooDeepIsHeldBackThenSetAside) {
    AppFixture f;
    // The brackets are balanced, so this is well-formed JSON and only its depth makes it
    // unreadable.
    const std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    f.write_data_file("settings.json", deep);
    auto loaded = app::load_settings(f.data());
    ASSERT_TRUE(loaded.ok());
    // A file nested too deep is no error for the caller: loading succeeds with nothing in it, and
    // reading one setting gives the default passed in. The file stays in place until the next
    // save.
    EXPECT_FALSE(*loaded);
    EXPECT_EQ(app::read_setting_string(f.data(), "hotkey", "Ctrl+Alt"), "Ctrl+Alt");
    EXPECT_NE(f.read_data_file("debug.log")
                  ->find("settings.json cannot be read: JSON nested "
                         "deeper than"),
              std::string::npos);
    ASSERT_TRUE(app::save_settings(f.data(), "{}").ok());
    auto files = f.data_files();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].second, "{}");
    EXPECT_EQ(files[1].second, deep);
}

TEST(InterruptedSaves, TheirTemporaryFilesAreRemovedAndNothingElse) {
    AppFixture f;
    f.write_data_file("settings.json", "{}");
    f.write_data_file("settings.json.tmp", "{\"half");
    f.write_data_file("pill-pos.json.tmp", "");
    f.write_data_file("notes.tmp", "not ours");
    // main-pos.json has no temporary file, which does no harm, and notes.tmp stays because notes
    // is not in the list. An empty temporary file goes just like a half-written one.
    app::remove_interrupted_saves(f.data(), {"settings.json", "pill-pos.json", "main-pos.json"});
    EXPECT_EQ(names(f), (std::vector<std::string>{"notes.tmp", "settings.json"}));

    // A save killed between its write and its rename leaves just such a file.
    f.sim->faults().fail("files.rename", "killed", 1);
    // A save whose rename fails would otherwise clean up after itself, so the removal has to fail
    // too for the temporary file to stay behind as it does after a kill.
    f.sim->faults().fail("files.remove", "killed", 1);
    EXPECT_FALSE(app::save_settings(f.data(), "{\"new\":1}").ok());
    EXPECT_EQ(names(f),
              (std::vector<std::string>{"notes.tmp", "settings.json", "settings.json.tmp"}));
    app::remove_interrupted_saves(f.data(), {"settings.json"});
    EXPECT_EQ(names(f), (std::vector<std::string>{"notes.tmp", "settings.json"}));
    EXPECT_EQ(f.read_data_file("settings.json"), "{}");
}

}  // namespace
}  // namespace mirevo::testing
