#include "host/app.h"

#include <map>
#include <mutex>

#include "host/core_commands.h"

namespace mirevo::host {

namespace {

// A loop ends at its next wait; a pass under way finishes first.
constexpr std::chrono::milliseconds kLoopsPatience{5000};
constexpr const char* kLoopsStillRunning =
    "background loops still running 5 s after the end was asked for\n";

}  // namespace

struct AppState {
    AppState(platform::Platform& p, AppContext c)
        : platform(p),
          context(std::move(c)),
          runtime(kAsyncWorkers, kBlockingThreads, kNetworkThreads),
          trays(p.tray()),
          loops(p.threads()) {}

    // Sized to the work, since every thread of a pool starts with it. No
    // asynchronous command computes for long; the blocking waits are the
    // answers of typed text, which one injection worker serves in turn; the
    // network pool serves the updater, whose requests each have a deadline
    // (the pages' own HTTP requests have threads of their own).
    static constexpr std::size_t kAsyncWorkers = 1;
    static constexpr std::size_t kBlockingThreads = 4;
    static constexpr std::size_t kNetworkThreads = 4;

    platform::Platform& platform;
    AppContext context;
    EventLoop loop;
    WindowManager windows;
    Events events;
    AsyncRuntime runtime;
    TrayManager trays;
    Loops loops;
    std::vector<std::unique_ptr<Plugin>> plugins;
    InvokeHandler invoke_handler;
    SetupHandler setup;
    WindowEventHandler window_event_handler;

    std::mutex mutex;  // guards the fields below
    std::map<std::string, HostCommand> host_commands;
    std::optional<int> ended_during_start;
    int exit_code = 0;
    bool fatal = false;
};

std::string command_not_found(const std::string& name) {
    return "command " + name + " not found";
}

platform::Platform& App::platform() const {
    return state_->platform;
}
EventLoop& App::loop() const {
    return state_->loop;
}
WindowManager& App::windows() const {
    return state_->windows;
}
Events& App::events() const {
    return state_->events;
}
AsyncRuntime& App::runtime() const {
    return state_->runtime;
}
TrayManager& App::trays() const {
    return state_->trays;
}

WeakApp App::downgrade() const {
    return WeakApp(state_);
}

std::optional<App> WeakApp::lock() const {
    if (auto state = state_.lock()) return App(std::move(state));
    return std::nullopt;
}

const AppContext& App::context() const {
    return state_->context;
}

std::vector<Plugin*> App::plugins() const {
    std::vector<Plugin*> out;
    for (auto& p : state_->plugins)
        out.push_back(p.get());
    return out;
}

void App::register_host_command(std::string name, HostCommand command) const {
    std::lock_guard lock(state_->mutex);
    state_->host_commands[std::move(name)] = std::move(command);
}

void App::invoke(Invoke call) const {
    App self = *this;
    auto shared = std::make_shared<Invoke>(std::move(call));
    if (!state_->loop.post([self, shared] { self.route(*shared); })) {
        shared->reply.reject("the application is shutting down");
    }
}

void App::route(Invoke& call) const {
    HostCommand host_command;
    {
        std::lock_guard lock(state_->mutex);
        auto it = state_->host_commands.find(call.command);
        if (it != state_->host_commands.end()) host_command = it->second;
    }
    App self = *this;
    if (host_command) {
        if (!state_->context.grants.allows(call.window_label, call.command)) {
            call.reply.reject(call.command + " not allowed on window " + call.window_label);
            return;
        }
    }
    // A body that throws answers its caller and is logged; the loop serves on.
    Reply reply = call.reply;
    try {
        if (host_command) {
            host_command(self, call);
            return;
        }
        if (state_->invoke_handler && state_->invoke_handler(self, call)) return;
    } catch (...) {
        auto text = command_fault(call.command, std::current_exception());
        state_->platform.process().write_stderr(text + "\n");
        reply.reject(std::move(text));
        return;
    }
    call.reply.reject(command_not_found(call.command));
}

void App::window_event(const std::string& label, WindowEvent event) const {
    App self = *this;
    state_->loop.post([self, label, event] {
        // The page hears of its window's close request first: with the close
        // guard set it asks the user whether to save.
        if (event.kind == WindowEvent::Kind::CloseRequested) {
            self.events().emit_to(label, close_requested_event(self.context().identity));
        }
        if (self.state_->window_event_handler) {
            App handle = self;
            self.state_->window_event_handler(handle, label, event);
        }
    });
}

int App::run(RunEventHandler on_run_event) const {
    App self = *this;
    state_->loop.post([self, on_run_event] {
        App handle = self;
        for (const auto& config : self.context().config.windows) {
            if (auto created = self.windows().create(config); !created) {
                self.fatal("error while creating window `" + config.label +
                           "`: " + created.error());
                return;
            }
        }
        if (self.state_->setup) {
            if (auto status = self.state_->setup(handle); !status) {
                self.fatal("Failed to setup app: " + status.error());
                return;
            }
        }
        if (on_run_event) on_run_event(handle, RunEvent{RunEvent::Kind::Ready});
    });
    state_->loop.run();
    // The loops watch the desktop for the application: with the event loop
    // they have nothing left to report to, and the exit below must not race
    // them (a program the exit starts again is not a program to close).
    if (!stop_loops()) state_->platform.process().write_stderr(kLoopsStillRunning);
    int code;
    bool fatal;
    {
        std::lock_guard lock(state_->mutex);
        code = state_->exit_code;
        fatal = state_->fatal;
    }
    if (!fatal && on_run_event) {
        App handle = self;
        on_run_event(handle, RunEvent{RunEvent::Kind::Exit, code});
    }
    state_->trays.remove_all();
    for (auto& plugin : state_->plugins)
        plugin->stop();
    return code;
}

Status App::start_loop(const platform::ThreadOptions& options,
                       std::function<void(const platform::Stop&)> body) const {
    return state_->loops.start(options, std::move(body));
}

bool App::stop_loops() const {
    return state_->loops.stop(kLoopsPatience);
}

void App::exit(int code) const {
    App self = *this;
    {
        std::lock_guard lock(state_->mutex);
        state_->exit_code = code;
    }
    state_->loop.post([self] { self.state_->loop.quit(); });
}

void App::end_during_start(int code) const {
    std::lock_guard lock(state_->mutex);
    state_->ended_during_start = code;
}

std::optional<int> App::ended_during_start() const {
    std::lock_guard lock(state_->mutex);
    return state_->ended_during_start;
}

void App::fatal(const std::string& message, int code) const {
    state_->platform.process().write_stderr(message + "\n");
    {
        std::lock_guard lock(state_->mutex);
        state_->exit_code = code;
        state_->fatal = true;
    }
    state_->loop.quit();
}

Builder::Builder() = default;
Builder::~Builder() = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
    plugins_.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
    invoke_handler_ = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupHandler handler) {
    setup_ = std::move(handler);
    return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
    window_event_handler_ = std::move(handler);
    return *this;
}

Result<App> Builder::build(platform::Platform& platform, AppContext context) {
    if (context.config.identifier.empty()) {
        return make_error("invalid configuration: the application identifier is empty");
    }
    auto state = std::make_shared<AppState>(platform, std::move(context));
    state->windows.attach_desktop(&platform.desktop());
    // The desktop's word on our windows reaches the model and the window
    // events on the loop, whichever thread the desktop tells it on.
    platform.desktop().set_window_event_handler(
        [weak = std::weak_ptr<AppState>(state)](const platform::DesktopWindowEvent& told) {
            auto strong = weak.lock();
            if (!strong) return;
            // The task holds the state weakly: a loop that never runs it
            // must not keep the application alive.
            (void)strong->loop.post([weak, told] {
                auto alive = weak.lock();
                if (!alive) return;
                App app(alive);
                auto label = app.windows().label_of(told.window);
                if (!label) return;
                if (told.kind == platform::DesktopWindowEvent::Kind::Closed) {
                    // The browser reopens the page in a new window.
                    app.windows().note_closed(*label);
                } else if (told.kind == platform::DesktopWindowEvent::Kind::Moved) {
                    app.windows().note_position(*label, told.rect.left, told.rect.top);
                    WindowEvent moved{WindowEvent::Kind::Moved};
                    moved.x = told.rect.left;
                    moved.y = told.rect.top;
                    moved.minimized = told.minimized;
                    moved.width =
                        static_cast<std::uint32_t>(std::int64_t(told.rect.right) - told.rect.left);
                    moved.height =
                        static_cast<std::uint32_t>(std::int64_t(told.rect.bottom) - told.rect.top);
                    app.window_event(*label, moved);
                } else {
                    app.windows().note_focus(*label, told.focused);
                    WindowEvent focus{WindowEvent::Kind::Focused};
                    focus.focused = told.focused;
                    app.window_event(*label, focus);
                }
            });
        });
    state->invoke_handler = std::move(invoke_handler_);
    state->setup = std::move(setup_);
    state->window_event_handler = std::move(window_event_handler_);
    state->plugins = std::move(plugins_);
    App app(state);
    install_core_commands(app);
    for (auto& plugin : state->plugins) {
        if (auto status = plugin->initialize(app); !status) {
            return make_error("plugin " + plugin->name() +
                              " failed to initialize: " + status.error());
        }
        if (app.ended_during_start()) break;
    }
    return app;
}

}  // namespace mirevo::host
