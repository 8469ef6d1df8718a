/*
 * Reads the update manifest and decides whether the release in it may replace the running one.
 * Manifest text goes through read_manifest, which checks the version with parse_version but hands
 * it on as text, and refuse_unless_newer parses it again to compare it with the running version.
 * Nothing is fetched or verified here: the URL is only checked for presence, and the signature is
 * only unpacked from Base64 for the signature code to read. The functions share no state, and each
 * reports bad input through its return value.
 */
#include "host/plugins/update_manifest.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <tuple>

#include "host/json_reader.h"
#include "host/plugins/update_signature.h"

namespace mirevo::host::update_manifest {

namespace {

// Empty text is not a number; without the first test, all_of would accept it, since it holds for
// an empty range.
bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// A numeric part: digits without a leading zero (except "0" itself).
std::optional<std::uint64_t> number(std::string_view text) {
    // Takes "0" and "10" but not "01" or "". A value past 64 bits, such as 18446744073709551616,
    // makes from_chars report an error and is refused, not wrapped.
    if (!all_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Gives at least one part and keeps empty ones: "1..2" becomes "1", "" and "2", so callers can
// refuse the gap. The parts are views into `text` and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// A field of another JSON type counts as absent, so a numeric "notes" is dropped while a numeric
// "version" makes the manifest fail.
std::optional<std::string> text_field(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

std::strong_ordering Version::operator<=>(const Version& other) const {
    if (auto c = std::tie(major, minor, patch) <=> std::tie(other.major, other.minor, other.patch);
        c != 0) {
        return c;
    }
    // A pre-release comes before its release.
    if (prerelease.empty() || other.prerelease.empty()) {
        // false orders before true, so the side that has a pre-release is the lesser: 1.0.0-rc.1 <
        // 1.0.0. Two plain releases come out equal.
        return prerelease.empty() <=> other.prerelease.empty();
    }
    for (std::size_t i = 0; i < std::min(prerelease.size(), other.prerelease.size()); ++i) {
        const auto& a = prerelease[i];
        const auto& b = other.prerelease[i];
        bool a_number = all_digits(a), b_number = all_digits(b);
        if (a_number && b_number) {
            // Without leading zeros the longer number is the greater, and equal lengths compare
            // correctly as text: "9" < "10" by size. No conversion is needed; parse_version
            // guarantees the form.
            if (auto c = a.size() <=> b.size(); c != 0) return c;  // no leading zeros
            if (auto c = a <=> b; c != 0) return c;
        } else if (a_number != b_number) {
            // A numeric identifier ranks below one with letters: 1.0.0-1 < 1.0.0-alpha. Two with
            // letters compare as text, so "rc10" < "rc9", while "rc.9" < "rc.10".
            return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = a <=> b; c != 0) {
            return c;
        }
    }
    // All shared identifiers are equal here, so the longer list is the later version: 1.0.0-rc <
    // 1.0.0-rc.1.
    return prerelease.size() <=> other.prerelease.size();
}

std::optional<Version> parse_version(std::string_view text) {
    if (text.starts_with('v')) text.remove_prefix(1);
    // Build metadata is cut off before the search for "-", because it may hold a dash itself: in
    // "1.2.3+a-b" there is no pre-release. It is checked for form and then dropped.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        auto build = text.substr(plus + 1);
        for (auto part : split(build, '.')) {
            if (part.empty() || !std::all_of(part.begin(), part.end(), [](unsigned char c) {
                    return std::isalnum(c) || c == '-';
                })) {
                return std::nullopt;
            }
        }
        text = text.substr(0, plus);
    }
    Version version;
    // Only the first dash separates; later ones belong to an identifier, so "1.0.0-x-y" has the
    // single identifier "x-y".
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        for (auto part : split(text.substr(dash + 1), '.')) {
            bool valid = !part.empty() &&
                         std::all_of(part.begin(), part.end(),
                                     [](unsigned char c) { return std::isalnum(c) || c == '-'; });
            // Digits alone must also pass number(), which refuses "rc.01" and keeps the
            // no-leading-zeros rule that the comparison relies on.
            if (!valid || (all_digits(part) && !number(part))) return std::nullopt;
            version.prerelease.emplace_back(part);
        }
        text = text.substr(0, dash);
    }
    auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

Result<Release> read_manifest(std::string_view text) {
    auto parsed = read_json(text);
    if (!parsed) return make_error("the update manifest is not valid JSON: " + parsed.error());
    const json& manifest = *parsed;
    if (!manifest.is_object()) return make_error("the update manifest is not a JSON object");
    Release release;
    auto version = text_field(manifest, "version");
    if (!version || !parse_version(*version)) {
        return make_error("the update manifest has no valid version");
    }
    // Kept as written, with any leading "v" or build metadata: the updater compares this text with
    // the version asked for and builds the expected installer file name from it.
    release.version = *version;
    release.date = text_field(manifest, "pub_date");
    release.notes = text_field(manifest, "notes");
    auto platforms = manifest.find("platforms");
    if (platforms == manifest.end() || !platforms->is_object()) {
        return make_error("the update manifest lists no platforms");
    }
    auto entry = platforms->find(std::string(kPlatformKey));
    if (entry == platforms->end() || !entry->is_object()) {
        return make_error("the update manifest has no entry for " + std::string(kPlatformKey));
    }
    auto url = text_field(*entry, "url");
    auto signature = text_field(*entry, "signature");
    if (!url || url->empty() || !signature || signature->empty()) {
        return make_error("the update manifest's " + std::string(kPlatformKey) +
                          " entry needs a url and a signature");
    }
    release.url = *url;
    // The size may be left out, but once present it must be a positive whole number: 0, -1, 1.5,
    // "100" and null each fail the whole manifest instead of counting as unsaid.
    if (auto size = entry->find("size"); size != entry->end()) {
        if (!size->is_number_unsigned() || size->get<std::uint64_t>() == 0) {
            return make_error("the update manifest's " + std::string(kPlatformKey) +
                              " size is not a number of bytes");
        }
        release.size = size->get<std::uint64_t>();
    }
    // The signature file travels in Base64, so that its line breaks survive
    // any way the manifest is written.
    auto signature_file = update_signature::decode_base64(*signature);
    if (!signature_file) return make_error("the update manifest's signature is not Base64");
    release.signature = std::move(*signature_file);
    return release;
}

// An empty result means "go ahead"; text is the reason against. Equal versions are refused too,
// and since build metadata does not count, 1.2.3+5 is not newer than 1.2.3. The updater's check
// turns a reason into "no update", while its download returns it as the error.
std::optional<std::string> refuse_unless_newer(const Release& release, std::string_view current) {
    auto running = parse_version(current);
    if (!running) return "the running version " + std::string(current) + " is not a valid version";
    auto offered = parse_version(release.version);
    if (!offered) return "the update version " + release.version + " is not a valid version";
    if (*offered > *running) return std::nullopt;
    return "the update " + release.version + " is not newer than the running version " +
           std::string(current);
}

}  // namespace mirevo::host::update_manifest
