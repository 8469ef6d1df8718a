/*
 * Checks how a pill coordinate is kept inside a monitor's work area and how saved positions
 * survive the trip to disk and back. The first tests go from one axis, through a whole point, to
 * finding the monitor a point belongs to, whose device name also serves as the key of a saved
 * position. The file tests turn text into a map and back, then run real saves with injected
 * faults, damaged content and two competing threads. Tests that need a desktop or a data folder
 * build their own PillFixture, so faults and files do not carry over.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app/pill_positions.h"
#include "pill_fixture.h"

namespace mirevo::testing {
namespace {

using app::MonitorPositionMap;

// One axis of the problem: v is where the window would start, size its extent, and lo and hi the
// edges of the work area.
struct FitCase {
    std::int32_t v, size, lo, hi, expected;
};

TEST(FitIntoWorkArea, KeepsSixPixelsInsideOrGoesToTheLowEdge) {
    constexpr std::int32_t kMax = 2147483647;
    constexpr std::int32_t kMin = -2147483647 - 1;
    const FitCase cases[] = {
        {0, 44, 0, 1920, 6},
        {500, 44, 0, 1920, 500},
        {1900, 44, 0, 1920, 1870},
        {500, 1908, 0, 1920, 6},  // exactly the span less 12: too large
        {0, 1907, 0, 1920, 6},
        {100, 1907, 0, 1920, 7},
        {-5, 44, -1920, 0, -50},  // a monitor left of the primary one
        {-3000, 44, -1920, 0, -1914},
        {5000, 3000, 0, 1920, 6},
        // near the 32-bit limits the sums saturate instead of wrapping
        {kMax, 44, kMax - 100, kMax, kMax - 50},
        {kMin, 44, kMin, kMin + 100, kMin + 6},
        {0, 10, kMax - 3, kMax, kMax},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::fit_into_work_area(c.v, c.size, c.lo, c.hi), c.expected)
            << "v " << c.v << " size " << c.size << " span " << c.lo << ".." << c.hi;
    }
}

// On B, x may not go below 1920 + 6 = 1926, while y = 500 is under the limit 1040 - 388 - 6 = 646
// and stays. On A, x stops at 1920 - 260 - 6 = 1654 and y at 1040 - 24 - 6 = 1010.
TEST(ClampPillToMonitor, UsesOnlyTheMonitorUnderTheCentre) {
    PillFixture f;
    f.two_monitors();
    // Straddling: the centre (1910 + 130, ...) lies on B, so B's work area applies.
    EXPECT_EQ(app::clamp_pill_to_monitor(f.desktop(), 1910, 500, 260, 388),
              (platform::Point{1926, 500}));
    // The centre on A: A's right edge limits it.
    EXPECT_EQ(app::clamp_pill_to_monitor(f.desktop(), 1700, 1030, 260, 24),
              (platform::Point{1654, 1010}));
    // With no monitor there is no work area to fit into, so the point comes back unchanged,
    // however far away it lies.
    f.sim->faults().fail("desktop.monitor_from_point", "no monitor");
    EXPECT_EQ(app::clamp_pill_to_monitor(f.desktop(), -9999, 99999, 44, 24),
              (platform::Point{-9999, 99999}));
}

TEST(MonitorAtPoint, AnswersTheNearestMonitorAndItsDeviceName) {
    PillFixture f;
    f.two_monitors();
    // Neither this point nor (9000, 500) lies on a monitor; the lookup answers the closest one
    // instead of failing.
    auto far = app::monitor_at_point(f.desktop(), -32000, -32000);
    ASSERT_TRUE(far);
    EXPECT_EQ(far->device_name, kDisplay1);
    EXPECT_EQ(far->work_area, (platform::Rect{0, 0, 1920, 1040}));
    auto right = app::monitor_at_point(f.desktop(), 9000, 500);
    ASSERT_TRUE(right);
    EXPECT_EQ(right->device_name, kDisplay2);

    // Two ways to get no answer: the monitor's details cannot be read, or there is no monitor at
    // all. The name then falls back to "primary", which is also a valid key in the position files.
    f.sim->faults().fail("desktop.get_monitor_info", "failed", 1);
    EXPECT_FALSE(app::monitor_at_point(f.desktop(), 0, 0));
    f.desktop().set_monitors({});
    EXPECT_FALSE(app::monitor_at_point(f.desktop(), 0, 0));
    EXPECT_EQ(app::monitor_name(std::nullopt), "primary");
}

// A name that fills all 32 units has no terminator and comes back empty, yet the monitor itself is
// still found and usable.
TEST(MonitorAtPoint, DeviceNamesAreReadUpToTheFirstNul) {
    PillFixture f;
    std::u16string full(32, u'D');        // no room for the NUL: no usable name
    std::u16string broken = u"\\\\.\\D";  // an unpaired surrogate becomes U+FFFD
    broken += char16_t(0xD800);
    for (auto [device, expected] :
         {std::pair{full, std::string()}, std::pair{broken, std::string("\\\\.\\D\xEF\xBF\xBD")}}) {
        f.desktop().set_monitors({sim::SimMonitor{device, {0, 0, 800, 600}, {0, 0, 800, 560}}});
        auto monitor = app::monitor_at_point(f.desktop(), 10, 10);
        ASSERT_TRUE(monitor);
        EXPECT_EQ(monitor->device_name, expected);
    }
}

struct ParseCase {
    const char* name;
    const char* text;
    MonitorPositionMap expected;
};

// A broken document or a root that is not an object gives an empty map, while a bad entry costs
// only itself. Coordinates must be written as integers, so 10.0 and 1e3 are refused. Integers that
// fit 64 bits keep their low 32 bits: 4294967396 is 2^32 + 100 and becomes 100, and
// 9223372036854775807 becomes -1.
TEST(PositionFiles, ParseTakesWhatItCanAndNothingElse) {
    const ParseCase cases[] = {
        {"array root", "[1, 2]", {}},
        {"number root", "42", {}},
        {"trailing text", R"({"primary": {"x": 1, "y": 2}} x)", {}},
        {"syntax error", R"({"primary": {"x": 1, "y": 2})", {}},
        {"empty text", "", {}},
        {"whitespace around", " \n{\"a\": {\"y\": 2, \"x\": 1, \"w\": 9}}\n\t", {{"a", {1, 2}}}},
        {"bad entries are skipped",
         R"({"f": {"x": 10.0, "y": 1}, "s": {"x": "10", "y": 1}, "n": {"x": 1},
             "o": [1, 2], "e": {"x": 1e3, "y": 1}, "ok": {"x": -7, "y": 8}})",
         {{"ok", {-7, 8}}}},
        {"low 32 bits",
         R"({"a": {"x": 4294967396, "y": 2147483648}})",
         {{"a", {100, -2147483647 - 1}}}},
        {"beyond 64 bits is skipped",
         R"({"a": {"x": 9223372036854775808, "y": 1}, "b": {"x": 9223372036854775807, "y": -9223372036854775808}})",
         {{"b", {-1, 0}}}},
        {"last duplicate wins",
         R"({"a": {"x": 1, "y": 1}, "a": {"x": 2, "y": 2}})",
         {{"a", {2, 2}}}},
        {"not UTF-8", "{\"\xff\": {\"x\": 1, \"y\": 2}}", {}},
    };
    for (const auto& c : cases) {
        auto parsed = app::parse_monitor_positions(c.text);
        // Comparing the sizes first catches entries that should have been skipped; the loop below
        // looks only for the expected ones.
        ASSERT_EQ(parsed.size(), c.expected.size()) << c.name;
        for (auto& [name, place] : c.expected) {
            ASSERT_TRUE(parsed.count(name)) << c.name << ": " << name;
            EXPECT_EQ(parsed[name], place) << c.name << ": " << name;
        }
    }
}

// Byte order puts the backslash (0x5C) before "p" (0x70), and the non-ASCII key, whose UTF-8 bytes
// are above 0x7F, last.
TEST(PositionFiles, FormatSortsKeysByTheirBytesWithTwoSpaceIndentation) {
    EXPECT_EQ(app::format_monitor_positions({}), "{}");
    EXPECT_EQ(app::format_monitor_positions({{"primary", {100, -20}}}),
              "{\n  \"primary\": {\n    \"x\": 100,\n    \"y\": -20\n  }\n}");
    EXPECT_EQ(app::format_monitor_positions(
                  {{"primary", {1, 2}}, {"\\\\.\\DISPLAY2", {3, 4}}, {"ײ", {5, 6}}}),
              "{\n  \"\\\\\\\\.\\\\DISPLAY2\": {\n    \"x\": 3,\n    \"y\": 4\n  },\n"
              "  \"primary\": {\n    \"x\": 1,\n    \"y\": 2\n  },\n"
              "  \"ײ\": {\n    \"x\": 5,\n    \"y\": 6\n  }\n}");
}

TEST(PositionFiles, SaveCreatesTheFolderAndLoadReadsItBack) {
    PillFixture f;
    ASSERT_FALSE(std::filesystem::exists(f.data_dir()));
    MonitorPositionMap positions{{kDisplay2, {2000, 1004}}, {"primary", {-5, 7}}};
    app::save_pill_positions(f.data(), positions);
    // An empty map is still written, as "{}", so both files exist afterwards.
    app::save_main_positions(f.data(), {});
    EXPECT_EQ(f.read_data_file("main-pos.json"), "{}");
    auto loaded = app::load_pill_positions(f.data());
    EXPECT_EQ(loaded, positions);
    EXPECT_TRUE(app::load_main_positions(f.data()).empty());
    // No temporary file is left beside them.
    EXPECT_EQ(f.data_files().size(), 2u);
}

// The two faults stop a save at different steps, the write and the rename. Either way the old file
// must stay readable and no partial file may remain beside it.
TEST(PositionFiles, AFailedSaveLeavesThePreviousFile) {
    PillFixture f;
    app::save_pill_positions(f.data(), {{"primary", {1, 2}}});
    f.sim->faults().fail("files.write_file", "disk full");
    app::save_pill_positions(f.data(), {{"primary", {3, 4}}});
    f.sim->faults().clear_all();
    f.sim->faults().fail("files.rename", "access denied");
    app::save_pill_positions(f.data(), {{"primary", {5, 6}}});
    f.sim->faults().clear_all();
    EXPECT_EQ(app::load_pill_positions(f.data()), (MonitorPositionMap{{"primary", {1, 2}}}));
    EXPECT_EQ(f.data_files().size(), 1u);
}

// Loading treats unreadable text as no positions; it is the next save that keeps the old bytes
// under another name, so the user's data is not overwritten.
TEST(PositionFiles, ADamagedFileIsSetAsideBeforeItIsReplaced) {
    PillFixture f;
    f.write_data_file("pill-pos.json", "{\"primary\": {\"x\": 1,");
    EXPECT_TRUE(app::load_pill_positions(f.data()).empty());
    EXPECT_EQ(f.data_files().size(), 1u);  // loading alone changes nothing

    app::save_pill_positions(f.data(), {{"primary", {3, 4}}});
    auto files = f.data_files();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].first, "pill-pos.json");
    EXPECT_EQ(files[1].first.rfind("pill-pos.json.unreadable-", 0), 0u);
    EXPECT_EQ(files[1].second, "{\"primary\": {\"x\": 1,");

    // A readable file is simply replaced.
    app::save_pill_positions(f.data(), {{"primary", {5, 6}}});
    EXPECT_EQ(f.data_files().size(), 2u);
}

TEST(PositionFiles, ConcurrentSavesNeverLeaveADamagedFile) {
    PillFixture f;
    auto writer = [&](std::int32_t base) {
        for (std::int32_t i = 0; i < 60; ++i) {
            MonitorPositionMap positions;
            // The maps hold one to six entries, so the text changes length between saves and a mix
            // of two writes would show.
            for (std::int32_t m = 0; m < 1 + (base + i) % 6; ++m) {
                positions["\\\\.\\DISPLAY" + std::to_string(m)] = {base + i, -i};
            }
            app::save_pill_positions(f.data(), positions);
        }
    };
    std::thread loop_thread(writer, 0);
    std::thread drag_thread(writer, 1000);
    bool damaged = false;
    for (int i = 0; i < 150; ++i) {
        auto text = f.read_data_file("pill-pos.json");
        // Text from a complete save comes back identical after parsing and formatting. A torn file
        // would parse to an empty map, formatted as "{}", and differ. A missing file is skipped,
        // since the reader may run before the first save.
        if (text && app::format_monitor_positions(app::parse_monitor_positions(*text)) != *text) {
            damaged = true;
        }
    }
    loop_thread.join();
    drag_thread.join();
    EXPECT_FALSE(damaged);
    // Every save was whole, so nothing was ever set aside.
    EXPECT_EQ(f.data_files().size(), 1u);
    EXPECT_FALSE(app::load_pill_positions(f.data()).empty());
}

}  // namespace
}  // namespace mirevo::testing
