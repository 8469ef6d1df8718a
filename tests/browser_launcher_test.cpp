// The browser launcher of Linux with a stand-in browser program: what it
// holds of the application, and what it lets go.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/time.h>
#endif

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>

#include "app/cells.h"
#include "app/shell.h"
#include "app/window_events.h"
#include "host/browser.h"
#include "page_host_fixture.h"
#include "waiting.h"

namespace mirevo::testing {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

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
    // The browser first sends messages of the wrong shape, which must cost
    // nothing but themselves.
    bool odd_messages_first = false;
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
    if (c.odd_messages_first) options.extra_args.push_back("--fake-odd-messages");
    auto browser = host::Browser::start(*host.app, *host.server, options);
    ASSERT_TRUE(browser) << browser.error();

    auto log = [&] { return text_of(options.log_file); };
    EXPECT_TRUE(wait_until([&] {
        return log().find("asks before closing: ") != std::string::npos;
    })) << log();
    std::string answered = std::string("prompt answered: ") + c.answer;
    ASSERT_TRUE(wait_until([&] { return log().find(answered) != std::string::npos; })) << log();
    // The page's opens, not every line that names it (the prompt's lines do too).
    const std::string open_line =
        "open http://127.0.0.1:" + std::to_string(host.port()) + "/index.html\n";
    ASSERT_TRUE(wait_until([&] { return count_of(log(), open_line) >= c.opened; })) << log();
    host.app->loop().run_sync([] {});  // the close handling has run
    EXPECT_EQ(host.app->windows().state("main")->visible, c.shown_after);
    (*browser)->stop();
    EXPECT_EQ(count_of(log(), open_line), c.opened) << log();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrowserClose,
    ::testing::Values(
        CloseCase{"GuardOnKeepsThePageShown", true, true, "stay", true, 1},
        CloseCase{"GuardOffKeepsThePageHidden", true, false, "stay", false, 1},
        CloseCase{"NoCloseHandlingLetsThePageGoAndBack", false, false, "leave", true, 2},
        CloseCase{"OddMessagesBeforeTheCloseChangeNothing", true, true, "stay", true, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32
// The browser's DevTools over its TCP port: a second client beside the
// host's pipe, standing for the user's hands.
class DevTools {
  public:
    bool connect(std::uint16_t port, const std::string& path) {
        try {
            auto& socket = ws_.next_layer();
            socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
            timeval wait{10, 0};
            ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            ws_.handshake("127.0.0.1:" + std::to_string(port), path);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }
    // The call's result; null when it failed or no answer came.
    host::json call(const std::string& method, host::json params = host::json::object(),
                    const std::string& session = "") {
        try {
            int id = ++next_id_;
            host::json message{{"id", id}, {"method", method}, {"params", std::move(params)}};
            if (!session.empty()) message["sessionId"] = session;
            ws_.write(net::buffer(message.dump()));
            for (;;) {
                beast::flat_buffer buffer;
                ws_.read(buffer);
                auto reply = host::json::parse(beast::buffers_to_string(buffer.data()));
                if (reply.value("id", 0) == id) return reply.value("result", host::json());
            }
        } catch (const std::exception&) {
            return nullptr;
        }
    }

  private:
    net::io_context ioc_;
    websocket::stream<tcp::socket> ws_{ioc_};
    int next_id_ = 0;
};

// The id of the page target whose address holds `part`; empty when none.
std::string target_of(DevTools& devtools, const std::string& part) {
    auto targets = devtools.call("Target.getTargets").value("targetInfos", host::json::array());
    for (const auto& target : targets) {
        if (target.value("type", "") == "page" &&
            target.value("url", "").find(part) != std::string::npos) {
            return target.value("targetId", "");
        }
    }
    return {};
}

// The same with the real browser: the user clicks into the main page and
// closes its window. The page asks, the host answers for the application,
// and the page lives on, shown with the close guard on, hidden without it.
class RealBrowserClose : public ::testing::TestWithParam<bool> {};

TEST_P(RealBrowserClose, KeepsThePageTheUserClosed) {
    const std::filesystem::path chromium = "/usr/bin/chromium";
    if (!std::filesystem::exists(chromium)) GTEST_SKIP() << "no " << chromium;
    bool guard = GetParam();
    auto cells = std::make_shared<app::Cells>();
    app::set_close_guard(cells->shell, guard);
    PageHostFixture host({}, {}, [&](host::Builder& builder) {
        builder.on_window_event(
            [cells](host::App& app, const std::string& label, const host::WindowEvent& event) {
                app::handle_window_event(app, *cells, label, event);
            });
    });
    host::BrowserOptions options;
    options.executable = chromium.string();
    options.profile_dir = host.dir.path() / "profile";
    options.log_file = host.dir.path() / "browser.log";
    options.headless = true;
    options.no_sandbox = true;
    options.extra_args = {"--remote-debugging-port=0"};
    auto told = std::make_shared<std::atomic<bool>>(false);
    host.app->events().add_sink([told](const host::EmittedEvent& event) {
        if (event.name.ends_with("close-requested")) *told = true;
    });
    auto browser = host::Browser::start(*host.app, *host.server, options);
    ASSERT_TRUE(browser) << browser.error();

    // The browser names its port and path in the profile once it listens.
    std::string port, path;
    ASSERT_TRUE(wait_until(
        [&] {
            std::ifstream in(options.profile_dir / "DevToolsActivePort");
            return std::getline(in, port) && std::getline(in, path);
        },
        30s, 50ms));
    DevTools user;
    ASSERT_TRUE(user.connect(static_cast<std::uint16_t>(std::stoi(port)), path));
    std::string main;
    ASSERT_TRUE(
        wait_until([&] { return !(main = target_of(user, "/index.html")).empty(); }, 30s, 100ms));
    auto session = user.call("Target.attachToTarget", {{"targetId", main}, {"flatten", true}})
                       .value("sessionId", "");
    ASSERT_FALSE(session.empty());
    // The host has set the page up: it asks before it goes.
    ASSERT_TRUE(wait_until(
        [&] {
            auto asks = user.call("Runtime.evaluate",
                                  {{"expression",
                                    "(getEventListeners(window).beforeunload || "
                                    "[]).length > 0"},
                                   {"includeCommandLineAPI", true}},
                                  session);
            return asks.is_object() && asks["result"].value("value", false);
        },
        30s, 100ms));
    // The page has finished starting (its start may show the window itself).
    ASSERT_TRUE(wait_until(
        [&] {
            auto started = user.call("Runtime.evaluate",
                                     {{"expression", "document.body.dataset.boot || ''"}}, session);
            return started.is_object() && !started["result"].value("value", "").empty();
        },
        30s, 100ms));
    // The browser asks only for a page the user has interacted with.
    ASSERT_TRUE(wait_until(
        [&] {
            for (const char* kind : {"mousePressed", "mouseReleased"}) {
                user.call(
                    "Input.dispatchMouseEvent",
                    {{"type", kind}, {"x", 5}, {"y", 5}, {"button", "left"}, {"clickCount", 1}},
                    session);
            }
            auto active =
                user.call("Runtime.evaluate",
                          {{"expression", "navigator.userActivation.hasBeenActive"}}, session);
            return active.is_object() && active["result"].value("value", false);
        },
        10s, 100ms));
    // Closing the page as its window's close does: the page's unload prompt first.
    user.call("Page.close", host::json::object(), session);

    ASSERT_TRUE(wait_until([&] { return told->load(); }, 10s, 50ms))
        << "the application never heard of the close";
    ASSERT_TRUE(
        wait_until([&] { return host.app->windows().state("main")->visible == guard; }, 10s, 50ms));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(target_of(user, "/index.html"), main) << "the page was closed";
    EXPECT_EQ(host.app->windows().state("main")->visible, guard);
}

INSTANTIATE_TEST_SUITE_P(Cases, RealBrowserClose, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "GuardOn" : "GuardOff"; });
#endif

}  // namespace
}  // namespace mirevo::testing
