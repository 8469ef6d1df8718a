/*
 * Runs the product on a simulated desktop in a temporary folder of its own and sends it commands
 * as a page would. Construction has a fixed order: the desktop, the builder with the product's
 * handler and the test's additions, the application, and last the recorder, which needs the
 * application's events. The data folder is read and written directly on disk, not through the
 * simulated file layer, so a fault armed there does not hit the test's own access.
 */
#include "app_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "app/clipboard_history.h"
#include "app/commands.h"
#include "app/context.h"
#include "app_waits.h"

namespace mirevo::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() /
            ("mirevo-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    fs::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have taken permissions away from the folder, so the owner's are added back before
    // the removal. The error_code forms keep a file error from throwing out of the destructor.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

void EventRecorder::attach(host::Events& events) {
    // The sink keeps a bare pointer to this recorder, which must therefore live as long as
    // anything can still emit.
    events.add_sink([this](const host::EmittedEvent& event) {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
    });
}

std::vector<host::EmittedEvent> EventRecorder::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<host::EmittedEvent> EventRecorder::named(const std::string& name) const {
    std::vector<host::EmittedEvent> out;
    // events() takes the lock and returns a copy, so the filter runs unlocked. Holding the mutex
    // here as well would lock it twice on one thread.
    for (auto& event : events()) {
        if (event.name == name) out.push_back(event);
    }
    return out;
}

AppFixture::AppFixture() : AppFixture(std::vector<std::string>{"mirevo.exe"}) {}

AppFixture::AppFixture(std::vector<std::string> command_line)
    : AppFixture(std::move(command_line), [](host::Builder&) {}) {}

AppFixture::AppFixture(std::vector<std::string> command_line,
                       const std::function<void(host::Builder&)>& configure) {
    sim::SimOptions options;
    options.root = dir.path();
    options.command_line = std::move(command_line);
    sim = std::make_unique<sim::SimPlatform>(std::move(options));
    host::Builder builder;
    // The handler shares ownership of the cells, so a test that looks into `cells` sees the state
    // the commands work on.
    builder.invoke_handler([cells = cells](host::App& a, host::Invoke& call) {
        return app::handle_page_command(a, cells, call);
    });
    configure(builder);
    auto built = builder.build(*sim, app::build_app_context().value());
    app.emplace(std::move(built.value()));
    recorder.attach(app->events());
}

AppFixture::~AppFixture() {
    // A history save still being written reports to the application's events.
    app::clip_history_flush(cells->clip_history);
    if (app) {
        EXPECT_TRUE(app->stop_loops()) << "a loop did not end when asked";
    }
}

std::optional<host::Answer> AppFixture::call(const std::string& command, host::json args,
                                             const std::string& window) {
    auto awaited = awaited_reply();
    host::Invoke invoke;
    invoke.command = command;
    invoke.args = std::move(args);
    invoke.window_label = window;
    invoke.reply = awaited.reply;
    if (!app::handle_page_command(*app, cells, invoke)) return std::nullopt;
    if (auto answer = awaited.answer->receive_for(std::chrono::seconds(30))) return answer;
    // A timeout comes back as a failed answer, since nullopt already means that the command was
    // not handled.
    host::Answer timeout;
    timeout.ok = false;
    timeout.error = "test: no answer within 30 s";
    return timeout;
}

namespace {
fs::path app_data_dir_of(const sim::SimPlatform& sim) {
    return sim.roaming_app_data() / "ai.tarnvale.mirevo";
}
}  // namespace

std::optional<std::string> read_app_data_file(const sim::SimPlatform& sim,
                                              const std::string& name) {
    std::ifstream in(app_data_dir_of(sim) / name, std::ios::binary);
    // nullopt means that the file could not be opened; an empty file gives an empty string
    // instead.
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

fs::path AppFixture::data_dir() const {
    return app_data_dir_of(*sim);
}

std::optional<std::string> AppFixture::read_data_file(const std::string& name) const {
    return read_app_data_file(*sim, name);
}

void AppFixture::write_data_file(const std::string& name, const std::string& bytes) const {
    fs::create_directories(data_dir());
    std::ofstream out(data_dir() / name, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::vector<std::pair<std::string, std::string>> AppFixture::data_files() const {
    std::vector<std::pair<std::string, std::string>> out;
    std::error_code ec;
    if (!fs::exists(data_dir(), ec)) return out;
    for (auto& entry : fs::recursive_directory_iterator(data_dir())) {
        if (!entry.is_regular_file()) continue;
        auto name = entry.path().lexically_relative(data_dir()).string();
        if (name == "debug.log") continue;
        out.emplace_back(name, read_data_file(name).value_or(""));
    }
    // Directory iteration has no specified order; sorting lets tests compare with fixed lists and
    // pick files by index.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace mirevo::testing
