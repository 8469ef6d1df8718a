// Mirevo on Linux: the product running on the simulated Windows desktop.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_files.h"
#include "app/page_options.h"
#include "app/startup.h"
#include "host/browser.h"
#include "host/page_server.h"
#include "host/plugins/plugins.h"
#include "platform/sim/sim_platform.h"
#include "sim_control/sim_control.h"

namespace {

// The folder holding the simulated machine's state. The first variable that is set and not empty
// wins: MIREVO_SIM_ROOT is taken as it stands, while the other two get a subfolder. With only
// HOME=/home/u set, the result is /home/u/.local/share/mirevo-sim. With none of them, it lies
// under the current directory, so it then depends on where the program was started.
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

// Keeps an unset variable (nullopt) apart from one set to nothing (an empty string); callers that
// treat both alike test for emptiness themselves. The value is copied because the pointer from
// getenv may not survive a later change to the environment.
std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

// What this run started beside the application, ended after its loop.
struct PageHost {
    // Null until start_pages has started the server, and still null after the loop if that step
    // failed.
    std::unique_ptr<mirevo::host::PageServer> server;
    std::shared_ptr<mirevo::host::Browser> browser;
    // Stays null unless a control token is set in the environment.
    std::shared_ptr<mirevo::simctl::SimControl> control;
    std::shared_ptr<mirevo::simctl::EventLog> events = std::make_shared<mirevo::simctl::EventLog>();
};

// Ctrl+C and SIGTERM end Mirevo the way the tray's quit item does; a second
// one ends it at once.
void watch_signals(sigset_t set, std::shared_ptr<std::optional<mirevo::host::App>> app,
                   std::shared_ptr<std::mutex> mutex) {
    // The thread is detached and may outlive the caller's scope, so it holds its own shares of the
    // handle and the mutex.
    std::thread([set, app, mutex] {
        for (int seen = 0;; ++seen) {
            int signal = 0;
            if (sigwait(&set, &signal) != 0) continue;
            // The shell's convention for death by signal: a second Ctrl+C (SIGINT, 2) gives 130,
            // SIGTERM (15) gives 143.
            if (seen > 0) std::_Exit(128 + signal);
            std::optional<mirevo::host::App> handle;
            {
                // Only the copy is made under the lock; exit is called after it is released, since
                // main takes the same mutex.
                std::lock_guard lock(*mutex);
                handle = *app;
            }
            // No application has been built yet, so there is no loop to end and the process stops
            // here.
            if (!handle) std::_Exit(128 + signal);
            handle->exit(0);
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
    // Must come before the first thread is started: a thread without this mask could receive the
    // signal and die by its default action, and sigwait needs the signals blocked.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    // Empty until on_built stores the application; the signal thread reads it under the mutex.
    auto running = std::make_shared<std::optional<mirevo::host::App>>();
    auto running_mutex = std::make_shared<std::mutex>();
    watch_signals(signals, running, running_mutex);

    mirevo::sim::SimOptions options;
    options.root = sim_root();
    options.command_line.assign(argv, argv + argc);
    mirevo::sim::SimPlatform platform(options);

    auto host = std::make_shared<PageHost>();
    mirevo::app::StartupOptions startup;
    // The callbacks borrow main's locals by reference. That holds because run_mirevo is called
    // while they are in scope, and main ends through execv or _Exit without unwinding them.
    startup.start_pages = [&](mirevo::host::App& app) -> mirevo::Status {
        auto page_options = mirevo::app::read_page_options(options.command_line, env);
        if (!page_options) return mirevo::Error{page_options.error()};
        mirevo::host::PageServerOptions server_options{page_options->port, std::nullopt};
        auto token = env("MIREVO_SIM_CONTROL_TOKEN");
        // An empty token counts as none, and the server then gets no control route at all.
        if (token && !token->empty()) {
            host->control = std::make_shared<mirevo::simctl::SimControl>(*token);
            server_options.control = host->control->route(host->control);
        }
        // Attached before the server starts, so that events raised once pages connect are already
        // recorded.
        host->events->attach(app.events());
        auto server = mirevo::host::PageServer::start(app, server_options);
        if (!server) return mirevo::Error{server.error()};
        host->server = std::move(*server);
        if (host->control) {
            // The verbs take the server itself, so they can only be added once it has started.
            mirevo::simctl::add_desktop_verbs(*host->control, app, platform, *host->server,
                                              host->events);
        }

        auto log = mirevo::app::app_data_file(app, "debug.log");
        auto log_text = log ? log->string() : std::string("(no application data folder)");
        // Either display system is enough, and a variable set to nothing counts as no display.
        bool display = env("DISPLAY").value_or("").size() > 0 ||
                       env("WAYLAND_DISPLAY").value_or("").size() > 0;
        if (!page_options->start_browser) {
            std::printf("Mirevo is serving its pages at %s without a browser (--no-browser).\n",
                        host->server->origin().c_str());
        } else {
            mirevo::host::BrowserOptions browser;
            browser.executable = env("MIREVO_CHROMIUM").value_or("chromium");
            auto data = mirevo::app::app_data_dir(app);
            if (!data) return mirevo::Error{data.error()};
            browser.profile_dir = *data / "browser-profile";
            browser.log_file = *data / "browser.log";
            browser.headless = !display;
            browser.no_sandbox = geteuid() == 0;
            auto started = mirevo::host::Browser::start(app, *host->server, browser);
            // Here a browser that cannot start fails the whole step. The server is already in the
            // shared holder by then, so the end of main still stops it.
            if (!started) return mirevo::Error{started.error()};
            host->browser = *started;
            if (display) {
                std::printf("Mirevo is running: its windows open as browser windows.\n");
            } else {
                std::printf(
                    "Mirevo is running with a headless browser: there is no display here, so "
                    "its windows are not shown.\n");
            }
        }
        std::printf("Log: %s\nStop it with Ctrl+C.\n", log_text.c_str());
        // Output to a pipe or a file is buffered in blocks; without the flush these lines could
        // stay unseen while Mirevo runs.
        std::fflush(stdout);
        return {};
    };
    startup.on_built = [&](mirevo::host::App& app) {
        std::lock_guard lock(*running_mutex);
        *running = app;
    };
    int code = mirevo::app::run_mirevo(platform, startup);

    bool restart = false;
    {
        // The restart request is read before anything is stopped. The handle is still empty if
        // on_built was never called.
        std::lock_guard lock(*running_mutex);
        if (*running) {
            if (auto* process = (*running)->plugin<mirevo::host::ProcessPlugin>()) {
                restart = process->restart_requested();
            }
        }
    }
    // The browser goes before the server its pages come from. Either may be missing, after a
    // failed start or with --no-browser.
    if (host->browser) host->browser->stop();
    if (host->server) host->server->stop();
    // Neither _Exit nor a successful execv writes out buffered output, so it is done here.
    std::fflush(nullptr);
    if (restart) {
        // The same program with the same arguments; the signal mask is not
        // handed on.
        pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
        // The link names the running binary itself, so a relative argv[0] or a changed directory
        // does not matter. execv returns only on failure, and the process then ends with the
        // loop's code.
        execv("/proc/self/exe", argv);
    }
    // Worker threads are detached and run for the life of the process; end
    // it without tearing down what they may still be using.
    std::_Exit(code);
}
