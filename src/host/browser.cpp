// The browser over its DevTools pipe: the protocol, the same on every
// system. Starting the process and the pipe's ends are each system's own.
#include "host/browser.h"

#include <boost/asio/post.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "host/browser_launch.h"
#include "host/io_thread.h"
#include "host/json_reader.h"

namespace mirevo::host {

namespace net = boost::asio;

std::vector<std::string> browser_command_line(const BrowserOptions& options) {
    std::vector<std::string> args = {
        options.executable,
        "--remote-debugging-pipe",
        "--user-data-dir=" + options.profile_dir.string(),
        "--no-startup-window",
        "--no-first-run",
        "--no-default-browser-check",
        // The main page records and streams while it is hidden: nothing of
        // it may be throttled or put to sleep. The features are the timers'
        // one-a-minute wake-ups after five hidden minutes, and Windows' own
        // occlusion tracking, which counts a covered window as hidden.
        "--disable-background-timer-throttling",
        "--disable-renderer-backgrounding",
        "--disable-backgrounding-occluded-windows",
        "--disable-features=IntensiveWakeUpThrottling,CalculateNativeWinOcclusion",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--autoplay-policy=no-user-gesture-required",
    };
    if (options.headless) args.push_back("--headless=new");
    if (options.no_sandbox) args.push_back("--no-sandbox");
    for (const auto& extra : options.extra_args)
        args.push_back(extra);
    return args;
}

// Everything below runs on the browser's own thread, except the observer
// calls, which only post there.
struct Browser::Impl : std::enable_shared_from_this<Browser::Impl>, WindowObserver {
    Impl(App a, PageServer& s, BrowserOptions o)
        : app(std::move(a)), server(s), options(std::move(o)) {}

    struct Target {
        std::string id;
        std::optional<int> window_id;
        std::optional<WindowState> shown;  // what the browser window shows now
    };

    App app;
    PageServer& server;
    BrowserOptions options;
    // Its queue holds handlers that hold this object: it is let go at the
    // stop, so that nothing it queued keeps the browser, and through it the
    // application, alive.
    std::unique_ptr<net::io_context> ioc = std::make_unique<net::io_context>(1);
    std::mutex ioc_mutex;  // guards `ioc` being let go against posts from other threads
    std::unique_ptr<browser_launch::Pipe> pipe;
    std::unique_ptr<browser_launch::Process> process;  // used by stop() only
    std::deque<std::string> outbox;
    bool writing = false;
    bool stopping = false;
    std::thread thread;
    int next_id = 1;
    std::map<int, std::function<void(const json&)>> pending;  // id -> on result
    std::map<std::string, Target> targets;                    // label -> target

    void send(const std::string& method, json params,
              std::function<void(const json&)> on_result = {}) {
        int id = next_id++;
        if (on_result) pending[id] = std::move(on_result);
        json message{{"id", id}, {"method", method}, {"params", std::move(params)}};
        outbox.push_back(message.dump(-1, ' ', false, json::error_handler_t::replace) +
                         std::string(1, '\0'));
        pump();
    }

    void pump() {
        if (writing || outbox.empty()) return;
        writing = true;
        pipe->write(outbox.front(), [self = shared_from_this()](bool ok) {
            self->writing = false;
            if (!ok) {
                self->outbox.clear();
                return;
            }
            self->outbox.pop_front();
            self->pump();
        });
    }

    void read_next() {
        pipe->read_message([self = shared_from_this()](std::optional<std::string> text) {
            if (!text) return self->browser_gone();
            // A message the reader refuses is dropped like one of no interest.
            if (auto message = read_json(*text)) self->handle(*message);
            self->read_next();
        });
    }

    void browser_gone() {
        if (stopping) return;
        app.platform().process().write_stderr(app.context().identity.product_name +
                                              ": the browser has ended; the pages stay served at " +
                                              server.origin() + "\n");
    }

    void handle(const json& message) {
        if (!message.is_object()) return;
        if (message.contains("id")) {
            auto it = pending.find(message.value("id", 0));
            if (it == pending.end()) return;
            auto on_result = std::move(it->second);
            pending.erase(it);
            if (message.contains("result")) on_result(message["result"]);
            return;
        }
        if (message.value("method", "") == "Target.targetDestroyed") {
            auto id = message["params"].value("targetId", "");
            for (auto& [label, target] : targets) {
                if (target.id != id) continue;
                // The user closed a browser window. Closing never ends
                // the application: the window's page comes back, and the host decides
                // (through its close handling) whether the window stays shown.
                std::string closed = label;
                targets.erase(label);
                if (!stopping) {
                    app.window_event(closed, WindowEvent{WindowEvent::Kind::CloseRequested});
                    open(closed);
                }
                return;
            }
        }
    }

    bool has_display() const { return !options.headless; }

    void open(const std::string& label) {
        if (stopping || targets.count(label)) return;
        auto url = server.page_url(label);
        auto state = app.windows().state(label);
        if (!url || !state) return;
        targets[label] = Target{};
        json params{{"url", *url}, {"newWindow", true}, {"background", !state->visible}};
        params["width"] = state->width;
        params["height"] = state->height;
        send("Target.createTarget", params, [self = shared_from_this(), label](const json& r) {
            auto it = self->targets.find(label);
            if (it == self->targets.end()) return;
            it->second.id = r.value("targetId", "");
            if (!self->has_display()) return;
            self->send("Browser.getWindowForTarget", {{"targetId", it->second.id}},
                       [self, label](const json& w) {
                           auto t = self->targets.find(label);
                           if (t == self->targets.end() || !w.contains("windowId")) return;
                           t->second.window_id = w["windowId"].get<int>();
                           if (auto now = self->app.windows().state(label)) self->mirror(*now);
                       });
        });
    }

    // Shows on the browser window what the host's model says.
    void mirror(const WindowState& state) {
        auto it = targets.find(state.config.label);
        if (it == targets.end()) return;
        auto& target = it->second;
        if (!has_display() || !target.window_id) return;
        const auto* shown = target.shown ? &*target.shown : nullptr;
        if (!state.visible) {
            if (!shown || shown->visible) {
                send("Browser.setWindowBounds",
                     {{"windowId", *target.window_id}, {"bounds", {{"windowState", "minimized"}}}});
            }
        } else {
            if (!shown || !shown->visible) {
                send("Browser.setWindowBounds",
                     {{"windowId", *target.window_id}, {"bounds", {{"windowState", "normal"}}}});
            }
            if (!shown || !shown->visible || shown->x != state.x || shown->y != state.y ||
                shown->width != state.width || shown->height != state.height) {
                send("Browser.setWindowBounds", {{"windowId", *target.window_id},
                                                 {"bounds",
                                                  {{"left", state.x},
                                                   {"top", state.y},
                                                   {"width", state.width},
                                                   {"height", state.height}}}});
            }
            if (state.focused && (!shown || !shown->focused)) {
                send("Target.activateTarget", {{"targetId", target.id}});
            }
        }
        target.shown = state;
    }

    // From any thread; dropped once the browser has stopped.
    void post(std::function<void()> task) {
        std::lock_guard lock(ioc_mutex);
        if (ioc) net::post(*ioc, std::move(task));
    }

    void window_created(const WindowState& state) override {
        post([self = shared_from_this(), label = state.config.label] { self->open(label); });
    }
    void window_changed(const WindowState& state) override {
        post([self = shared_from_this(), state] { self->mirror(state); });
    }
};

Result<std::shared_ptr<Browser>> Browser::start(App app, PageServer& server,
                                                BrowserOptions options) {
    std::error_code ec;
    std::filesystem::create_directories(options.profile_dir, ec);
    if (ec) return make_error("cannot make the browser profile folder: " + ec.message());

    auto impl = std::make_shared<Impl>(app, server, std::move(options));
    auto launched = browser_launch::launch(*impl->ioc, impl->options, app.context().identity,
                                           browser_command_line(impl->options));
    if (!launched) return Error{launched.error()};
    impl->pipe = std::move(launched->pipe);
    impl->process = std::move(launched->process);
    impl->read_next();
    impl->send("Target.setDiscoverTargets", {{"discover", true}});
    for (const auto& label : app.windows().labels())
        impl->open(label);
    app.windows().add_observer(impl);
    impl->thread = start_io_thread(*impl->ioc);
    return std::shared_ptr<Browser>(new Browser(std::move(impl)));
}

Browser::~Browser() {
    stop();
}

void Browser::stop() {
    auto impl = impl_;
    if (!impl || !impl->process) return;
    // The window list holds the launcher, and the launcher the application.
    impl->app.windows().remove_observer(impl.get());
    impl->post([impl] {
        impl->stopping = true;
        impl->send("Browser.close", json::object());
    });
    // A polite close first; the browser gets a moment, then it is ended.
    if (!impl->process->wait_for(std::chrono::seconds(3))) {
        impl->process->kill();
        impl->process->wait_for(std::chrono::seconds(10));
    }
    impl->process.reset();
    impl->ioc->stop();
    if (impl->thread.joinable()) impl->thread.join();
    // A read or write under way still uses the pipe's buffers (on Windows
    // the system writes into them until its completion is queued): the ends
    // are closed, and the queue runs here until every handler has had its
    // error, before the pipe and then the queue are let go.
    impl->stopping = true;  // the thread is gone: no ended browser is reported now
    impl->pipe->close();
    impl->ioc->restart();
    impl->ioc->run();
    impl->pipe.reset();
    std::lock_guard lock(impl->ioc_mutex);
    impl->ioc.reset();
}

}  // namespace mirevo::host
