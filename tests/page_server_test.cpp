#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>

extern char** environ;
#endif

#include "app/page_host.h"
#include "built_config.h"
#include "host/page_server.h"
#include "page_host_fixture.h"
#include "waiting.h"

namespace mirevo::testing {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = net::ip::tcp;

// Every byte value, NULs included: what a font or an image may hold.
const std::string& binary_bytes() {
    static const std::string bytes = [] {
        std::string out;
        for (int round = 0; round < 3; ++round)
            for (int b = 0; b < 256; ++b)
                out.push_back(static_cast<char>(b));
        return out;
    }();
    return bytes;
}

void add_test_assets(host::AppContext& context) {
    context.assets.push_back({"fonts/test-binary.woff2", binary_bytes(), "font/woff2"});
}

std::string origin_of(std::uint16_t port) {
    return "http://127.0.0.1:" + std::to_string(port);
}

// --- serving ----------------------------------------------------------------------

TEST(PageServer, ServesEveryEmbeddedFileByteForByteAsItsSource) {
    PageHostFixture host(add_test_assets);
    const std::filesystem::path dist = MIREVO_EMBEDDED_DIST;
    int files = 0;
    for (auto& entry : std::filesystem::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string source(std::istreambuf_iterator<char>(in), {});
        auto rel = entry.path().lexically_relative(dist).generic_string();
        auto answer = http_ask(host.port(), {.target = "/" + rel});
        EXPECT_EQ(answer.status, 200) << rel;
        EXPECT_EQ(answer.body, source) << rel << " differs from its source file";
        ++files;
    }
    EXPECT_GT(files, 0);

    auto font = http_ask(host.port(), {.target = "/fonts/test-binary.woff2"});
    EXPECT_EQ(font.status, 200);
    EXPECT_EQ(font.headers["content-type"], "font/woff2");
    EXPECT_EQ(font.body, binary_bytes());
}

TEST(PageServer, UnknownPathsAnswerTheMainPageWithTheSecurityHeaders) {
    PageHostFixture host;
    auto index = http_ask(host.port(), {.target = "/index.html"});
    ASSERT_EQ(index.status, 200);
    for (const char* target : {"/", "/settings", "/no/such/file.js?x=1", "/%41bc"}) {
        auto answer = http_ask(host.port(), {.target = target});
        EXPECT_EQ(answer.status, 200) << target;
        EXPECT_EQ(answer.body, index.body) << target;
        EXPECT_EQ(answer.headers["content-type"], "text/html; charset=utf-8") << target;
    }
    auto head = http_ask(host.port(), {.method = "HEAD", .target = "/index.html"});
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers["content-length"], std::to_string(index.body.size()));

    const auto& csp = index.headers["content-security-policy"];
    EXPECT_NE(csp.find("default-src 'self'"), std::string::npos) << csp;
    EXPECT_NE(csp.find("script-src 'self';"), std::string::npos) << csp;
    EXPECT_NE(csp.find("connect-src 'self' ws://127.0.0.1:" + std::to_string(host.port())),
              std::string::npos)
        << csp;
    EXPECT_NE(csp.find("object-src 'none'"), std::string::npos) << csp;
    // Audio may come from the https services the pages reach, nowhere else.
    auto media = csp.substr(csp.find("media-src"));
    media = media.substr(0, media.find(';'));
    for (const auto& origin : host.app->context().connect_origins) {
        EXPECT_EQ(media.find(" " + origin) != std::string::npos, origin.starts_with("https://"))
            << origin << " in " << media;
    }
    EXPECT_EQ(index.headers["x-content-type-options"], "nosniff");
    EXPECT_EQ(index.headers["cache-control"], "no-store");
    EXPECT_EQ(index.headers["server"], "Mirevo");
}

// --- the refusal table --------------------------------------------------------------

struct Refusal {
    const char* name;
    HttpAsk ask;
    int status;
};

TEST(PageServer, RefusesForeignHostsOriginsAndPathsAndKeepsServing) {
    PageHostFixture host;
    auto port = host.port();
    auto ours = origin_of(port);
    const std::vector<Refusal> table = {
        {"bad Host (DNS rebinding)",
         {.target = "/index.html", .host = "evil.example:" + std::to_string(port)},
         403},
        {"Host on another port", {.target = "/index.html", .host = "127.0.0.1:1"}, 403},
        {"a second Host (ours first)",
         {.target = "/index.html", .more_headers = {{"Host", "evil.example"}}},
         400},
        {"no Host", {.target = "/index.html", .host = ""}, 403},
        {"foreign Origin", {.target = "/index.html", .origin = "http://evil.example"}, 403},
        {"our host on another port as Origin",
         {.target = "/index.html", .origin = "http://127.0.0.1:1"},
         403},
        {"path traversal", {.target = "/../config/app.json"}, 400},
        {"encoded path traversal", {.target = "/fonts/%2e%2e/%2E%2E/etc/passwd"}, 400},
        {"backslash", {.target = "/fonts\\..\\index.html"}, 400},
        {"encoded NUL", {.target = "/index.html%00.png"}, 400},
        {"bad escape", {.target = "/index%zz.html"}, 400},
        {"upgrade without Origin", {.target = "/ipc", .upgrade = true}, 403},
        {"upgrade from a foreign Origin",
         {.target = "/ipc", .origin = "http://evil.example", .upgrade = true},
         403},
        {"upgrade with a bad Host",
         {.target = "/ipc", .host = "evil.example", .origin = ours, .upgrade = true},
         403},
        {"POST", {.method = "POST", .target = "/index.html"}, 405},
    };
    for (const auto& row : table) {
        auto answer = http_ask(port, row.ask);
        EXPECT_EQ(answer.status, row.status) << row.name;
        EXPECT_EQ(answer.body.find("<html"), std::string::npos) << row.name << " served a page";
    }
    EXPECT_FALSE(PageClient::connect(port, "http://evil.example"));
    EXPECT_FALSE(PageClient::connect(port, "null"));

    // Still serving, pages and sockets alike.
    EXPECT_EQ(http_ask(port, {.target = "/index.html", .origin = ours}).status, 200);
    EXPECT_EQ(http_ask(port, {.target = "/", .host = "localhost:" + std::to_string(port)}).status,
              200);
    auto main = host.page("main");
    ASSERT_TRUE(main);
    EXPECT_EQ((*main->invoke("plugin:app|version"))["value"], built_version());
}

TEST(PageServer, NoTokenNoIpc) {
    PageHostFixture host;
    auto good = host.token("main");
    ASSERT_EQ(good.size(), 64u);
    std::string wrong = good;
    wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
    const std::vector<std::pair<const char*, std::string>> firsts = {
        {"wrong token", ojson{{"type", "hello"}, {"token", wrong}}.dump()},
        {"empty token", ojson{{"type", "hello"}, {"token", ""}}.dump()},
        {"no token", ojson{{"type", "hello"}}.dump()},
        {"token of another kind", ojson{{"type", "hello"}, {"token", 42}}.dump()},
        {"invoke before hello",
         ojson{{"type", "invoke"}, {"id", 1}, {"cmd", "plugin:app|version"}}.dump()},
        {"not JSON", "hello"},
    };
    for (const auto& [name, first] : firsts) {
        auto page = PageClient::connect(host.port());
        ASSERT_TRUE(page) << name;
        page->send_text(first);
        // Whatever follows the refused first frame is never answered.
        page->send(ojson{{"type", "invoke"}, {"id", 2}, {"cmd", "plugin:app|version"}});
        EXPECT_EQ(page->receive(), std::nullopt) << name;
        EXPECT_EQ(page->close_code(), 1008) << name;
    }
    EXPECT_TRUE(host.server->connected_labels().empty());

    auto main = host.page("main");
    ASSERT_TRUE(main);
    EXPECT_EQ(host.server->connected_labels(), std::vector<std::string>{"main"});
}

// --- limits before the hello ---------------------------------------------------------

TEST(PageServer, AHelloPastFourKilobytesIsRefusedBeforeItsTokenIsRead) {
    PageHostFixture host;
    auto token = host.token("main");
    // A good hello made `bytes` long with a member the server does not read.
    auto hello_of = [&](std::size_t bytes) {
        ojson hello{{"type", "hello"}, {"token", token}, {"pad", ""}};
        hello["pad"] = std::string(bytes - hello.dump().size(), ' ');
        return hello.dump();
    };
    for (std::size_t bytes : {std::size_t{4096}, std::size_t{4097}}) {
        auto page = PageClient::connect(host.port());
        ASSERT_TRUE(page);
        auto hello = hello_of(bytes);
        ASSERT_EQ(hello.size(), bytes);
        page->send_text(hello);
        auto welcome = page->receive();
        if (bytes <= 4096) {
            ASSERT_TRUE(welcome) << bytes;
            EXPECT_EQ((*welcome)["type"], "welcome");
        } else {
            EXPECT_EQ(welcome, std::nullopt) << bytes;
            EXPECT_EQ(page->close_code(), 1009) << bytes;
        }
    }
}

// Whether the server has ended `socket`: a read finds the end (nothing to
// read means it is still open).
bool ended_by_server(tcp::socket& socket) {
    socket.non_blocking(true);
    char byte = 0;
    beast::error_code ec;
    socket.read_some(net::buffer(&byte, 1), ec);
    return ec && ec != net::error::would_block && ec != net::error::try_again;
}

// Connections without a good hello are bounded, and the bound never keeps a
// page out: each newcomer past it takes the place of the connection that has
// sent nothing for longest, and one that has begun its request keeps its
// place however old it is.
TEST(PageServer, SilentConnectionsMakeRoomForPagesThatSpeak) {
    using namespace std::chrono_literals;
    PageHostFixture host;
    net::io_context ioc;
    const tcp::endpoint server(net::ip::make_address("127.0.0.1"), host.port());
    tcp::socket loading(ioc);
    loading.connect(server);
    net::write(loading, net::buffer(std::string("GET /index.html HTTP/1.1\r\n")));

    constexpr std::size_t kSilent = 40;
    std::vector<tcp::socket> silent;
    for (std::size_t i = 0; i < kSilent; ++i) {
        silent.emplace_back(ioc).connect(server);
    }
    auto main = host.page("main");
    ASSERT_TRUE(main) << "a page was kept out by silent connections";
    EXPECT_EQ((*main->invoke("plugin:app|version"))["ok"], true);

    net::write(loading, net::buffer("Host: 127.0.0.1:" + std::to_string(host.port()) +
                                    "\r\nConnection: close\r\n\r\n"));
    beast::flat_buffer buffer;
    bhttp::response<bhttp::string_body> index;
    beast::error_code ec;
    bhttp::read(loading, buffer, index, ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(index.result_int(), 200u);

    // The loading page, 30 silent ones and the page that came last made 32:
    // the 10 silent ones that came first went, well before the 5 s a silent
    // connection is given.
    constexpr std::size_t kGone = kSilent + 2 - 32;
    for (std::size_t i = 0; i < kGone; ++i) {
        EXPECT_TRUE(wait_until([&] { return ended_by_server(silent[i]); }, 2s))
            << "silent connection " << i << " was kept";
    }
    for (std::size_t i = kGone; i < kSilent; ++i) {
        EXPECT_FALSE(ended_by_server(silent[i])) << "silent connection " << i << " went early";
    }
}

// Connections that never speak, each opened again the moment the server
// closes it: a flood that turns the server's places over as fast as it makes
// room. Runs until it is destroyed.
class ReconnectingFlood {
  public:
    ReconnectingFlood(std::uint16_t port, std::size_t count)
        : server_(net::ip::make_address("127.0.0.1"), port) {
        for (std::size_t i = 0; i < count; ++i)
            open();
        thread_ = std::thread([this] { ioc_.run(); });
    }
    ReconnectingFlood(const ReconnectingFlood&) = delete;
    ReconnectingFlood& operator=(const ReconnectingFlood&) = delete;
    ~ReconnectingFlood() {
        ioc_.stop();
        thread_.join();
    }
    std::size_t opened() const { return opened_; }

  private:
    void open() {
        auto socket = std::make_shared<tcp::socket>(ioc_);
        socket->async_connect(server_, [this, socket](beast::error_code ec) {
            ++opened_;
            if (ec) return open();
            auto byte = std::make_shared<char>();
            socket->async_read_some(
                net::buffer(byte.get(), 1),
                [this, socket, byte](beast::error_code, std::size_t) { open(); });
        });
    }

    net::io_context ioc_;
    tcp::endpoint server_;
    std::atomic<std::size_t> opened_{0};
    std::thread thread_;
};

// A browser sends its request a moment after its connect. However fast a
// flood reconnects, that moment is not enough for the server to close the
// browser's connection to make room.
TEST(PageServer, APageConnectionHasItsMomentToSpeakUnderAFloodThatReconnects) {
    using namespace std::chrono_literals;
    PageHostFixture host;
    ReconnectingFlood flood(host.port(), 40);
    // The flood has been turning the places over for a while.
    ASSERT_TRUE(wait_until([&] { return flood.opened() > 200; }, 10s));
    net::io_context ioc;
    const tcp::endpoint server(net::ip::make_address("127.0.0.1"), host.port());
    for (int attempt = 1; attempt <= 5; ++attempt) {
        tcp::socket loading(ioc);
        loading.connect(server);
        std::this_thread::sleep_for(10ms);
        net::write(loading,
                   net::buffer("GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:" +
                               std::to_string(host.port()) + "\r\nConnection: close\r\n\r\n"));
        beast::flat_buffer buffer;
        bhttp::response<bhttp::string_body> index;
        beast::error_code ec;
        bhttp::read(loading, buffer, index, ec);
        EXPECT_FALSE(ec) << "attempt " << attempt << ": " << ec.message();
        EXPECT_EQ(index.result_int(), 200u) << "attempt " << attempt;
    }
}

// The backlog a page may have counts what still waits to be written: a page
// that reads as it goes carries far more than the backlog's bound over its life.
TEST(PageServer, APageThatReadsAsItGoesCarriesMoreThanTheBacklogBound) {
    PageHostFixture host;
    auto main = host.page("main");
    ASSERT_TRUE(main);
    const std::string mebibyte(1024 * 1024, 'x');
    for (int i = 0; i < 40; ++i) {
        host.app->events().emit_to("main", "large", host::json{{"n", i}, {"text", mebibyte}});
        // Read as text: a mebibyte of JSON takes long to read in a test build.
        auto frame = main->receive_text();
        ASSERT_TRUE(frame) << "the page was dropped after " << i << " MiB";
        EXPECT_TRUE(frame->starts_with(R"({"type":"event","event":"large","payload":{"n":)" +
                                       std::to_string(i) + ","))
            << frame->substr(0, 80);
        EXPECT_GT(frame->size(), mebibyte.size());
    }
    EXPECT_EQ((*main->invoke("plugin:app|version"))["ok"], true);
}

TEST(PageServer, TokensAreBoundToTheirWindowsAndOnlyToWindowsThatExist) {
    PageHostFixture host;
    auto main_url = host.server->page_url("main");
    ASSERT_TRUE(main_url);
    EXPECT_EQ(main_url->rfind(origin_of(host.port()) + "/index.html#token=", 0), 0u) << *main_url;
    EXPECT_EQ(host.server->page_url("main"), main_url) << "one token per window per run";
    EXPECT_EQ(host.server->page_url("pill")->find("/pill.html#token="),
              origin_of(host.port()).size());
    EXPECT_NE(host.token("pill"), host.token("main"));
    EXPECT_EQ(host.server->page_url("settings"), std::nullopt);

    // The page never names its label: the token decides.
    auto pill = host.page("pill");
    ASSERT_TRUE(pill);
    auto hide = pill->invoke("plugin:window|is_focused");
    EXPECT_EQ((*hide)["ok"], true);
}

// --- grants -------------------------------------------------------------------------

TEST(PageServer, CommandsAreCheckedAgainstTheCallingWindowsGrants) {
    PageHostFixture host;
    auto pill = host.page("pill");
    auto clipboard = host.page("clipboard");
    auto main = host.page("main");
    ASSERT_TRUE(pill && clipboard && main);

    auto refused = pill->invoke("plugin:window|hide");
    EXPECT_EQ((*refused)["ok"], false);
    EXPECT_EQ((*refused)["error"], "plugin:window|hide not allowed on window pill");
    EXPECT_TRUE(host.app->windows().state("pill")->visible);

    auto fetch = clipboard->invoke("plugin:http|fetch", {{"url", "http://127.0.0.1:5201/x"}});
    EXPECT_EQ((*fetch)["ok"], false);
    EXPECT_EQ((*fetch)["error"], "plugin:http|fetch not allowed on window clipboard");

    EXPECT_EQ((*clipboard->invoke("plugin:window|start_dragging"))["ok"], false);
    EXPECT_EQ((*clipboard->invoke("plugin:process|restart"))["ok"], false);
    EXPECT_EQ((*pill->invoke("plugin:updater|check"))["ok"], false);
    EXPECT_EQ((*pill->invoke("plugin:window|start_dragging"))["ok"], true);

    // What is granted acts on the caller's own window only.
    EXPECT_EQ((*clipboard->invoke("plugin:window|hide"))["ok"], true);
    EXPECT_FALSE(host.app->windows().state("clipboard")->visible);
    EXPECT_TRUE(host.app->windows().state("main")->visible);
    auto update = main->invoke("plugin:updater|check");
    // Granted, it reaches the updater, which has no endpoint in this build.
    EXPECT_EQ((*update)["error"], "no update endpoint is configured");

    // The product's own commands are open to every page.
    auto settings = pill->invoke("load_settings");
    EXPECT_EQ((*settings)["ok"], true) << settings->dump();
    auto unknown = main->invoke("no_such_command");
    EXPECT_EQ((*unknown)["error"], "command no_such_command not found");
}

// --- IPC and events -----------------------------------------------------------------

TEST(PageServer, InvokeRoundTripsAndWindowCommandsActOnTheCaller) {
    PageHostFixture host;
    auto main = host.page("main");
    ASSERT_TRUE(main);
    auto version = main->invoke("plugin:app|version");
    EXPECT_EQ(*version,
              (ojson{{"type", "reply"}, {"id", 1}, {"ok", true}, {"value", built_version()}}));

    EXPECT_EQ((*main->invoke("plugin:window|hide"))["ok"], true);
    EXPECT_FALSE(host.app->windows().state("main")->visible);
    EXPECT_EQ((*main->invoke("plugin:window|show"))["ok"], true);
    EXPECT_EQ((*main->invoke("plugin:window|set_focus"))["ok"], true);
    EXPECT_EQ((*main->invoke("plugin:window|is_focused"))["value"], true);
    // Hidden, the window lost the focus it had since the start; shown and
    // focused, it has it again.
    for (bool focused : {false, true}) {
        auto focus = main->next_event("mirevo://focus-changed");
        ASSERT_TRUE(focus);
        EXPECT_EQ((*focus)["payload"], focused);
    }
    // The page hears of its window's close request before anything closes.
    host.app->window_event("main", host::WindowEvent{host::WindowEvent::Kind::CloseRequested});
    EXPECT_TRUE(main->next_event("mirevo://close-requested"));

    // A bad argument is the command's rejection, not the end of the socket.
    auto bad = main->invoke("load_settings", ojson::array());
    EXPECT_EQ((*main->invoke("plugin:app|version"))["ok"], true) << bad->dump();
}

TEST(PageServer, EventsReachEveryPageInTheOrderEachSenderEmittedThem) {
    PageHostFixture host;
    auto main = host.page("main");
    auto pill = host.page("pill");
    ASSERT_TRUE(main && pill);

    constexpr int kCount = 300;
    std::thread backend([&] {
        for (int i = 0; i < kCount; ++i)
            host.app->events().emit("seq", i);
    });
    // The pill emits its own run at the same time; each run keeps its order.
    for (int i = 0; i < kCount; ++i)
        pill->send(ojson{{"type", "emit"}, {"event", "pill-seq"}, {"payload", i}});
    backend.join();
    for (auto* page : {main.get(), pill.get()}) {
        int next_backend = 0, next_pill = 0;
        while (next_backend < kCount || next_pill < kCount) {
            auto frame = page->receive();
            ASSERT_TRUE(frame) << "stopped at " << next_backend << "/" << next_pill;
            if ((*frame)["event"] == "seq") {
                EXPECT_EQ((*frame)["payload"], next_backend++);
            } else if ((*frame)["event"] == "pill-seq") {
                EXPECT_EQ((*frame)["payload"], next_pill++);
            }
        }
    }

    // An event for one label reaches that page only.
    main->send(ojson{{"type", "emit"}, {"event", "pill-dictate-toggle"}, {"target", "pill"}});
    host.app->events().emit_to("main", "marker");
    auto to_pill = pill->receive();
    ASSERT_TRUE(to_pill);
    EXPECT_EQ((*to_pill)["event"], "pill-dictate-toggle");
    EXPECT_EQ((*to_pill)["payload"], nullptr);
    EXPECT_EQ((*main->receive())["event"], "marker") << "main heard the pill's event";
}

TEST(PageServer, APageSendsOnlyTheEventsTheContractListsForItsWindow) {
    PageHostFixture host({}, [](host::App& app) { return app::page_server_options(app, 0); });
    auto main = host.page("main");
    auto pill = host.page("pill");
    ASSERT_TRUE(main && pill);

    // The main page's events, an unknown one and a targeted one: all refused,
    // none delivered, the socket kept. Each kind is logged once.
    pill->send(ojson{{"type", "emit"}, {"event", "pill-level"}, {"payload", 0.5}});
    pill->send(ojson{{"type", "emit"}, {"event", "pill-level"}, {"target", "main"}});
    pill->send(ojson{{"type", "emit"}, {"event", "made-up"}});
    pill->send(ojson{{"type", "emit"}, {"event", "pill-ready"}});
    // One sender's events keep their order: a refused one would come first.
    for (auto* page : {main.get(), pill.get()}) {
        auto first = page->receive();
        ASSERT_TRUE(first);
        EXPECT_EQ((*first)["event"], "pill-ready") << first->dump();
    }

    main->send(ojson{{"type", "emit"}, {"event", "pill-level"}, {"payload", 0.25}});
    auto level = pill->next_event("pill-level");
    ASSERT_TRUE(level);
    EXPECT_EQ((*level)["payload"], 0.25);
    EXPECT_EQ((*pill->invoke("plugin:app|version"))["ok"], true);

    auto log = host.read_data_file("debug.log").value_or("");
    std::vector<std::string> refusals;
    for (std::size_t at = log.find("page event refused"); at != std::string::npos;
         at = log.find("page event refused", at + 1))
        refusals.push_back(log.substr(at, log.find('\n', at) - at));
    EXPECT_EQ(refusals, (std::vector<std::string>{
                            "page event refused: the pill window may not send `pill-level`",
                            "page event refused: the pill window may not send `made-up`"}))
        << log;
}

TEST(PageServer, APageBreakingTheProtocolIsClosedAndOthersCarryOn) {
    PageHostFixture host;
    auto main = host.page("main");
    auto pill = host.page("pill");
    ASSERT_TRUE(main && pill);
    pill->send(ojson{{"type", "invoke"}, {"cmd", "plugin:app|version"}});  // no id
    EXPECT_EQ(pill->receive(), std::nullopt);
    EXPECT_EQ(pill->close_code(), 1008);
    EXPECT_EQ((*main->invoke("plugin:app|version"))["ok"], true);
}

// A call whose frame cannot be read whole costs that call, not the socket,
// as long as its id comes before the fault; with no id to answer, the page
// is closed as for any other broken frame.
TEST(PageServer, AnUnreadableCallIsAnsweredWhereItsIdCanBeRead) {
    PageHostFixture host;
    auto nested = std::string(5000, '[') + "1" + std::string(5000, ']');
    struct Case {
        const char* name;
        std::string frame;
        const char* error;  // a part of the reply's error
    };
    const std::vector<Case> answered = {
        {"args nested 5,000 levels",
         R"({"type":"invoke","id":11,"cmd":"plugin:app|version","args":{"deep":)" + nested + "}}",
         "nested deeper than 64 levels"},
        {"a number past the largest",
         R"({"type":"invoke","id":12,"cmd":"plugin:app|version","args":{"n":1e400}})",
         "number overflow"},
        {"a negative one", R"({"type":"invoke","id":13,"cmd":"load_settings","args":[-1e999]})",
         "number overflow"},
    };
    auto main = host.page("main");
    ASSERT_TRUE(main);
    int id = 10;
    for (const auto& c : answered) {
        main->send_text(c.frame);
        auto reply = main->receive();
        ASSERT_TRUE(reply) << c.name << ": the socket closed with "
                           << main->close_code().value_or(0);
        EXPECT_EQ((*reply)["type"], "reply") << c.name;
        EXPECT_EQ((*reply)["id"], ++id) << c.name;
        EXPECT_EQ((*reply)["ok"], false) << c.name;
        EXPECT_NE((*reply)["error"].get<std::string>().find(c.error), std::string::npos)
            << c.name << ": " << reply->dump();
        EXPECT_EQ((*main->invoke("plugin:app|version"))["ok"], true) << c.name;
    }

    const std::vector<std::pair<const char*, std::string>> closed = {
        {"the id after the number", R"({"type":"invoke","args":[1e400],"id":14})"},
        {"no id", R"({"type":"invoke","cmd":"plugin:app|version","args":)" + nested + "}"},
        {"an id given twice", R"({"type":"invoke","id":15,"id":16,"args":[1e400]})"},
    };
    for (const auto& [name, frame] : closed) {
        auto page = host.page("main");
        ASSERT_TRUE(page) << name;
        page->send_text(frame);
        EXPECT_EQ(page->receive(), std::nullopt) << name;
        EXPECT_EQ(page->close_code(), 1008) << name;
    }
}

TEST(PageServer, ANameGivenTwiceIsRefusedNotHalfRead) {
    PageHostFixture host;
    auto main = host.page("main");
    ASSERT_TRUE(main);
    const std::string modes = R"("modes":[{"id":"yi","label":"Yiddish"}])";
    const std::string rest = R"("models":[],"currentMode":"yi","currentModel":"")";
    struct Case {
        std::string args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"{\"spec\":{" + modes + ",\"modes\":[]," + rest + "}}",
         "invalid args `spec` for command `setup_menu`: duplicate field `modes`"},
        {R"({"spec":{"modes":[{"id":"yi","id":"en","label":"x"}],)" + rest + "}}",
         "invalid args `spec` for command `setup_menu`: duplicate field `id`"},
        {"{\"spec\":[],\"spec\":{" + modes + "," + rest + "}}",
         "invalid args `spec` for command `setup_menu`: duplicate field `spec`"},
    };
    int id = 100;
    for (const auto& c : cases) {
        main->send_text(R"({"type":"invoke","id":)" + std::to_string(++id) +
                        R"(,"cmd":"setup_menu","args":)" + c.args + "}");
        auto reply = main->receive();
        ASSERT_TRUE(reply) << c.args;
        EXPECT_EQ((*reply)["id"], id);
        EXPECT_EQ((*reply)["ok"], false) << c.args;
        EXPECT_EQ((*reply)["error"], c.error) << c.args;
    }
    // The same names each given once pass the wire to the command.
    main->send_text(R"({"type":"invoke","id":1,"cmd":"setup_menu","args":{"spec":{)" + modes + "," +
                    rest + "}}}");
    auto once = main->receive();
    ASSERT_TRUE(once);
    EXPECT_EQ(once->value("error", std::string()).find("duplicate"), std::string::npos);
    // A repeat in the frame itself leaves no call to answer.
    main->send_text(R"({"type":"invoke","id":2,"id":3,"cmd":"plugin:app|version"})");
    EXPECT_EQ(main->receive(), std::nullopt);
    EXPECT_EQ(main->close_code(), 1008);
}

TEST(PageServer, ATakenPortEndsStartWithAClearMessage) {
    PageHostFixture host;
    auto second = host::PageServer::start(*host.app, {host.port()});
    ASSERT_FALSE(second);
    auto port = std::to_string(host.port());
    EXPECT_EQ(second.error(), "the page port " + port +
                                  " on 127.0.0.1 is taken by another program: close it, or start "
                                  "Mirevo with --page-port N (or MIREVO_PAGE_PORT=N)");
    EXPECT_EQ(http_ask(host.port(), {.target = "/"}).status, 200);
}

#ifndef _WIN32
// Time a process's threads spent on a processor or waiting for one.
std::chrono::nanoseconds busy_time(pid_t pid) {
    std::uint64_t total = 0;
    auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
    std::error_code ec;
    for (auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream in(task.path() / "schedstat");
        std::uint64_t running = 0, waiting = 0;
        if (in >> running >> waiting) total += running + waiting;
    }
    return std::chrono::nanoseconds(total);
}

// The program in a process of its own whose every accept fails as it does
// when descriptors run out (EMFILE). The rest of the process keeps its
// descriptors: the sanitizers need them for their own checks.
pid_t start_program_without_descriptors(const std::filesystem::path& root, std::uint16_t port) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        if (!std::string_view(*e).starts_with("MIREVO_SIM_ROOT=")) env_text.emplace_back(*e);
    }
    env_text.push_back("MIREVO_SIM_ROOT=" + root.string());
    std::vector<std::string> args = {MIREVO_EXE, "--no-browser", "--page-port",
                                     std::to_string(port)};
    std::vector<char*> env, argv;
    for (auto& entry : env_text)
        env.push_back(entry.data());
    env.push_back(nullptr);
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_accept, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_accept4, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EMFILE & SECCOMP_RET_DATA)),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    pid_t pid = fork();
    if (pid == 0) {
        // Only system calls between the fork and the exec.
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
            _exit(126);
        }
        execve(MIREVO_EXE, argv.data(), env.data());
        _exit(127);
    }
    return pid;
}

// When descriptors run out, the listening socket stays readable and every
// accept fails at once: the server must back off instead of spinning.
TEST(PageServer, AcceptBacksOffWhileDescriptorsRunOut) {
    using namespace std::chrono_literals;
    TempDir root;
    std::uint16_t port = [] {
        net::io_context ioc;
        tcp::acceptor probe(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
        return probe.local_endpoint().port();
    }();
    pid_t program = start_program_without_descriptors(root.path(), port);
    ASSERT_GT(program, 0);
    struct Ender {
        pid_t pid;
        ~Ender() {
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
        }
    } ender{program};
    net::io_context ioc;
    tcp::socket page(ioc);
    ASSERT_TRUE(wait_until(
        [&] {
            beast::error_code ec;
            page.close(ec);
            // Completes in the backlog, from which the program cannot take it.
            page.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
            return !ec;
        },
        30s, 50ms))
        << "the program never listened";

    std::this_thread::sleep_for(200ms);
    auto busy_before = busy_time(program);
    std::this_thread::sleep_for(1s);
    auto busy = busy_time(program) - busy_before;
    ASSERT_EQ(kill(program, 0), 0) << "the program ended when its accepts failed";
    // A spinning accept loop keeps a thread on a processor, or waiting for
    // one, the whole second, however busy the machine is.
    EXPECT_LT(busy, 300ms) << "the accept loop spun while its accepts failed";
}
#endif

// --- page-side HTTP -----------------------------------------------------------------

// A loopback listener that counts connections; `answer` serves one request.
class Listener {
  public:
    Listener() : acceptor_(ioc_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)) {
        acceptor_.non_blocking(true);
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port()); }

    // True when a connection is waiting: the kernel completes the handshake
    // whether or not anyone accepts, so a request that was made shows here.
    bool was_contacted() {
        join();
        acceptor_.non_blocking(true);
        beast::error_code ec;
        tcp::socket socket(ioc_);
        acceptor_.accept(socket, ec);
        return !ec;
    }

    // Serves one request on a thread with the given status and headers.
    void answer_once(int status, std::vector<std::pair<std::string, std::string>> headers,
                     std::string body) {
        server_ = std::thread([this, status, headers, body] {
            acceptor_.non_blocking(false);
            tcp::socket socket(ioc_);
            beast::error_code ec;
            acceptor_.accept(socket, ec);
            if (ec) return;
            beast::flat_buffer buffer;
            bhttp::request<bhttp::string_body> req;
            bhttp::read(socket, buffer, req, ec);
            seen_target_ = std::string(req.target());
            seen_method_ = std::string(bhttp::to_string(req.method()));
            seen_body_ = req.body();
            if (auto it = req.find("X-Test"); it != req.end())
                seen_header_ = std::string(it->value());
            bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(status), 11};
            for (auto& [name, value] : headers)
                res.set(name, value);
            res.body() = body;
            res.prepare_payload();
            res.keep_alive(false);
            bhttp::write(socket, res, ec);
            socket.shutdown(tcp::socket::shutdown_both, ec);
        });
    }
    void join() {
        if (server_.joinable()) server_.join();
    }
    ~Listener() { join(); }

    std::string seen_target_, seen_method_, seen_body_, seen_header_;

  private:
    net::io_context ioc_;
    tcp::acceptor acceptor_;
    std::thread server_;
};

TEST(PageServer, MainFetchesInsideTheScopeAndNothingOutsideIt) {
    Listener inside, outside;
    PageHostFixture host(
        [&](host::AppContext& context) { context.grants.http_scope = {inside.origin() + "/*"}; });
    auto main = host.page("main");
    ASSERT_TRUE(main);

    inside.answer_once(201, {{"X-Answer", "yes"}}, "created");
    auto ok = main->invoke("plugin:http|fetch", {{"url", inside.origin() + "/api/jobs?x=1"},
                                                 {"method", "post"},
                                                 {"headers", {{"X-Test", "1"}}},
                                                 {"body", "{\"a\":1}"}});
    inside.join();
    ASSERT_EQ((*ok)["ok"], true) << ok->dump();
    EXPECT_EQ((*ok)["value"]["status"], 201);
    EXPECT_EQ((*ok)["value"]["body"], "created");
    EXPECT_EQ((*ok)["value"]["headers"]["x-answer"], "yes");
    EXPECT_EQ(inside.seen_target_, "/api/jobs?x=1");
    EXPECT_EQ(inside.seen_method_, "POST");
    EXPECT_EQ(inside.seen_body_, "{\"a\":1}");
    EXPECT_EQ(inside.seen_header_, "1");

    const std::vector<std::string> refused_urls = {
        outside.origin() + "/api/jobs",
        "https://127.0.0.1:" + std::to_string(inside.port()) + "/",  // another scheme
        "http://user@127.0.0.1:" + std::to_string(inside.port()) + "/",
        "http://127.0.0.1:" + std::to_string(inside.port()) +
            "@127.0.0.1:" + std::to_string(outside.port()) + "/",
        "file:///etc/passwd",
        "not a url",
    };
    for (const auto& url : refused_urls) {
        auto refused = main->invoke("plugin:http|fetch", {{"url", url}});
        EXPECT_EQ((*refused)["ok"], false) << url;
        EXPECT_NE((*refused)["error"].get<std::string>().find("not allowed"), std::string::npos)
            << refused->dump();
    }
    auto injected = main->invoke("plugin:http|fetch", {{"url", inside.origin() + "/"},
                                                       {"headers", {{"X-A", "1\r\nHost: evil"}}}});
    EXPECT_EQ((*injected)["ok"], false);
    EXPECT_FALSE(outside.was_contacted()) << "a refused URL was requested";
    EXPECT_FALSE(inside.was_contacted()) << "a refused request was made";
}

TEST(PageServer, ARedirectOutOfTheScopeIsNotFollowed) {
    Listener inside, outside;
    PageHostFixture host(
        [&](host::AppContext& context) { context.grants.http_scope = {inside.origin() + "/*"}; });
    auto main = host.page("main");
    ASSERT_TRUE(main);
    inside.answer_once(302, {{"Location", outside.origin() + "/stolen"}}, "");
    auto refused = main->invoke("plugin:http|fetch", {{"url", inside.origin() + "/login"}});
    inside.join();
    EXPECT_EQ((*refused)["ok"], false) << refused->dump();
    EXPECT_FALSE(outside.was_contacted());
}

}  // namespace
}  // namespace mirevo::testing
