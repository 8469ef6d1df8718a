// What product code relies on from each Windows service, written once and run
// against every implementation of the platform: the sim (in the portable
// tests, on Linux and under Wine) and Windows itself (in the win32 tests).
// Each test program instantiates the suites with a target of its own through
// MIREVO_INSTANTIATE_PLATFORM_CONTRACTS.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace mirevo::testing {

// One desktop under test, with the controls a test needs to play the rest of
// the machine: installed files, the environment, another program.
class ContractDesktop {
  public:
    virtual ~ContractDesktop() = default;
    virtual platform::Platform& platform() = 0;

    // An empty folder of this test's own for FileSystem; removed afterwards.
    virtual const std::filesystem::path& scratch() = 0;

    // An empty Windows-path folder of this test's own ("C:\...", without a
    // trailing separator) for WindowsFiles and the programs started there.
    virtual const std::string& windows_scratch() = 0;
    virtual void add_windows_folder(const std::string& path) = 0;
    virtual void add_windows_file(const std::string& path) = 0;
    // An executable at `path` that, once started, runs until it is ended.
    virtual void add_program(const std::string& path) = 0;

    // Another program suspends a thread of a process (SuspendThread):
    // the suspend count before the call, nullopt when it failed.
    virtual std::optional<std::uint32_t> suspend_thread(std::uint32_t thread_id) = 0;

    // Another program opens the clipboard and keeps it open (true) until
    // it lets go (false).
    virtual void hold_clipboard(bool held) = 0;

    // Sets (or, with nullopt, removes) a variable of the environment the
    // platform reads; what a test sets goes when the test ends.
    virtual void set_environment_variable(const std::string& name,
                                          const std::optional<std::string>& value) = 0;
};

struct ContractTarget {
    std::string name;  // the suffix of every test's name
    std::function<std::unique_ptr<ContractDesktop>()> make;
};

class PlatformContract : public ::testing::TestWithParam<ContractTarget> {
  protected:
    void SetUp() override { desktop_ = GetParam().make(); }
    void TearDown() override { desktop_.reset(); }

    ContractDesktop& desktop() { return *desktop_; }
    platform::Platform& platform() { return desktop_->platform(); }

  private:
    std::unique_ptr<ContractDesktop> desktop_;
};

class FilesContract : public PlatformContract {};
// Each test works under a key of its own in the user's hive, deleted afterwards.
class RegistryContract : public PlatformContract {
  protected:
    void SetUp() override;
    void TearDown() override;
    std::string key_;
};

// What the clipboard held as text before the test is put back afterwards.
class ClipboardContract : public PlatformContract {
  protected:
    void SetUp() override;
    void TearDown() override;

  private:
    std::optional<std::vector<std::uint8_t>> saved_text_;
};
class EnvironmentContract : public PlatformContract {};
class WindowsFilesContract : public PlatformContract {};
class ProcessesContract : public PlatformContract {};

// UTF-8 text written as a u8 literal, as the platform's strings take it.
inline std::string utf8(std::u8string_view text) {
    return std::string(text.begin(), text.end());
}

inline void PrintTo(const ContractTarget& target, std::ostream* out) {
    *out << target.name;
}

inline std::string contract_target_name(const ::testing::TestParamInfo<ContractTarget>& info) {
    return info.param.name;
}

}  // namespace mirevo::testing

// Every suite above, on one target.
#define MIREVO_INSTANTIATE_PLATFORM_CONTRACTS(prefix, target)                         \
    INSTANTIATE_TEST_SUITE_P(prefix, FilesContract, ::testing::Values(target),        \
                             contract_target_name);                                   \
    INSTANTIATE_TEST_SUITE_P(prefix, RegistryContract, ::testing::Values(target),     \
                             contract_target_name);                                   \
    INSTANTIATE_TEST_SUITE_P(prefix, ClipboardContract, ::testing::Values(target),    \
                             contract_target_name);                                   \
    INSTANTIATE_TEST_SUITE_P(prefix, EnvironmentContract, ::testing::Values(target),  \
                             contract_target_name);                                   \
    INSTANTIATE_TEST_SUITE_P(prefix, WindowsFilesContract, ::testing::Values(target), \
                             contract_target_name);                                   \
    INSTANTIATE_TEST_SUITE_P(prefix, ProcessesContract, ::testing::Values(target),    \
                             contract_target_name)
