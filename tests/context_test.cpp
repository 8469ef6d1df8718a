#include <gtest/gtest.h>

#include <algorithm>

#include "app/context.h"
#include "built_config.h"
#include "host/plugins/http.h"

namespace mirevo::testing {
namespace {

// The context carries what the build's configuration says, whatever it
// says: each field read from its own key, not a copy of today's values.
TEST(AppContext, CarriesTheConfigurationAndThePackageAsTheBuildWroteThem) {
    auto context = app::build_app_context();
    ASSERT_TRUE(context) << context.error();
    // Reading with at() throws on a missing key, so a renamed setting fails the test instead of
    // being compared with null.
    const auto& written = built_app_config();
    const auto& config = context->config;
    EXPECT_EQ(config.product_name, written.at("productName"));
    EXPECT_EQ(config.version, written.at("version"));
    EXPECT_EQ(config.identifier, written.at("identifier"));
    EXPECT_EQ(config.deep_link_schemes,
              written.at("plugins").at("deep-link").at("desktop").at("schemes"));
    EXPECT_EQ(config.updater_install_mode,
              written.at("plugins").at("updater").at("windows").at("installMode"));
    // The loop uses one index for both lists, so equal lengths have to be settled first.
    ASSERT_EQ(config.windows.size(), written.at("windows").size());
    for (std::size_t i = 0; i < config.windows.size(); ++i) {
        const auto& window = config.windows[i];
        const auto& w = written.at("windows").at(i);
        EXPECT_EQ(window.label, w.at("label"));
        EXPECT_EQ(window.url, w.at("url"));
        EXPECT_EQ(window.title, w.at("title"));
        EXPECT_EQ(window.width, w.at("width"));
        EXPECT_EQ(window.height, w.at("height"));
        EXPECT_EQ(window.min_width, w.at("minWidth"));
        EXPECT_EQ(window.min_height, w.at("minHeight"));
        EXPECT_EQ(window.center, w.at("center"));
        EXPECT_EQ(window.visible, w.at("visible"));
    }
    EXPECT_EQ(context->package.description, written.at("package").at("description"));
    EXPECT_EQ(context->package.package_name, written.at("package").at("packageName"));
    // 16 x 16 pixels of 4 bytes each, 1024 bytes in all.
    EXPECT_EQ(context->default_window_icon.size(), 16u * 16u * 4u);
    EXPECT_NE(host::find_asset(context->assets, "/index.html"), nullptr);
}

// The developer engine card may point the page at any secure gateway, or at
// an engine on this computer on any port; the engine client decides where its
// access token may go, so the policy must not stop a connection it allows.
TEST(AppContext, ThePagesMayReachEveryEngineTheDeveloperCardCanSet) {
    auto context = app::build_app_context();
    ASSERT_TRUE(context) << context.error();
    const auto& origins = context->connect_origins;
    auto has = [&](const std::string& origin) {
        return std::find(origins.begin(), origins.end(), origin) != origins.end();
    };
    // In a content security policy a bare scheme such as "wss:" covers every host, and ":*" covers
    // every port of the named host.
    for (const char* origin :
         {"wss:", "ws://127.0.0.1:*", "ws://localhost:*", "http://127.0.0.1:*"})
        EXPECT_TRUE(has(origin)) << origin;
    // A bare "ws:" would allow unencrypted sockets to any host, not just the loopback entries
    // above.
    EXPECT_FALSE(has("ws:")) << "a plain socket only ever goes to this computer";
    EXPECT_FALSE(has("https:"));
}

TEST(AppContext, GrantsEachWindowExactlyItsCommands) {
    auto grants = app::build_app_context()->grants;
    // One expected answer per window. The label "other" has no column because it must be refused
    // in every row.
    struct Row {
        const char* command;
        bool main, pill, clipboard;
    };
    // The first three rows are common to all windows. Beyond them the pill may only start dragging
    // and the clipboard window may only hide, while the last three rows are granted to no window.
    const Row table[] = {
        {"plugin:app|version", true, true, true},
        {"plugin:event|emit", true, true, true},
        {"plugin:window|is_focused", true, true, true},
        {"plugin:window|show", true, false, false},
        {"plugin:window|set_focus", true, false, false},
        {"plugin:window|hide", true, false, true},
        {"plugin:window|start_dragging", false, true, false},
        {"plugin:http|fetch", true, false, false},
        {"plugin:process|restart", true, false, false},
        {"plugin:updater|check", true, false, false},
        {"plugin:updater|download_and_install", true, false, false},
        {"plugin:window|set_position", false, false, false},
        {"plugin:window|close", false, false, false},
        {"plugin:autostart|enable", false, false, false},
    };
    for (const auto& row : table) {
        EXPECT_EQ(grants.allows("main", row.command), row.main) << row.command;
        EXPECT_EQ(grants.allows("pill", row.command), row.pill) << row.command;
        EXPECT_EQ(grants.allows("clipboard", row.command), row.clipboard) << row.command;
        EXPECT_FALSE(grants.allows("other", row.command)) << row.command;
    }
    // The exact count also catches a command granted to the pill that the table does not list; a
    // deliberate change to the set has to change this number.
    EXPECT_EQ(grants.allowed.at("pill").size(), 93u);  // the core default set and dragging
    for (const auto& pattern : grants.http_scope)
        EXPECT_TRUE(pattern.ends_with("/*")) << pattern;
}

// A URL is split into scheme, host and port before it is compared, so text that merely begins like
// a pattern does not match.
TEST(HttpScope, MatchesOriginsExactlyAndNothingThatMerelyLooksLikeThem) {
    const std::vector<std::string> scope = {"https://portal.example/*", "http://localhost:5201/*",
                                            "http://127.0.0.1:5201/*"};
    const std::pair<const char*, bool> table[] = {
        {"https://portal.example/api/dictation/modes", true},
        {"https://portal.example", true},
        {"HTTPS://Portal.Example:443/x", true},
        {"http://localhost:5201/", true},
        {"http://127.0.0.1:5201/a/../b", true},
        {"http://portal.example/api", false},
        {"https://portal.example.evil.test/", false},
        {"https://evil.test/portal.example/", false},
        {"https://portal.example@evil.test/", false},
        {"https://user:pw@portal.example/", false},
        {"https://portal.example:8443/", false},
        {"http://localhost:52010/", false},
        {"http://localhost:5202/", false},
        {"http://[::1]:5201/", false},
        {"ftp://portal.example/", false},
        {"portal.example/api", false},
        {"", false},
    };
    for (const auto& [url, allowed] : table)
        EXPECT_EQ(host::http_scope::allows(scope, url), allowed) << url;
}

}  // namespace
}  // namespace mirevo::testing
