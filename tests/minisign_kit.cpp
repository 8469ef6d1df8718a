#include "minisign_kit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app_fixture.h"

namespace mirevo::testing {

namespace {

std::string read_kit_file(const std::filesystem::path& folder, const char* name) {
    std::ifstream in(folder / name, std::ios::binary);
    if (!in) ADD_FAILURE() << "the minisign kit has no " << name << " in " << folder;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

MinisignKit read_kit(const std::filesystem::path& folder) {
    MinisignKit kit;
    kit.installer = read_kit_file(folder, "installer.exe");
    kit.public_key = read_kit_file(folder, "key.pub.b64");
    kit.other_public_key = read_kit_file(folder, "other.pub.b64");
    kit.signature = read_kit_file(folder, "installer.minisig");
    kit.legacy_signature = read_kit_file(folder, "legacy.minisig");
    kit.other_signature = read_kit_file(folder, "other.minisig");
    kit.signature_base64 = read_kit_file(folder, "installer.minisig.b64");
    kit.other_signature_base64 = read_kit_file(folder, "other.minisig.b64");
    return kit;
}

}  // namespace

const MinisignKit& minisign_kit() {
#ifdef _WIN32
    static const MinisignKit kit = read_kit(MIREVO_MINISIGN_KIT);
#else
    static const TempDir dir;
    static const MinisignKit kit = [] {
        auto folder = dir.path() / "kit";
        auto command =
            std::string("sh '") + MIREVO_MINISIGN_KIT_SCRIPT + "' '" + folder.string() + "'";
        if (std::system(command.c_str()) != 0)
            ADD_FAILURE() << "minisign could not sign: " << command;
        return read_kit(folder);
    }();
#endif
    return kit;
}

}  // namespace mirevo::testing
