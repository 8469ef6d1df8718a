// The browser launcher of Linux with a stand-in browser program: what it
// holds of the application, and what it lets go.
#include <gtest/gtest.h>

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
