#include "host/plugins/updater.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <system_error>

#include "host/plugins/http_transport.h"
#include "host/plugins/http_url.h"
#include "host/plugins/update_signature.h"
#include "host/secure_random.h"

namespace mirevo::host::updater {

namespace {

using http_scope::Deadline;
using http_scope::HttpUrl;
using http_scope::Response;

// A manifest is a few lines; anything much bigger is not one.
constexpr std::size_t kManifestLimit = 1 << 20;
// The body of an error or a redirect is never used: no more of it is read.
constexpr std::size_t kAnswerLimit = 4 * 1024;
constexpr int kRedirectLimit = 5;
// The page hears of a download at most once per this many bytes (and at its end).
constexpr std::uint64_t kProgressStep = 256 * 1024;

std::string utf8(const std::filesystem::path& path) {
    auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

Deadline deadline_in(std::chrono::milliseconds span) {
    return std::chrono::steady_clock::now() + span;
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<std::uint64_t> content_length(const Response& head) {
    auto it = head.headers.find("content-length");
    if (it == head.headers.end()) return std::nullopt;
    try {
        std::size_t used = 0;
        auto value = std::stoull(it->second, &used);
        if (used == it->second.size()) return value;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// The answer's content encoding, unless it is the bytes as they are.
std::optional<std::string> content_encoding(const Response& head) {
    auto it = head.headers.find("content-encoding");
    if (it == head.headers.end() || it->second.empty()) return std::nullopt;
    std::string lower = it->second;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "identity") return std::nullopt;
    return it->second;
}

// Takes the body of the final 200 answer as it arrives; an error stops the
// transfer and is what the fetch answers.
using Receiver = std::function<Status(const Response& head, std::string_view chunk)>;

// GET over https only, following redirects (each of them https too). The
// body of the final 2xx answer goes to `receive`, as the server sent it:
// nothing compressed is asked for or unpacked. Of any other answer no more
// than kAnswerLimit is read.
Status fetch(const std::string& what, const std::string& address, Deadline deadline,
             const Settings& settings, const Options& options, const Receiver& receive) {
    auto url = http_scope::parse_http_url(address);
    if (!url) return make_error("the " + what + " address is not a valid URL: " + address);
    for (int hop = 0;; ++hop) {
        // Anyone on the way could change an answer that is not encrypted;
        // the signature would catch a changed installer, but not a manifest
        // that holds back an update.
        if (url->scheme != "https") {
            return make_error("the " + what + " must be fetched over https, not " + url->text());
        }
        std::optional<Error> stopped;
        http_scope::TransferOptions transfer;
        transfer.body_sink = [&](const Response& head, std::string_view chunk) {
            Status taken;
            if (auto encoding = content_encoding(head)) {
                taken = make_error("the " + what + " was sent with the content encoding " +
                                   *encoding + ", which the updater does not unpack");
            } else {
                taken = receive(head, chunk);
            }
            if (!taken) stopped = make_error(taken.error());
            return taken.ok();
        };
        transfer.certificate_file = options.certificate_file;
        transfer.collected_body_limit = kAnswerLimit;
        transfer.decode_content = false;
        auto response = http_scope::perform_once(*url, "GET", {}, std::nullopt,
                                                 settings.product_name, deadline, transfer);
        if (stopped) return *stopped;
        if (!response) {
            return make_error("the " + what + " could not be fetched: " + response.error());
        }
        if (is_redirect(response->status)) {
            auto location = response->headers.find("location");
            std::optional<HttpUrl> next;
            if (location != response->headers.end()) {
                next = http_scope::resolve_http_url(*url, location->second);
            }
            if (!next) {
                return make_error("the " + what + " answered a redirect that cannot be followed");
            }
            if (hop + 1 >= kRedirectLimit) {
                return make_error("the " + what + " was redirected too many times");
            }
            url = std::move(next);
            continue;
        }
        if (response->status != 200) {
            return make_error("the " + what + " could not be fetched: HTTP " +
                              std::to_string(response->status) + " from " + url->text());
        }
        return {};
    }
}

Result<Release> fetch_release(const Settings& settings, const Options& options) {
    if (settings.endpoints.empty()) return make_error("no update endpoint is configured");
    Error last{""};
    for (const auto& endpoint : settings.endpoints) {
        std::string text;
        auto fetched =
            fetch("update manifest", endpoint, deadline_in(options.manifest_deadline), settings,
                  options, [&](const Response&, std::string_view chunk) -> Status {
                      if (text.size() + chunk.size() > kManifestLimit) {
                          return make_error("the update manifest at " + endpoint +
                                            " is larger than 1 MiB");
                      }
                      text.append(chunk);
                      return {};
                  });
        if (!fetched) {
            last = make_error(fetched.error());
        } else {
            auto release = update_manifest::read_manifest(text);
            if (release) return release;
            last = make_error(release.error());
        }
    }
    return last;
}

// A signature covers bytes only: any other file the key ever signed, an
// older release among them, would verify as well. The installer must be the
// file signed for this release: the manifest's URL names
// `<product>-<version>-setup.exe` of the release's own version, and the
// signature's trusted comment, which is signed too, names that same file.
std::optional<std::string> refuse_unless_signed_for(const Settings& settings,
                                                    const Release& release,
                                                    const update_signature::Signature& signature) {
    auto expected = settings.product_name + "-" + release.version + "-setup.exe";
    auto url = http_scope::parse_http_url(release.url);
    if (!url) return "the update installer address is not a valid URL: " + release.url;
    auto named = url->path.substr(url->path.rfind('/') + 1);
    if (named != expected) {
        return "the update " + release.version + " was refused: its address names \"" + named +
               "\", not " + expected;
    }
    auto signed_for = update_signature::signed_file_name(signature);
    if (!signed_for) {
        return "the update " + release.version +
               " was refused: its signature names no file (its trusted comment must be "
               "minisign's own, naming " +
               expected + ")";
    }
    if (*signed_for != expected) {
        return "the update " + release.version + " was refused: its signature was made for " +
               *signed_for + ", not " + expected;
    }
    return std::nullopt;
}

// The most bytes an installer may have, and what says so.
struct Bound {
    std::uint64_t bytes;
    std::string source;

    Error exceeded() const {
        return make_error("the update installer is larger than " + std::to_string(bytes) +
                          " bytes, " + source);
    }
};

Result<std::filesystem::path> temporary_file(const Settings& settings, const Options& options,
                                             const std::string& version) {
    std::error_code error;
    auto folder = options.download_folder.empty() ? std::filesystem::temp_directory_path(error)
                                                  : options.download_folder;
    if (error) return make_error("no temporary folder for the update: " + error.message());
    std::array<unsigned char, 8> random{};
    if (auto drawn = secure_random_bytes(random); !drawn) return make_error(drawn.error());
    std::string suffix;
    for (auto byte : random) {
        static constexpr char kDigits[] = "0123456789abcdef";
        suffix += kDigits[byte >> 4];
        suffix += kDigits[byte & 0xF];
    }
    return folder / (settings.product_name + "-" + version + "-setup-" + suffix + ".exe");
}

}  // namespace

Result<std::optional<Release>> check(const Settings& settings, const Options& options) {
    auto release = fetch_release(settings, options);
    if (!release) return make_error(release.error());
    if (update_manifest::refuse_unless_newer(*release, settings.current_version)) {
        return std::optional<Release>();
    }
    return std::optional<Release>(std::move(*release));
}

Installer::Installer(Installer&& other) noexcept
    : path_(std::move(other.path_)), version_(std::move(other.version_)) {
    other.path_.clear();
}

Installer& Installer::operator=(Installer&& other) noexcept {
    if (this != &other) {
        Installer dropped(std::move(*this));
        path_ = std::move(other.path_);
        version_ = std::move(other.version_);
        other.path_.clear();
    }
    return *this;
}

Installer::~Installer() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

Result<Installer> download(const Settings& settings, const Options& options,
                           const std::string& version, const ProgressSink& progress) {
    // Checked before anything is fetched: a key that cannot be read could
    // never let an installer through.
    auto key = update_signature::read_public_key(settings.public_key);
    if (!key) return make_error(key.error());
    auto release = fetch_release(settings, options);
    if (!release) return make_error(release.error());
    if (release->version != version) {
        return make_error("the published update is " + release->version + ", not " + version);
    }
    if (auto refused = update_manifest::refuse_unless_newer(*release, settings.current_version)) {
        return make_error(*refused);
    }
    auto signature = update_signature::read_signature(release->signature);
    if (!signature) return make_error(signature.error());
    if (auto refused = refuse_unless_signed_for(settings, *release, *signature)) {
        return make_error(*refused);
    }
    Bound bound{options.installer_limit, "the largest an update may be"};
    if (release->size && *release->size > bound.bytes) {
        return make_error("the update installer is " + std::to_string(*release->size) +
                          " bytes, more than the " + std::to_string(bound.bytes) +
                          " an update may be");
    }
    if (release->size) bound = {*release->size, "the size the manifest gives"};
    if (!signature->prehashed && update_signature::kLegacyLimit < bound.bytes) {
        bound = {update_signature::kLegacyLimit,
                 "the most that minisign's legacy signature form is accepted for"};
    }

    auto path = temporary_file(settings, options, release->version);
    if (!path) return make_error(path.error());
    // Owned from here on: every way out that is not success removes the file.
    Installer installer(*path, release->version);
    std::ofstream file(*path, std::ios::binary | std::ios::trunc);
    if (!file) return make_error("the update cannot be written to " + utf8(*path));

    update_signature::Verifier verifier(*key, *signature);
    Progress seen;
    std::uint64_t reported = 0;
    bool headed = false;
    auto receive = [&](const Response& head, std::string_view chunk) -> Status {
        if (!headed) {
            headed = true;
            // What the answer says it holds is refused before any of it is read.
            seen.total = content_length(head);
            if (seen.total && *seen.total > bound.bytes) return bound.exceeded();
            if (seen.total) bound = {*seen.total, "the size the answer gave"};
        }
        if (chunk.size() > bound.bytes - seen.downloaded) return bound.exceeded();
        file.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        if (!file) return make_error("the update could not be written to " + utf8(*path));
        verifier.update(chunk);
        seen.downloaded += chunk.size();
        if (progress && seen.downloaded - reported >= kProgressStep) {
            reported = seen.downloaded;
            progress(seen);
        }
        return {};
    };
    auto fetched = fetch("update installer", release->url, deadline_in(options.download_deadline),
                         settings, options, receive);
    file.close();
    if (!fetched) return make_error(fetched.error());
    if (!file) return make_error("the update could not be written to " + utf8(*path));
    if (release->size && seen.downloaded != *release->size) {
        return make_error("the update installer is " + std::to_string(seen.downloaded) +
                          " bytes, not the " + std::to_string(*release->size) +
                          " the manifest gives");
    }
    if (progress && reported != seen.downloaded) progress(seen);
    if (auto verified = verifier.finish(); !verified) return make_error(verified.error());
    return installer;
}

Result<std::vector<std::string>> installer_arguments(const std::string& install_mode) {
    // Passive: the installer shows its progress and asks nothing (/P), and
    // starts the program again when it is done (/R), since this process has
    // ended by then.
    if (install_mode == "passive") return std::vector<std::string>{"/P", "/R"};
    return make_error("the install mode \"" + install_mode + "\" is not supported");
}

Status run_installer(platform::Processes& processes, const Settings& settings,
                     Installer& installer) {
    auto arguments = installer_arguments(settings.install_mode);
    if (!arguments) return make_error(arguments.error());
    auto started = processes.create_process_with_arguments(utf8(installer.path()), *arguments);
    if (!started) {
        return make_error("the update installer could not be started: " + started.error());
    }
    installer.keep();
    return {};
}

}  // namespace mirevo::host::updater
