/*
 * Answers Windows path queries from an in-memory tree whose nameless root has the drives as its
 * children. Paths are split into parts and walked down from that root, so queries and test
 * controls treat separators, dots and case alike. The two queries can be made to fail through
 * faults_, while the test controls do not consult it. One mutex guards the tree: find() expects
 * its caller to hold it, and methods that hand their work to another locking method must not hold
 * it themselves.
 */
#include "platform/sim/sim_windows_files.h"

#include "platform/unicode.h"

namespace mirevo::sim {

namespace {

// Folds a to z only: 'b' becomes 98 - 97 + 65 = 66, 'B'. Every other unit, accented letters
// included, stays as it is.
char16_t fold_unit(char16_t c) {
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

bool same_name(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold_unit(a[i]) != fold_unit(b[i])) return false;
    }
    return true;
}

// "*" any run, "?" any one unit, the rest without regard to ASCII case.
bool wildcard_match(std::u16string_view pattern, std::u16string_view name) {
    if (pattern.empty()) return name.empty();
    if (pattern[0] == u'*') {
        // Tries each length the "*" could cover, from nothing to the whole name. With "*.exe" and
        // "a.EXE", skip 0 fails on '.' against 'a', and skip 1 leaves ".EXE", which matches.
        for (std::size_t skip = 0; skip <= name.size(); ++skip) {
            if (wildcard_match(pattern.substr(1), name.substr(skip))) return true;
        }
        return false;
    }
    if (name.empty()) return false;
    if (pattern[0] != u'?' && fold_unit(pattern[0]) != fold_unit(name[0])) return false;
    return wildcard_match(pattern.substr(1), name.substr(1));
}

// Splits an absolute Windows path ("C:\a\b") into its parts ("C:", "a", "b").
// Empty parts and "." are dropped, ".." goes up. Empty result: not absolute.
std::vector<std::u16string> split_windows_path(std::string_view path) {
    auto units = platform::utf8_to_utf16(path);
    if (units.size() < 2 || units[1] != u':') return {};
    std::vector<std::u16string> parts;
    std::u16string part;
    auto flush = [&] {
        if (part == u"..") {
            // The drive stays however many ".." follow it: "C:\..\a" gives "C:", "a".
            if (parts.size() > 1) parts.pop_back();
        } else if (!part.empty() && part != u".") {
            parts.push_back(part);
        }
        part.clear();
    };
    for (char16_t c : units) {
        if (c == u'\\' || c == u'/') {
            flush();
        } else {
            part += c;
        }
    }
    // The last part has no separator after it, so it is still waiting here. After a trailing
    // separator the part is empty and nothing is added.
    flush();
    return parts;
}

}  // namespace

// The caller must hold mutex_. The node returned belongs to the tree and lasts until it or a
// folder above it is removed. With create_folders, each missing part, the last one and the drive
// included, is made as a folder.
SimWindowsFiles::Node* SimWindowsFiles::find(std::string_view path, bool create_folders) {
    auto parts = split_windows_path(path);
    if (parts.empty()) return nullptr;
    Node* node = &drives_;
    for (const auto& part : parts) {
        // A file cannot have anything below it, so a path that goes through one fails even when
        // folders may be created.
        if (!node->is_folder) return nullptr;
        Node* next = nullptr;
        for (auto& child : node->children) {
            if (same_name(child->name, part)) next = child.get();
        }
        if (!next) {
            if (!create_folders) return nullptr;
            node->children.push_back(std::make_unique<Node>(Node{part, true, {}}));
            next = node->children.back().get();
        }
        node = next;
    }
    return node;
}

bool SimWindowsFiles::get_file_attributes(std::string_view path) {
    // The answer has no room for an error, so an injected fault looks like a missing path.
    if (faults_.check("windows_files.get_file_attributes")) return false;
    std::lock_guard lock(mutex_);
    return find(path, false) != nullptr;
}

Result<std::vector<std::u16string>> SimWindowsFiles::find_files(std::string_view pattern) {
    if (auto fault = faults_.check("windows_files.find_files")) return *fault;
    auto units = platform::utf8_to_utf16(pattern);
    auto cut = units.find_last_of(u"\\/");
    if (cut == std::u16string::npos) {
        return make_error("The system cannot find the path specified. (os error 3)");
    }
    // "C:\apps\*.exe" is cut into "C:\apps\" and "*.exe". The separator kept at the end does no
    // harm, as the splitter drops empty parts.
    auto folder = platform::utf16_to_utf8(units.substr(0, cut + 1));
    auto name_pattern = units.substr(cut + 1);
    std::lock_guard lock(mutex_);
    Node* node = find(folder, false);
    if (!node || !node->is_folder) {
        return make_error("The system cannot find the path specified. (os error 3)");
    }
    std::vector<std::u16string> names;
    for (auto& child : node->children) {
        if (wildcard_match(name_pattern, child->name)) names.push_back(child->name);
    }
    // An existing folder without a match gives an empty list; only a missing folder is an error.
    return names;
}

void SimWindowsFiles::add_file(std::string_view path) {
    auto units = platform::utf8_to_utf16(path);
    auto cut = units.find_last_of(u"\\/");
    if (cut == std::u16string::npos) return;
    // No lock is taken here, because add_raw_entry takes the non-recursive mutex itself.
    add_raw_entry(platform::utf16_to_utf8(units.substr(0, cut)), units.substr(cut + 1), false);
}

void SimWindowsFiles::add_folder(std::string_view path) {
    std::lock_guard lock(mutex_);
    (void)find(path, true);
}

void SimWindowsFiles::add_raw_entry(std::string_view folder, std::u16string name, bool is_folder) {
    std::lock_guard lock(mutex_);
    Node* parent = find(folder, true);
    if (!parent || !parent->is_folder) return;
    for (auto& child : parent->children) {
        // The first entry with a name wins, and keeps its spelling, kind and children.
        if (same_name(child->name, name)) return;
    }
    parent->children.push_back(std::make_unique<Node>(Node{std::move(name), is_folder, {}}));
}

void SimWindowsFiles::remove(std::string_view path) {
    auto parts = split_windows_path(path);
    // A drive alone is one part, so drives cannot be removed.
    if (parts.size() < 2) return;
    std::lock_guard lock(mutex_);
    Node* node = &drives_;
    // Stops at the parent of the last part: "C:\a\b" has three parts, so the walk takes "C:" and
    // "a" and leaves "b" to be erased.
    for (std::size_t i = 0; i + 1 < parts.size() && node; ++i) {
        Node* next = nullptr;
        for (auto& child : node->children) {
            if (same_name(child->name, parts[i])) next = child.get();
        }
        node = next;
    }
    if (!node) return;
    // Each node owns its children, so removing a folder removes everything below it.
    std::erase_if(node->children,
                  [&](const auto& child) { return same_name(child->name, parts.back()); });
}

bool SimWindowsFiles::is_file(std::string_view path) {
    std::lock_guard lock(mutex_);
    Node* node = find(path, false);
    return node && !node->is_folder;
}

}  // namespace mirevo::sim
