// The update manifest and the version rule, without a network.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/plugins/update_manifest.h"
#include "minisign_kit.h"

namespace mirevo::testing {
namespace {

using namespace host::update_manifest;

// Each pair tests one rule of the order. Numbers compare as numbers, so 10 is above 9. A
// pre-release is below its release, a longer pre-release is above the shorter one it starts with,
// and a numeric part is below one with letters, which puts "alpha.1" under "alpha.beta".
TEST(UpdateVersion, OrdersBySemanticVersionPrecedence) {
    struct Case {
        const char* older;
        const char* newer;
    };
    const Case cases[] = {
        {"0.1.2122", "0.1.2123"},
        {"0.1.9", "0.1.10"},
        {"0.1.9999", "0.2.0"},
        {"0.9.9", "1.0.0"},
        {"1.0.0-alpha", "1.0.0"},
        {"1.0.0-alpha", "1.0.0-alpha.1"},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
        {"1.0.0-beta.2", "1.0.0-beta.11"},
        {"1.0.0-beta.11", "1.0.0-rc.1"},
        {"1.0.0-rc.1", "1.0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.older) + " < " + c.newer);
        auto older = parse_version(c.older);
        auto newer = parse_version(c.newer);
        ASSERT_TRUE(older && newer);
        // Both directions are checked, so the two operators must agree on each pair.
        EXPECT_LT(*older, *newer);
        EXPECT_GT(*newer, *older);
    }
    // A "v" and build metadata change nothing.
    EXPECT_EQ(*parse_version("v1.2.3"), *parse_version("1.2.3"));
    EXPECT_EQ(*parse_version("1.2.3+build.7"), *parse_version("1.2.3+other"));
    // Parsing is strict: exactly three numbers without leading zeros, no empty part after "-" or
    // "+", and no stray space. The last entry has twenty nines, more than 64 bits can hold, and
    // must be refused rather than wrap around.
    for (const char* invalid :
         {"", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3-a..b",
          "1.2.3+", "1.2.3 ", "-1.2.3", "99999999999999999999.0.0"}) {
        EXPECT_FALSE(parse_version(invalid)) << invalid;
    }
}

TEST(UpdateManifest, PicksThisPlatformsEntryAndRefusesWhatIsNotNewer) {
    const auto& kit = minisign_kit();
    // Puts an entry for another platform before the given one, so the reader has to pick by key
    // and not by position. The entry is inserted as raw JSON text, which lets a case pass a broken
    // one.
    auto manifest = [&](const std::string& version, const std::string& entry) {
        return R"({"version": ")" + version +
               R"(", "notes": "Faster.", "pub_date": "2026-12-01T10:00:00Z",
                   "platforms": {"linux-x86_64": {"url": "https://elsewhere.example/x", "signature": "AA=="},
                                 )" +
               entry + "}}";
    };
    auto good_entry = R"("windows-x86_64": {"url": "https://downloads.example/Mirevo-setup.exe",
                                            "signature": ")" +
                      kit.installer.signature_base64 + R"("})";

    auto release = read_manifest(manifest("0.1.2200", good_entry));
    ASSERT_TRUE(release.ok()) << release.error();
    EXPECT_EQ(release->version, "0.1.2200");
    EXPECT_EQ(release->url, "https://downloads.example/Mirevo-setup.exe");
    // The manifest carries the signature in Base64, while the release holds it decoded.
    EXPECT_EQ(release->signature, kit.installer.signature);
    EXPECT_EQ(release->notes, "Faster.");
    EXPECT_EQ(release->date, "2026-12-01T10:00:00Z");
    EXPECT_EQ(release->size, std::nullopt);
    auto sized = read_manifest(manifest(
        "0.1.2200", R"("windows-x86_64": {"url": "https://d.example/s.exe", "signature": "AA==",
                                          "size": 700000})"));
    ASSERT_TRUE(sized.ok()) << sized.error();
    EXPECT_EQ(sized->size, 700000u);
    // An empty result means the update may go ahead; otherwise it holds the reason. An equal
    // version is refused like an older one, so 0.1.2200 does not replace itself.
    EXPECT_FALSE(refuse_unless_newer(*release, "0.1.2122"));
    for (const char* current : {"0.1.2200", "0.1.2201", "1.0.0"}) {
        auto refused = refuse_unless_newer(*release, current);
        ASSERT_TRUE(refused) << current;
        EXPECT_EQ(*refused, "the update 0.1.2200 is not newer than the running version " +
                                std::string(current));
    }

    struct Case {
        std::string text;
        const char* error;
    };
    const Case refused[] = {
        {"{not json", "not valid JSON"},
        {"[]", "not a JSON object"},
        {manifest("0.1", good_entry), "no valid version"},
        {R"({"version": "0.1.2200"})", "lists no platforms"},
        {manifest("0.1.2200", R"("windows-arm64": {})"), "no entry for windows-x86_64"},
        {manifest("0.1.2200", R"("windows-x86_64": {"url": "https://d.example/s.exe"})"),
         "needs a url and a signature"},
        {manifest("0.1.2200",
                  R"("windows-x86_64": {"url": "https://d.example/s.exe", "signature": "%%"})"),
         "signature is not Base64"},
    };
    // The cases are copied into a vector so that the size cases, which differ in one value, can be
    // added in a loop.
    std::vector<Case> all(std::begin(refused), std::end(refused));
    // A manifest may leave the size out, but a size that is present must be a whole number above
    // zero. A number in quotes and an explicit null are refused too.
    for (const char* size : {"\"700000\"", "-1", "0", "1.5", "null"}) {
        all.push_back({manifest("0.1.2200", R"("windows-x86_64": {"url": "https://d.example/s.exe",
                                                "signature": "AA==", "size": )" +
                                                std::string(size) + "}"),
                       "size is not a number of bytes"});
    }
    for (const auto& c : all) {
        auto read = read_manifest(c.text);
        ASSERT_FALSE(read.ok()) << c.text;
        // Only a part of the message is compared, so the text around it is free to change.
        EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
    }
}

}  // namespace
}  // namespace mirevo::testing
