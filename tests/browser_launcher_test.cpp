// The browser launcher of Linux with a stand-in browser program: what it
// holds of the application, and what it lets go.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app/cells.h"
#include "app/shell.h"
#include "app/window_events.h"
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

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The user closes the main page's window. The page asks first (its "leave
// the page?" prompt, answered over the pipe), and the application's close
// handling decides: the product keeps the page whatever the close guard
// says (shown with the guard on, hidden with it off), so nothing the page
// held is lost; a host with no close handling lets the page go, and it comes
// back.
struct CloseCase {
    const char* name;
    bool product_handling;
    bool close_guard;
    const char* answer;
    bool shown_after;
    std::size_t opened;  // times the main page was opened
};

class BrowserClose : public ::testing::TestWithParam<CloseCase> {};

TEST_P(BrowserClose, AsksThePageBeforeItGoes) {
    const auto& c = GetParam();
    auto cells = std::make_shared<app::Cells>();
    app::set_close_guard(cells->shell, c.close_guard);
    PageHostFixture host({}, {}, [&](host::Builder& builder) {
        if (!c.product_handling) return;
        builder.on_window_event(
            [cells](host::App& app, const std::string& label, const host::WindowEvent& event) {
                app::handle_window_event(app, *cells, label, event);
            });
    });
    host::BrowserOptions options;
    options.executable = MIREVO_FAKE_BROWSER;
    options.profile_dir = host.dir.path() / "profile";
    options.log_file = host.dir.path() / "browser.log";
    options.headless = true;
    options.extra_args = {"--fake-user-closes=/index.html"};
    auto browser = host::Browser::start(*host.app, *host.server, options);
    ASSERT_TRUE(browser) << browser.error();

    auto log = [&] { return text_of(options.log_file); };
    EXPECT_TRUE(wait_until([&] {
        return log().find("asks before closing: ") != std::string::npos;
    })) << log();
    std::string answered = std::string("prompt answered: ") + c.answer;
    ASSERT_TRUE(wait_until([&] { return log().find(answered) != std::string::npos; })) << log();
    ASSERT_TRUE(wait_until([&] { return count_of(log(), "/index.html\n") >= c.opened; })) << log();
    host.app->loop().run_sync([] {});  // the close handling has run
    EXPECT_EQ(host.app->windows().state("main")->visible, c.shown_after);
    (*browser)->stop();
    EXPECT_EQ(
        count_of(log(), "open http://127.0.0.1:" + std::to_string(host.port()) + "/index.html\n"),
        c.opened)
        << log();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrowserClose,
    ::testing::Values(CloseCase{"GuardOnKeepsThePageShown", true, true, "stay", true, 1},
                      CloseCase{"GuardOffKeepsThePageHidden", true, false, "stay", false, 1},
                      CloseCase{"NoCloseHandlingLetsThePageGoAndBack", false, false, "leave", true,
                                2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mirevo::testing
