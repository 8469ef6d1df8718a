// Installers signed by Debian's minisign for the update tests: two key pairs
// made without a password and signatures of one made-up installer (see
// tests/updates/make-minisign-kit.sh).
#pragma once

#include <string>

namespace mirevo::testing {

struct MinisignKit {
    std::string installer;         // the signed bytes
    std::string public_key;        // the configuration's form: the .pub file in Base64
    std::string other_public_key;  // of the second key pair
    // The .minisig files: by the key (prehashed, minisign's default), by the
    // key in the legacy form, and by the other key.
    std::string signature, legacy_signature, other_signature;
    // The same, as the manifest carries them (Base64).
    std::string signature_base64, other_signature_base64;
};

// Made once per test program: by running minisign now on Linux; the Windows
// tests (under Wine, where minisign cannot run) read what the build signed.
const MinisignKit& minisign_kit();

}  // namespace mirevo::testing
