// Pinning to the taskbar: the Windows build facts, the status decision, and
// the two commands against the fake taskbar manager, including the answers
// that come too late.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/commands.h"
#include "app/debug_log.h"
#include "app/taskbar_pin.h"
#include "app_fixture.h"
#include "app_waits.h"
#include "platform/unicode.h"

namespace mirevo::testing {
namespace {

using app::PinStatus;
using platform::RegistryType;
using platform::RegistryValue;
using namespace std::chrono_literals;

// The build number and the revision are both read from this key, the first as a string and the
// second as a dword.
const char* const kCurrentVersion = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// A REG_SZ of these UTF-8 characters, with or without the terminating NUL.
RegistryValue reg_sz(std::string_view text, bool with_nul = true,
                     RegistryType type = RegistryType::String) {
    // The type can be set apart from the text, which lets a test store well-formed digits under a
    // type the reader must refuse.
    RegistryValue value;
    value.type = type;
    auto units = platform::utf8_to_utf16(text);
    // The terminator is one UTF-16 unit, so it adds two bytes to the data.
    if (with_nul) units.push_back(0);
    for (char16_t unit : units) {
        // Registry strings are UTF-16 with the low byte first: '2' is stored as 0x32 0x00, and
        // U+3000 as 0x00 0x30.
        value.data.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        value.data.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return value;
}

// The number may have blanks around it, Unicode ones included, and one leading plus; the rest must
// be digits that fit 32 bits. Whatever breaks this gives 0, as do a missing value and a value of
// another type. 4294967295 is the largest number accepted, and 4294967296 gives 0 instead of
// wrapping.
TEST(WindowsBuild, BuildNumberIsReadFromTheStringAsWindowsHandsItBack) {
    struct Case {
        const char* name;
        // Empty stands for a value that could not be read, which is different from an empty
        // string; both give 0.
        std::optional<RegistryValue> value;
        std::uint32_t build;
    };
    const std::vector<Case> cases = {
        {"plain", reg_sz("26100"), 26100},
        {"stored without its NUL keeps the last digit", reg_sz("26100", false), 26100},
        {"blanks around", reg_sz(" \t26100 \r\n"), 26100},
        {"unicode blanks around", reg_sz("\u00a026100\u3000"), 26100},
        {"leading plus", reg_sz("+26100"), 26100},
        {"largest", reg_sz("4294967295"), 4294967295u},
        {"overflow", reg_sz("4294967296"), 0},
        {"letters", reg_sz("26a00"), 0},
        {"minus", reg_sz("-26100"), 0},
        {"plus alone", reg_sz("+"), 0},
        {"empty", reg_sz(""), 0},
        {"blank inside", reg_sz("26 100"), 0},
        {"expandable string", reg_sz("26100", true, RegistryType::ExpandString), 0},
        {"dword", RegistryValue::dword(26100), 0},
        {"missing", std::nullopt, 0},
        // 31 characters and the NUL fill the 64-byte buffer exactly; one more does not fit.
        {"fills the buffer", reg_sz(std::string(26, ' ') + "26100"), 26100},
        {"too long for the buffer", reg_sz(std::string(27, ' ') + "26100"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(app::build_number_from(c.value), c.build);
    }
}

TEST(WindowsBuild, UbrIsADword) {
    EXPECT_EQ(app::ubr_from(RegistryValue::dword(7705)), 7705u);
    EXPECT_EQ(app::ubr_from(reg_sz("7705")), 0u);
    EXPECT_EQ(app::ubr_from(std::nullopt), 0u);
    // These bytes do spell the right number, 0x1E19 = 7705, so the 0 expected below can come from
    // nothing but the type.
    RegistryValue qword{RegistryType::Qword, {0x19, 0x1E, 0, 0, 0, 0, 0, 0}};
    EXPECT_EQ(app::ubr_from(qword), 0u);
}

// Two builds, 26100 and 26200, depend on their revision. The builds between them stay locked
// however high the revision is, as 26150.9999 shows, and from 26201 on the revision no longer
// matters.
TEST(WindowsBuild, UnlockedFrom26201OrFromRevision7705Of26100And26200) {
    struct Case {
        std::uint32_t build, ubr;
        bool unlocked;
    };
    const std::vector<Case> cases = {
        {26100, 7704, false}, {26100, 7705, true},  {26100, 9000, true}, {26200, 7704, false},
        {26200, 7705, true},  {26150, 9999, false}, {26201, 0, true},    {27000, 0, true},
        {22631, 9999, false}, {26199, 7705, false}, {0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.build) + "." + std::to_string(c.ubr));
        EXPECT_EQ(app::is_unlocked(c.build, c.ubr), c.unlocked);
    }
}

TEST(WindowsBuild, AnUnreadableRegistryCountsAsZero) {
    AppFixture f;
    auto& registry = f.sim->sim_registry();
    ASSERT_TRUE(registry.reg_set_value(platform::RegistryHive::LocalMachine, kCurrentVersion,
                                       "CurrentBuildNumber", reg_sz("26100")));
    ASSERT_TRUE(registry.reg_set_value(platform::RegistryHive::LocalMachine, kCurrentVersion, "UBR",
                                       RegistryValue::dword(7705)));
    // The successful read comes first, so the zeros further down are known to come from the fault
    // and not from values that were not stored.
    auto facts = app::read_windows_build(registry);
    EXPECT_EQ(facts.build, 26100u);
    EXPECT_EQ(facts.ubr, 7705u);
    EXPECT_TRUE(facts.unlocked);

    // The values are still stored; from here on reading them fails. Neither failure is passed on
    // to the caller, and build 0 with revision 0 counts as locked.
    f.sim->faults().fail("registry.get_value", "Access is denied. (os error 5)");
    facts = app::read_windows_build(registry);
    EXPECT_EQ(facts.build, 0u);
    EXPECT_EQ(facts.ubr, 0u);
    EXPECT_FALSE(facts.unlocked);
}

// The order of the checks matters. An app already pinned is reported as such even where pinning is
// unsupported. Missing support then gives Blocked, whatever the other two say. With support, both
// the permission and the unlocked build are needed for Available, and lacking either one leaves
// NeedsManual.
TEST(PinDecision, PinnedWinsThenSupportThenUnlockedAndAllowed) {
    struct Case {
        bool pinned, supported, allowed, unlocked;
        PinStatus status;
    };
    const std::vector<Case> cases = {
        {true, false, false, false, PinStatus::AlreadyPinned},
        {true, true, true, true, PinStatus::AlreadyPinned},
        {false, false, true, true, PinStatus::Blocked},
        {false, true, true, true, PinStatus::Available},
        {false, true, true, false, PinStatus::NeedsManual},
        {false, true, false, true, PinStatus::NeedsManual},
        {false, true, false, false, PinStatus::NeedsManual},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.pinned << c.supported << c.allowed << c.unlocked);
        EXPECT_EQ(app::decide_pin_status(c.pinned, c.supported, c.allowed, c.unlocked), c.status);
    }
}

// Starts from an unlocked build, so with a manager left at its defaults the status is "available".
// Tests change the build, the manager or the time limits before they call a command, and those
// with slow operations also set expected_operations for the destructor.
class TaskbarPin : public ::testing::Test {
  protected:
    TaskbarPin() { set_build("26100", 7705); }

    ~TaskbarPin() override {
        // A probe left behind by a test still runs; it must be done with the
        // simulated desktop before the desktop goes.
        taskbar.wait_finished_operations(expected_operations, 10s);
    }

    void set_build(const char* build, std::uint32_t ubr) {
        auto& registry = f.sim->sim_registry();
        // Writes over the earlier value, so a test can change the build between two calls.
        EXPECT_TRUE(registry.reg_set_value(platform::RegistryHive::LocalMachine, kCurrentVersion,
                                           "CurrentBuildNumber", reg_sz(build)));
        EXPECT_TRUE(registry.reg_set_value(platform::RegistryHive::LocalMachine, kCurrentVersion,
                                           "UBR", RegistryValue::dword(ubr)));
    }

    void set_limits(std::chrono::milliseconds status, std::chrono::milliseconds request) {
        // These limits are shared with the commands, so they have to be set before the command
        // that should obey them.
        auto& limits = f.cells->taskbar_pin;
        limits.status = status;
        limits.request = request;
    }

    // Runs a command that takes no arguments and hands back its answer. A command that fails is
    // reported here with its error text, so the callers compare just the value.
    host::Answer call(const std::string& command) {
        auto answer = f.call(command, host::json::object());
        EXPECT_TRUE(answer);
        EXPECT_TRUE(answer->ok) << answer->error;
        return *answer;
    }

    // Collects what follows the marker on each status line of the log, oldest first. A log that
    // does not exist yet gives an empty list.
    std::vector<std::string> status_lines() {
        std::vector<std::string> lines;
        std::string log = f.read_data_file("debug.log").value_or("");
        std::string marker = std::string(app::kBackendTag) + ": taskbar pin status: ";
        for (std::size_t at = log.find(marker); at != std::string::npos;
             at = log.find(marker, at + 1)) {
            // The text begins right behind the marker and runs up to the line break, which is left
            // out.
            auto start = at + marker.size();
            lines.push_back(log.substr(start, log.find('\n', start) - start));
        }
        return lines;
    }

    AppFixture f;
    // Refers into the simulator that f owns, so f must be declared first.
    sim::SimTaskbar& taskbar = f.sim->sim_taskbar();
    // The number of operations the destructor waits for. It is set before the command runs, so
    // that a test ending early on a failed ASSERT still waits for its probe.
    std::size_t expected_operations = 0;
};

TEST_F(TaskbarPin, StatusAnswersTheDecisionAndLogsItsDetail) {
    struct Case {
        const char* name;
        const char* build;
        std::uint32_t ubr;
        sim::FakeTaskbarManager manager;
        const char* answer;
        const char* detail;
    };
    sim::FakeTaskbarManager ready;  // supported, allowed, not pinned
    // Changes a copy, so each case differs from the ready manager in the named points and leaves
    // nothing behind for the next case.
    auto with = [&](auto change) {
        auto manager = ready;
        change(manager);
        return manager;
    };
    const std::vector<Case> cases = {
        {"unlocked", "26100", 7705, ready, "available",
         "build 26100.7705 unlocked=true supported=true allowed=true pinned=false -> Available"},
        {"not unlocked", "26100", 7704, ready, "needs_manual",
         "build 26100.7704 unlocked=false supported=true allowed=true pinned=false -> "
         "NeedsManual"},
        {"not allowed", "26200", 7705, with([](auto& m) { m.allowed.value = false; }),
         "needs_manual",
         "build 26200.7705 unlocked=true supported=true allowed=false pinned=false -> "
         "NeedsManual"},
        {"pinned though unsupported", "26100", 7705, with([](auto& m) {
             // The decision looks at the pin before the support, so this does not end as
             // "blocked".
             m.pinned.value = true;
             m.supported.value = false;
         }),
         "already_pinned",
         "build 26100.7705 unlocked=true supported=false allowed=true pinned=true -> "
         "AlreadyPinned"},
        {"unsupported", "27000", 0, with([](auto& m) { m.supported.value = false; }), "blocked",
         "build 27000.0 unlocked=true supported=false allowed=true pinned=false -> Blocked"},
        {"no taskbar manager", "26100", 7705, with([](auto& m) { m.exists = false; }), "blocked",
         "GetDefault err Class not registered (0x80040154)"},
        {"failing calls count as false", "26100", 7705, with([](auto& m) {
             // The values are true beside their errors, so the case passes only if an error
             // outweighs the value. Were the errors ignored, the answer would be "already_pinned".
             m.supported = {true, "Catastrophic failure (0x8000FFFF)", {}};
             m.pinned = {true, "The operation was canceled. (0x800704C7)", {}};
         }),
         "blocked",
         "build 26100.7705 unlocked=true supported=false allowed=true pinned=false -> Blocked"},
        {"pinned call fails to start", "26100", 7705,
         with([](auto& m) { m.pinned_call_error = "Unspecified error (0x80004005)"; }), "available",
         "build 26100.7705 unlocked=true supported=true allowed=true pinned=false -> Available"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_build(c.build, c.ubr);
        taskbar.set_manager(c.manager);
        // The log keeps growing over the cases, so what counts is the one line added by this call.
        auto before = status_lines().size();
        EXPECT_EQ(call("taskbar_pin_status").value, c.answer);
        auto lines = status_lines();
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_EQ(lines.back(), c.detail);
    }
}

TEST_F(TaskbarPin, CommandsAnswerFromTheirOwnThreadWhileTheCallerGoesOn) {
    // The manager takes its time; the call must come back to the event loop
    // at once and the answer follow later through the reply.
    sim::FakeTaskbarManager slow;
    slow.pinned.delay = 200ms;
    slow.request.delay = 200ms;
    taskbar.set_manager(slow);
    // One slow operation for each of the two commands.
    expected_operations = 2;
    for (const char* command : {"taskbar_pin_status", "request_taskbar_pin"}) {
        SCOPED_TRACE(command);
        auto awaited = awaited_reply();
        host::Invoke invoke;
        invoke.command = command;
        invoke.reply = awaited.reply;
        // The command is handed over directly instead of through call(), because the moment
        // between the handover and the answer is what this test looks at.
        ASSERT_TRUE(app::handle_page_command(*f.app, f.cells, invoke));
        // The operation takes 200 ms, so an answer at this point would mean that the caller had
        // been made to wait for it.
        EXPECT_FALSE(invoke.reply.answered());
        // A generous limit: it does not slow down a passing test, and an answer that gets lost
        // fails the test instead of hanging it.
        auto answer = awaited.answer->receive_for(30s);
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->ok);
        EXPECT_EQ(answer->value, std::string(command) == "taskbar_pin_status"
                                     ? host::json("available")
                                     : host::json(true));
    }
}

TEST_F(TaskbarPin, AStatusProbeThatTakesTooLongAnswersNeedsManualAndItsLateAnswerIsDropped) {
    // The probe needs 300 ms, ten times the limit, so the command gives up long before the probe
    // is done.
    set_limits(30ms, 30ms);
    sim::FakeTaskbarManager hanging;
    hanging.pinned.delay = 300ms;
    taskbar.set_manager(hanging);
    expected_operations = 1;

    EXPECT_EQ(call("taskbar_pin_status").value, "needs_manual");
    // When the time runs out there are no facts to log, so this text takes the place of the build
    // and the flags.
    EXPECT_EQ(status_lines(), std::vector<std::string>{"winrt thread timeout"});

    // The probe finishes after the command gave up: its answer goes nowhere.
    ASSERT_TRUE(taskbar.wait_finished_operations(1, 10s));
    // Waiting for the operation first is what gives this check its meaning: before that, the late
    // line might simply not have been written yet.
    EXPECT_EQ(status_lines().size(), 1u);
    // The next query is a fresh probe with its own answer.
    taskbar.set_manager(sim::FakeTaskbarManager{});
    EXPECT_EQ(call("taskbar_pin_status").value, "available");
}

// The answer is true for a granted request and false for everything else. An error while calling
// or waiting is not passed on as a failed command: call() checks that the command itself succeeds.
TEST_F(TaskbarPin, RequestAnswersWhatWindowsReports) {
    struct Case {
        const char* name;
        sim::FakeTaskbarManager manager;
        bool pinned;
    };
    auto with = [](auto change) {
        sim::FakeTaskbarManager manager;
        change(manager);
        return manager;
    };
    const std::vector<Case> cases = {
        {"granted", sim::FakeTaskbarManager{}, true},
        {"declined", with([](auto& m) { m.request.value = false; }), false},
        {"wait fails", with([](auto& m) { m.request.error = "Unspecified error (0x80004005)"; }),
         false},
        {"call fails", with([](auto& m) { m.request_call_error = "Access is denied."; }), false},
        {"no taskbar manager", with([](auto& m) { m.exists = false; }), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        taskbar.set_manager(c.manager);
        EXPECT_EQ(call("request_taskbar_pin").value, c.pinned);
    }
    // Of the five cases the last has no manager to ask. A call that is refused at once still
    // counts as a request, which makes four.
    EXPECT_EQ(taskbar.pin_requests(), 4u);        // every case that found a manager
    EXPECT_FALSE(f.read_data_file("debug.log"));  // nothing is logged
}

TEST_F(TaskbarPin, ARequestLeftUnansweredAnswersFalseAndTheLateGrantIsDropped) {
    set_limits(30ms, 30ms);
    sim::FakeTaskbarManager user_away;
    // The user takes 300 ms to decide, but the command waits 30 ms.
    user_away.request.delay = 300ms;
    taskbar.set_manager(user_away);
    expected_operations = 1;

    EXPECT_EQ(call("request_taskbar_pin").value, false);
    // The grant has to take effect before the next query, or that query could still find the app
    // unpinned.
    ASSERT_TRUE(taskbar.wait_finished_operations(1, 10s));
    // Windows pinned it after all; the next status query sees that.
    EXPECT_EQ(call("taskbar_pin_status").value, "already_pinned");
}

TEST_F(TaskbarPin, ThreadsThatCannotStartAnswerLikeAManagerThatNeverAnswers) {
    // A limit the test would notice waiting out: a thread that never started
    // must end the wait at once.
    set_limits(60s, 60s);
    // The fault stays in force for the rest of the test, so no thread of either command can start.
    f.sim->faults().fail("threads.spawn_detached", "Not enough memory resources (os error 8)");
    EXPECT_EQ(call("taskbar_pin_status").value, "needs_manual");
    // A probe that could not start is logged in the same words as one that ran out of time.
    EXPECT_EQ(status_lines(), std::vector<std::string>{"winrt thread timeout"});
    EXPECT_EQ(call("request_taskbar_pin").value, false);

    // Only the probe's own thread fails: the same answers, from the waiting thread.
    auto probe = app::check_taskbar_pin_support(*f.app, 60s);
    EXPECT_EQ(probe.status, PinStatus::NeedsManual);
    EXPECT_EQ(probe.detail, "winrt thread timeout");
    EXPECT_FALSE(app::request_taskbar_pin(*f.app, 60s));
}

}  // namespace
}  // namespace mirevo::testing
