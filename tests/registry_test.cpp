/*
 * Checks that the simulated registry stores, finds and deletes values as callers expect, and that
 * the string and DWORD decoders cope with the forms a value can take. The first test writes one
 * value, reads it under another spelling, then removes its tree; the second works on hand-built
 * values alone.
 */
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "platform/registry.h"

namespace mirevo::testing {
namespace {

using platform::RegistryHive;
using platform::RegistryType;
using platform::RegistryValue;

TEST(SimRegistry, KeysAndValuesIgnoreCaseAndMissingIsNotAnError) {
    AppFixture f;
    auto& reg = f.sim->registry();
    const char* run = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    ASSERT_TRUE(reg.reg_set_value(RegistryHive::CurrentUser, run, "Mirevo",
                                  RegistryValue::string("\"C:\\m.exe\" --autostart"))
                    .ok());
    auto got = reg.reg_get_value(RegistryHive::CurrentUser,
                                 "SOFTWARE\\microsoft\\windows\\currentversion\\run", "mirevo");
    ASSERT_TRUE(got.ok() && *got);
    EXPECT_EQ(platform::registry_string(**got), "\"C:\\m.exe\" --autostart");
    // Absence is a successful result holding an empty optional: the outer dereference needs ok,
    // and the inner value is what tests false.
    EXPECT_FALSE(*reg.reg_get_value(RegistryHive::LocalMachine, run, "Mirevo"));
    EXPECT_FALSE(*reg.reg_get_value(RegistryHive::CurrentUser, "Software\\Nowhere", ""));

    // The Run key lies three levels below the deleted key, so its value must vanish with the tree.
    ASSERT_TRUE(reg.reg_delete_tree(RegistryHive::CurrentUser, "Software\\Microsoft").ok());
    EXPECT_FALSE(*reg.reg_get_value(RegistryHive::CurrentUser, run, "Mirevo"));
    EXPECT_TRUE(reg.reg_enum_subkeys(RegistryHive::CurrentUser, "Software")->empty());
}

TEST(RegistryString, DecodesWithOrWithoutTheTerminatingNul) {
    RegistryValue with_nul = RegistryValue::string("22631");
    EXPECT_EQ(platform::registry_string(with_nul), "22631");
    RegistryValue without_nul = with_nul;
    // The text is UTF-16 in a byte buffer, so cutting two bytes removes just the terminator and
    // leaves the ten bytes of the five digits.
    without_nul.data.resize(without_nul.data.size() - 2);
    EXPECT_EQ(platform::registry_string(without_nul), "22631");
    EXPECT_EQ(platform::registry_string(RegistryValue::string("אַ", RegistryType::ExpandString)),
              "אַ");
    EXPECT_FALSE(platform::registry_string(RegistryValue::dword(5)));
    EXPECT_EQ(platform::registry_dword(RegistryValue::dword(0x12345678)), 0x12345678u);
}

}  // namespace
}  // namespace mirevo::testing
