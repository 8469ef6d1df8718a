// A running application (event loop on a thread) with its page server on a
// free port, and helpers that connect pages as a given window.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "app_fixture.h"
#include "host/page_server.h"
#include "page_client.h"

namespace mirevo::testing {

struct PageHostFixture {
    // `server_options` gives the page server's options; by default any free
    // port and nothing else (every page may send every event).
    // `build` adds to the application's builder (a window-event handler).
    explicit PageHostFixture(std::function<void(host::AppContext&)> adjust = {},
                             std::function<host::PageServerOptions(host::App&)> server_options = {},
                             std::function<void(host::Builder&)> build = {});
    ~PageHostFixture();

    std::uint16_t port() const { return server->port(); }
    std::string token(const std::string& label) const;
    // A page connected and welcomed as `label`; fails the test otherwise.
    std::unique_ptr<PageClient> page(const std::string& label) const;
    // A file of the application data folder, or nullopt.
    std::optional<std::string> read_data_file(const std::string& name) const;

    TempDir dir;
    std::unique_ptr<sim::SimPlatform> sim;
    std::optional<host::App> app;
    std::thread loop;
    std::unique_ptr<host::PageServer> server;
};

}  // namespace mirevo::testing
