// Checking an installer against its minisign signature with the publisher's
// public key, before anything of it runs. The cryptography is libsodium's.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace mirevo::host::update_signature {

// The publisher's key: a minisign public-key file, as the configuration
// holds it (the whole two-line file in Base64).
struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};
Result<PublicKey> read_public_key(std::string_view config_base64);

// A minisign signature file (.minisig), as its text.
struct Signature {
    // "ED": the signature covers the BLAKE2b-512 hash of the file (minisign's
    // default); "Ed": the file itself.
    bool prehashed = true;
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};
Result<Signature> read_signature(std::string_view file_text);

// The file a signature was made for, as minisign's default trusted comment
// names it ("timestamp:<seconds>\tfile:<name>", then "\thashed" for the
// prehashed form); nothing when the comment names no file, or more than one.
// Worth something only once the signature has verified.
std::optional<std::string> signed_file_name(const Signature& signature);

// The legacy form is checked over the whole file at once, so the file is held
// in memory while it arrives: it is accepted for files up to this size only.
inline constexpr std::uint64_t kLegacyLimit = 8ull << 20;

// Base64 (the standard alphabet, with padding) to bytes.
Result<std::string> decode_base64(std::string_view text);

// Fed the bytes of the file as they arrive, then asked once whether the
// signature holds for exactly those bytes. A file of the legacy form past
// kLegacyLimit is not kept, and refused.
class Verifier {
  public:
    Verifier(const PublicKey& key, const Signature& signature);
    ~Verifier();
    Verifier(const Verifier&) = delete;
    Verifier& operator=(const Verifier&) = delete;

    void update(std::string_view bytes);
    Status finish();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The whole check at once: the configured key, the signature file's text and
// the file's bytes.
Status verify(std::string_view config_public_key, std::string_view signature_text,
              std::string_view bytes);

}  // namespace mirevo::host::update_signature
