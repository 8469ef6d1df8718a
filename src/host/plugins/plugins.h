// The host's plugins. Each is registered on the builder by the product and
// started in registration order while the application is built.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/app.h"
#include "host/plugins/http.h"
#include "host/plugins/updater.h"
#include "platform/named_objects.h"

namespace mirevo::host {

// One running instance per user: a second process hands its arguments and
// working folder to the first and ends with exit code 0 before anything else
// of it starts. The instance is found through a named mutex and reached
// through a named pipe, both named after the application identifier.
class SingleInstancePlugin : public Plugin {
  public:
    using Callback = std::function<void(App& app, std::vector<std::string> args, std::string cwd)>;
    explicit SingleInstancePlugin(Callback callback) : callback_(std::move(callback)) {}
    std::string name() const override { return "single-instance"; }
    Status initialize(App& app) override;
    // Frees the name, so that a new start becomes the running instance.
    void stop() override;
    // Hands a second launch to the callback on the event loop; the answer
    // tells whether it ran (false: the loop ended without running it).
    std::future<bool> deliver_second_launch(App& app, std::vector<std::string> args,
                                            std::string cwd);

    static std::string object_name(const App& app);

  private:
    // Answers one request of a second process: "ok" once it is queued.
    std::string take_request(const WeakApp& app, const std::string& request);

    Callback callback_;
    platform::NamedMutex mutex_;
    std::unique_ptr<platform::PipeServer> server_;
};

inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

// The URL schemes of the configuration: their registration for the current
// user, and the URL the process was started with.
class DeepLinkPlugin : public Plugin {
  public:
    std::string name() const override { return "deep-link"; }
    // Keeps the launch URL: only when the command line holds exactly one
    // argument after the program and it is an absolute URL of one of our
    // schemes; then raises the deep-link event with it.
    Status initialize(App& app) override;
    // Writes every scheme under the current user's Software\Classes.
    Status register_all();
    // The URLs the process was started with, in their normal form.
    std::vector<std::string> get_current() const { return current_; }

  private:
    platform::Platform* platform_ = nullptr;
    std::vector<std::string> schemes_;
    std::vector<std::string> current_;
};

// A key combination the global-shortcut plugin can claim: modifiers and
// exactly one main key.
struct Shortcut {
    std::uint32_t modifiers = 0;  // platform::kMod* bits
    std::uint32_t vk = 0;
    bool operator==(const Shortcut&) const = default;
};

// System-wide key combinations claimed for the product: while one is
// registered, Windows hands its presses to us instead of the focused window.
class GlobalShortcutPlugin : public Plugin {
  public:
    using Handler = std::function<void(App& app, const std::string& shortcut, bool pressed)>;
    explicit GlobalShortcutPlugin(Handler handler) : handler_(std::move(handler)) {}
    std::string name() const override { return "global-shortcut"; }
    Status initialize(App& app) override;

    // "Ctrl+Shift+V", "Super+F9", "Alt+z": modifiers (Ctrl or Control, Alt,
    // Shift, Super) first, then one letter, digit or F1 to F24; any case.
    static Result<Shortcut> parse(std::string_view text);

    // The system registration runs on the event loop; the caller waits for it.
    Status register_shortcut(const App& app, const Shortcut& shortcut);
    Status unregister_all(const App& app);
    std::vector<Shortcut> registered() const;

  private:
    Handler handler_;
    mutable std::mutex mutex_;
    std::map<int, Shortcut> registered_;  // by hot key id
    int next_id_ = 1;
};

// The per-user login entry that starts the program at sign-in: a value named
// after the product under the current user's Run key, holding the program's
// path and the launch arguments.
class AutostartPlugin : public Plugin {
  public:
    explicit AutostartPlugin(std::vector<std::string> launch_args)
        : launch_args_(std::move(launch_args)) {}
    std::string name() const override { return "autostart"; }
    Status initialize(App& app) override;
    const std::vector<std::string>& launch_args() const { return launch_args_; }

    // Enabled: the entry exists and the user has not switched it off in
    // Windows' own list of startup programs.
    Result<bool> is_enabled();
    Status enable();
    Status disable();

  private:
    platform::Platform* platform_ = nullptr;
    std::string value_name_;
    std::vector<std::string> launch_args_;
};

inline constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kStartupApprovedRunKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

inline constexpr std::string_view kUpdaterProgressEvent = "updater://download-progress";

// Update check, download and installation for the main page (updater.h):
// `check` answers the newer release or null; `download` {version} fetches
// and verifies its installer and keeps it; `install` {version} runs the kept
// installer; `download_and_install` {version} does both. Running an
// installer ends the process. The calling window hears of the download's
// progress through kUpdaterProgressEvent {downloaded, total}.
class UpdaterPlugin : public Plugin {
  public:
    explicit UpdaterPlugin(updater::Options options = {}) : options_(std::move(options)) {}
    std::string name() const override { return "updater"; }
    Status initialize(App& app) override;

  private:
    updater::Options options_;
    // The installer `download` verified, until `install` runs it; one at a time.
    struct Kept {
        std::mutex mutex;
        std::optional<updater::Installer> installer;
    };
    std::shared_ptr<Kept> kept_ = std::make_shared<Kept>();
};

// Restarting the process from the main page: the event loop ends, and the
// process entry starts the program again once everything is closed.
class ProcessPlugin : public Plugin {
  public:
    std::string name() const override { return "process"; }
    Status initialize(App& app) override;
    bool restart_requested() const { return restart_requested_->load(); }

  private:
    std::shared_ptr<std::atomic<bool>> restart_requested_ =
        std::make_shared<std::atomic<bool>>(false);
};

// HTTP requests of the pages, carried out by the backend within the scope of the grants.
class HttpPlugin : public Plugin {
  public:
    explicit HttpPlugin(std::chrono::milliseconds deadline = http_scope::kRequestDeadline)
        : deadline_(deadline) {}
    std::string name() const override { return "http"; }
    Status initialize(App& app) override;

  private:
    std::chrono::milliseconds deadline_;
};

}  // namespace mirevo::host
