// The Windows services for real (run under Wine in CI).
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <filesystem>

#include "platform/unicode.h"
#include "platform/win32/win32_areas.h"
#include "test_programs.h"

namespace mirevo::testing {
namespace {

namespace fs = std::filesystem;
using platform::RegistryHive;
using platform::RegistryValue;

TEST(Win32Files, WriteReadRenameAppendAndMissing) {
    auto files = win32::make_files();
    // The Hebrew letters and the space in the folder name put every path below through non-ASCII
    // handling. The folder sits one level inside the temporary one, which is why the cleanup
    // removes the parent.
    auto dir = fresh_temp_folder("mirevo-w32-") / L"שלום folder";
    ASSERT_TRUE(files->create_directories(dir).ok());
    auto a = dir / "a.json";
    auto b = dir / "b.json";
    // A missing file is not an error: the read succeeds and holds an empty optional. Hence the
    // single dereference here, and two where the contents are compared.
    EXPECT_FALSE(*files->read_file(a));
    ASSERT_TRUE(files->write_file(a, "first").ok());
    // The line ending is there to show that bytes pass through unchanged; a text-mode write or
    // read would alter it.
    ASSERT_TRUE(files->write_file(b, "second\r\n").ok());
    ASSERT_TRUE(files->rename(b, a).ok());  // replaces the existing file
    EXPECT_EQ(**files->read_file(a), "second\r\n");
    EXPECT_FALSE(files->exists(b));
    ASSERT_TRUE(files->append_file(a, "more").ok());
    EXPECT_EQ(**files->read_file(a), "second\r\nmore");
    EXPECT_TRUE(files->remove(a).ok());
    EXPECT_TRUE(files->remove(a).ok());  // already gone is fine
    fs::remove_all(dir.parent_path());
}

TEST(Win32Registry, ValuesRoundTripRawAndTreesGo) {
    auto reg = win32::make_registry();
    const std::string key = "Software\\MirevoTest\\Run";
    ASSERT_TRUE(reg->reg_set_value(RegistryHive::CurrentUser, key, "Mirevo",
                                   RegistryValue::string("\"C:\\m.exe\" --autostart"))
                    .ok());
    // Written as "Mirevo" and read as "mirevo", since registry value names ignore case.
    auto got = reg->reg_get_value(RegistryHive::CurrentUser, key, "mirevo");
    ASSERT_TRUE(got.ok() && *got);
    EXPECT_EQ(platform::registry_string(**got), "\"C:\\m.exe\" --autostart");

    RegistryValue no_nul = RegistryValue::string("22631");
    // Cuts off the two bytes of the UTF-16 terminator, as the registry may hold strings stored
    // without one. Decoding must still give all five digits and not lose the last.
    no_nul.data.resize(no_nul.data.size() - 2);
    ASSERT_TRUE(reg->reg_set_value(RegistryHive::CurrentUser, key, "Build", no_nul).ok());
    EXPECT_EQ(
        platform::registry_string(**reg->reg_get_value(RegistryHive::CurrentUser, key, "Build")),
        "22631");

    auto subkeys = reg->reg_enum_subkeys(RegistryHive::CurrentUser, "Software\\MirevoTest");
    ASSERT_TRUE(subkeys.ok());
    // Expects exactly one subkey, so anything else left under this test key makes the comparison
    // fail.
    EXPECT_EQ(*subkeys, std::vector<std::string>{"Run"});
    ASSERT_TRUE(reg->reg_delete_tree(RegistryHive::CurrentUser, "Software\\MirevoTest").ok());
    // After the tree is gone, reading a value succeeds with an empty optional, and listing the
    // subkeys below gives an empty list; neither counts as an error.
    EXPECT_FALSE(*reg->reg_get_value(RegistryHive::CurrentUser, key, "Mirevo"));
    EXPECT_TRUE(reg->reg_enum_subkeys(RegistryHive::CurrentUser, "Software\\MirevoTest")->empty());
}

TEST(Win32Threads, StackSizeIsReservedAndJoinWaits) {
    auto threads = win32::make_threads();
    std::atomic<bool> ran{false};
    // The 6 MiB array fits in the requested 8 MiB with room left for the call frames. The lambda
    // captures by reference, so the thread must be joined before this scope ends.
    auto thread = threads->create_thread({"generate-context", 8 * 1024 * 1024}, [&] {
        // Touch most of the reserved stack: a default 1 MiB stack would overflow.
        volatile char big[6 * 1024 * 1024];
        // Writing both ends reaches the far side of the array, and volatile keeps the compiler
        // from removing the accesses. The sum 1 + 2 == 3 shows that both writes held.
        big[0] = 1;
        big[sizeof big - 1] = 2;
        ran = big[0] + big[sizeof big - 1] == 3;
    });
    ASSERT_TRUE(thread.ok());
    (*thread)->join();
    // Read only after the join: if join returned early, the flag could still be false.
    EXPECT_TRUE(ran);
}

TEST(Win32Shell, KnownFolderAndIdentity) {
    auto shell = win32::make_shell();
    auto roaming = shell->known_folder_roaming_app_data();
    ASSERT_TRUE(roaming.ok()) << roaming.error();
    EXPECT_TRUE(fs::is_directory(*roaming));
    // The ID applies to the whole process, so it stays set for tests that run later in the same
    // executable.
    EXPECT_TRUE(shell->set_current_process_explicit_app_user_model_id("ai.tarnvale.mirevo").ok());
    auto clock = win32::make_clock();
    // Converted to whole seconds so the bound below does not depend on the clock's tick length.
    auto now =
        std::chrono::duration_cast<std::chrono::seconds>(clock->system_now().time_since_epoch())
            .count();
    EXPECT_GT(now, 1700000000);  // after 2023: the epoch offset is right
}

TEST(Win32Process, CommandLineIsUtf8) {
    auto args = win32::make_process_env()->command_line();
    ASSERT_FALSE(args.empty());
    // Ties the test to the name of its own executable: renaming the binary means changing this
    // text too.
    EXPECT_NE(args[0].find("mirevo_win32_tests"), std::string::npos);
}

}  // namespace
}  // namespace mirevo::testing

namespace mirevo::testing {
namespace {

TEST(Win32Clipboard, WriteFormatsAndReadBack) {
    auto clip = win32::make_clipboard();
    auto exclude = clip->register_clipboard_format("ExcludeClipboardContentFromMonitorProcessing");
    ASSERT_NE(exclude, 0u);
    // Registering the same name again must return the same ID, as that is how separate programs
    // come to share a format.
    EXPECT_EQ(clip->register_clipboard_format("ExcludeClipboardContentFromMonitorProcessing"),
              exclude);
    auto before = clip->get_clipboard_sequence_number();
    ASSERT_TRUE(clip->open_clipboard().ok());
    // Emptying after opening makes the opener the clipboard's owner, which Windows requires before
    // data can be set. It also clears the formats left by earlier content.
    ASSERT_TRUE(clip->empty_clipboard().ok());
    ASSERT_TRUE(clip->set_clipboard_data(platform::kClipboardFormatUnicodeText,
                                         platform::unicode_text_data("שלום\r\nworld"))
                    .ok());
    ASSERT_TRUE(clip->set_clipboard_data(exclude, {0, 0, 0, 0}).ok());
    ASSERT_TRUE(clip->close_clipboard().ok());
    // Only a change is checked, not a step of one, because emptying and each format set may move
    // the number.
    EXPECT_NE(clip->get_clipboard_sequence_number(), before);
    // Asking whether a format is present does not need the clipboard open, so this can run between
    // the two sessions.
    EXPECT_TRUE(clip->is_clipboard_format_available(exclude));

    ASSERT_TRUE(clip->open_clipboard().ok());
    auto text = clip->get_clipboard_data(platform::kClipboardFormatUnicodeText);
    ASSERT_TRUE(text.ok() && *text);
    auto expected = platform::unicode_text_data("שלום\r\nworld");
    // The block read back may be larger than what was written, since Windows can round up global
    // memory sizes. So the size is only a lower bound, and just the expected bytes at the front
    // are compared.
    ASSERT_GE((*text)->size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), (*text)->begin()));
    ASSERT_TRUE(clip->close_clipboard().ok());
}

}  // namespace
}  // namespace mirevo::testing
