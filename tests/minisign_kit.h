// Installers signed by Debian's minisign for the update tests, as a publisher
// signs a release: each named `Mirevo-<version>-setup.exe` and signed with
// minisign's default trusted comment, which names the file (see
// tests/updates/make-minisign-kit.sh).
#pragma once

#include <string>

namespace mirevo::testing {

// A signed file: its name, its bytes and its .minisig file by the kit's key,
// as the file and as the manifest carries it (Base64).
struct SignedFile {
    std::string name;
    std::string bytes;
    std::string signature;
    std::string signature_base64;
};

struct MinisignKit {
    std::string public_key;        // the configuration's form: the .pub file in Base64
    std::string other_public_key;  // of the second key pair
    // The release of `version`: signed by the key (prehashed, minisign's
    // default), by the key in the legacy form, and by the other key.
    std::string version = "0.1.2200";
    SignedFile installer;
    std::string legacy_signature, legacy_signature_base64;
    std::string other_signature, other_signature_base64;
    // By the same key: an older release under its own name, and a text file.
    std::string older_version = "0.1.2000";
    SignedFile older_installer;
    SignedFile text;
};

// Made once per test program: by running minisign now on Linux; the Windows
// tests (under Wine, where minisign cannot run) read what the build signed.
const MinisignKit& minisign_kit();

}  // namespace mirevo::testing
