// The browser that shows our windows: Chromium started with a profile folder
// of our own and driven over the DevTools protocol on a pipe, one target per
// window. Where a display exists, the host's show, hide, move and resize map
// onto the browser's windows; headless, they map to nothing.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/app.h"
#include "host/page_server.h"

namespace mirevo::host {

struct BrowserOptions {
    std::string executable = "chromium";
    std::filesystem::path profile_dir;  // under the application data folder
    std::filesystem::path log_file;     // the browser's own chatter; empty: dropped
    bool headless = false;
    bool no_sandbox = false;  // Chromium refuses to start sandboxed as root
    std::vector<std::string> extra_args;
};

// The command line the browser starts with (the executable first).
std::vector<std::string> browser_command_line(const BrowserOptions& options);

class Browser {
  public:
    // Starts the browser and opens a target for every window that exists or
    // is created later. `server` must outlive the browser.
    static Result<std::shared_ptr<Browser>> start(App app, PageServer& server,
                                                  BrowserOptions options);
    ~Browser();
    // Closes the browser (politely, then by force) and waits for it to end.
    void stop();

    struct Impl;

  private:
    explicit Browser(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

}  // namespace mirevo::host
