// The update manifest the publisher serves and the versions in it: what a
// check reads before anything is downloaded.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace mirevo::host::update_manifest {

// The one platform the product ships for; the simulated desktop stands in
// for it, so every build reads the same entry.
inline constexpr std::string_view kPlatformKey = "windows-x86_64";

// A semantic version: MAJOR.MINOR.PATCH, an optional pre-release after "-"
// and build metadata after "+", which does not count in comparisons.
struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> prerelease;  // dot-separated identifiers

    std::strong_ordering operator<=>(const Version& other) const;
    bool operator==(const Version& other) const { return (*this <=> other) == 0; }
};
// Also takes a leading "v", as in "v1.2.3".
std::optional<Version> parse_version(std::string_view text);

// What the manifest says of the newest release for this platform.
struct Release {
    std::string version;                // as the manifest writes it
    std::optional<std::string> date;    // "pub_date"
    std::optional<std::string> notes;   // "notes"
    std::string url;                    // the installer, https only
    std::string signature;              // the installer's minisign signature file, as text
    std::optional<std::uint64_t> size;  // the installer's size in bytes, when said
};

// Reads the manifest's JSON text and picks this platform's entry.
Result<Release> read_manifest(std::string_view text);

// Nothing when `release` is newer than `current`, else why it is refused.
std::optional<std::string> refuse_unless_newer(const Release& release, std::string_view current);

}  // namespace mirevo::host::update_manifest
