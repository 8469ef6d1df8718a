// Files: the user's data files (FileSystem) and installed programs' files
// reached by Windows paths (WindowsFiles).
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app_files.h"
#include "contract/platform_contract.h"
#include "platform/unicode.h"

namespace mirevo::testing {
namespace {

namespace fs = std::filesystem;

// The file's bytes; "<missing>" or "<error>" when there are none to read.
std::string contents(platform::FileSystem& files, const fs::path& path) {
    // Two layers are told apart: a failed read gives "<error>", a read that worked but found no
    // file gives "<missing>". An empty file gives "", so it is not mistaken for either.
    auto read = files.read_file(path);
    if (!read) return "<error>";
    return read->value_or("<missing>");
}

// Lists through std::filesystem rather than the FileSystem under test, so the check does not lean
// on the code it judges. The iterator promises no order, hence the sort.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(platform::utf16_to_utf8(entry.path().filename().u16string()));
    std::sort(names.begin(), names.end());
    return names;
}

TEST_P(FilesContract, MissingFilesReadAsNothingAndFoldersAreNoFiles) {
    auto& files = platform().files();
    auto dir = desktop().scratch();
    ASSERT_TRUE(files.create_directories(dir / "folder").ok());

    EXPECT_EQ(contents(files, dir / "missing.json"), "<missing>");
    // A missing parent folder counts as a missing file too, not as a failed read.
    EXPECT_EQ(contents(files, dir / "no such folder" / "missing.json"), "<missing>");
    EXPECT_FALSE(files.exists(dir / "missing.json"));
    EXPECT_TRUE(files.exists(dir / "folder"));

    // A folder is not read, written over or deleted as a file.
    EXPECT_EQ(contents(files, dir / "folder"), "<error>");
    EXPECT_FALSE(files.write_file(dir / "folder", "x").ok());
    EXPECT_FALSE(files.remove(dir / "folder").ok());
    // Asked of std::filesystem directly, so the refused write and removal are confirmed from
    // outside the service.
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
}

TEST_P(FilesContract, WritesCreateOrTruncateAndAppendsAdd) {
    auto& files = platform().files();
    // Two levels are missing at once, so creating "nested" must also create its parent, whose name
    // is not ASCII.
    auto dir = desktop().scratch() / fs::path(u8"תיקייה של משתמש") / "nested";
    ASSERT_TRUE(files.create_directories(dir).ok());
    ASSERT_TRUE(files.create_directories(dir).ok());  // already there

    auto path = dir / "settings.json";
    // The length is given because the literal holds a NUL, where a plain conversion would stop
    // after 6 bytes. The 14 are "line" (4), CR and LF (2), NUL (1), "binary" (6) and 0xFF (1); a
    // text-mode write or a C string on the way would change them.
    const std::string bytes("line\r\n\0binary\xff", 14);
    // Longer than what follows, 22 bytes against 14, so a write that did not truncate would leave
    // 8 old bytes at the end.
    ASSERT_TRUE(files.write_file(path, "a longer first content").ok());
    ASSERT_TRUE(files.write_file(path, bytes).ok());
    EXPECT_EQ(contents(files, path), bytes);
    ASSERT_TRUE(files.append_file(path, "+more").ok());
    EXPECT_EQ(contents(files, path), bytes + "+more");

    ASSERT_TRUE(files.append_file(dir / "debug.log", "first\n").ok());  // created when missing
    ASSERT_TRUE(files.append_file(dir / "debug.log", "second\n").ok());
    EXPECT_EQ(contents(files, dir / "debug.log"), "first\nsecond\n");

    // Nothing is made on the way to a file whose folder is missing, nor below a file.
    EXPECT_FALSE(files.write_file(desktop().scratch() / "missing" / "x.json", "x").ok());
    EXPECT_FALSE(files.append_file(desktop().scratch() / "missing" / "x.log", "x").ok());
    // Shows that the two refused calls did not create the folder before failing.
    EXPECT_FALSE(files.exists(desktop().scratch() / "missing"));
    // `path` is a file, so no folder can be made below it, and the attempt must leave its bytes
    // alone.
    EXPECT_FALSE(files.create_directories(path / "below").ok());
    EXPECT_EQ(contents(files, path), bytes + "+more");
}

TEST_P(FilesContract, RenameReplacesTheTargetWhole) {
    auto& files = platform().files();
    auto dir = desktop().scratch();
    auto target = dir / "history.json";
    auto source = dir / "history.json.new";
    ASSERT_TRUE(files.write_file(target, "old").ok());
    ASSERT_TRUE(files.write_file(source, "new").ok());
    // The target already exists, so this only passes when rename replaces it instead of refusing.
    ASSERT_TRUE(files.rename(source, target).ok());
    EXPECT_EQ(contents(files, target), "new");
    EXPECT_FALSE(files.exists(source));

    EXPECT_FALSE(files.rename(source, target).ok());  // the source is gone
    // A rename that fails must not have removed or emptied the target first.
    EXPECT_EQ(contents(files, target), "new");

    // The product's save: the new content whole, and no temporary file left.
    ASSERT_TRUE(app::replace_file_atomically(files, target, "saved").ok());
    EXPECT_EQ(contents(files, target), "saved");
    // Compares the whole listing, so a leftover temporary file shows up whatever its name is.
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"history.json"});

    // A save that cannot take the place of what is there changes nothing.
    ASSERT_TRUE(files.create_directories(dir / "in the way" / "child").ok());
    EXPECT_FALSE(app::replace_file_atomically(files, dir / "in the way", "x").ok());
    // The same two names as before the failed save: the temporary file has to be cleared away on
    // failure too.
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"history.json", "in the way"}));

    EXPECT_TRUE(files.remove(target).ok());
    EXPECT_TRUE(files.remove(target).ok());  // already gone is fine
    // Removing a missing file succeeds, unlike removing a folder, so callers need not check for
    // existence first.
    EXPECT_FALSE(files.exists(target));
}

TEST_P(FilesContract, AListingNamesWhatAFolderHolds) {
    auto& files = platform().files();
    auto dir = desktop().scratch() / "listed";
    // Built from a u8 literal, so the name does not depend on the code page of the machine running
    // the test.
    const fs::path hebrew(u8"הערות.json");
    ASSERT_TRUE(files.create_directories(dir / "folder").ok());
    ASSERT_TRUE(files.write_file(dir / "settings.json", "{}").ok());
    ASSERT_TRUE(files.write_file(dir / hebrew, "{}").ok());

    auto listed = files.list_directory(dir);
    ASSERT_TRUE(listed.ok()) << listed.error();
    std::vector<std::string> names;
    for (const auto& name : *listed)
        names.push_back(platform::utf16_to_utf8(name.u16string()));
    // The service's order is not relied on. Sorting UTF-8 by bytes puts "folder" (0x66) before
    // "settings.json" (0x73), and the Hebrew name last, as its first byte is 0xD7.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"folder", "settings.json",
                                               platform::utf16_to_utf8(hebrew.u16string())}));

    auto empty = files.list_directory(dir / "folder");
    ASSERT_TRUE(empty.ok()) << empty.error();
    // An empty folder is a success with no names, which also rules out "." and ".."; a missing
    // folder or a file is a failure.
    EXPECT_TRUE(empty->empty());
    EXPECT_FALSE(files.list_directory(dir / "missing").ok());
    EXPECT_FALSE(files.list_directory(dir / "settings.json").ok());
}

TEST_P(WindowsFilesContract, FilesAndFoldersAreFoundWhateverTheCaseOrSeparator) {
    auto& files = platform().windows_files();
    const auto& base = desktop().windows_scratch();
    // Only the file is added, yet the table expects its folder too: the desktop must make the
    // folders on the way.
    desktop().add_windows_file(base + "\\Talon Voice\\talon.exe");
    // Paths differing only in case or in the kind of slash must reach the same entry. The last row
    // goes below a file, which counts as not there.
    struct Case {
        std::string path;
        bool there;
    } cases[] = {
        {base, true},
        {base + "\\Talon Voice", true},
        {base + "\\Talon Voice\\talon.exe", true},
        {base + "\\TALON VOICE\\Talon.EXE", true},
        {base + "/Talon Voice/talon.exe", true},
        {base + "\\Talon Voice\\otter.exe", false},
        {base + "\\Otter\\talon.exe", false},
        {base + "\\Talon Voice\\talon.exe\\below", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(files.get_file_attributes(c.path), c.there) << c.path;
}

TEST_P(WindowsFilesContract, ListingsNameWhatMatchesAndNoDotEntries) {
    auto& files = platform().windows_files();
    const auto& base = desktop().windows_scratch();
    desktop().add_windows_folder(base + "\\app-1.2");
    desktop().add_windows_folder(base + "\\app-1.10");
    desktop().add_windows_folder(base + "\\empty");
    desktop().add_windows_file(base + "\\Update.exe");
    desktop().add_windows_file(base + "\\" + utf8(u8"תוכנית.exe"));
    desktop().add_windows_file(base + "\\notes.txt");
    // Expected names stand in byte order, as the found ones are sorted below: capitals come before
    // small letters, and "app-1.10" before "app-1.2" because '1' is less than '2'. In "app-1.1?"
    // the question mark takes the final 0, while "app-1.2" already differs at the digit before it.
    struct Case {
        std::string pattern;
        std::vector<std::string> names;
    } cases[] = {
        {"\\*", {"Update.exe", "app-1.10", "app-1.2", "empty", "notes.txt", utf8(u8"תוכנית.exe")}},
        {"\\*.exe", {"Update.exe", utf8(u8"תוכנית.exe")}},
        {"\\APP-*", {"app-1.10", "app-1.2"}},
        {"\\app-1.1?", {"app-1.10"}},
        {"\\empty\\*", {}},
        {"\\nothing-*", {}},
    };
    for (const auto& c : cases) {
        auto found = files.find_files(base + c.pattern);
        // No match is still a success with an empty list, as the "empty" and "nothing-*" rows
        // require.
        ASSERT_TRUE(found.ok()) << c.pattern << ": " << found.error();
        std::vector<std::string> names;
        for (const auto& units : *found)
            names.push_back(platform::utf16_to_utf8(units));
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.names) << c.pattern;
    }
    // Here the folder itself is missing, which is an error, unlike a pattern that matches nothing
    // in a folder that exists.
    EXPECT_FALSE(files.find_files(base + "\\missing\\*").ok());
}

}  // namespace
}  // namespace mirevo::testing
