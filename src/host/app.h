// The host application: built from plugins, handlers and the generated
// context, then run on the main thread. `App` is a cheap handle that worker
// threads copy; every copy reaches the same application.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/context.h"
#include "host/event_loop.h"
#include "host/events.h"
#include "host/ipc.h"
#include "host/loops.h"
#include "host/runtime.h"
#include "host/tray.h"
#include "host/window.h"
#include "platform/platform.h"

namespace mirevo::host {

class App;
class WeakApp;

struct RunEvent {
    enum class Kind { Ready, ExitRequested, Exit };
    Kind kind;
    int exit_code = 0;
};

class Plugin {
  public:
    virtual ~Plugin() = default;
    virtual std::string name() const = 0;
    // Runs while the application is built, in registration order, before any
    // window exists. A plugin may end the start-up (see App::end_during_start).
    virtual Status initialize(App& app) = 0;
    // Runs once the event loop has ended and the exit run event was handled:
    // a plugin lets go of what other processes can see (the process is ending).
    virtual void stop() {}
};

using InvokeHandler = std::function<bool(App& app, Invoke& call)>;  // true: handled
using SetupHandler = std::function<Status(App& app)>;
using WindowEventHandler =
    std::function<void(App& app, const std::string& label, const WindowEvent& event)>;
using RunEventHandler = std::function<void(App& app, const RunEvent& event)>;
using HostCommand = std::function<void(App& app, Invoke& call)>;

struct AppState;

class App {
  public:
    platform::Platform& platform() const;
    EventLoop& loop() const;
    WindowManager& windows() const;
    Events& events() const;
    AsyncRuntime& runtime() const;
    TrayManager& trays() const;
    const AppContext& context() const;

    // A handle that does not keep the application alive: for what the
    // application itself owns (a plugin's server, the desktop's handlers).
    WeakApp downgrade() const;

    template <class P>
    P* plugin() const {
        for (auto* p : plugins()) {
            if (auto* typed = dynamic_cast<P*>(p)) return typed;
        }
        return nullptr;
    }
    std::vector<Plugin*> plugins() const;

    // Routes one IPC call from a page: a host command (checked against the
    // calling window's grants) or the product's invoke handler; a name that
    // neither knows is answered with the command-not-found error. Runs the
    // routing on the event loop; may be called from any thread.
    void invoke(Invoke call) const;
    void register_host_command(std::string name, HostCommand command) const;

    // Delivers a window event to the window-event handler on the event loop.
    void window_event(const std::string& label, WindowEvent event) const;

    // Starts a background loop (see loops.h). The application asks its
    // loops to end as soon as its event loop has ended, and waits for them.
    Status start_loop(const platform::ThreadOptions& options,
                      std::function<void(const platform::Stop&)> body) const;
    // Asks the loops to end now and waits for them (an application whose
    // event loop never ran); answers whether all ended in time.
    bool stop_loops() const;

    // Runs the event loop on the calling thread until `exit`, then ends the
    // loops; answers the process's exit code.
    int run(RunEventHandler on_run_event) const;
    void exit(int code) const;

    // A plugin that must end the process while the application is built
    // (a second instance) asks for it here.
    void end_during_start(int code) const;
    std::optional<int> ended_during_start() const;

    // Process-wide fatal end: the message goes to the standard error stream.
    void fatal(const std::string& message, int code = 101) const;

  private:
    friend class Builder;
    friend class WeakApp;
    explicit App(std::shared_ptr<AppState> state) : state_(std::move(state)) {}
    void route(Invoke& call) const;
    std::shared_ptr<AppState> state_;
};

class WeakApp {
  public:
    WeakApp() = default;
    std::optional<App> lock() const;

  private:
    friend class App;
    explicit WeakApp(std::weak_ptr<AppState> state) : state_(std::move(state)) {}
    std::weak_ptr<AppState> state_;
};

class Builder {
  public:
    Builder();
    ~Builder();
    Builder& plugin(std::unique_ptr<Plugin> plugin);
    Builder& invoke_handler(InvokeHandler handler);
    Builder& setup(SetupHandler handler);
    Builder& on_window_event(WindowEventHandler handler);

    // Starts the plugins in registration order. An error of a plugin fails
    // the build; a plugin that ends the start-up leaves ended_during_start set.
    Result<App> build(platform::Platform& platform, AppContext context);

  private:
    std::vector<std::unique_ptr<Plugin>> plugins_;
    InvokeHandler invoke_handler_;
    SetupHandler setup_;
    WindowEventHandler window_event_handler_;
};

// The framework's own wording for a call nobody handles.
std::string command_not_found(const std::string& name);

}  // namespace mirevo::host
