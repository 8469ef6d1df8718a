/*
 * Locates executables through App Paths entries, Uninstall entries, or path patterns with
 * variables and wildcards. Both registry searches read their values through read_registry_string
 * and clean the text before using it as a path. Each of the three searches answers a path only
 * after get_file_attributes has succeeded on it, so a stale entry is passed over. Failures are not
 * reported as errors: they move a registry search to its next candidate or end in nullopt.
 */
#include "app/installed_programs.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "app/text_util.h"
#include "platform/unicode.h"

namespace mirevo::app {

namespace {

using platform::RegistryHive;

constexpr std::string_view kAppPathsKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
// The order is the search order: find_in_uninstall_entries stops at the first usable entry, so a
// per-user installation wins over a machine-wide one.
constexpr std::array<std::pair<RegistryHive, std::string_view>, 3> kUninstallKeys{{
    {RegistryHive::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    {RegistryHive::LocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    {RegistryHive::LocalMachine,
     "Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
}};

// A high surrogate must be followed directly by a low one, and a low one may not stand alone.
// Callers check this before converting, because an unpaired surrogate has no valid UTF-8 form.
bool is_valid_utf16(std::u16string_view units) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        char16_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) {
                return false;
            }
            // Steps over the low half, which the next round would otherwise reject as unpaired.
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

// Double quotes removed at both ends, after the blanks around them.
std::string unquote(std::string_view text) {
    // Blanks are trimmed only outside the quotes; those just inside them stay part of the text.
    text = trim_unicode_whitespace(text);
    while (!text.empty() && text.front() == '"')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == '"')
        text.remove_suffix(1);
    return std::string(text);
}

bool ends_with_ascii_ci(std::string_view text, std::string_view tail) {
    // The size test comes first because the subtraction below would wrap around for a text shorter
    // than the tail.
    return text.size() >= tail.size() &&
           ascii_lower(text.substr(text.size() - tail.size())) == ascii_lower(tail);
}

// Windows path joining: one separator between the parts, none doubled.
void push_path(std::string& path, std::string_view part) {
    // An empty path gets no separator, so the first part stands at the very start.
    if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
    path += part;
}

// The hint's own expansion: unlike Windows', an unknown variable (or a
// stray percent sign) gives no path at all rather than a literal one.
std::optional<std::string> expand_hint(platform::Platform& platform, std::string_view pattern) {
    std::string out;
    std::size_t i = 0;
    while (i < pattern.size()) {
        auto open = pattern.find('%', i);
        if (open == std::string_view::npos) {
            out.append(pattern.substr(i));
            break;
        }
        out.append(pattern.substr(i, open - i));
        auto close = pattern.find('%', open + 1);
        if (close == std::string_view::npos) return std::nullopt;
        auto value = platform.environment().get_environment_variable(
            pattern.substr(open + 1, close - open - 1));
        if (!value || !is_valid_utf16(*value)) return std::nullopt;
        out += platform::utf16_to_utf8(*value);
        // Scanning goes on behind the closing sign, so percent signs inside a value are not
        // expanded again. For "%ProgramFiles%\App" the signs are at 0 and 13, and the scan resumes
        // at 14 with "\App".
        i = close + 1;
    }
    return out;
}

}  // namespace

std::optional<std::string> read_registry_string(platform::Platform& platform, RegistryHive root,
                                                std::string_view subkey, std::string_view name) {
    auto value = platform.registry().reg_get_value(root, subkey, name);
    // The read can fail or succeed without a value; both count as not found.
    if (!value || !*value) return std::nullopt;
    const auto& raw = **value;
    if (raw.data.empty()) return std::nullopt;
    if (raw.type == platform::RegistryType::String) return platform::registry_string(raw);
    if (raw.type == platform::RegistryType::ExpandString) {
        auto text = platform::registry_string(raw);
        if (!text) return std::nullopt;
        return platform.environment().expand_environment_strings(*text);
    }
    return std::nullopt;
}

std::optional<std::string> find_in_app_paths(platform::Platform& platform,
                                             std::string_view exe_name) {
    for (auto root : {RegistryHive::CurrentUser, RegistryHive::LocalMachine}) {
        auto value = read_registry_string(platform, root,
                                          std::string(kAppPathsKey) + std::string(exe_name), "");
        if (!value) continue;
        auto path = unquote(*value);
        // When the user's entry names a file that is gone, the loop still tries the machine's
        // entry.
        if (platform.windows_files().get_file_attributes(path)) return path;
    }
    return std::nullopt;
}

std::vector<std::uint64_t> version_key(std::string_view entry_name, std::string_view prefix,
                                       std::string_view suffix) {
    // Stays empty when prefix or suffix does not fit, which gives an empty key, the lowest in any
    // comparison. The suffix is tested on what follows the prefix, so the two cannot overlap.
    std::string_view middle;
    if (entry_name.starts_with(prefix)) {
        auto rest = entry_name.substr(prefix.size());
        if (rest.ends_with(suffix)) middle = rest.substr(0, rest.size() - suffix.size());
    }
    std::vector<std::uint64_t> key;
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    std::size_t i = 0;
    while (i < middle.size()) {
        // Anything but a digit merely separates numbers: "1.10.0-beta2" gives {1, 10, 0, 2}.
        if (middle[i] < '0' || middle[i] > '9') {
            ++i;
            continue;
        }
        std::uint64_t number = 0;
        bool overflow = false;
        for (; i < middle.size() && middle[i] >= '0' && middle[i] <= '9'; ++i) {
            auto digit = static_cast<std::uint64_t>(middle[i] - '0');
            // Tests before multiplying, since unsigned arithmetic would wrap silently. With
            // 1844674407370955161 read so far, a next digit 5 just fits and 6 overflows. The loop
            // still consumes the remaining digits, so they do not start a number of their own, and
            // the whole run is left out of the key.
            if (number > (kMax - digit) / 10) overflow = true;
            if (!overflow) number = number * 10 + digit;
        }
        if (!overflow) key.push_back(number);
    }
    return key;
}

std::optional<std::string> resolve_install_hint(platform::Platform& platform,
                                                std::string_view pattern) {
    auto expanded = expand_hint(platform, pattern);
    if (!expanded) return std::nullopt;

    // Splits at backslashes so that each segment can hold its own wildcard: "C:\Apps\app-*\x.exe"
    // becomes "C:", "Apps", "app-*" and "x.exe".
    std::vector<std::string_view> segments;
    std::string_view rest = *expanded;
    for (;;) {
        auto cut = rest.find('\\');
        segments.push_back(rest.substr(0, cut));
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }

    auto& files = platform.windows_files();
    std::string path;
    bool first_plain = true;
    for (auto segment : segments) {
        auto star = segment.find('*');
        // Only the first star of a segment is a wildcard; a further one stays in the suffix and is
        // compared literally.
        if (star != std::string_view::npos) {
            auto prefix = segment.substr(0, star);
            auto suffix = segment.substr(star + 1);
            std::string listing = path;
            push_path(listing, "*");
            // Lists the whole folder and filters below, where prefix and suffix are compared with
            // case respected.
            auto entries = files.find_files(listing);
            if (!entries) return std::nullopt;
            // The pair compares by version numbers first and by name only when these are equal.
            // Numbers make app-1.10.0 beat app-1.9.0, which a plain text comparison would order
            // the other way.
            std::optional<std::pair<std::vector<std::uint64_t>, std::string>> best;
            for (const auto& units : *entries) {
                if (!is_valid_utf16(units)) continue;
                auto name = platform::utf16_to_utf8(units);
                if (!name.starts_with(prefix) || !name.ends_with(suffix)) continue;
                std::pair candidate{version_key(name, prefix, suffix), name};
                // ">=": of two equal names the later listed one wins.
                if (!best || candidate >= *best) best = std::move(candidate);
            }
            if (!best) return std::nullopt;
            push_path(path, best->second);
        } else if (first_plain) {
            first_plain = false;
            // The backslash is added at once because "C:" alone means the current folder of that
            // drive, not its root. push_path sees it and adds no second one.
            push_path(path, std::string(segment) + "\\");
        } else {
            push_path(path, segment);
        }
    }
    // Checks the finished path only; the folder chosen for a wildcard is final, and no older
    // version is tried instead.
    if (!files.get_file_attributes(path)) return std::nullopt;
    return path;
}

std::optional<UninstallEntryPath> find_in_uninstall_entries(
    platform::Platform& platform, std::string_view display_name,
    std::optional<std::string_view> exe_name) {
    auto needle = ascii_lower(display_name);
    auto& files = platform.windows_files();
    for (const auto& [root, key] : kUninstallKeys) {
        auto subkeys = platform.registry().reg_enum_subkeys(root, key);
        if (!subkeys) continue;
        for (const auto& subkey_name : *subkeys) {
            std::string subkey = std::string(key) + "\\" + subkey_name;
            auto name = read_registry_string(platform, root, subkey, "DisplayName");
            if (!name || ascii_lower(*name).find(needle) == std::string::npos) continue;
            if (auto icon = read_registry_string(platform, root, subkey, "DisplayIcon")) {
                // An icon value may carry an index after a comma: "C:\App\a.exe",0 is cut at the
                // comma and then loses its quotes. Without a comma, find gives npos and the whole
                // text is kept.
                auto path = unquote(std::string_view(*icon).substr(0, icon->find(',')));
                // An icon can also come from an .ico or .dll file, which is no program to answer
                // with.
                if (ends_with_ascii_ci(path, ".exe") && files.get_file_attributes(path)) {
                    return UninstallEntryPath{path, "Uninstall\\DisplayIcon"};
                }
            }
            // An install folder alone names no program, so without exe_name the search moves to
            // the next entry.
            if (!exe_name) continue;
            if (auto location = read_registry_string(platform, root, subkey, "InstallLocation")) {
                std::string path(trim_unicode_whitespace(*location));
                // Strips all trailing backslashes so that exactly one joins folder and file,
                // whether the value was "C:\App" or "C:\App\".
                while (!path.empty() && path.back() == '\\')
                    path.pop_back();
                path += '\\';
                path += *exe_name;
                if (files.get_file_attributes(path)) {
                    return UninstallEntryPath{path, "Uninstall\\InstallLocation"};
                }
            }
        }
    }
    return std::nullopt;
}

}  // namespace mirevo::app
