// The host's updater: reads the publisher's manifest, downloads the installer
// of a newer version, checks its signature and hands it over to be run. The
// commands of the updater plugin are built on these steps.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/plugins/update_manifest.h"
#include "platform/processes.h"
#include "platform/result.h"

namespace mirevo::host::updater {

using update_manifest::Release;

// What the configuration and the running program say.
struct Settings {
    std::vector<std::string> endpoints;  // the manifest's https URLs, tried in order
    std::string public_key;              // a minisign public-key file in Base64
    std::string install_mode;            // "passive"
    std::string current_version;
    std::string product_name;  // names the download; the agent name of WinHTTP
};

// The largest installer downloaded; the manifest's `size` and the answer's
// Content-Length, when they say, bound it further.
inline constexpr std::uint64_t kInstallerLimit = 256ull << 20;

struct Options {
    std::chrono::milliseconds manifest_deadline{std::chrono::seconds(60)};
    std::chrono::milliseconds download_deadline{std::chrono::minutes(30)};
    // Where the installer is downloaded to; empty: the system's temporary folder.
    std::filesystem::path download_folder;
    // See http_scope::TransferOptions; empty: the system's certificates.
    std::string certificate_file;
    std::uint64_t installer_limit = kInstallerLimit;
};

// How far a download has come; `total` when the server said.
struct Progress {
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;
};
using ProgressSink = std::function<void(const Progress&)>;

// The newest release of the manifest when it is newer than the running
// version; nothing when it is not.
Result<std::optional<Release>> check(const Settings& settings, const Options& options);

// A downloaded installer whose signature verified. The file is removed when
// this is dropped, unless it was handed to the installer (`keep`).
class Installer {
  public:
    Installer(std::filesystem::path path, std::string version)
        : path_(std::move(path)), version_(std::move(version)) {}
    Installer(Installer&& other) noexcept;
    Installer& operator=(Installer&& other) noexcept;
    Installer(const Installer&) = delete;
    Installer& operator=(const Installer&) = delete;
    ~Installer();

    const std::filesystem::path& path() const { return path_; }
    const std::string& version() const { return version_; }
    void keep() { path_.clear(); }

  private:
    std::filesystem::path path_;
    std::string version_;
};

// Reads the manifest afresh and downloads the installer of `version`, which
// must still be the newest release and newer than the running version. The
// installer must be the one signed for this release: the manifest's URL
// names `<product>-<version>-setup.exe` and the signature's trusted comment
// names the same file. The bytes go to a temporary file and through the
// signature check as they arrive; on any failure the file is removed and
// nothing is answered.
Result<Installer> download(const Settings& settings, const Options& options,
                           const std::string& version, const ProgressSink& progress);

// Starts the installer in the configured mode. On success the file is the
// installer's now, and the caller ends the process so it can be replaced.
Status run_installer(platform::Processes& processes, const Settings& settings,
                     Installer& installer);

// The installer's arguments in an install mode.
Result<std::vector<std::string>> installer_arguments(const std::string& install_mode);

}  // namespace mirevo::host::updater
