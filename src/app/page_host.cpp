/*
 * Brings up the page server, then the browser that shows its pages, and stops them in the reverse
 * order. Bad options or a server that cannot start come back as a failure with two texts, one
 * technical and one for the user. From then on nothing is a failure: a missing browser is logged
 * and printed, and the start still counts as done. The helpers at the end build the server's
 * options and look for an installed Edge.
 */
#include "app/page_host.h"

#include <cstdio>

#include "app/app_files.h"
#include "app/contract_events.h"
#include "app/debug_log.h"
#include "app/installed_programs.h"
#include "app/page_options.h"

namespace mirevo::app {

namespace {

// What the user is told when the pages cannot be served; the log keeps the
// detail. A port or browser setting is a developer's, who can act on it.
constexpr const char* kPortTaken =
    "Mirevo could not start because another program is using its connection. Close other "
    "copies of Mirevo or restart Windows, then try again.";
// Used for every server failure other than a taken port.
constexpr const char* kCannotListen =
    "Mirevo could not start because it could not open its connection. Restart Windows, then "
    "try again.";

// The detail is used twice, alone for the log and inside the user's sentence. It should carry no
// full stop of its own, since one follows it here.
PagesFailure bad_setting(const std::string& detail) {
    return {detail, "Mirevo could not start: " + detail +
                        ". Start it without that setting, or with a port number from 1 to 65535."};
}

// Flushed line by line, so that the text also appears at once when stdout is a pipe or a file.
void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

// The setup is taken by value because its control route is moved out into the server's options.
std::optional<PagesFailure> PageHost::start(host::App& app, const std::vector<std::string>& args,
                                            PageHostSetup setup) {
    auto options = read_page_options(args, setup.env);
    if (!options) return bad_setting(options.error());
    // Filled in by the server's start; it only chooses which of the two messages the user gets.
    bool port_taken = false;
    auto server = host::PageServer::start(
        app, page_server_options(app, options->port, std::move(setup.control)), &port_taken);
    if (!server) return PagesFailure{server.error(), port_taken ? kPortTaken : kCannotListen};
    server_ = std::move(*server);
    // Runs after the server is stored and before any browser starts, so what it adds to the server
    // is there for the first page.
    if (setup.on_serving) setup.on_serving(app, *server_);

    auto log = app_data_file(app_data(app.platform()), "debug.log");
    auto log_text = log ? log->string() : std::string("(no application data folder)");
    if (!options->start_browser) {
        say("Mirevo is serving its pages at " + server_->origin() +
            " without a browser (--no-browser).");
        say("Log: " + log_text);
        return std::nullopt;
    }
    bool headless = false;
    // Gathers every way to end up without a browser (no chooser, no choice, no data folder, a
    // failed start) into one result, so that a single branch below handles them all.
    auto started = [&]() -> Result<std::shared_ptr<host::Browser>> {
        // Calling an empty std::function would throw, so a missing chooser is turned into an
        // ordinary error.
        if (!setup.choose_browser) return make_error("this system knows no browser");
        auto choice = setup.choose_browser(app);
        if (!choice) return Error{choice.error()};
        auto data = app_data_dir(app_data(app.platform()));
        if (!data) return Error{data.error()};
        // Copied out because the choice ends with the lambda and the message below still needs it.
        headless = choice->headless;
        host::BrowserOptions browser;
        browser.executable = choice->executable;
        browser.profile_dir = *data / "browser-profile";
        browser.log_file = *data / "browser.log";
        browser.headless = choice->headless;
        browser.no_sandbox = choice->no_sandbox;
        auto started = host::Browser::start(app, *server_, std::move(browser));
        if (started)
            log_backend(app_data(app.platform()), "browser started: " + choice->executable);
        return started;
    }();
    if (!started) {
        // Mirevo keeps running in the tray; its windows cannot be shown
        // until a browser is there.
        log_backend(app_data(app.platform()), "no browser could be started: " + started.error());
        say("Mirevo is serving its pages at " + server_->origin() +
            ", but no browser could be started: " + started.error());
    } else {
        browser_ = *started;
        say(headless ? "Mirevo is running with a headless browser: there is no display here, so "
                       "its windows are not shown."
                     : "Mirevo is running: its windows open as browser windows.");
    }
    say("Log: " + log_text);
    return std::nullopt;
}

// Either pointer is null when the start failed before reaching it or ran without a browser.
void PageHost::stop() {
    if (browser_) browser_->stop();
    if (server_) server_->stop();
}

host::PageServerOptions page_server_options(const host::App& app, std::uint16_t port,
                                            std::optional<host::ControlRoute> control) {
    host::PageServerOptions options;
    options.port = port;
    options.control = std::move(control);
    options.may_emit = page_may_send;
    // The handle is captured by value: the server keeps this function after the caller's reference
    // may be gone.
    options.log = [app](const std::string& line) { log_backend(app_data(app.platform()), line); };
    return options;
}

std::optional<std::string> find_installed_edge(platform::Platform& platform) {
    if (auto path = find_in_app_paths(platform, "msedge.exe")) return path;
    // The folders are tried in this order and the first hint that resolves wins. The variables are
    // left unexpanded in the hint for resolve_install_hint to deal with.
    for (const char* folder : {"%ProgramFiles(x86)%", "%ProgramFiles%"}) {
        auto hint = std::string(folder) + "\\Microsoft\\Edge\\Application\\msedge.exe";
        if (auto path = resolve_install_hint(platform, hint)) return path;
    }
    return std::nullopt;
}

}  // namespace mirevo::app
