// What shows the pages beside the application: the page server and the
// browser the program starts. The Linux and the Windows program differ only
// in which browser they choose and in what they add to the server.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/app.h"
#include "host/browser.h"
#include "host/page_server.h"

namespace mirevo::app {

// The browser this system starts: where it is and how it runs.
struct BrowserChoice {
    std::string executable;
    bool headless = false;    // no display to show windows on
    bool no_sandbox = false;  // Chromium refuses to start sandboxed as root
};

// Pages that cannot be served: the whole reason, for the log and the
// console, and what the user is told: what happened and what to do, in
// words a user who started Mirevo from the Start menu can act on.
struct PagesFailure {
    std::string detail;
    std::string for_user;
};

struct PageHostSetup {
    std::function<std::optional<std::string>(const char*)> env;
    // An extra route of the page server (the simulated desktop's control).
    std::optional<host::ControlRoute> control;
    // Called once the server is serving, before the browser starts.
    std::function<void(host::App&, host::PageServer&)> on_serving;
    // The browser to start; an error says why there is none.
    std::function<Result<BrowserChoice>(host::App&)> choose_browser;
};

class PageHost {
  public:
    // Serves the pages on the port of `args` and the environment
    // (docs/page-protocol.md) and starts the chosen browser with a profile
    // folder and a log of its own in the application data folder. A page
    // server that cannot start is a failure that ends the start-up; a browser
    // that cannot start is logged and told, and the pages stay served.
    // Answers nothing once the pages are served.
    std::optional<PagesFailure> start(host::App& app, const std::vector<std::string>& args,
                                      PageHostSetup setup);
    // Closes the browser, then the server; idempotent.
    void stop();

  private:
    std::unique_ptr<host::PageServer> server_;
    std::shared_ptr<host::Browser> browser_;
};

// The page server's options: the port, the extra route, and the contract's
// rule on which window's page may send which event, with each kind of refusal
// written once to debug.log.
host::PageServerOptions page_server_options(const host::App& app, std::uint16_t port,
                                            std::optional<host::ControlRoute> control = {});

// The installed Microsoft Edge: the App Paths entry of msedge.exe (the
// user's, then the machine's), then its folders under Program Files.
std::optional<std::string> find_installed_edge(platform::Platform& platform);

}  // namespace mirevo::app
