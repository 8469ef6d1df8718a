// The simulated registry: HKCU and HKLM as trees of keys with typed values.
// Key and value names compare without regard to ASCII case, as on Windows.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/registry.h"
#include "platform/sim/faults.h"

namespace mirevo::sim {

class SimRegistry final : public platform::Registry {
  public:
    SimRegistry(Faults& faults, Journal& journal) : faults_(faults), journal_(journal) {}

    Result<std::optional<platform::RegistryValue>> reg_get_value(platform::RegistryHive hive,
                                                                 std::string_view key,
                                                                 std::string_view name) override;
    Status reg_set_value(platform::RegistryHive hive, std::string_view key, std::string_view name,
                         const platform::RegistryValue& value) override;
    Status reg_delete_value(platform::RegistryHive hive, std::string_view key,
                            std::string_view name) override;
    Status reg_delete_tree(platform::RegistryHive hive, std::string_view key) override;
    Result<std::vector<std::string>> reg_enum_subkeys(platform::RegistryHive hive,
                                                      std::string_view key) override;

    // Test control: every value as "HKCU\key\path|name" -> value.
    std::map<std::string, platform::RegistryValue> dump() const;

  private:
    struct Key {
        std::string name;  // as first written
        std::map<std::string, std::pair<std::string, platform::RegistryValue>> values;  // folded
        std::map<std::string, std::unique_ptr<Key>> subkeys;                            // folded
    };
    Key* find(platform::RegistryHive hive, std::string_view path, bool create);

    Faults& faults_;
    Journal& journal_;
    mutable std::mutex mutex_;
    Key current_user_{"HKCU", {}, {}};
    Key local_machine_{"HKLM", {}, {}};
};

}  // namespace mirevo::sim
