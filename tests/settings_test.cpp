/*
 * Checks how the settings text is saved to and loaded from settings.json in a temporary data
 * folder, and how single strings are read out of it. Saving is tested for exact bytes, for leaving
 * the old file whole when a step fails, and for setting aside content that the page could not have
 * read. Loading must tell three outcomes apart: text, null and an error. Failures come from faults
 * injected into the simulated platform by call name, with an optional count of how often they
 * strike.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/settings.h"
#include "app_fixture.h"

namespace mirevo::testing {
namespace {

TEST(Settings, NoFileYetLoadsAsNull) {
    AppFixture f;
    auto loaded = app::load_settings(f.data());
    ASSERT_TRUE(loaded.ok());
    // The result is ok but its optional is empty, which is how a first run differs from a failed
    // read.
    EXPECT_FALSE(*loaded);
}

TEST(Settings, SaveThenLoadIsByteForByteAndCreatesTheFolder) {
    const std::string texts[] = {
        "{\n  \"hotkey\": \"Ctrl+Alt\",\n  \"mode\": \"yi\"\n}",
        "not json at all \r\n\t שלום",
        "",
        std::string("{\"a\":\"\\u0000\"}\n\n"),
    };
    for (const auto& text : texts) {
        AppFixture f;
        // The folder must not exist yet, or the save would not prove that it creates it.
        ASSERT_FALSE(std::filesystem::exists(f.data_dir()));
        ASSERT_TRUE(app::save_settings(f.data(), text).ok());
        EXPECT_EQ(f.read_data_file("settings.json"), text);
        auto loaded = app::load_settings(f.data());
        ASSERT_TRUE(loaded.ok());
        EXPECT_EQ(*loaded, text);
    }
}

// The second text is much shorter than the first, so leftover bytes of the old content would show
// up as well as an append would.
TEST(Settings, SaveReplacesRatherThanAppends) {
    AppFixture f;
    ASSERT_TRUE(app::save_settings(f.data(), "{\"a\": 1, \"long\": \"xxxxxxxxxxxx\"}").ok());
    ASSERT_TRUE(app::save_settings(f.data(), "{}").ok());
    EXPECT_EQ(f.read_data_file("settings.json"), "{}");
}

TEST(Settings, ACrashDuringASaveLeavesThePreviousFileWhole) {
    AppFixture f;
    const std::string before = "{\n  \"hotkey\": \"Ctrl+Shift+V\"\n}";
    ASSERT_TRUE(app::save_settings(f.data(), before).ok());

    // Half the bytes reach the disk, then the write dies.
    f.sim->faults().fail("files.write_file.partial", "simulated crash", 1);
    // The save must report the failure, and the old text must still be in place because the new
    // bytes have not taken over the file's name.
    EXPECT_FALSE(app::save_settings(f.data(), "{\n  \"hotkey\": \"F9\"\n}").ok());
    EXPECT_EQ(f.read_data_file("settings.json"), before);

    // The rename itself fails: still the old file, and no temporary file left behind.
    f.sim->faults().fail("files.rename", "sharing violation", 1);
    EXPECT_FALSE(app::save_settings(f.data(), "{}").ok());
    EXPECT_EQ(f.read_data_file("settings.json"), before);
    // After both failed saves the folder holds one file, so no temporary remains from either of
    // them.
    ASSERT_EQ(f.data_files().size(), 1u);
    EXPECT_EQ(f.data_files()[0].first, "settings.json");
}

TEST(Settings, WriteFailuresAnswerTheSystemsText) {
    AppFixture f;
    f.sim->faults().fail("files.create_directories", "Access is denied. (os error 5)", 1);
    auto status = app::save_settings(f.data(), "{}");
    ASSERT_FALSE(status.ok());
    // The system's message is passed on word for word rather than wrapped in other text.
    EXPECT_EQ(status.error(), "Access is denied. (os error 5)");

    // No count is given, so the fault lasts for both the save and the load below. Both answer a
    // fixed text instead of the injected one.
    f.sim->faults().fail("shell.known_folder", "no folder");
    EXPECT_EQ(app::save_settings(f.data(), "{}").error(), "unknown path");
    EXPECT_EQ(app::load_settings(f.data()).error(), "unknown path");
}

TEST(Settings, NotUtf8LoadsAsNullAndIsSetAsideBeforeASave) {
    AppFixture f;
    // The bytes 0xFF and 0xFE never occur in valid UTF-8, so this file cannot be returned as text
    // even though its JSON shape looks right.
    const std::string broken = "{\"hotkey\": \"\xff\xfe\"}";
    f.write_data_file("settings.json", broken);
    auto loaded = app::load_settings(f.data());
    ASSERT_TRUE(loaded.ok());
    EXPECT_FALSE(*loaded);

    // The load above left the file alone; it is the save that moves the broken content aside
    // before writing the new one.
    ASSERT_TRUE(app::save_settings(f.data(), "{}").ok());
    auto files = f.data_files();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].first, "settings.json");
    EXPECT_EQ(files[0].second, "{}");
    // `rfind` with position 0 can match only at the start, so this is a prefix test; the rest of
    // the name is left open.
    EXPECT_EQ(files[1].first.rfind("settings.json.unreadable-", 0), 0u);
    EXPECT_EQ(files[1].second, broken);
}

// One existing file content, and whether a save over it must leave a second file with the old
// bytes.
struct ReplacedCase {
    const char* before;
    bool kept_aside;
};

class SaveOverExistingSettings : public ::testing::TestWithParam<ReplacedCase> {};

// The page reads anything but a JSON object as the defaults; what the user
// had in such a file must survive the save that follows.
TEST_P(SaveOverExistingSettings, KeepsAsideOnlyWhatThePageCouldNotRead) {
    AppFixture f;
    f.write_data_file("settings.json", GetParam().before);
    ASSERT_TRUE(app::save_settings(f.data(), "{\"hotkey\": \"F9\"}").ok());
    auto files = f.data_files();
    ASSERT_EQ(files.size(), GetParam().kept_aside ? 2u : 1u);
    EXPECT_EQ(files[0].first, "settings.json");
    EXPECT_EQ(files[0].second, "{\"hotkey\": \"F9\"}");
    if (GetParam().kept_aside) {
        EXPECT_EQ(files[1].first.rfind("settings.json.unreadable-", 0), 0u);
        EXPECT_EQ(files[1].second, GetParam().before);
    }
}

// A complete object is simply replaced. The cases that must be kept are an object without its
// closing brace, an array, a bare null, which is valid JSON but no object, and plain text that is
// valid UTF-8 but not JSON.
INSTANTIATE_TEST_SUITE_P(Cases, SaveOverExistingSettings,
                         ::testing::Values(ReplacedCase{R"({"hotkey": "Ctrl+Alt"})", false},
                                           ReplacedCase{"", false},
                                           ReplacedCase{R"({"hotkey": "Ctrl+Alt")", true},
                                           ReplacedCase{R"(["hotkey"])", true},
                                           ReplacedCase{"null", true},
                                           ReplacedCase{"not json \xd7\xa9", true}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(Settings, AFileThatCannotBeReadIsNeverReplaced) {
    AppFixture f;
    f.write_data_file("settings.json", "{\"hotkey\": \"Ctrl+Alt\"}");
    // The fault has no count, so retrying cannot get past it. A save that cannot see the old
    // content cannot tell whether it needs keeping, so it must fail and leave the file untouched.
    f.sim->faults().fail("files.read_file", "The process cannot access the file");
    auto status = app::save_settings(f.data(), "{}");
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.error().find("The process cannot access the file"), std::string::npos);
    f.sim->faults().clear_all();
    auto files = f.data_files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].second, "{\"hotkey\": \"Ctrl+Alt\"}");
}

// Answering null here would look the same as having no file, and the caller would take existing
// settings for a first run.
TEST(Settings, AFileThatStaysUnreadableIsAnErrorNotAFirstRun) {
    AppFixture f;
    f.write_data_file("settings.json", "{}");
    f.sim->faults().fail("files.read_file", "The process cannot access the file");
    auto loaded = app::load_settings(f.data());
    ASSERT_FALSE(loaded.ok());
    EXPECT_NE(loaded.error().find("The process cannot access the file"), std::string::npos);
}

TEST(Settings, ABrieflyLockedFileIsReadOnRetry) {
    AppFixture f;
    f.write_data_file("settings.json", "{\"a\":1}");
    // The first two reads fail and the third succeeds, so the load must make at least three
    // attempts before it gives up.
    f.sim->faults().fail("files.read_file", "locked", 2);
    auto loaded = app::load_settings(f.data());
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(*loaded, "{\"a\":1}");
}

// One settings file and the hotkey that must be read from it; the default passed by the test is
// Ctrl+Alt.
struct SettingCase {
    const char* file;  // nullptr: no file
    const char* expected_hotkey;
};

class ReadSettingString : public ::testing::TestWithParam<SettingCase> {};

TEST_P(ReadSettingString, AnswersTheStoredStringOrTheDefault) {
    AppFixture f;
    if (GetParam().file) f.write_data_file("settings.json", GetParam().file);
    EXPECT_EQ(app::read_setting_string(f.data(), "hotkey", "Ctrl+Alt"), GetParam().expected_hotkey);
}

// A usable string comes back untrimmed, with its outer spaces. The default replaces a missing
// file, a value of another type, a string of nothing but white space (U+3000 and U+00A0 count as
// such), a key in other letter case, and a file that is not UTF-8 or not a JSON object.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadSettingString,
    ::testing::Values(SettingCase{nullptr, "Ctrl+Alt"},
                      SettingCase{R"({"hotkey": "Ctrl+Shift+V"})", "Ctrl+Shift+V"},
                      SettingCase{R"({"hotkey": "  Ctrl + Win "})", "  Ctrl + Win "},
                      SettingCase{R"({"hotkey": 5})", "Ctrl+Alt"},
                      SettingCase{R"({"hotkey": null})", "Ctrl+Alt"},
                      SettingCase{R"({"hotkey": ["F9"]})", "Ctrl+Alt"},
                      SettingCase{R"({"hotkey": "   "})", "Ctrl+Alt"},
                      SettingCase{"{\"hotkey\": \"\\u3000\\u00a0\\t\"}", "Ctrl+Alt"},
                      SettingCase{R"({"HotKey": "F9"})", "Ctrl+Alt"},
                      SettingCase{R"(["hotkey", "F9"])", "Ctrl+Alt"},
                      SettingCase{R"({"hotkey": "F9")", "Ctrl+Alt"},
                      SettingCase{"{\"hotkey\": \"F9\xff\"}", "Ctrl+Alt"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

}  // namespace
}  // namespace mirevo::testing
