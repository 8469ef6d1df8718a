/*
 * Brings up a whole application for page tests and takes it down again. The application is built
 * on a simulated platform, its event loop starts on a second thread, and only when that reports
 * ready are the windows made and the page server started. Pages then connect through the server
 * with the token of the window they stand for.
 */
#include "page_host_fixture.h"

#include <gtest/gtest.h>

#include "app/commands.h"
#include "app/context.h"
#include "host/plugins/plugins.h"

namespace mirevo::testing {

PageHostFixture::PageHostFixture(std::function<void(host::AppContext&)> adjust,
                                 std::function<host::PageServerOptions(host::App&)> server_options,
                                 std::function<void(host::Builder&)> build) {
    sim::SimOptions options;
    options.root = dir.path();
    sim = std::make_unique<sim::SimPlatform>(options);
    auto context = app::build_app_context().value();
    // The last chance to change the configuration: the builder takes the context over below.
    if (adjust) adjust(context);
    host::Builder builder;
    builder.plugin(std::make_unique<host::UpdaterPlugin>())
        .plugin(std::make_unique<host::ProcessPlugin>())
        .plugin(std::make_unique<host::HttpPlugin>())
        .invoke_handler([cells = std::make_shared<app::Cells>()](host::App& a, host::Invoke& call) {
            // One set of cells serves all calls for as long as the handler lives.
            return app::handle_page_command(a, cells, call);
        });
    if (build) build(builder);
    app.emplace(std::move(builder.build(*sim, std::move(context)).value()));

    auto ready = app::OneShot<bool>::make();
    // `run` blocks until the application exits, so it needs a thread of its own.
    loop = std::thread([this, started = std::move(ready.sender)] {
        app->run([started](host::App&, const host::RunEvent& event) {
            if (event.kind == host::RunEvent::Kind::Ready) started.send(true);
        });
    });
    // EXPECT, since ASSERT returns from the function and cannot be used in a constructor.
    EXPECT_TRUE(ready.receiver->receive()) << "the event loop ended before it was ready";
    for (const char* label : {"pill", "clipboard"}) {
        host::WindowConfig config;
        config.label = label;
        config.url = std::string(label) + ".html";
        config.visible = true;
        (void)app->windows().create(config);
    }
    (void)app->windows().show("main");
    // Asked for only now, so the function can look at the running application and its windows.
    auto served = server_options ? server_options(*app) : host::PageServerOptions{0};
    server = std::move(host::PageServer::start(*app, std::move(served)).value());
}

// The server goes first, while the application it was started on still runs. The loop must be
// joined before the members go: destroying a thread that is still joinable ends the program.
PageHostFixture::~PageHostFixture() {
    server->stop();
    app->exit(0);
    loop.join();
}

// A label the server has no page for gives an empty token.
std::string PageHostFixture::token(const std::string& label) const {
    return token_of(server->page_url(label).value_or(""));
}

// Null only when the connection fails. A wrong welcome fails the test, but the client is still
// returned.
std::unique_ptr<PageClient> PageHostFixture::page(const std::string& label) const {
    auto client = PageClient::connect(port());
    EXPECT_TRUE(client) << "no WebSocket for " << label;
    if (!client) return nullptr;
    auto welcome = client->hello(token(label));
    EXPECT_TRUE(welcome && (*welcome)["type"] == "welcome" && (*welcome)["label"] == label)
        << (welcome ? welcome->dump() : "no welcome") << " for " << label;
    return client;
}

std::optional<std::string> PageHostFixture::read_data_file(const std::string& name) const {
    return read_app_data_file(*sim, name);
}

}  // namespace mirevo::testing
