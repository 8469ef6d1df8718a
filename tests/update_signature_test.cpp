// The installer's signature check against files signed by Debian's minisign.
// The same table runs in the Windows build under Wine.
#include <gtest/gtest.h>

#include <string>

#include "host/plugins/update_signature.h"
#include "minisign_kit.h"

namespace mirevo::testing {
namespace {

using namespace host::update_signature;

std::string flip_byte(std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
}

// Replaces the trusted comment line, keeping its signature.
std::string with_trusted_comment(std::string signature, const std::string& comment) {
    // Line-initial: the untrusted comment's label ends with the same words.
    auto start = signature.find("\ntrusted comment: ") + 18;
    auto end = signature.find('\n', start);
    return signature.replace(start, end - start, comment);
}

TEST(UpdateSignature, VerifiesTheExactSignedBytesWithThePublishersKeyOnly) {
    const auto& kit = minisign_kit();
    ASSERT_GT(kit.installer.size(), 100000u);
    const auto& bytes = kit.installer;
    struct Case {
        const char* name;
        std::string key, signature, bytes;
        const char* error;  // empty: verifies
    };
    const Case cases[] = {
        {"prehashed signature", kit.public_key, kit.signature, bytes, ""},
        {"legacy signature", kit.public_key, kit.legacy_signature, bytes, ""},
        {"signature written on Windows", kit.public_key,
         [&] {
             std::string crlf;
             for (char c : kit.signature)
                 crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return crlf;
         }(),
         bytes, ""},
        {"flipped first byte", kit.public_key, kit.signature, flip_byte(bytes, 0),
         "does not match"},
        {"flipped last byte", kit.public_key, kit.signature, flip_byte(bytes, bytes.size() - 1),
         "does not match"},
        {"flipped byte, legacy", kit.public_key, kit.legacy_signature,
         flip_byte(bytes, bytes.size() / 2), "does not match"},
        {"truncated", kit.public_key, kit.signature, bytes.substr(0, bytes.size() - 1),
         "does not match"},
        {"one byte more", kit.public_key, kit.signature, bytes + "x", "does not match"},
        {"signed by another key", kit.public_key, kit.other_signature, bytes,
         "signed with another key"},
        {"another key configured", kit.other_public_key, kit.signature, bytes,
         "signed with another key"},
        {"trusted comment changed", kit.public_key,
         with_trusted_comment(kit.signature, "Mirevo 9.9.9"), bytes,
         "trusted comment does not verify"},
        {"signature is not minisign's", kit.public_key, "untrusted comment: x\nabc\n", bytes,
         "not a minisign signature file"},
        {"key is not Base64", "not base64!", kit.signature, bytes, "not Base64"},
        {"key is a signature file", kit.signature_base64, kit.signature, bytes,
         "not a minisign public-key file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto whole = verify(c.key, c.signature, c.bytes);
        if (*c.error == '\0') {
            EXPECT_TRUE(whole.ok()) << whole.error();
        } else {
            ASSERT_FALSE(whole.ok());
            EXPECT_NE(whole.error().find(c.error), std::string::npos) << whole.error();
        }
    }
}

TEST(UpdateSignature, BytesFedInPiecesAsTheyArriveVerifyLikeTheWholeFile) {
    const auto& kit = minisign_kit();
    auto key = read_public_key(kit.public_key);
    ASSERT_TRUE(key.ok()) << key.error();
    for (const auto* signature_text : {&kit.signature, &kit.legacy_signature}) {
        auto signature = read_signature(*signature_text);
        ASSERT_TRUE(signature.ok()) << signature.error();
        Verifier verifier(*key, *signature);
        std::string_view rest = kit.installer;
        // Uneven pieces, an empty one among them, as a network hands them over.
        for (std::size_t size : {0u, 1u, 16383u, 65536u}) {
            verifier.update(rest.substr(0, size));
            rest.remove_prefix(size);
        }
        verifier.update(rest);
        auto verified = verifier.finish();
        EXPECT_TRUE(verified.ok()) << verified.error();
    }
}

}  // namespace
}  // namespace mirevo::testing
