// Where installed programs live, as Windows records them: the App Paths
// entries, the Uninstall entries of installed programs, and the folders
// under Program Files. The browser launcher looks for Edge here, and the
// dictation programs for what to start again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/registry.h"

namespace mirevo::app {

// A REG_SZ value (a REG_EXPAND_SZ comes back expanded, as RegGetValue with
// RRF_RT_REG_SZ gives it); `name` "" is the key's default value.
std::optional<std::string> read_registry_string(platform::Platform& platform,
                                                platform::RegistryHive root,
                                                std::string_view subkey, std::string_view name);

// The path the App Paths entry of `exe_name` names (the user's entry, then
// the machine's), when something exists there.
std::optional<std::string> find_in_app_paths(platform::Platform& platform,
                                             std::string_view exe_name);

// An executable an Uninstall entry names, and which of its values named it
// ("Uninstall\DisplayIcon" or "Uninstall\InstallLocation").
struct UninstallEntryPath {
    std::string path;
    std::string_view source;
};

// The first Uninstall entry (the user's, the machine's, then the 32-bit
// view's) whose display name contains `display_name`, ASCII case ignored,
// and that names an existing executable: its icon's .exe, else `exe_name`
// in its install folder.
std::optional<UninstallEntryPath> find_in_uninstall_entries(
    platform::Platform& platform, std::string_view display_name,
    std::optional<std::string_view> exe_name);

// The numbers in an entry name between `prefix` and `suffix`, for choosing
// the newest version folder: app-1.10.0 gives {1, 10, 0}.
std::vector<std::uint64_t> version_key(std::string_view entry_name, std::string_view prefix,
                                       std::string_view suffix);

// Expands %VAR% references and follows one wildcard per path segment to the
// highest version; answers the path when something exists there.
std::optional<std::string> resolve_install_hint(platform::Platform& platform,
                                                std::string_view pattern);

}  // namespace mirevo::app
