/*
 * Checks the text that the debug log and the device-error report leave behind, byte for byte where
 * the clock is set. Each test that writes builds its own AppFixture, sets the simulated clock or a
 * file fault, calls the app functions directly and reads debug.log back from the fixture's data
 * folder. Device errors have two outputs, a log line and a "device-error" event, and the tests
 * look at both because one must survive the loss of the other.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include "app/debug_log.h"
#include "app_fixture.h"

namespace mirevo::testing {
namespace {

// A final newline adds no empty entry, so the count equals the number of finished lines; text
// after the last newline would count as one more line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Lines of a known length: "<13 digits> <text>".
void set_thirteen_digit_time(AppFixture& f) {
    f.sim->sim_clock().set_system_time(
        std::chrono::system_clock::time_point(std::chrono::milliseconds(1765000000123)));
}

// The message is written as it stands: its inner newline stays, and there is one time in front and
// one newline behind, not one per row.
TEST(DebugLog, FirstLineCreatesTheFolderAndTheFile) {
    AppFixture f;
    f.sim->sim_clock().set_system_time(
        std::chrono::system_clock::time_point(std::chrono::milliseconds(1765000000123)));
    app::append_debug_log(f.data(), "hello\nsecond part");
    EXPECT_EQ(f.read_data_file("debug.log"), "1765000000123 hello\nsecond part\n");
}

// Five seconds before the epoch would be -5000; the log writes 0 instead, so the first field stays
// a plain run of digits.
TEST(DebugLog, ClockBeforeTheEpochWritesZero) {
    AppFixture f;
    f.sim->sim_clock().set_system_time(
        std::chrono::system_clock::time_point(std::chrono::milliseconds(-5000)));
    app::log_backend(f.data(), "taskbar icon set");
    EXPECT_EQ(f.read_data_file("debug.log"),
              "0 " + std::string(app::kBackendTag) + ": taskbar icon set\n");
}

TEST(DebugLog, LinesAreAppendedNeverReplaced) {
    AppFixture f;
    f.write_data_file("debug.log", "1 earlier\n");
    app::append_debug_log(f.data(), "web: later");
    auto lines = lines_of(f.read_data_file("debug.log").value());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "1 earlier");
    // The clock is not set here, so the pattern accepts any positive time and pins down only the
    // text after it.
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("[1-9][0-9]* web: later")));
}

// Past its bound the log moves aside once: the newest lines stay in
// debug.log, the ones before them in debug.log.1, older ones go.
TEST(DebugLog, PastItsBoundTheLogKeepsOneOlderFile) {
    AppFixture f;
    set_thirteen_digit_time(f);
    f.write_data_file("debug.log", std::string(50, 'x') + "\n");  // left by an earlier run
    constexpr std::size_t kLimit = 200;
    // Each line takes 13 + 1 + 40 + 1 = 55 bytes. After the 51 bytes of x, lines a and b make 161;
    // c would make 216, past 200, so it opens a new file. Lines c, d and e make 165, and f moves
    // the log aside again, which replaces the older file holding x, a and b.
    for (char name : std::string("abcdef")) {
        app::append_debug_log(f.data(), std::string(40, name), kLimit);
    }
    auto current = f.read_data_file("debug.log").value();
    auto older = f.read_data_file("debug.log.1").value();
    EXPECT_LE(current.size(), kLimit);
    EXPECT_LE(older.size(), kLimit);
    // A line's filler is one repeated letter, so its last character tells which line it is.
    auto last_of = [](const std::string& text) { return lines_of(text).back().back(); };
    EXPECT_EQ(last_of(current), 'f');
    // Every line is whole, and none is lost between the two files.
    auto kept = lines_of(older);
    auto newer = lines_of(current);
    kept.insert(kept.end(), newer.begin(), newer.end());
    std::string order;
    for (const auto& line : kept)
        order += line.back();
    EXPECT_EQ(order.substr(order.size() - 4), "cdef");
    EXPECT_EQ(order.find('x'), std::string::npos);  // the oldest went with the first rotation
}

// A single line longer than the bound is still written.
TEST(DebugLog, ALineLongerThanTheBoundIsWrittenWhole) {
    AppFixture f;
    set_thirteen_digit_time(f);
    app::append_debug_log(f.data(), std::string(300, 'l'), 100);
    app::append_debug_log(f.data(), "next", 100);
    // 13 digits, a space and 300 letters make 314. The second call finds the log past 100 bytes
    // and moves it aside, so "next" stands alone in debug.log.
    EXPECT_EQ(lines_of(f.read_data_file("debug.log.1").value()).back().size(), 300u + 14u);
    EXPECT_EQ(lines_of(f.read_data_file("debug.log").value()).size(), 1u);
}

TEST(DebugLog, ManyThreadsAtOnceGiveWholeLinesOnly) {
    AppFixture f;
    constexpr int kThreads = 12;
    constexpr int kLines = 150;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Letter and length both depend on the thread (thread 0 writes 200 a's, thread 11
            // writes 607 l's), so a line cut short or mixed with another one shows up in the
            // comparison below.
            std::string filler(200 + t * 37, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) {
                app::append_debug_log(f.data(),
                                      std::to_string(t) + ":" + std::to_string(i) + ":" + filler);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Only debug.log is read, so the default bound must hold all 1800 lines, over 726,300 bytes of
    // filler.
    auto lines = lines_of(f.read_data_file("debug.log").value());
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    std::regex whole("[0-9]+ ([0-9]+):[0-9]+:([a-z]+)");
    for (const auto& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, whole)) << line.substr(0, 80);
        int t = std::stoi(m[1]);
        EXPECT_EQ(m[2].str(), std::string(200 + t * 37, static_cast<char>('a' + t)));
    }
}

TEST(DeviceError, LogsTheKeyedLineAndEmitsThePayload) {
    AppFixture f;
    std::string message(1000, 'x');
    app::report_device_error(f.data(), f.app->events(), "taskbar.badge", message);
    auto log = f.read_data_file("debug.log").value();
    // The log keeps all 1000 characters; the event's detail below is cut to 300.
    EXPECT_NE(log.find(" " + std::string(app::kBackendTag) + ": [taskbar.badge] " + message + "\n"),
              std::string::npos);
    auto events = f.recorder.named("device-error");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events[0].target);  // every window
    EXPECT_EQ(events[0].payload.dump(),
              R"({"source":"desktop.taskbar.badge","detail":")" + std::string(300, 'x') + "\"}");
}

TEST(DeviceError, DetailIsCutAtCharactersNotBytes) {
    std::string hebrew;
    for (int i = 0; i < 400; ++i)
        hebrew += "ש";  // two bytes each
    auto payload = app::device_error_payload("inject.keysStillDown", hebrew);
    std::string detail = payload["detail"];
    // 300 characters of two bytes each; a cut at 300 bytes would leave 150 letters.
    EXPECT_EQ(detail.size(), 600u);
    EXPECT_EQ(detail, hebrew.substr(0, 600));

    auto short_payload = app::device_error_payload("k", "short");
    EXPECT_EQ(short_payload["detail"], "short");
}

TEST(DeviceError, RepeatsAreNeitherMergedNorThrottled) {
    AppFixture f;
    app::report_device_error(f.data(), f.app->events(), "inject.restoreFailed", "a");
    app::report_device_error(f.data(), f.app->events(), "inject.restoreFailed", "a");
    EXPECT_EQ(f.recorder.named("device-error").size(), 2u);
    EXPECT_EQ(lines_of(f.read_data_file("debug.log").value()).size(), 2u);
}

TEST(DeviceError, AnUnwritableFolderStillReachesThePages) {
    AppFixture f;
    f.sim->faults().fail("files.create_directories", "read-only medium");
    app::report_device_error(f.data(), f.app->events(), "clipboard.history.save", "disk full");
    EXPECT_FALSE(f.read_data_file("debug.log"));
    EXPECT_EQ(f.recorder.named("device-error").size(), 1u);

    // Faults last until cleared. Without this the second report would fail at the folder again and
    // not reach the append.
    f.sim->faults().clear_all();
    f.sim->faults().fail("files.append_file", "read-only medium");
    app::report_device_error(f.data(), f.app->events(), "clipboard.history.save", "disk full");
    EXPECT_EQ(f.recorder.named("device-error").size(), 2u);
}

}  // namespace
}  // namespace mirevo::testing
