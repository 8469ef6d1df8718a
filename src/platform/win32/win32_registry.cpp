// The registry: the current user's and the machine's hives through the
// Reg*W calls.
#include "platform/win32/win32_areas.h"

// <windows.h> must come before the other system headers.
#include <windows.h>

#include "platform/win32_util.h"

namespace mirevo::win32 {

namespace {

// CurrentUser maps to its own root and every other value to the machine's. These predefined roots
// need no closing; the methods below close only the keys they open themselves.
HKEY root_of(platform::RegistryHive hive) {
    return hive == platform::RegistryHive::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

// Keeps no key open between calls: each method starts again from the hive and the path. A missing
// key or value is not an error when reading, listing or deleting, while other failures come back
// as error text.
class Win32Registry final : public platform::Registry {
  public:
    Result<std::optional<platform::RegistryValue>> reg_get_value(platform::RegistryHive hive,
                                                                 std::string_view key,
                                                                 std::string_view name) override {
        HKEY opened = nullptr;
        LSTATUS rc = RegOpenKeyExW(root_of(hive), wide(key).c_str(), 0, KEY_QUERY_VALUE, &opened);
        if (rc == ERROR_FILE_NOT_FOUND) return std::optional<platform::RegistryValue>{};
        if (rc != ERROR_SUCCESS) return make_error(error_text(static_cast<DWORD>(rc)));
        std::wstring value_name = wide(name);
        platform::RegistryValue value;
        DWORD type = 0;
        DWORD size = 0;
        // With no data pointer the call reports only type and size, and the loop then reads into a
        // buffer of that size. If the value has grown from 10 to 24 bytes meanwhile,
        // ERROR_MORE_DATA brings the new size and the next round resizes to 24.
        rc = RegQueryValueExW(opened, value_name.c_str(), nullptr, &type, nullptr, &size);
        while (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) {
            value.data.resize(size);
            rc = RegQueryValueExW(opened, value_name.c_str(), nullptr, &type,
                                  value.data.empty() ? nullptr : value.data.data(), &size);
            if (rc == ERROR_SUCCESS) {
                // The value may have shrunk since it was measured, so the buffer is cut to the
                // bytes really written.
                value.data.resize(size);
                break;
            }
        }
        // Closed before rc is examined, so the missing, failed and successful outcomes all release
        // the key.
        RegCloseKey(opened);
        if (rc == ERROR_FILE_NOT_FOUND) return std::optional<platform::RegistryValue>{};
        if (rc != ERROR_SUCCESS) return make_error(error_text(static_cast<DWORD>(rc)));
        value.type = static_cast<platform::RegistryType>(type);
        return std::optional<platform::RegistryValue>(std::move(value));
    }

    Status reg_set_value(platform::RegistryHive hive, std::string_view key, std::string_view name,
                         const platform::RegistryValue& value) override {
        HKEY opened = nullptr;
        // Opens the key if it exists and otherwise creates it with any missing parents, so a
        // caller can write without preparing the path.
        LSTATUS rc = RegCreateKeyExW(root_of(hive), wide(key).c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                     nullptr, &opened, nullptr);
        if (rc != ERROR_SUCCESS) return make_error(error_text(static_cast<DWORD>(rc)));
        // The size is in bytes and the data is stored as given. For a string type, the caller must
        // include the terminating NUL in value.data.
        rc = RegSetValueExW(opened, wide(name).c_str(), 0, static_cast<DWORD>(value.type),
                            value.data.data(), static_cast<DWORD>(value.data.size()));
        RegCloseKey(opened);
        if (rc != ERROR_SUCCESS) return make_error(error_text(static_cast<DWORD>(rc)));
        return {};
    }

    Status reg_delete_value(platform::RegistryHive hive, std::string_view key,
                            std::string_view name) override {
        LSTATUS rc = RegDeleteKeyValueW(root_of(hive), wide(key).c_str(), wide(name).c_str());
        // Not found counts as success, so deleting the same value twice is harmless.
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
            return make_error(error_text(static_cast<DWORD>(rc)));
        }
        return {};
    }

    // The order matters, because RegDeleteKeyW refuses a key that still has subkeys. Both steps
    // accept a key that is already gone. The deletion is not atomic: an error partway can leave
    // some of the tree removed.
    Status reg_delete_tree(platform::RegistryHive hive, std::string_view key) override {
        // A name of separators alone names the hive itself.
        if (key.find_first_not_of('\\') == std::string_view::npos) {
            // An empty key ends up here too, since the search finds nothing in it. A path such as
            // Software\Name finds its S at position 0 and goes on.
            return make_error("refusing to delete a whole hive");
        }
        LSTATUS rc = RegDeleteTreeW(root_of(hive), wide(key).c_str());
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
            return make_error(error_text(static_cast<DWORD>(rc)));
        }
        // RegDeleteTree empties the key; the key itself goes with RegDeleteKey.
        rc = RegDeleteKeyW(root_of(hive), wide(key).c_str());
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
            return make_error(error_text(static_cast<DWORD>(rc)));
        }
        return {};
    }

    Result<std::vector<std::string>> reg_enum_subkeys(platform::RegistryHive hive,
                                                      std::string_view key) override {
        std::vector<std::string> names;
        HKEY opened = nullptr;
        LSTATUS rc =
            RegOpenKeyExW(root_of(hive), wide(key).c_str(), 0, KEY_ENUMERATE_SUB_KEYS, &opened);
        if (rc == ERROR_FILE_NOT_FOUND) return names;
        if (rc != ERROR_SUCCESS) return make_error(error_text(static_cast<DWORD>(rc)));
        for (DWORD index = 0;; ++index) {
            wchar_t name[256];  // registry key names are at most 255 characters
            // Going in, length is the room including the NUL; coming out, it is the name's length
            // without it. It must be set again each round: left at 3 after a three-letter name, it
            // would make the next longer name fail.
            DWORD length = 256;
            rc = RegEnumKeyExW(opened, index, name, &length, nullptr, nullptr, nullptr, nullptr);
            if (rc != ERROR_SUCCESS) break;
            names.push_back(narrow(std::wstring_view(name, length)));
        }
        RegCloseKey(opened);
        // The loop ends only on a code other than success, and running out of items is the normal
        // one. Any other code discards the names gathered so far.
        if (rc != ERROR_NO_MORE_ITEMS) return make_error(error_text(static_cast<DWORD>(rc)));
        return names;
    }
};

}  // namespace

std::unique_ptr<platform::Registry> make_registry() {
    return std::make_unique<Win32Registry>();
}

}  // namespace mirevo::win32
