/*
 * Loads the signed files of the update tests into memory, once, and hands out the same kit to each
 * caller. On Windows it reads a folder that is already made; elsewhere it first runs the signing
 * script into a temporary folder. A failed script or an absent file is recorded as a test failure
 * without stopping, and the absent file's bytes stay empty.
 */
#include "minisign_kit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app_fixture.h"

namespace mirevo::testing {

namespace {

// Binary mode keeps line endings as they are: a signature covers exact bytes, and a translated
// newline would break it.
std::string read_kit_file(const std::filesystem::path& folder, const std::string& name) {
    std::ifstream in(folder / name, std::ios::binary);
    if (!in) ADD_FAILURE() << "the minisign kit has no " << name << " in " << folder;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// `signature` is a file name here; its Base64 form lies beside it with ".b64" added.
SignedFile read_signed(const std::filesystem::path& folder, const std::string& name,
                       const std::string& signature) {
    return {name, read_kit_file(folder, name), read_kit_file(folder, signature),
            read_kit_file(folder, signature + ".b64")};
}

// Installer names are built from the versions in the kit's defaults, such as
// Mirevo-0.1.2200-setup.exe, so the folder must hold those very versions.
MinisignKit read_kit(const std::filesystem::path& folder) {
    MinisignKit kit;
    kit.public_key = read_kit_file(folder, "key.pub.b64");
    kit.other_public_key = read_kit_file(folder, "other.pub.b64");
    kit.installer =
        read_signed(folder, "Mirevo-" + kit.version + "-setup.exe", "installer.minisig");
    kit.legacy_signature = read_kit_file(folder, "legacy.minisig");
    kit.legacy_signature_base64 = read_kit_file(folder, "legacy.minisig.b64");
    kit.other_signature = read_kit_file(folder, "other.minisig");
    kit.other_signature_base64 = read_kit_file(folder, "other.minisig.b64");
    kit.older_installer =
        read_signed(folder, "Mirevo-" + kit.older_version + "-setup.exe", "older.minisig");
    kit.text = read_signed(folder, "notes.txt", "notes.minisig");
    return kit;
}

}  // namespace

const MinisignKit& minisign_kit() {
#ifdef _WIN32
    static const MinisignKit kit = read_kit(MIREVO_MINISIGN_KIT);
#else
    // Comes before the kit, whose initializer needs its path.
    static const TempDir dir;
    static const MinisignKit kit = [] {
        auto folder = dir.path() / "kit";
        auto command =
            std::string("sh '") + MIREVO_MINISIGN_KIT_SCRIPT + "' '" + folder.string() + "'";
        // Reading goes on after a failure, so each file the script did not make is reported by
        // name too.
        if (std::system(command.c_str()) != 0)
            ADD_FAILURE() << "minisign could not sign: " << command;
        return read_kit(folder);
    }();
#endif
    return kit;
}

}  // namespace mirevo::testing
