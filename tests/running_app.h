// Mirevo started the way main starts it, on a fresh simulated desktop, with
// its event loop running on a thread of the test. Tests act on it through
// the desktop (tray clicks, menu choices) or on the loop with `on_loop`.
#pragma once

#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "app_fixture.h"

namespace mirevo::testing {

class RunningApp {
  public:
    // `before_start` may prepare the desktop (files, registry, faults).
    explicit RunningApp(std::vector<std::string> args = {"mirevo.exe"},
                        std::function<void(RunningApp&)> before_start = {},
                        std::optional<std::filesystem::path> root = std::nullopt);
    ~RunningApp();

    // True once setup has run and the loop serves events; false when the
    // start ended (then `exit_code` is set).
    bool started() const { return started_; }
    // Waits for the loop to end; its exit code.
    int wait_exit();

    // Runs `fn` on the event loop and waits for it; also waits for every
    // task queued before it.
    template <class F>
    auto on_loop(F fn) {
        return app->loop().run_sync(std::move(fn));
    }
    void drain() {
        on_loop([] {});
    }

    std::optional<host::Answer> call(const std::string& command, host::json args);
    std::string log_text() const;
    std::uint32_t main_tray_icon() const;  // the desktop's id of "main-tray"
    bool main_visible() const;

    TempDir own_dir;
    std::filesystem::path root;
    std::unique_ptr<sim::SimPlatform> sim;
    // The product's cells, handed to the start-up, so that tests reach them.
    std::shared_ptr<app::Cells> cells = std::make_shared<app::Cells>();
    std::optional<host::App> app;
    EventRecorder recorder;
    // The start-up's options: `before_start` may set them; the cells and
    // `on_built` are the fixture's own.
    app::StartupOptions startup;

  private:
    std::thread thread_;
    std::promise<bool> ready_;
    std::future<int> exit_;
    bool started_ = false;
    bool exited_ = false;
    int exit_code_ = -1;
};

}  // namespace mirevo::testing
