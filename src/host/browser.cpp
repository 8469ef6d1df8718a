// The browser over its DevTools pipe: the protocol, the same on every
// system. Starting the process and the pipe's ends are each system's own.
#include "host/browser.h"

#include <algorithm>
#include <array>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "host/browser_launch.h"
#include "host/guarded.h"
#include "host/io_thread.h"
#include "host/json_reader.h"
#include "host/secure_random.h"

namespace mirevo::host {

namespace net = boost::asio;

namespace {

// A text field of a message from the browser, empty where it sent none or
// something else: the pipe is read, never trusted.
std::string text_of(const json& object, const char* key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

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

// Put into every page the browser opens for us: a close of its window then
// asks the page first (the browser's "leave the page?" prompt), the browser
// reports the prompt over the pipe, and the host answers it once the
// application decided. Without it the page would be gone, unsaved work and
// all, before anyone was asked.
constexpr const char* kAskBeforeClosing =
    "addEventListener('beforeunload', (event) => { event.preventDefault(); "
    "event.returnValue = ''; });";

// Everything below runs on the browser's own thread, except the observer
// calls, which only post there.
struct Browser::Impl : std::enable_shared_from_this<Browser::Impl>, WindowObserver {
    Impl(App a, PageServer& s, BrowserOptions o)
        : app(std::move(a)), server(s), options(std::move(o)) {}

    struct Target {
        std::string id;
        std::optional<int> window_id;
        std::optional<WindowState> shown;  // what the browser window shows now
        std::string session;               // our DevTools session with the page
        bool close_told = false;           // the application already heard of its close
        bool adopted = false;              // the host's window table holds the browser's own window
    };

    // How long the browser's window of a page is looked for, once its
    // one-time title is set.
    static constexpr auto kFindEvery = std::chrono::milliseconds(100);
    static constexpr int kFindTries = 100;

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
    std::uint32_t process_id = 0;                      // the browser's, for finding its windows
    std::deque<std::string> outbox;
    bool writing = false;
    bool stopping = false;
    std::thread thread;
    int next_id = 1;
    std::map<int, std::function<void(const json&)>> pending;  // id -> on result
    std::map<std::string, Target> targets;                    // label -> target

    void send(const std::string& method, json params,
              std::function<void(const json&)> on_result = {}) {
        send_to({}, method, std::move(params), std::move(on_result));
    }

    // To a page's session, or to the browser itself when `session` is empty.
    void send_to(const std::string& session, const std::string& method, json params,
                 std::function<void(const json&)> on_result = {}) {
        int id = next_id++;
        if (on_result) pending[id] = std::move(on_result);
        json message{{"id", id}, {"method", method}, {"params", std::move(params)}};
        if (!session.empty()) message["sessionId"] = session;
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
            // What one message makes throw costs that message only: the
            // pipe is read on.
            if (auto message = read_json(*text)) {
                run_guarded("a message from the browser", [&] { self->handle(*message); });
            }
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
            const auto& id = message["id"];
            if (!id.is_number_integer()) return;
            auto number = id.get<std::int64_t>();
            if (number < std::numeric_limits<int>::min() ||
                number > std::numeric_limits<int>::max()) {
                return;
            }
            auto it = pending.find(static_cast<int>(number));
            if (it == pending.end()) return;
            auto on_result = std::move(it->second);
            pending.erase(it);
            if (message.contains("result")) on_result(message["result"]);
            return;
        }
        auto params = message.value("params", json::object());
        if (!params.is_object()) return;
        auto method = text_of(message, "method");
        if (method == "Page.javascriptDialogOpening") {
            if (text_of(params, "type") == "beforeunload") {
                close_asked(text_of(message, "sessionId"));
            }
            return;
        }
        if (method == "Target.targetDestroyed") {
            auto id = text_of(params, "targetId");
            for (auto& [label, target] : targets) {
                if (target.id != id) continue;
                // The user closed a browser window. Closing never ends
                // the application: the window's page comes back, and the host decides
                // (through its close handling) whether the window stays shown.
                std::string closed = label;
                bool told = target.close_told;
                targets.erase(label);
                if (!stopping) {
                    if (!told) {
                        app.window_event(closed, WindowEvent{WindowEvent::Kind::CloseRequested});
                    }
                    open(closed);
                }
                return;
            }
        }
    }

    // The user closes a page's window and the page asks first: the
    // application hears of the close request, and the page is let go only
    // when nothing kept the window. While the browser stops, every page goes.
    void close_asked(const std::string& session) {
        if (session.empty()) return;
        auto answer = [self = shared_from_this(), session](bool leave) {
            self->send_to(session, "Page.handleJavaScriptDialog", {{"accept", leave}});
        };
        auto it = std::find_if(targets.begin(), targets.end(),
                               [&](const auto& entry) { return entry.second.session == session; });
        if (stopping || it == targets.end()) return answer(true);
        std::string label = it->first;
        WindowEvent event{WindowEvent::Kind::CloseRequested};
        auto prevented = event.prevent_close;
        app.window_event(label, std::move(event));
        // The loop runs its tasks in order: this one runs after the close
        // request was handled.
        bool posted = app.loop().post([self = shared_from_this(), label, prevented, answer] {
            self->post([self, label, prevented, answer] {
                auto target = self->targets.find(label);
                if (!*prevented && target != self->targets.end()) target->second.close_told = true;
                answer(!*prevented);
            });
        });
        if (!posted) answer(true);
    }

    // Our session with the page of `label`, and what it holds: the reports of
    // its prompts and the script that asks before closing.
    void attach(const std::string& label, const std::string& target_id) {
        send("Target.attachToTarget", {{"targetId", target_id}, {"flatten", true}},
             [self = shared_from_this(), label, target_id](const json& r) {
                 auto it = self->targets.find(label);
                 if (it == self->targets.end() || it->second.id != target_id) return;
                 auto session = text_of(r, "sessionId");
                 it->second.session = session;
                 self->send_to(session, "Page.enable", json::object());
                 self->send_to(session, "Page.addScriptToEvaluateOnNewDocument",
                               {{"source", kAskBeforeClosing}});
                 // The page may have loaded already.
                 self->send_to(session, "Runtime.evaluate", {{"expression", kAskBeforeClosing}});
                 if (self->has_display()) self->mark_window(label, target_id, session);
             });
    }

    // The page's title becomes one no other window has, for a moment, so
    // that the system's list of windows tells which of the browser's
    // windows shows it; the page's own title comes back once it is found.
    void mark_window(const std::string& label, const std::string& target_id,
                     const std::string& session) {
        std::array<unsigned char, 16> random{};
        if (!secure_random_bytes(random)) return;
        std::string title = "mirevo-window-";
        for (auto byte : random) {
            constexpr const char* kHex = "0123456789abcdef";
            title += kHex[byte >> 4];
            title += kHex[byte & 15];
        }
        auto expression =
            "(() => { const was = document.title; document.title = " + json(title).dump() +
            "; return was; })()";
        send_to(session, "Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}},
                [self = shared_from_this(), label, target_id, session, title](const json& r) {
                    std::string was;
                    if (r.contains("result") && r["result"].is_object()) {
                        auto value = r["result"].value("value", json());
                        if (value.is_string()) was = value.get<std::string>();
                    }
                    self->find_window(label, target_id, session, title, was, 0);
                });
    }

    void find_window(const std::string& label, const std::string& target_id,
                     const std::string& session, const std::string& title, const std::string& was,
                     int tried) {
        auto it = targets.find(label);
        if (stopping || it == targets.end() || it->second.id != target_id) return;
        auto found = app.platform().desktop().find_window_in_process_tree(title, process_id);
        // A desktop that shows no browser windows leaves the pages in the
        // browser's own windows, which the pipe places.
        if (!found) return;
        if (*found == 0) {
            if (tried + 1 >= kFindTries) {
                app.platform().process().write_stderr(
                    app.context().identity.product_name + ": the browser's window of `" + label +
                    "` was not found; it keeps the browser's own look\n");
                return;
            }
            auto timer = std::make_shared<net::steady_timer>(*ioc, kFindEvery);
            timer->async_wait([self = shared_from_this(), timer, label, target_id, session, title,
                               was, tried](boost::system::error_code ec) {
                if (!ec) self->find_window(label, target_id, session, title, was, tried + 1);
            });
            return;
        }
        // Taken in on the loop's thread: taking it in hides the blank window,
        // which that thread made and alone may touch without waiting for it.
        // It serves tasks without reading window messages, so a call from
        // here would wait until it happened to read them.
        app.loop().post(
            [self = shared_from_this(), label, target_id, session, was, window = *found] {
                auto adopted = self->app.windows().adopt(label, window);
                self->post([self, label, target_id, session, was, adopted] {
                    self->taken_in(label, target_id, session, was, adopted);
                });
            });
    }

    void taken_in(const std::string& label, const std::string& target_id,
                  const std::string& session, const std::string& was, const Status& adopted) {
        auto it = targets.find(label);
        if (stopping || it == targets.end() || it->second.id != target_id) return;
        if (!adopted) {
            app.platform().process().write_stderr(app.context().identity.product_name +
                                                  ": cannot shape the browser's window of `" +
                                                  label + "`: " + adopted.error() + "\n");
        } else {
            it->second.adopted = true;
        }
        send_to(session, "Runtime.evaluate",
                {{"expression", "document.title = " + json(was).dump()}});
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
            it->second.id = text_of(r, "targetId");
            self->attach(label, it->second.id);
            if (!self->has_display()) return;
            self->send("Browser.getWindowForTarget", {{"targetId", it->second.id}},
                       [self, label](const json& w) {
                           auto t = self->targets.find(label);
                           if (t == self->targets.end() || !w.is_object() ||
                               !w.contains("windowId") || !w["windowId"].is_number_integer()) {
                               return;
                           }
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
        // The window table moves and shows the browser's window itself.
        if (!has_display() || !target.window_id || target.adopted) return;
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
    impl->process_id = impl->process->id();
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
    // Calls the browser never answered hold the launcher in their handlers:
    // no answer comes now.
    impl->pending.clear();
    std::lock_guard lock(impl->ioc_mutex);
    impl->ioc.reset();
}

}  // namespace mirevo::host
