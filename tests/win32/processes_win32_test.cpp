// This process as Toolhelp sees it, the environment and Windows paths, for
// real (under Wine in CI). Starting, suspending and ending another program is
// in the platform contract, run here on Windows.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/unicode.h"
#include "platform/win32/win32_areas.h"
#include "test_programs.h"

namespace mirevo::testing {
namespace {

namespace fs = std::filesystem;

// Folds A to Z only, which is enough for the ASCII program name; Windows may report an image name
// in another case than the test spells it.
std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

TEST(Win32Processes, SnapshotsNameThisProcessAndItsThreads) {
    auto processes = win32::make_processes();
    auto self = GetCurrentProcessId();
    auto snapshot = processes->create_toolhelp32_snapshot_processes();
    ASSERT_TRUE(snapshot.ok()) << snapshot.error();
    // The snapshot covers the whole system, so the test looks for its own id and makes no claim
    // about the other entries.
    auto me = std::find_if(snapshot->begin(), snapshot->end(),
                           [&](const auto& entry) { return entry.process_id == self; });
    ASSERT_NE(me, snapshot->end());
    EXPECT_EQ(lower(platform::utf16_to_utf8(me->exe_file)), "mirevo_win32_tests.exe");

    auto handle = processes->open_process(platform::ProcessAccess::QueryLimitedInformation, self);
    ASSERT_TRUE(handle.ok()) << handle.error();
    auto image = processes->query_full_process_image_name(**handle, MAX_PATH);
    ASSERT_TRUE(image.ok()) << image.error();
    EXPECT_TRUE(lower(platform::utf16_to_utf8(*image)).ends_with("\\mirevo_win32_tests.exe"));
    // Four characters cannot hold a full path, so a buffer that is too small has to come back as
    // an error and not as a cut name.
    EXPECT_FALSE(processes->query_full_process_image_name(**handle, 4).ok());

    auto threads = processes->create_toolhelp32_snapshot_threads();
    ASSERT_TRUE(threads.ok()) << threads.error();
    auto tid = GetCurrentThreadId();
    // Thread snapshots also span the system; matching both the thread id and the owner ties the
    // entry to this process.
    EXPECT_TRUE(std::any_of(threads->begin(), threads->end(), [&](const auto& entry) {
        return entry.thread_id == tid && entry.owner_process_id == self;
    }));
}

TEST(Win32Processes, ResumeAnswersTheSuspendCountBeforeTheCall) {
    auto processes = win32::make_processes();
    // CREATE_SUSPENDED starts the thread with a suspend count of 1, so it cannot run before the
    // test has counted.
    HANDLE thread = CreateThread(
        nullptr, 0, [](void*) -> DWORD { return 7; }, nullptr, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(thread, nullptr);
    SuspendThread(thread);  // suspended twice now
    auto handle =
        processes->open_thread(platform::ThreadAccess::SuspendResume, GetThreadId(thread));
    ASSERT_TRUE(handle.ok()) << handle.error();
    // The answer is the count before the call: 2 leaves 1 and the thread still stands, then 1
    // leaves 0 and it runs to its end, which the wait below confirms.
    EXPECT_EQ(*processes->resume_thread(**handle), 2u);
    EXPECT_EQ(*processes->resume_thread(**handle), 1u);
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    CloseHandle(thread);
}

TEST(Win32Environment, ReadsAndExpandsVariables) {
    auto environment = win32::make_environment();
    SetEnvironmentVariableW(L"MIREVO_TEST_VAR", L"C:\\Some Folder");
    SetEnvironmentVariableW(L"MIREVO_TEST_EMPTY", L"");
    // A null value deletes the variable, while the empty string above keeps it set; the lookups
    // below must tell the two apart.
    SetEnvironmentVariableW(L"MIREVO_TEST_UNSET", nullptr);
    // The name is asked for in lower case although it was set in upper case: Windows ignores case
    // in variable names.
    EXPECT_EQ(environment->get_environment_variable("mirevo_test_var"), u"C:\\Some Folder");
    EXPECT_EQ(environment->get_environment_variable("MIREVO_TEST_EMPTY"), u"");
    EXPECT_EQ(environment->get_environment_variable("MIREVO_TEST_UNSET"), std::nullopt);
    // A name that is not set stays in the text with its percent signs instead of turning into
    // nothing.
    EXPECT_EQ(environment->expand_environment_strings("%MIREVO_TEST_VAR%\\a %MIREVO_TEST_UNSET%"),
              "C:\\Some Folder\\a %MIREVO_TEST_UNSET%");
}

TEST(Win32WindowsFiles, ExistsAndListsAFolder) {
    auto files = win32::make_windows_files();
    auto dir = fresh_temp_folder("mirevo-w32-paths-");
    fs::create_directories(dir / "app-1.2");
    fs::create_directories(dir / "app-1.10");
    { std::ofstream(dir / "app-1.10" / "Wispr Flow.exe") << "x"; }
    auto base = platform::utf16_to_utf8(dir.u16string());

    EXPECT_TRUE(files->get_file_attributes(base));
    EXPECT_TRUE(files->get_file_attributes(base + "\\app-1.10\\Wispr Flow.exe"));
    EXPECT_FALSE(files->get_file_attributes(base + "\\app-1.2\\Wispr Flow.exe"));

    auto names = files->find_files(base + "\\*");
    ASSERT_TRUE(names.ok()) << names.error();
    std::sort(names->begin(), names->end());
    // Sorted as text, "app-1.10" comes before "app-1.2" because '1' is less than '2' after the
    // dot. The exact comparison also shows that the "." and ".." entries are left out.
    EXPECT_EQ(*names, (std::vector<std::u16string>{u"app-1.10", u"app-1.2"}));
    // A folder that exists but holds no match gives an empty list, whereas a missing folder,
    // below, is an error.
    auto none = files->find_files(base + "\\app-1.2\\*.exe");
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_TRUE(none->empty());
    EXPECT_FALSE(files->find_files(base + "\\missing\\*").ok());
    fs::remove_all(dir);
}

}  // namespace
}  // namespace mirevo::testing
