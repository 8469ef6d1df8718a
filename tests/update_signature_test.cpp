// The installer's signature check against files signed by Debian's minisign.
// The same table runs in the Windows build under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/plugins/update_signature.h"
#include "minisign_kit.h"

namespace mirevo::testing {
namespace {

using namespace host::update_signature;

// Takes the string by value, so the caller's copy stays intact. XOR with 1 changes the byte
// whatever it holds: 0x41 becomes 0x40. `at` must be below the size.
std::string flip_byte(std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
}

// Replaces the trusted comment line, keeping its signature.
std::string with_trusted_comment(std::string signature, const std::string& comment) {
    // Line-initial: the untrusted comment's label ends with the same words.
    auto start = signature.find("\ntrusted comment: ") + 18;
    // The line break stays outside the replaced range, so the comment's signature keeps its own
    // line below.
    auto end = signature.find('\n', start);
    return signature.replace(start, end - start, comment);
}

std::string encode_base64(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Three bytes make a 24-bit group that is read out as four 6-bit indexes, and empty input
    // gives an empty string.
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 3; ++j)
            group =
                group << 8 | (i + j < bytes.size() ? static_cast<std::uint8_t>(bytes[i + j]) : 0);
        // A short last group is filled up with zero bits, and `present` real bytes fill `present`
        // + 1 characters. The single byte 'M' (0x4D) gives the group 0x4D0000, whose indexes 19
        // and 16 are followed by padding: "TQ==".
        auto present = std::min<std::size_t>(bytes.size() - i, 3);
        for (std::size_t j = 0; j < 4; ++j)
            out += j <= present ? kAlphabet[(group >> (18 - 6 * j)) & 0x3F] : '=';
    }
    return out;
}

// Appends `extra` to the signature line's 74-byte blob (algorithm, key id,
// signature), keeping the rest of the file.
std::string with_longer_blob(const std::string& signature, const std::string& extra) {
    auto start = signature.find('\n') + 1;
    auto end = signature.find('\n', start);
    // 74 and 75 bytes both encode to 100 characters, so with one extra byte the line is as long as
    // before. Only the decoded length tells the two apart.
    auto blob = decode_base64(std::string_view(signature).substr(start, end - start));
    // An ASSERT would not compile here, since it returns from a void function only.
    EXPECT_TRUE(blob.ok());
    auto longer = signature;
    return longer.replace(start, end - start, encode_base64(*blob + extra));
}

TEST(UpdateSignature, VerifiesTheExactSignedBytesWithThePublishersKeyOnly) {
    const auto& kit = minisign_kit();
    // The rows below index the first, middle and last byte, so the installer must not be empty.
    ASSERT_GT(kit.installer.bytes.size(), 100000u);
    const auto& bytes = kit.installer.bytes;
    struct Case {
        const char* name;
        std::string key, signature, bytes;
        const char* error;  // empty: verifies
    };
    // The first three rows verify. Each later row departs from a verifying one in a single
    // argument, so its error can be traced to that argument.
    const Case cases[] = {
        {"prehashed signature", kit.public_key, kit.installer.signature, bytes, ""},
        {"legacy signature", kit.public_key, kit.legacy_signature, bytes, ""},
        {"signature written on Windows", kit.public_key,
         [&] {
             // Turns each line feed into a carriage return and a line feed, the line ending of a
             // text file on Windows. The signatures inside are unchanged, so the row has to
             // verify.
             std::string crlf;
             for (char c : kit.installer.signature)
                 crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return crlf;
         }(),
         bytes, ""},
        {"flipped first byte", kit.public_key, kit.installer.signature, flip_byte(bytes, 0),
         "does not match"},
        {"flipped last byte", kit.public_key, kit.installer.signature,
         flip_byte(bytes, bytes.size() - 1), "does not match"},
        {"flipped byte, legacy", kit.public_key, kit.legacy_signature,
         flip_byte(bytes, bytes.size() / 2), "does not match"},
        {"truncated", kit.public_key, kit.installer.signature, bytes.substr(0, bytes.size() - 1),
         "does not match"},
        {"one byte more", kit.public_key, kit.installer.signature, bytes + "x", "does not match"},
        {"signed by another key", kit.public_key, kit.other_signature, bytes,
         "signed with another key"},
        {"another key configured", kit.other_public_key, kit.installer.signature, bytes,
         "signed with another key"},
        {"trusted comment changed", kit.public_key,
         with_trusted_comment(kit.installer.signature, "Mirevo 9.9.9"), bytes,
         "trusted comment does not verify"},
        {"signature is not minisign's", kit.public_key, "untrusted comment: x\nabc\n", bytes,
         "not a minisign signature file"},
        {"signature blob one byte longer", kit.public_key,
         with_longer_blob(kit.installer.signature, "x"), bytes, "not a minisign signature file"},
        {"key is not Base64", "not base64!", kit.installer.signature, bytes, "not Base64"},
        {"key is a signature file", kit.installer.signature_base64, kit.installer.signature, bytes,
         "not a minisign public-key file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto whole = verify(c.key, c.signature, c.bytes);
        // Looks at the first character, since comparing the pointers would not tell an empty text
        // from another.
        if (*c.error == '\0') {
            EXPECT_TRUE(whole.ok()) << whole.error();
        } else {
            ASSERT_FALSE(whole.ok());
            // Only a part of the message is compared, which leaves the wording around it free.
            EXPECT_NE(whole.error().find(c.error), std::string::npos) << whole.error();
        }
    }
}

TEST(UpdateSignature, BytesFedInPiecesAsTheyArriveVerifyLikeTheWholeFile) {
    const auto& kit = minisign_kit();
    // Key and signature are parsed apart from the file's bytes here, where verify() above takes
    // all three at once.
    auto key = read_public_key(kit.public_key);
    ASSERT_TRUE(key.ok()) << key.error();
    // minisign's legacy form signs the file's bytes themselves and the newer one a BLAKE2b hash of
    // them, so both have to give the same result when fed in pieces.
    for (const auto* signature_text : {&kit.installer.signature, &kit.legacy_signature}) {
        auto signature = read_signature(*signature_text);
        ASSERT_TRUE(signature.ok()) << signature.error();
        // Each signature gets a verifier of its own, so no bytes carry over from the round before.
        Verifier verifier(*key, *signature);
        std::string_view rest = kit.installer.bytes;
        // Uneven pieces, an empty one among them, as a network hands them over.
        for (std::size_t size : {0u, 1u, 16383u, 65536u}) {
            // The four pieces add up to 81920 bytes. The installer must be at least that long,
            // because remove_prefix() past the end is undefined.
            verifier.update(rest.substr(0, size));
            rest.remove_prefix(size);
        }
        verifier.update(rest);
        auto verified = verifier.finish();
        EXPECT_TRUE(verified.ok()) << verified.error();
    }
}

TEST(UpdateSignature, NamesTheFileThatMinisignsOwnTrustedCommentNames) {
    const auto& kit = minisign_kit();
    // Returns an empty comment when parsing fails, so the table can still be built and the failure
    // is reported along with the row.
    auto comment_of = [](const std::string& file) {
        auto signature = read_signature(file);
        EXPECT_TRUE(signature.ok()) << signature.error();
        return signature.ok() ? signature->trusted_comment : std::string();
    };
    struct Case {
        const char* name;
        std::string comment;
        // Without a value, the comment names no file that can be relied on.
        std::optional<std::string> file;
    };
    // Fields are separated by tabs, so "timestamp:1 file:notes.txt" is one field that begins with
    // "timestamp:" and names nothing. Two names give no result even though the first is the right
    // one.
    const Case cases[] = {
        {"prehashed, as minisign writes it", comment_of(kit.installer.signature),
         kit.installer.name},
        {"legacy, as minisign writes it", comment_of(kit.legacy_signature), kit.installer.name},
        {"the file alone", "file:notes.txt", "notes.txt"},
        {"a comment of the signer's own", "Mirevo 0.1.2200", std::nullopt},
        {"an empty name", "timestamp:1\tfile:\thashed", std::nullopt},
        {"two names", "timestamp:1\tfile:" + kit.installer.name + "\tfile:notes.txt", std::nullopt},
        {"a name that is not a field of its own", "timestamp:1 file:notes.txt", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the trusted comment is filled in, so the result rests on that text and on no key or
        // file.
        Signature signature;
        signature.trusted_comment = c.comment;
        EXPECT_EQ(signed_file_name(signature), c.file);
    }
}

}  // namespace
}  // namespace mirevo::testing
