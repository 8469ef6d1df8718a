// The browser launcher of Linux with a stand-in browser program: what it
// holds of the application, and what it lets go.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "host/browser.h"
#include "page_host_fixture.h"
#include "waiting.h"

namespace mirevo::testing {
namespace {

std::string text_of(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The main page must keep its timers and its audio while its window is
// hidden, and keep its storage from run to run (the profile folder it is
// given, the origin being the page server's fixed one).
TEST(BrowserLauncher, CommandLineKeepsHiddenPagesAwakeAndAudioFreeOfGestures) {
    host::BrowserOptions options;
    options.executable = "chromium";
    options.profile_dir = std::filesystem::path("data") / "browser-profile";
    auto args = host::browser_command_line(options);
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(args.front(), "chromium");
    auto has = [&](const std::string& flag) {
        return std::count(args.begin(), args.end(), flag) == 1;
    };
    for (const std::string& flag : std::vector<std::string>{
             "--remote-debugging-pipe",
             "--user-data-dir=" + (std::filesystem::path("data") / "browser-profile").string(),
             "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
             "--disable-backgrounding-occluded-windows",
             "--disable-features=IntensiveWakeUpThrottling,CalculateNativeWinOcclusion",
             "--autoplay-policy=no-user-gesture-required"})
        EXPECT_TRUE(has(flag)) << flag;
    EXPECT_FALSE(has("--headless=new"));
    EXPECT_FALSE(has("--no-sandbox"));

    options.headless = true;
    options.no_sandbox = true;
    options.extra_args = {"--lang=yi"};
    args = host::browser_command_line(options);
    EXPECT_TRUE(has("--headless=new"));
    EXPECT_TRUE(has("--no-sandbox"));
    EXPECT_EQ(args.back(), "--lang=yi");
}

TEST(BrowserLauncher, OpensEveryWindowAndOnceStoppedHoldsNothingOfTheApplication) {
    auto host = std::make_unique<PageHostFixture>();
    auto weak = host->app->downgrade();
    host::BrowserOptions options;
    options.executable = MIREVO_FAKE_BROWSER;
    options.profile_dir = host->dir.path() / "profile";
    options.log_file = host->dir.path() / "browser.log";
    options.headless = true;
    auto browser = host::Browser::start(*host->app, *host->server, options);
    ASSERT_TRUE(browser) << browser.error();
    // A window made after the start reaches the browser through the
    // window list's observer.
    host::WindowConfig later;
    later.label = "later";
    later.url = "later.html";
    ASSERT_TRUE(host->app->windows().create(later));
    EXPECT_TRUE(wait_until([&] {
        return text_of(options.log_file).find("/later.html") != std::string::npos;
    })) << text_of(options.log_file);

    (*browser)->stop();
    EXPECT_NE(text_of(options.log_file).find("closed"), std::string::npos);
    browser->reset();
    host.reset();
    // Nothing the browser left behind keeps the application.
    EXPECT_FALSE(weak.lock());
}

}  // namespace
}  // namespace mirevo::testing
