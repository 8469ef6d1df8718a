// Mirevo on Linux: the product running on the simulated Windows desktop.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/context.h"
#include "app/host_identity.h"
#include "app/page_host.h"
#include "app/startup.h"
#include "platform/sim/sim_platform.h"
#include "sim_control/sim_control.h"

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

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

// Ctrl+C and SIGTERM end Mirevo the way the tray's quit item does; a second
// one ends it at once.
void watch_signals(sigset_t set, std::shared_ptr<mirevo::app::KeptApp> kept) {
    std::thread([set, kept] {
        for (int seen = 0;; ++seen) {
            int signal = 0;
            if (sigwait(&set, &signal) != 0) continue;
            if (seen > 0) std::_Exit(128 + signal);
            auto app = kept->get();
            if (!app) std::_Exit(128 + signal);
            app->exit(0);
        }
    }).detach();
}

}  // namespace

int main(int argc, char** argv) {
    // Signals are taken by one thread only; every thread started from here
    // on inherits the mask. A browser that ends must not end us through a pipe.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    auto kept = std::make_shared<mirevo::app::KeptApp>();
    watch_signals(signals, kept);

    mirevo::sim::SimOptions options;
    options.root = sim_root();
    options.command_line.assign(argv, argv + argc);
    mirevo::sim::SimPlatform platform(options);
    // The display scale of the simulated monitor, so that page tests can run
    // the pages at the device pixel ratio of a scaled Windows desktop.
    if (auto scale = env("MIREVO_SIM_MONITOR_SCALE"); scale && !scale->empty()) {
        char* end = nullptr;
        double factor = std::strtod(scale->c_str(), &end);
        if (end == scale->c_str() || *end != '\0' || !(factor >= 1.0 && factor <= 5.0)) {
            std::fprintf(stderr,
                         "MIREVO_SIM_MONITOR_SCALE must be a number from 1 to 5, not \"%s\"\n",
                         scale->c_str());
            return 2;
        }
        platform.sim_desktop().set_monitors({mirevo::sim::make_monitor(
            "\\\\.\\DISPLAY1", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, factor, true)});
    }

    mirevo::app::PageHost pages;
    std::shared_ptr<mirevo::simctl::SimControl> control;
    auto events = std::make_shared<mirevo::simctl::EventLog>();
    mirevo::app::StartupOptions startup;
    startup.start_pages = [&](mirevo::host::App& app) -> std::optional<mirevo::app::PagesFailure> {
        mirevo::app::PageHostSetup setup;
        setup.env = env;
        auto token = env("MIREVO_SIM_CONTROL_TOKEN");
        if (token && !token->empty()) {
            control = std::make_shared<mirevo::simctl::SimControl>(*token);
            setup.control = control->route(control);
        }
        events->attach(app.events());
        setup.on_serving = [&](mirevo::host::App& app, mirevo::host::PageServer& server) {
            if (control) mirevo::simctl::add_desktop_verbs(*control, app, platform, server, events);
        };
        setup.choose_browser =
            [](mirevo::host::App&) -> mirevo::Result<mirevo::app::BrowserChoice> {
            bool display = env("DISPLAY").value_or("").size() > 0 ||
                           env("WAYLAND_DISPLAY").value_or("").size() > 0;
            return mirevo::app::BrowserChoice{
                env(mirevo::app::kBrowserVariable).value_or("chromium"), !display, geteuid() == 0};
        };
        auto failed = pages.start(app, options.command_line, std::move(setup));
        if (!failed) {
            std::printf("Stop it with Ctrl+C.\n");
            std::fflush(stdout);
        }
        return failed;
    };
    startup.on_built = [kept](mirevo::host::App& app) { kept->keep(app); };
    // The update flow's page tests publish updates from a server of their
    // own: its manifest address, the key that signs them and the certificate
    // of its https (the build's settings stay as they are where these are unset).
    auto update_endpoint = env("MIREVO_SIM_UPDATE_ENDPOINT");
    auto update_key = env("MIREVO_SIM_UPDATE_PUBKEY");
    if (update_endpoint || update_key) {
        startup.build_context = [update_endpoint, update_key] {
            auto context = mirevo::app::build_app_context();
            if (context && update_endpoint) context->config.updater_endpoints = {*update_endpoint};
            if (context && update_key) context->config.updater_public_key = *update_key;
            return context;
        };
    }
    startup.updater.certificate_file = env("MIREVO_SIM_UPDATE_CERTIFICATE").value_or("");
    int code = mirevo::app::run_mirevo(platform, startup);

    bool restart = kept->restart_requested();
    pages.stop();
    std::fflush(nullptr);
    if (restart) {
        // The same program with the same arguments; the signal mask is not
        // handed on.
        pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
        execv("/proc/self/exe", argv);
    }
    // The application's loops ended with its run; the injection worker and
    // the one-off threads are detached and may still be finishing: end the
    // process without tearing down what they may still be using.
    std::_Exit(code);
}
