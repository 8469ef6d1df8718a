// The program's start: taskbar identity, the host application with its
// plugins and handlers, the generated context, then the event loop.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "app/cells.h"
#include "app/guarded.h"
#include "app/page_host.h"
#include "host/app.h"
#include "host/plugins/updater.h"
#include "platform/platform.h"

namespace mirevo::app {

struct StartupOptions {
    // Builds the generated context; replaced only by tests of the failure paths.
    std::function<Result<host::AppContext>()> build_context;
    // Called once the application is built, before the event loop runs (tests
    // keep a handle here to drive and stop the running application).
    std::function<void(host::App&)> on_built;
    // Starts what serves the pages (the page server, the browser) once the
    // application is built and before its windows exist; a failure ends the
    // start-up. Empty: no pages (tests of the start-up itself).
    std::function<std::optional<PagesFailure>(host::App&)> start_pages;
    // The product's cells for the run; empty: a fresh set. Tests that reach
    // the running product's state hand their own.
    std::shared_ptr<Cells> cells;
    // Where the updater downloads to and which certificates it trusts; the
    // defaults are the system's. Tests point it at a server of their own.
    host::updater::Options updater;
};

// The application once built, kept for the program's main: it reaches the
// running application from outside the event loop, and once the run ended it
// tells whether the pages asked for a restart. Safe from any thread.
class KeptApp {
  public:
    // For StartupOptions::on_built.
    void keep(host::App& app);
    // Empty until the application is built.
    std::optional<host::App> get() const;
    // True when a page invoked plugin:process|restart; the run then ends and
    // the program starts itself again with the same command line.
    bool restart_requested() const;

  private:
    Guarded<std::optional<host::App>> app_;
};

// Runs Mirevo on `platform` for the life of the process; answers the
// process's exit code. Fatal messages go to the standard error stream.
int run_mirevo(platform::Platform& platform, const StartupOptions& options = {});

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

}  // namespace mirevo::app
