// The platform's contract on the simulated desktop.
#include <filesystem>
#include <memory>

#include "app_fixture.h"
#include "contract/platform_contract.h"
#include "platform/sim/sim_platform.h"

namespace mirevo::testing {
namespace {

// Lets the shared contract tests run against the simulator. The tests see only the ContractDesktop
// interface; each setup call is passed on to the matching simulated part.
class SimContractDesktop final : public ContractDesktop {
  public:
    // The scratch folder is a real directory, while the Windows one exists only in the simulated
    // file tree and must be added there. The profile gets its own folder beside scratch, so the
    // two do not mix.
    SimContractDesktop() : scratch_(dir_.path() / "scratch"), windows_scratch_("C:\\Contract") {
        std::filesystem::create_directories(scratch_);
        sim::SimOptions options;
        options.root = dir_.path() / "profile";
        sim_ = std::make_unique<sim::SimPlatform>(std::move(options));
        sim_->sim_windows_files().add_folder(windows_scratch_);
    }

    platform::Platform& platform() override { return *sim_; }
    const std::filesystem::path& scratch() override { return scratch_; }
    const std::string& windows_scratch() override { return windows_scratch_; }
    void add_windows_folder(const std::string& path) override {
        sim_->sim_windows_files().add_folder(path);
    }
    void add_windows_file(const std::string& path) override {
        sim_->sim_windows_files().add_file(path);
    }
    void add_program(const std::string& path) override { sim_->sim_windows_files().add_file(path); }
    std::optional<std::uint32_t> suspend_thread(std::uint32_t thread_id) override {
        return sim_->sim_processes().suspend_thread(thread_id);
    }
    void hold_clipboard(bool held) override { sim_->sim_clipboard().hold_open_by_other_app(held); }
    void set_environment_variable(const std::string& name,
                                  const std::optional<std::string>& value) override {
        // An empty optional removes the variable, which differs from setting it to an empty
        // string.
        if (value) {
            sim_->sim_environment().set(name, *value);
        } else {
            sim_->sim_environment().unset(name);
        }
    }

  private:
    // Declared first because scratch_ is built from its path. Members are destroyed in reverse, so
    // sim_ goes before the directory it uses.
    TempDir dir_;
    std::filesystem::path scratch_;
    std::string windows_scratch_;
    std::unique_ptr<sim::SimPlatform> sim_;
};

ContractTarget sim_target() {
    // The factory builds a new desktop per call, each with its own temporary directory.
    return {"Sim", [] { return std::make_unique<SimContractDesktop>(); }};
}

MIREVO_INSTANTIATE_PLATFORM_CONTRACTS(Sim, sim_target());

}  // namespace
}  // namespace mirevo::testing
