/*
 * Runs the application's start-up on a second thread over a simulated platform and holds the
 * constructor until that start-up either serves events or ends. The start-up callback stores the
 * app and leads to the ready promise being set, while the exit code comes back through a future.
 */
#include "running_app.h"

#include <fstream>
#include <iterator>

#include "app/commands.h"
#include "app_waits.h"

namespace mirevo::testing {

RunningApp::RunningApp(std::vector<std::string> args, std::function<void(RunningApp&)> before_start,
                       std::optional<std::filesystem::path> root_dir)
    : root(root_dir.value_or(own_dir.path())) {
    sim::SimOptions options;
    options.root = root;
    options.command_line = std::move(args);
    sim = std::make_unique<sim::SimPlatform>(options);
    // Runs before the thread exists, so it can set `startup` and the desktop without racing the
    // application.
    if (before_start) before_start(*this);
    auto ready = ready_.get_future();
    std::packaged_task<int()> run([this] {
        app::StartupOptions options = startup;
        options.cells = cells;
        options.on_built = [this](host::App& a) {
            app = a;
            recorder.attach(a.events());
            // Queued before setup runs; its own post lands after setup and
            // the ready event.
            a.loop().post([this, a] { a.loop().post([this] { ready_.set_value(true); }); });
        };
        int code = app::run_mirevo(*sim, options);
        try {
            // If the start ended early, nobody has set the promise, and false releases the waiting
            // constructor. After a normal run it is already set, so this throws and the catch
            // ignores it.
            ready_.set_value(false);
        } catch (const std::future_error&) {
        }
        return code;
    });
    exit_ = run.get_future();
    thread_ = std::thread(std::move(run));
    started_ = ready.get();
}

RunningApp::~RunningApp() {
    // Without an app there is no loop to stop, but the join is still needed: destroying a joinable
    // thread terminates the process.
    if (!exited_ && app) app->exit(0);
    thread_.join();
}

int RunningApp::wait_exit() {
    // A future gives its value only once, so later calls answer from the stored code.
    if (!exited_) {
        exit_code_ = exit_.get();
        exited_ = true;
    }
    return exit_code_;
}

std::optional<host::Answer> RunningApp::call(const std::string& command, host::json args) {
    auto awaited = awaited_reply();
    host::Invoke invoke;
    invoke.command = command;
    invoke.args = std::move(args);
    invoke.window_label = "main";
    invoke.reply = awaited.reply;
    bool handled = on_loop([&] { return app::handle_page_command(*app, cells, invoke); });
    if (!handled) return std::nullopt;
    // Waits on the calling thread, after the loop task has returned, so the loop stays free to
    // produce the answer.
    return awaited.answer->receive();
}

std::string RunningApp::log_text() const {
    std::ifstream in(sim->roaming_app_data() / "ai.tarnvale.mirevo" / "debug.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::uint32_t RunningApp::main_tray_icon() const {
    auto icons = sim->sim_tray().icons();
    return icons.empty() ? 0 : icons.front().id;
}

bool RunningApp::main_visible() const {
    auto state = app->windows().state("main");
    return state && state->visible;
}

}  // namespace mirevo::testing
