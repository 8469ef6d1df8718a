#include "host/plugins/plugins.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "host/json_reader.h"
#include "host/url.h"
#include "platform/command_line.h"

namespace mirevo::host {

using platform::RegistryHive;
using platform::RegistryValue;

// --- single instance -----------------------------------------------------------

namespace {

// How long a second process waits for the running one to take its launch
// (the running one may still be starting).
constexpr std::chrono::milliseconds kHandOverTimeout{5000};

constexpr std::string_view kHandOverTaken = "ok";
// The running instance is ending: the launch is not taken, and the second
// process becomes the instance once the first has let go of the name.
constexpr std::string_view kHandOverExiting = "exiting";
// How long a second process keeps trying while the first one ends.
constexpr std::chrono::milliseconds kTakeOverLimit{10000};
constexpr std::chrono::milliseconds kTakeOverRetry{100};
// How long the running instance waits for its loop to take a launch.
constexpr std::chrono::milliseconds kLaunchRunLimit{4000};

}  // namespace

std::string SingleInstancePlugin::object_name(const App& app) {
    return app.context().config.identifier + "-single-instance";
}

Status SingleInstancePlugin::initialize(App& app) {
    auto& named = app.platform().named_objects();
    auto name = object_name(app);
    json request = json::object();
    request["args"] = app.platform().process().command_line();
    request["cwd"] = app.platform().process().current_directory().string();
    // A command line need not be UTF-8; what cannot be sent is replaced.
    auto bytes = request.dump(-1, ' ', false, json::error_handler_t::replace);
    auto& clock = app.platform().clock();
    auto give_up = clock.steady_now() + kTakeOverLimit;
    for (;;) {
        auto mutex = named.create_named_mutex(name);
        if (!mutex) return make_error(mutex.error());
        if (!mutex->already_exists) {
            mutex_ = std::move(*mutex);
            break;
        }
        mutex->handle
            .reset();  // a handle kept open would keep the name alive after the first one ends
        // The user started this launch: it may hand the foreground on, so
        // the running instance can bring its window in front.
        (void)app.platform().desktop().allow_set_foreground_window(platform::kAsfwAny);
        auto answer = named.call_named_pipe(name, bytes, kHandOverTimeout);
        if (answer && *answer == kHandOverTaken) {
            app.end_during_start(0);
            return {};
        }
        if (answer && *answer != kHandOverExiting) {
            return make_error("the running instance refused the launch: " + *answer);
        }
        // The first one is ending (or has just closed its pipe): this launch
        // is the user's, so it waits to become the instance itself.
        if (clock.steady_now() >= give_up) {
            return make_error("could not reach the running instance: " +
                              (answer ? std::string("it is still ending") : answer.error()));
        }
        clock.sleep_for(kTakeOverRetry);
    }
    WeakApp weak = app.downgrade();
    auto server = named.create_pipe_server(
        name, [this, weak](std::string request) { return take_request(weak, request); });
    if (!server) return make_error(server.error());
    server_ = std::move(*server);
    return {};
}

void SingleInstancePlugin::stop() {
    server_.reset();
    mutex_ = {};
}

std::string SingleInstancePlugin::take_request(const WeakApp& weak, const std::string& request) {
    auto read = read_json(request);
    if (!read || !read->is_object()) return "bad request";
    const json& parsed = *read;
    auto args = parsed.find("args");
    auto cwd = parsed.find("cwd");
    if (args == parsed.end() || !args->is_array() || cwd == parsed.end() || !cwd->is_string()) {
        return "bad request";
    }
    std::vector<std::string> list;
    for (const auto& arg : *args) {
        if (!arg.is_string()) return "bad request";
        list.push_back(arg.get<std::string>());
    }
    auto app = weak.lock();
    if (!app) return std::string(kHandOverExiting);
    auto ran = deliver_second_launch(*app, std::move(list), cwd->get<std::string>());
    // A loop that ends first drops the launch: it is then not taken. A loop
    // that is only busy takes it later.
    if (ran.wait_for(kLaunchRunLimit) == std::future_status::ready && !ran.get()) {
        return std::string(kHandOverExiting);
    }
    return std::string(kHandOverTaken);
}

std::future<bool> SingleInstancePlugin::deliver_second_launch(App& app,
                                                              std::vector<std::string> args,
                                                              std::string cwd) {
    // Answers true once the callback has run, false when the loop drops the task.
    struct Ran {
        std::promise<bool> promise;
        bool done = false;
        ~Ran() {
            if (!done) promise.set_value(false);
        }
    };
    auto ran = std::make_shared<Ran>();
    auto future = ran->promise.get_future();
    Callback callback = callback_;
    app.loop().post([app, callback, ran, args = std::move(args), cwd = std::move(cwd)]() mutable {
        if (callback) callback(app, std::move(args), std::move(cwd));
        ran->done = true;
        ran->promise.set_value(true);
    });
    return future;
}

// --- deep link -------------------------------------------------------------------

Status DeepLinkPlugin::initialize(App& app) {
    platform_ = &app.platform();
    schemes_ = app.context().config.deep_link_schemes;
    auto args = app.platform().process().command_line();
    // Windows starts us with the URL as the only argument; anything else on
    // the command line is not a link being opened.
    if (args.size() != 2) return {};
    auto url = parse_absolute_url(args[1]);
    if (!url || std::find(schemes_.begin(), schemes_.end(), url->scheme) == schemes_.end()) {
        return {};
    }
    current_ = {url->normalized};
    app.events().emit(std::string(kDeepLinkEvent), json(current_));
    return {};
}

Status DeepLinkPlugin::register_all() {
    if (!platform_) return make_error("the deep-link plugin has not started");
    auto& registry = platform_->registry();
    auto exe = platform_->process().current_exe().string();
    for (const auto& scheme : schemes_) {
        auto key = "Software\\Classes\\" + scheme;
        const std::pair<std::string, std::pair<std::string, std::string>> writes[] = {
            {key, {"", "URL:" + scheme + " protocol"}},
            {key, {"URL Protocol", ""}},
            {key + "\\DefaultIcon", {"", exe + ",0"}},
            {key + "\\shell\\open\\command", {"", "\"" + exe + "\" \"%1\""}},
        };
        for (const auto& [path, value] : writes) {
            if (auto set = registry.reg_set_value(RegistryHive::CurrentUser, path, value.first,
                                                  RegistryValue::string(value.second));
                !set) {
                return set;
            }
        }
    }
    return {};
}

// --- autostart ---------------------------------------------------------------------

Status AutostartPlugin::initialize(App& app) {
    platform_ = &app.platform();
    value_name_ = app.context().config.product_name;
    return {};
}

Result<bool> AutostartPlugin::is_enabled() {
    if (!platform_) return make_error("the autostart plugin has not started");
    auto& registry = platform_->registry();
    auto entry = registry.reg_get_value(RegistryHive::CurrentUser, kRunKey, value_name_);
    if (!entry) return make_error(entry.error());
    if (!*entry) return false;
    // Windows keeps the user's own on/off switch apart from the entry: the
    // first byte of the approval record is odd while it is switched off.
    auto approval =
        registry.reg_get_value(RegistryHive::CurrentUser, kStartupApprovedRunKey, value_name_);
    if (!approval) return make_error(approval.error());
    if (*approval && !(*approval)->data.empty() && ((*approval)->data[0] & 1) != 0) return false;
    return true;
}

Status AutostartPlugin::enable() {
    if (!platform_) return make_error("the autostart plugin has not started");
    auto& registry = platform_->registry();
    // The command line Windows runs at sign-in.
    auto command =
        platform::command_line_of(platform_->process().current_exe().string(), launch_args_);
    if (auto set = registry.reg_set_value(RegistryHive::CurrentUser, kRunKey, value_name_,
                                          RegistryValue::string(command));
        !set) {
        return set;
    }
    // Turning it on here overrides an earlier switch-off in Windows' list.
    return registry.reg_delete_value(RegistryHive::CurrentUser, kStartupApprovedRunKey,
                                     value_name_);
}

Status AutostartPlugin::disable() {
    if (!platform_) return make_error("the autostart plugin has not started");
    return platform_->registry().reg_delete_value(RegistryHive::CurrentUser, kRunKey, value_name_);
}

// --- the rest ------------------------------------------------------------------------

namespace {

updater::Settings updater_settings(const App& app) {
    const auto& config = app.context().config;
    return {config.updater_endpoints, config.updater_public_key, config.updater_install_mode,
            config.version, config.product_name};
}

// Runs `work` on the network pool; should it throw, the page still gets an answer.
template <class Work>
void on_network(App& app, const Invoke& call, Work work) {
    app.runtime().spawn_network([command = call.command, reply = call.reply, work]() mutable {
        try {
            work();
        } catch (...) {
            reply.reject(command_fault(command, std::current_exception()));
        }
    });
}

// Runs the installer and ends the process, so the installer can replace it;
// answers the page first.
void install_and_end(const WeakApp& weak, const updater::Settings& settings,
                     updater::Installer& installer, const Reply& reply) {
    auto app = weak.lock();
    if (!app) return reply.reject("the application is ending");
    auto ran = updater::run_installer(app->platform().processes(), settings, installer);
    // This pool thread lets go of the application before anything it does
    // can let the application end: its owner then takes it down, waiting
    // for the pools' threads to finish, and never one of those threads.
    if (!ran) {
        app.reset();
        // The file is gone before the page hears of the failure.
        { updater::Installer dropped(std::move(installer)); }
        return reply.reject(ran.error());
    }
    reply.resolve(nullptr);
    auto& loop = app->loop();
    loop.post([ending = std::move(*app)] { ending.exit(0); });
}

}  // namespace

Status UpdaterPlugin::initialize(App& app) {
    auto settings = updater_settings(app);
    auto options = options_;
    auto kept = kept_;
    app.register_host_command("plugin:updater|check", [settings, options](App& a, Invoke& call) {
        on_network(a, call, [settings, options, reply = call.reply] {
            auto found = updater::check(settings, options);
            if (!found) return reply.reject(found.error());
            if (!*found) return reply.resolve(nullptr);
            const auto& release = **found;
            reply.resolve(json{{"version", release.version},
                               {"currentVersion", settings.current_version},
                               {"date", release.date ? json(*release.date) : json(nullptr)},
                               {"body", release.notes ? json(*release.notes) : json(nullptr)}});
        });
    });

    // Downloads on the network pool, telling the calling window how far it got.
    auto start_download = [settings, options](App& a, Invoke& call, auto then) {
        auto version = args::text(call, "version");
        if (!version) return call.reply.reject(version.error());
        on_network(a, call,
                   [settings, options, then, version = *version, weak = a.downgrade(),
                    label = call.window_label, reply = call.reply] {
                       auto progress = [weak, label](const updater::Progress& seen) {
                           if (auto app = weak.lock()) {
                               app->events().emit_to(
                                   label, std::string(kUpdaterProgressEvent),
                                   json{{"downloaded", seen.downloaded},
                                        {"total", seen.total ? json(*seen.total) : json(nullptr)}});
                           }
                       };
                       auto installer = updater::download(settings, options, version, progress);
                       if (!installer) return reply.reject(installer.error());
                       then(weak, std::move(*installer), reply);
                   });
    };
    app.register_host_command(
        "plugin:updater|download", [start_download, kept](App& a, Invoke& call) {
            start_download(
                a, call, [kept](const WeakApp&, updater::Installer installer, const Reply& reply) {
                    // A newer download replaces the one kept before, whose
                    // file is gone before the page hears of the new one; the
                    // file is removed outside the lock.
                    std::optional<updater::Installer> dropped;
                    {
                        std::lock_guard lock(kept->mutex);
                        dropped = std::exchange(kept->installer, std::move(installer));
                    }
                    dropped.reset();
                    reply.resolve(nullptr);
                });
        });
    app.register_host_command(
        "plugin:updater|download_and_install", [start_download, settings](App& a, Invoke& call) {
            start_download(
                a, call,
                [settings](const WeakApp& weak, updater::Installer installer, const Reply& reply) {
                    install_and_end(weak, settings, installer, reply);
                });
        });
    app.register_host_command("plugin:updater|install", [settings, kept](App& a, Invoke& call) {
        auto version = args::text(call, "version");
        if (!version) return call.reply.reject(version.error());
        std::optional<updater::Installer> installer;
        {
            std::lock_guard lock(kept->mutex);
            if (kept->installer && kept->installer->version() == *version) {
                installer = std::exchange(kept->installer, std::nullopt);
            }
        }
        if (!installer) {
            return call.reply.reject("no downloaded update " + *version + " to install");
        }
        on_network(a, call,
                   [settings, weak = a.downgrade(), reply = call.reply,
                    installer = std::make_shared<updater::Installer>(std::move(*installer))] {
                       install_and_end(weak, settings, *installer, reply);
                   });
    });
    return {};
}

Status ProcessPlugin::initialize(App& app) {
    auto requested = restart_requested_;
    app.register_host_command("plugin:process|restart", [requested](App& a, Invoke& call) {
        requested->store(true);
        call.reply.resolve(nullptr);
        a.exit(0);
    });
    return {};
}

}  // namespace mirevo::host
