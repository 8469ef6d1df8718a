// The Windows registry, as raw typed values (REG_SZ data is UTF-16LE bytes,
// with or without its terminating NUL, exactly as Windows hands it back).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace mirevo::platform {

enum class RegistryHive { CurrentUser, LocalMachine };

enum class RegistryType : std::uint32_t {
    None = 0,
    String = 1,        // REG_SZ
    ExpandString = 2,  // REG_EXPAND_SZ
    Binary = 3,        // REG_BINARY
    Dword = 4,         // REG_DWORD
    MultiString = 7,   // REG_MULTI_SZ
    Qword = 11,        // REG_QWORD
};

struct RegistryValue {
    RegistryType type = RegistryType::None;
    std::vector<std::uint8_t> data;

    // REG_SZ (or REG_EXPAND_SZ) holding `text` and its terminating NUL.
    static RegistryValue string(std::string_view utf8, RegistryType type = RegistryType::String);
    static RegistryValue dword(std::uint32_t value);
    bool operator==(const RegistryValue&) const = default;
};

// The text of a REG_SZ or REG_EXPAND_SZ value: UTF-16LE decoded, ending at
// the first NUL if there is one (data stored without a NUL keeps every
// character). nullopt for other types.
std::optional<std::string> registry_string(const RegistryValue& value);
std::optional<std::uint32_t> registry_dword(const RegistryValue& value);

class Registry {
  public:
    virtual ~Registry() = default;
    // RegGetValue without type restriction. nullopt when the key or the value
    // does not exist; an error for anything else (access denied, ...).
    // `name` "" is the key's default value. Key paths use backslashes and are
    // compared without regard to case, like Windows does.
    virtual Result<std::optional<RegistryValue>> reg_get_value(RegistryHive hive,
                                                               std::string_view key,
                                                               std::string_view name) = 0;
    // RegCreateKeyEx + RegSetValueEx: creates missing keys on the way.
    virtual Status reg_set_value(RegistryHive hive, std::string_view key, std::string_view name,
                                 const RegistryValue& value) = 0;
    // RegDeleteKeyValue; a missing value is success.
    virtual Status reg_delete_value(RegistryHive hive, std::string_view key,
                                    std::string_view name) = 0;
    // RegDeleteTree; a missing key is success.
    virtual Status reg_delete_tree(RegistryHive hive, std::string_view key) = 0;
    // RegEnumKeyEx: the names of the direct subkeys (empty when the key is missing).
    virtual Result<std::vector<std::string>> reg_enum_subkeys(RegistryHive hive,
                                                              std::string_view key) = 0;
};

}  // namespace mirevo::platform
