// The registry: raw typed values under keys named without regard to case.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "contract/platform_contract.h"
#include "platform/unicode.h"

namespace mirevo::testing {

using platform::RegistryHive;
using platform::RegistryType;
using platform::RegistryValue;

namespace {

// Writes values below a key of the test's own, reads them back byte for byte, and checks what
// missing names and deletions answer. SetUp only picks the name in key_; the key comes into being
// with a test's first reg_set_value. TearDown deletes that tree, then the shared root once no
// other key is left under it. The tests run in the current user's hive, so on Windows they touch
// the real registry.
constexpr const char* kContractRoot = "Software\\Mirevo contract tests";
constexpr auto kUser = RegistryHive::CurrentUser;

// Changes a to z only; bytes of UTF-8 sequences pass through unchanged.
std::string ascii_upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// Takes the bytes as they are, so a case can pair a type with whatever data it likes, including
// none.
RegistryValue raw(RegistryType type, std::vector<std::uint8_t> data) {
    return RegistryValue{type, std::move(data)};
}

// Writes each unit low byte first, as Windows stores registry text: 0x05D0 becomes D0 05. No
// closing NUL is added, so callers put in their own.
std::vector<std::uint8_t> utf16le(std::u16string_view units) {
    std::vector<std::uint8_t> bytes;
    for (char16_t unit : units) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return bytes;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

void RegistryContract::SetUp() {
    PlatformContract::SetUp();
    std::random_device rd;
    // Two random numbers make a clash with another run, or with keys an aborted run left behind,
    // unlikely.
    key_ = std::string(kContractRoot) + "\\" + std::to_string(rd()) + std::to_string(rd());
}

void RegistryContract::TearDown() {
    auto& reg = platform().registry();
    // Also holds for a test that wrote nothing, since deleting a missing tree counts as success.
    EXPECT_TRUE(reg.reg_delete_tree(kUser, key_).ok());
    auto left = reg.reg_enum_subkeys(kUser, kContractRoot);
    // The root is shared, so it goes only when empty; another run may still be working under it.
    // The result is ignored because this is mere tidying.
    if (left.ok() && left->empty()) (void)reg.reg_delete_tree(kUser, kContractRoot);
    PlatformContract::TearDown();
}

namespace {

TEST_P(RegistryContract, ValuesComeBackByteForByteWhateverTheirType) {
    auto& reg = platform().registry();
    RegistryValue without_nul = RegistryValue::string("22631");
    // Cuts off the last UTF-16 unit, the closing NUL. Programs may store strings that way, and the
    // value must come back just as short, not mended.
    without_nul.data.resize(without_nul.data.size() - 2);
    // The empty name is the key's default value. "Path" must come back with its percent signs
    // unexpanded, and "Nothing" as a value that exists with no bytes. "List" gives its length, 6
    // units or 12 bytes, because the literal holds NULs that would otherwise end it after "a".
    struct Case {
        std::string name;
        RegistryValue value;
    } cases[] = {
        {"", RegistryValue::string("the default value")},
        {"Command",
         RegistryValue::string(utf8(u8"\"C:\\Program Files\\מירעוו\\m.exe\" --autostart"))},
        {"Build", without_nul},
        {"Path", RegistryValue::string("%LOCALAPPDATA%\\Talon", RegistryType::ExpandString)},
        {"Count", RegistryValue::dword(0x12345678)},
        {"Big", raw(RegistryType::Qword, {1, 2, 3, 4, 5, 6, 7, 0x80})},
        {"Blob", raw(RegistryType::Binary, {0, 1, 0xFE, 0xFF})},
        {"Nothing", raw(RegistryType::Binary, {})},
        {"List", raw(RegistryType::MultiString, utf16le(std::u16string_view(u"a\0bc\0\0", 6)))},
    };
    // Everything is written before anything is read, so a value that overwrote another would be
    // noticed.
    for (const auto& c : cases)
        ASSERT_TRUE(reg.reg_set_value(kUser, key_, c.name, c.value).ok()) << c.name;
    for (const auto& c : cases) {
        auto got = reg.reg_get_value(kUser, key_, c.name);
        ASSERT_TRUE(got.ok()) << c.name << ": " << got.error();
        // The call's success and the value's presence are separate: a missing value is also ok, so
        // both are checked before the data is used.
        ASSERT_TRUE(*got) << c.name;
        EXPECT_EQ(static_cast<int>((*got)->type), static_cast<int>(c.value.type)) << c.name;
        EXPECT_EQ((*got)->data, c.value.data) << c.name;
    }

    // Key and value names are found without regard to case; writing through
    // another case replaces the value rather than adding one.
    ASSERT_TRUE(reg.reg_set_value(kUser, ascii_upper(key_), "COUNT", RegistryValue::dword(7)).ok());
    auto count = reg.reg_get_value(kUser, ascii_upper(key_), "count");
    ASSERT_TRUE(count.ok() && *count);
    // 7 rather than 0x12345678 proves that "COUNT" replaced the earlier "Count".
    EXPECT_EQ(platform::registry_dword(**count), 7u);
}

TEST_P(RegistryContract, MissingKeysAndValuesAreNotErrors) {
    auto& reg = platform().registry();
    ASSERT_TRUE(reg.reg_set_value(kUser, key_, "Kept", RegistryValue::dword(1)).ok());
    // Never created, so the calls below meet a missing key and not just a missing value.
    auto nowhere = key_ + "\\Nowhere";

    auto in_missing_key = reg.reg_get_value(kUser, nowhere, "Value");
    ASSERT_TRUE(in_missing_key.ok()) << in_missing_key.error();
    EXPECT_FALSE(*in_missing_key);
    auto missing_value = reg.reg_get_value(kUser, key_, "Absent");
    ASSERT_TRUE(missing_value.ok()) << missing_value.error();
    EXPECT_FALSE(*missing_value);
    auto subkeys = reg.reg_enum_subkeys(kUser, nowhere);
    ASSERT_TRUE(subkeys.ok()) << subkeys.error();
    EXPECT_TRUE(subkeys->empty());

    // Deleting what is not there succeeds, so cleanup code can run twice without special cases.
    EXPECT_TRUE(reg.reg_delete_value(kUser, key_, "Absent").ok());
    EXPECT_TRUE(reg.reg_delete_value(kUser, nowhere, "Value").ok());
    EXPECT_TRUE(reg.reg_delete_tree(kUser, nowhere).ok());
    for (const char* hive : {"", "\\", "\\\\"}) {  // never a whole hive
        EXPECT_FALSE(reg.reg_delete_tree(kUser, hive).ok()) << '"' << hive << '"';
    }
    // The value written at the start must outlive all the deletions above, both those with nothing
    // to do and those refused.
    EXPECT_TRUE(**reg.reg_get_value(kUser, key_, "Kept") == RegistryValue::dword(1));
}

TEST_P(RegistryContract, SubkeysKeepTheirCaseAndTreesGoWhole) {
    auto& reg = platform().registry();
    // "Beta\\Deep" makes "Beta" on the way, a key with a subkey but no value of its own.
    for (const char* sub : {"alpha", "Beta\\Deep", "Gamma"})
        ASSERT_TRUE(reg.reg_set_value(kUser, key_ + "\\" + sub, "v", RegistryValue::dword(1)).ok());
    // Written again through another case: the key keeps its first name.
    ASSERT_TRUE(reg.reg_set_value(kUser, key_ + "\\ALPHA", "w", RegistryValue::dword(2)).ok());
    ASSERT_TRUE(reg.reg_set_value(kUser, key_, "Own", RegistryValue::dword(3)).ok());

    // Only the direct subkeys, in no promised order.
    EXPECT_EQ(sorted(*reg.reg_enum_subkeys(kUser, key_)),
              (std::vector<std::string>{"Beta", "Gamma", "alpha"}));
    // Asked for as "beta", the parent is still found, and its child is named relative to it, not
    // by its full path.
    EXPECT_EQ(*reg.reg_enum_subkeys(kUser, key_ + "\\beta"), std::vector<std::string>{"Deep"});

    ASSERT_TRUE(reg.reg_delete_value(kUser, key_ + "\\alpha", "v").ok());
    EXPECT_FALSE(*reg.reg_get_value(kUser, key_ + "\\alpha", "v"));
    // Deleting one value leaves the key and its other values; "w" got here through "ALPHA", so
    // both spellings are one key.
    EXPECT_TRUE(*reg.reg_get_value(kUser, key_ + "\\alpha", "w"));

    ASSERT_TRUE(reg.reg_delete_tree(kUser, key_ + "\\beta").ok());
    // "Deep" must go along with its parent, though the deletion named only "beta".
    EXPECT_FALSE(*reg.reg_get_value(kUser, key_ + "\\Beta\\Deep", "v"));
    EXPECT_EQ(sorted(*reg.reg_enum_subkeys(kUser, key_)),
              (std::vector<std::string>{"Gamma", "alpha"}));
    // Deleting a subtree must not reach up to the values of the key that held it.
    EXPECT_TRUE(*reg.reg_get_value(kUser, key_, "Own"));
}

}  // namespace
}  // namespace mirevo::testing
