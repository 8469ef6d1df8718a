// A Mirevo application on a fresh simulated desktop, for tests that call the
// product's functions and commands directly (no event loop running).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app_files.h"
#include "app/cells.h"
#include "host/app.h"
#include "platform/sim/sim_platform.h"

namespace mirevo::testing {

// A temporary folder removed when the test ends.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

class EventRecorder {
  public:
    void attach(host::Events& events);
    std::vector<host::EmittedEvent> events() const;
    std::vector<host::EmittedEvent> named(const std::string& name) const;

  private:
    mutable std::mutex mutex_;
    std::vector<host::EmittedEvent> events_;
};

// A file of the application data folder on `sim`, or nullopt.
std::optional<std::string> read_app_data_file(const sim::SimPlatform& sim, const std::string& name);

struct AppFixture {
    AppFixture();
    explicit AppFixture(std::vector<std::string> command_line);
    // `configure` adds plugins or handlers before the application is built.
    AppFixture(std::vector<std::string> command_line,
               const std::function<void(host::Builder&)>& configure);
    // The loops a test started (the key threads) end before what they use goes.
    ~AppFixture();

    // Calls the command through the product's invoke handler and waits for
    // its answer (asynchronous commands included). nullopt: not handled.
    std::optional<host::Answer> call(const std::string& command, host::json args,
                                     const std::string& window = "main");

    // The application data folder's parts, for the functions that take them.
    app::AppData data() const { return app::app_data(*sim); }
    std::filesystem::path data_dir() const;
    std::optional<std::string> read_data_file(const std::string& name) const;
    void write_data_file(const std::string& name, const std::string& bytes) const;
    // Every file in the data folder with its bytes, for "nothing changed"
    // checks; debug.log is not the user's data and is left out (read it by name).
    std::vector<std::pair<std::string, std::string>> data_files() const;

    TempDir dir;
    // Outlives the desktop, whose worker threads may still emit while it goes.
    EventRecorder recorder;
    std::unique_ptr<sim::SimPlatform> sim;
    // The product's cells, handed to the command table as start-up hands them.
    std::shared_ptr<app::Cells> cells = std::make_shared<app::Cells>();
    std::optional<host::App> app;
};

}  // namespace mirevo::testing
