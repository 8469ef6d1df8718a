/*
 * Keeps two key trees, one per hive, behind a single mutex, and resolves backslash paths in them
 * with the same walker for reads, writes and deletes. Each map is keyed by the lower-cased name
 * and stores the written spelling beside it, so lookups ignore case while listings and the dump
 * show real names. The mutating calls write to the journal first, then ask for an injected fault,
 * and only then lock and change the tree. A failed attempt is therefore journaled but leaves the
 * tree as it was.
 */
#include "platform/sim/sim_registry.h"

#include <algorithm>
#include <cctype>
#include <functional>

namespace mirevo::sim {

using platform::RegistryHive;
using platform::RegistryValue;

namespace {

std::string fold(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Empty parts are dropped, so "\A\\B\" gives A and B, and an empty path gives no parts at all.
// Trailing backslashes are thus harmless, which reg_delete_tree relies on.
std::vector<std::string> split_path(std::string_view path) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '\\') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

const char* hive_name(RegistryHive hive) {
    return hive == RegistryHive::CurrentUser ? "HKCU" : "HKLM";
}

}  // namespace

// The caller must hold mutex_. A path without parts answers the hive root; null comes back only
// when create is false and some level is missing. With create, every missing level on the way is
// added.
SimRegistry::Key* SimRegistry::find(RegistryHive hive, std::string_view path, bool create) {
    Key* key = hive == RegistryHive::CurrentUser ? &current_user_ : &local_machine_;
    for (const auto& part : split_path(path)) {
        auto folded = fold(part);
        auto it = key->subkeys.find(folded);
        if (it == key->subkeys.end()) {
            if (!create) return nullptr;
            auto child = std::make_unique<Key>();
            // Only a new key takes its spelling from the path; reaching it later as "SOFTWARE"
            // instead of "Software" leaves the name alone.
            child->name = part;
            it = key->subkeys.emplace(folded, std::move(child)).first;
        }
        key = it->second.get();
    }
    return key;
}

Result<std::optional<RegistryValue>> SimRegistry::reg_get_value(RegistryHive hive,
                                                                std::string_view key,
                                                                std::string_view name) {
    if (auto fault = faults_.check("registry.get_value")) return *fault;
    std::lock_guard lock(mutex_);
    Key* node = find(hive, key, false);
    if (!node) return std::optional<RegistryValue>{};
    auto it = node->values.find(fold(name));
    if (it == node->values.end()) return std::optional<RegistryValue>{};
    return std::optional<RegistryValue>(it->second.second);
}

Status SimRegistry::reg_set_value(RegistryHive hive, std::string_view key, std::string_view name,
                                  const RegistryValue& value) {
    journal_.record(std::string("registry.set_value ") + hive_name(hive) + "\\" + std::string(key) +
                    "|" + std::string(name));
    if (auto fault = faults_.check("registry.set_value")) return *fault;
    std::lock_guard lock(mutex_);
    Key* node = find(hive, key, true);
    // Unlike a key, a value takes the spelling of the latest write, because the name and the data
    // are replaced together.
    node->values[fold(name)] = {std::string(name), value};
    return {};
}

Status SimRegistry::reg_delete_value(RegistryHive hive, std::string_view key,
                                     std::string_view name) {
    journal_.record(std::string("registry.delete_value ") + hive_name(hive) + "\\" +
                    std::string(key) + "|" + std::string(name));
    if (auto fault = faults_.check("registry.delete_value")) return *fault;
    std::lock_guard lock(mutex_);
    // A missing key or value still counts as success, and the lookup creates nothing.
    if (Key* node = find(hive, key, false)) node->values.erase(fold(name));
    return {};
}

Status SimRegistry::reg_delete_tree(RegistryHive hive, std::string_view key) {
    journal_.record(std::string("registry.delete_tree ") + hive_name(hive) + "\\" +
                    std::string(key));
    if (auto fault = faults_.check("registry.delete_tree")) return *fault;
    std::lock_guard lock(mutex_);
    auto parts = split_path(key);
    if (parts.empty()) return make_error("refusing to delete a whole hive");
    std::string last = fold(parts.back());
    parts.pop_back();
    std::string parent_path;
    // For "Software\App\Run" this builds "Software\App\" and leaves "run" to erase. For a single
    // part the parent path stays empty, which find resolves to the hive root.
    for (auto& p : parts)
        parent_path += p + "\\";
    // The parent owns the child through a unique_ptr, so erasing this one entry frees the whole
    // subtree.
    if (Key* parent = find(hive, parent_path, false)) parent->subkeys.erase(last);
    return {};
}

Result<std::vector<std::string>> SimRegistry::reg_enum_subkeys(RegistryHive hive,
                                                               std::string_view key) {
    if (auto fault = faults_.check("registry.enum_subkeys")) return *fault;
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    if (Key* node = find(hive, key, false)) {
        // Names come out in the order of their folded form, not of creation; a missing key gives
        // an empty list, not an error.
        for (auto& [folded, child] : node->subkeys)
            names.push_back(child->name);
    }
    return names;
}

std::map<std::string, RegistryValue> SimRegistry::dump() const {
    std::lock_guard lock(mutex_);
    std::map<std::string, RegistryValue> out;
    // A std::function, because the lambda has to call itself by name for the subkeys.
    std::function<void(const Key&, const std::string&)> walk = [&](const Key& key,
                                                                   const std::string& path) {
        for (auto& [folded, entry] : key.values)
            out[path + "|" + entry.first] = entry.second;
        for (auto& [folded, child] : key.subkeys)
            walk(*child, path + "\\" + child->name);
    };
    walk(current_user_, "HKCU");
    walk(local_machine_, "HKLM");
    return out;
}

}  // namespace mirevo::sim
