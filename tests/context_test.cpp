#include <gtest/gtest.h>

#include <algorithm>

#include "app/context.h"
#include "host/plugins/http.h"

namespace mirevo::testing {
namespace {

TEST(AppContext, CarriesTheConfigurationAndThePackage) {
    auto context = app::build_app_context();
    ASSERT_TRUE(context) << context.error();
    const auto& config = context->config;
    EXPECT_EQ(config.product_name, "Mirevo");
    EXPECT_EQ(config.version, "0.1.2122");
    EXPECT_EQ(config.identifier, "ai.tarnvale.mirevo");
    EXPECT_EQ(config.deep_link_schemes, std::vector<std::string>{"mirevo"});
    EXPECT_EQ(config.updater_install_mode, "passive");
    ASSERT_EQ(config.windows.size(), 1u);
    const auto& main = config.windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.url, "index.html");
    EXPECT_EQ(main.title, "Mirevo");
    EXPECT_EQ(main.width, 1160);
    EXPECT_EQ(main.height, 780);
    EXPECT_EQ(main.min_width, 330);
    EXPECT_EQ(main.min_height, 460);
    EXPECT_TRUE(main.center);
    EXPECT_FALSE(main.visible);
    EXPECT_EQ(context->package.description, "Mirevo \u2014 Yiddish dictation (Windows desktop)");
    EXPECT_EQ(context->package.package_name, "lumetra-desktop");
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
    for (const char* origin :
         {"wss:", "ws://127.0.0.1:*", "ws://localhost:*", "http://127.0.0.1:*"})
        EXPECT_TRUE(has(origin)) << origin;
    EXPECT_FALSE(has("ws:")) << "a plain socket only ever goes to this computer";
    EXPECT_FALSE(has("https:"));
}

TEST(AppContext, GrantsEachWindowExactlyItsCommands) {
    auto grants = app::build_app_context()->grants;
    struct Row {
        const char* command;
        bool main, pill, clipboard;
    };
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
    EXPECT_EQ(grants.allowed.at("pill").size(), 93u);  // the core default set and dragging
    for (const auto& pattern : grants.http_scope)
        EXPECT_TRUE(pattern.ends_with("/*")) << pattern;
}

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
