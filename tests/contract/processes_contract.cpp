// Other processes and this process's environment.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "contract/platform_contract.h"
#include "platform/unicode.h"
#include "waiting.h"

namespace mirevo::testing {
namespace {

using platform::ProcessAccess;
using platform::ThreadAccess;

std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string file_name(const std::string& path) {
    return path.substr(path.find_last_of('\\') + 1);
}

std::optional<std::string> image_of(platform::Processes& processes, std::uint32_t process_id) {
    auto handle = processes.open_process(ProcessAccess::QueryLimitedInformation, process_id);
    if (!handle) return std::nullopt;
    auto image = processes.query_full_process_image_name(**handle, 32768);
    if (!image) return std::nullopt;
    return platform::utf16_to_utf8(*image);
}

// The process started from `exe`, found in the snapshot by its name and its
// image path; Windows lists a new process at once, but waiting costs nothing.
std::optional<std::uint32_t> find_started(platform::Processes& processes, const std::string& exe) {
    auto name = ascii_lower(file_name(exe));
    std::optional<std::uint32_t> found;
    wait_until(
        [&] {
            auto snapshot = processes.create_toolhelp32_snapshot_processes();
            if (!snapshot) return false;
            for (const auto& entry : *snapshot) {
                if (ascii_lower(platform::utf16_to_utf8(entry.exe_file)) != name) continue;
                auto image = image_of(processes, entry.process_id);
                if (image && ascii_lower(*image) == ascii_lower(exe)) {
                    found = entry.process_id;
                    return true;
                }
            }
            return false;
        },
        std::chrono::seconds(5), std::chrono::milliseconds(25));
    return found;
}

bool listed(platform::Processes& processes, std::uint32_t process_id) {
    auto snapshot = processes.create_toolhelp32_snapshot_processes();
    if (!snapshot) return true;
    for (const auto& entry : *snapshot) {
        if (entry.process_id == process_id) return true;
    }
    return false;
}

std::vector<std::uint32_t> threads_of(platform::Processes& processes, std::uint32_t process_id) {
    std::vector<std::uint32_t> ids;
    auto snapshot = processes.create_toolhelp32_snapshot_threads();
    if (!snapshot) return ids;
    for (const auto& entry : *snapshot) {
        if (entry.owner_process_id == process_id) ids.push_back(entry.thread_id);
    }
    return ids;
}

// Puts a program in the test's own folder and starts it: its process id.
std::optional<std::uint32_t> start_helper(ContractDesktop& desktop) {
    auto exe = desktop.windows_scratch() + "\\helper program.exe";
    desktop.add_program(exe);
    auto& processes = desktop.platform().processes();
    if (auto started = processes.create_process(exe); !started) {
        ADD_FAILURE() << started.error();
        return std::nullopt;
    }
    return find_started(processes, exe);
}

TEST_P(ProcessesContract, AStartedProgramIsListedWithItsImagePathAndThreads) {
    auto& processes = platform().processes();
    auto folder = desktop().windows_scratch() + "\\" + utf8(u8"תוכנית folder");
    auto exe = folder + "\\helper program.exe";
    EXPECT_FALSE(processes.create_process(exe).ok());  // nothing there yet
    desktop().add_program(exe);
    EXPECT_FALSE(processes.create_process(folder).ok());  // a folder is no program
    ASSERT_TRUE(processes.create_process(exe).ok());
    auto process_id = find_started(processes, exe);
    ASSERT_TRUE(process_id);

    // The image path needs its NUL's room too.
    auto units = platform::utf8_to_utf16(exe).size();
    auto query = processes.open_process(ProcessAccess::QueryLimitedInformation, *process_id);
    ASSERT_TRUE(query.ok()) << query.error();
    auto image = processes.query_full_process_image_name(**query, units + 1);
    ASSERT_TRUE(image.ok()) << image.error();
    EXPECT_EQ(ascii_lower(platform::utf16_to_utf8(*image)), ascii_lower(exe));
    EXPECT_FALSE(processes.query_full_process_image_name(**query, units).ok());

    // A handle opened to end the process cannot ask for its image.
    auto terminate = processes.open_process(ProcessAccess::Terminate, *process_id);
    ASSERT_TRUE(terminate.ok()) << terminate.error();
    EXPECT_FALSE(processes.query_full_process_image_name(**terminate, 32768).ok());

    EXPECT_FALSE(threads_of(processes, *process_id).empty());
}

TEST_P(ProcessesContract, AProgramStartedWithArgumentsIsListedLikeAnyOther) {
    auto& processes = platform().processes();
    auto exe = desktop().windows_scratch() + "\\setup with arguments.exe";
    const std::vector<std::string> arguments = {"/P", "a b", "quote\"d", "ends\\"};
    EXPECT_FALSE(
        processes.create_process_with_arguments(exe, arguments).ok());  // nothing there yet
    desktop().add_program(exe);
    auto started = processes.create_process_with_arguments(exe, arguments);
    ASSERT_TRUE(started.ok()) << started.error();
    EXPECT_TRUE(find_started(processes, exe));
}

TEST_P(ProcessesContract, ResumingAnswersTheSuspendCountBeforeEachCall) {
    auto& processes = platform().processes();
    auto process_id = start_helper(desktop());
    ASSERT_TRUE(process_id);
    auto threads = threads_of(processes, *process_id);
    ASSERT_FALSE(threads.empty());

    auto thread = processes.open_thread(ThreadAccess::SuspendResume, threads.front());
    ASSERT_TRUE(thread.ok()) << thread.error();
    EXPECT_EQ(processes.resume_thread(**thread).value_or(99), 0u);  // running: stays so
    EXPECT_EQ(desktop().suspend_thread(threads.front()), 0u);
    EXPECT_EQ(desktop().suspend_thread(threads.front()), 1u);
    for (std::uint32_t before : {2u, 1u, 0u})
        EXPECT_EQ(processes.resume_thread(**thread).value_or(99), before);
}

TEST_P(ProcessesContract, AnEndedProgramLeavesTheSnapshotWithItsThreads) {
    auto& processes = platform().processes();
    auto process_id = start_helper(desktop());
    ASSERT_TRUE(process_id);
    ASSERT_FALSE(threads_of(processes, *process_id).empty());

    auto handle = processes.open_process(ProcessAccess::Terminate, *process_id);
    ASSERT_TRUE(handle.ok()) << handle.error();
    ASSERT_TRUE(processes.terminate_process(**handle, 1).ok());
    EXPECT_TRUE(wait_until([&] { return !listed(processes, *process_id); }, std::chrono::seconds(5),
                           std::chrono::milliseconds(25)));
    EXPECT_TRUE(threads_of(processes, *process_id).empty());
    // Not part of the contract: what a second TerminateProcess answers (Wine
    // succeeds where Windows is said to deny access), and whether the id can
    // still be opened (it can while anyone holds a handle to the process).
}

// --- the environment ---------------------------------------------------------

TEST_P(EnvironmentContract, VariablesReadBackWhateverTheCaseOfTheirName) {
    auto& env = platform().environment();
    desktop().set_environment_variable("MIREVO_CONTRACT_DIR", utf8(u8"C:\\Some Folder\\תיקייה"));
    desktop().set_environment_variable("MIREVO_CONTRACT_EMPTY", "");
    desktop().set_environment_variable("MIREVO_CONTRACT_GONE", std::nullopt);
    EXPECT_EQ(env.get_environment_variable("mirevo_contract_dir"),
              platform::utf8_to_utf16(utf8(u8"C:\\Some Folder\\תיקייה")));
    EXPECT_EQ(env.get_environment_variable("MIREVO_CONTRACT_EMPTY"), u"");
    EXPECT_EQ(env.get_environment_variable("MIREVO_CONTRACT_GONE"), std::nullopt);
}

TEST_P(EnvironmentContract, ExpansionReplacesSetVariablesAndKeepsEveryOtherPercentSign) {
    auto& env = platform().environment();
    desktop().set_environment_variable("MIREVO_CONTRACT_DIR", "C:\\Apps");
    desktop().set_environment_variable("MIREVO_CONTRACT_EMPTY", "");
    desktop().set_environment_variable("MIREVO_CONTRACT_GONE", std::nullopt);
    struct Case {
        const char* text;
        const char* expanded;
    } cases[] = {
        {"%MIREVO_CONTRACT_DIR%\\Talon", "C:\\Apps\\Talon"},
        {"%mirevo_contract_dir%", "C:\\Apps"},
        {"a%MIREVO_CONTRACT_EMPTY%b", "ab"},
        {"%MIREVO_CONTRACT_GONE%\\x", "%MIREVO_CONTRACT_GONE%\\x"},
        {"%MIREVO_CONTRACT_DIR", "%MIREVO_CONTRACT_DIR"},
        {"100% sure", "100% sure"},
        {"%%", "%%"},
        {"", ""},
    };
    // Left out: whether an unknown name's closing sign may open the next name
    // ("%UNSET%NAME%"). The sim says it may; Wine carries on after it; what
    // Windows does is not written down, and the product never depends on it.
    for (const auto& c : cases)
        EXPECT_EQ(env.expand_environment_strings(c.text), c.expanded) << c.text;
}

}  // namespace
}  // namespace mirevo::testing
