// Mirevo on Linux: the product running on the simulated Windows desktop.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/startup.h"
#include "platform/sim/sim_platform.h"

namespace {

std::filesystem::path sim_root() {
    if (const char* root = std::getenv("MIREVO_SIM_ROOT"); root && *root) return root;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
        return std::filesystem::path(data) / "mirevo-sim";
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        return std::filesystem::path(home) / ".local" / "share" / "mirevo-sim";
    }
    return std::filesystem::current_path() / ".sim-root";
}

}  // namespace

int main(int argc, char** argv) {
    mirevo::sim::SimOptions options;
    options.root = sim_root();
    options.command_line.assign(argv, argv + argc);
    mirevo::sim::SimPlatform platform(std::move(options));
    int code = mirevo::app::run_mirevo(platform);
    std::fflush(nullptr);
    // Worker threads are detached and run for the life of the process; end
    // it without tearing down what they may still be using.
    std::_Exit(code);
}
