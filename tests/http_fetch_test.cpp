// Page-side HTTP against real listeners on 127.0.0.1: the same tests drive
// libcurl on Linux and WinHTTP on Windows.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/cells.h"
#include "app/commands.h"
#include "app/context.h"
#include "app_fixture.h"
#include "app_waits.h"
#include "host/plugins/http.h"
#include "host/plugins/http_transport.h"
#include "host/plugins/http_url.h"
#include "host/plugins/plugins.h"
#include "waiting.h"

namespace mirevo::testing {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = net::ip::tcp;
using host::http_scope::Request;

// Sends requests through the program's HTTP client to small Beast servers on the loopback
// interface, then checks both the answer and what reached the server. Some tests call perform or
// perform_once directly on the test's thread. The fetch tests instead go through a whole
// application with its event loop on a thread of its own, and collect replies through callbacks.
// The server's record is shared between its thread and the test's, so it is read as a copy under a
// mutex. The URL test at the end works on strings alone and needs no server.
constexpr std::string_view kAgent = "Mirevo tests";

// A deadline no answering listener comes near.
host::http_scope::Deadline soon() {
    // Taken anew at each call, so one slow request does not eat into the next one's 30 seconds.
    return std::chrono::steady_clock::now() + std::chrono::seconds(30);
}

// What one request carried, copied into strings so that it stays valid after the connection and
// its buffer are gone. page_header is the X-Page header, empty when none was sent.
struct Seen {
    std::string method, target, body, page_header;
};

// A listener on a free loopback port that answers each request through
// `answer` and keeps what it was sent. One connection at a time. Without an
// `answer` it takes every connection and never answers on any.
class Listener {
  public:
    using Answer = std::function<bhttp::response<bhttp::string_body>(const Seen&)>;

    // Binding to port 0 lets the system pick a free port. The first accept is queued before the
    // thread starts, because run() returns at once when it has no work. A client that connects
    // before the thread runs waits in the listen queue.
    explicit Listener(Answer answer) : answer_(std::move(answer)) {
        acceptor_.open(tcp::v4());
        acceptor_.bind({net::ip::make_address("127.0.0.1"), 0});
        acceptor_.listen();
        accept();
        thread_ = std::thread([this] { ioc_.run(); });
    }
    // stop() does not interrupt a handler that is already running, so join() waits for a request
    // in progress to be served. The thread must be gone before the members it uses are destroyed.
    ~Listener() {
        ioc_.stop();
        thread_.join();
    }

    std::string origin() const {
        return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
    }
    std::vector<Seen> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    // Connections taken and never answered.
    std::size_t stalled() const {
        std::lock_guard lock(mutex_);
        return stalled_.size();
    }

  private:
    // The handler queues the next accept only after it has dealt with the current connection.
    // Requests are therefore recorded in the order they were served, which lets tests index into
    // seen(). After an accept error nothing is queued again, and run() ends.
    void accept() {
        acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
            if (ec) return;
            if (answer_) {
                serve(socket);
            } else {
                std::lock_guard lock(mutex_);
                // Keeping the socket holds the connection open, so the client meets silence rather
                // than a close. Sockets are not taken out again, so the count still includes
                // clients that have given up.
                stalled_.push_back(std::move(socket));
            }
            accept();
        });
    }

    // Handles one request with blocking calls on the server's thread. The request is recorded
    // before the read error is looked at, so a connection that sent nothing or broke off also
    // leaves an entry. An empty seen() thus means that no connection was served at all.
    void serve(tcp::socket& socket) {
        beast::flat_buffer buffer;
        bhttp::request<bhttp::string_body> request;
        boost::system::error_code ec;
        bhttp::read(socket, buffer, request, ec);
        Seen seen{std::string(request.method_string()), std::string(request.target()),
                  request.body(), std::string(request["X-Page"])};
        {
            std::lock_guard lock(mutex_);
            seen_.push_back(seen);
        }
        if (ec) return;
        auto response = answer_(seen);
        response.version(request.version());
        // Only one request is read per connection, so the client has to be told not to send
        // another on it.
        response.keep_alive(false);
        // Sets Content-Length from the body, so it has to come after the body is in place. The
        // sink test compares that header with the size it expects.
        response.prepare_payload();
        // The error goes into ec instead of being thrown: a client may hang up midway, as the one
        // whose sink refuses a piece can, and an exception here would end the server's thread and
        // the program.
        bhttp::write(socket, response, ec);
        socket.shutdown(tcp::socket::shutdown_both, ec);
    }

    // Runs on the server's thread without the mutex held. Whatever it captures by reference must
    // outlive the listener.
    Answer answer_;
    net::io_context ioc_;
    tcp::acceptor acceptor_{ioc_};
    std::thread thread_;
    // Guards seen_ and stalled_, which the server's thread fills while the test reads them.
    mutable std::mutex mutex_;
    std::vector<Seen> seen_;
    // Declared after ioc_, so these sockets are destroyed before the context they belong to.
    std::vector<tcp::socket> stalled_;
};

// The 11 stands for HTTP/1.1, and serve() replaces it with the request's own version. An empty
// location adds no Location header.
bhttp::response<bhttp::string_body> reply(bhttp::status status, std::string body = {},
                                          std::string location = {}) {
    bhttp::response<bhttp::string_body> response{status, 11};
    response.body() = std::move(body);
    if (!location.empty()) response.set(bhttp::field::location, location);
    return response;
}

// One direct request and two redirect chains against the same server. The final record of five
// requests shows each hop: entry 0 is the direct one, 1 and 2 the relative redirect, 3 and 4 the
// form.
TEST(HttpFetch, AnswersStatusLowerCasedHeadersAndBodyAndFollowsRedirectsInsideTheScope) {
    Listener server([](const Seen& seen) {
        if (seen.target == "/hello") {
            auto response = reply(bhttp::status::created, "hello to " + seen.page_header);
            response.set("X-Mixed-Case", "One");
            // insert() adds a second field of the same name where set() would replace the first.
            // The client is expected to join the two as "a, b".
            response.insert("X-Twice", "a");
            response.insert("X-Twice", "b");
            return response;
        }
        // Against /relative/step the last segment is dropped, leaving /relative/, and ".." climbs
        // to the root, so the client must ask for /hello.
        if (seen.target == "/relative/step") return reply(bhttp::status::found, {}, "../hello");
        // The query sets this target apart from the plain /hello, so its answer can name the
        // method the client arrived with.
        if (seen.target == "/form") return reply(bhttp::status::see_other, {}, "/hello?after=post");
        if (seen.target == "/hello?after=post") return reply(bhttp::status::ok, seen.method);
        return reply(bhttp::status::not_found, "missing");
    });
    const std::vector<std::string> scope = {server.origin() + "/*"};

    auto direct = host::http_scope::perform(
        scope, Request{server.origin() + "/hello", "GET", {{"X-Page", "main"}}, std::nullopt},
        kAgent, soon());
    ASSERT_TRUE(direct.ok()) << direct.error();
    EXPECT_EQ(direct->status, 201);
    EXPECT_EQ(direct->body, "hello to main");
    EXPECT_EQ(direct->headers["x-mixed-case"], "One");
    EXPECT_EQ(direct->headers["x-twice"], "a, b");
    EXPECT_EQ(direct->headers.count("X-Mixed-Case"), 0u);

    auto redirected = host::http_scope::perform(
        scope, Request{server.origin() + "/relative/step", "GET", {{"X-Page", "main"}}, {}}, kAgent,
        soon());
    ASSERT_TRUE(redirected.ok()) << redirected.error();
    EXPECT_EQ(redirected->status, 201);
    // The name comes from X-Page, so this also shows that the header was sent again after the
    // redirect.
    EXPECT_EQ(redirected->body, "hello to main");

    // A 303 turns a POST into a GET without its body.
    auto posted = host::http_scope::perform(
        scope, Request{server.origin() + "/form", "POST", {}, "a=1"}, kAgent, soon());
    ASSERT_TRUE(posted.ok()) << posted.error();
    EXPECT_EQ(posted->status, 200);
    EXPECT_EQ(posted->body, "GET");

    auto seen = server.seen();
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[1].target, "/relative/step");
    EXPECT_EQ(seen[2].target, "/hello");
    EXPECT_EQ(seen[3].method, "POST");
    EXPECT_EQ(seen[3].body, "a=1");
    EXPECT_EQ(seen[4].method, "GET");
    EXPECT_EQ(seen[4].body, "");
}

// The forbidden server really listens, so its empty record shows that the client never connected,
// not merely that the connection failed.
TEST(HttpFetch, RefusesARedirectOutsideTheScopeWithNothingSentThere) {
    Listener elsewhere([](const Seen&) { return reply(bhttp::status::ok, "stolen"); });
    const auto away = elsewhere.origin();
    Listener server([&](const Seen& seen) {
        if (seen.target == "/away") return reply(bhttp::status::found, {}, away + "/collect");
        if (seen.target == "/unreadable") return reply(bhttp::status::found, {}, "http://[bad");
        // Reached by /twice: a first redirect inside the scope leads to /away, whose own redirect
        // leaves it. The check must therefore be made at the second hop too. A 307 keeps the POST
        // and its body.
        return reply(bhttp::status::temporary_redirect, {}, "/away");
    });
    const std::vector<std::string> scope = {server.origin() + "/*"};

    const std::pair<const char*, const char*> table[] = {
        {"/away", "outside the configured scope"},
        {"/twice", "outside the configured scope"},
        {"/unreadable", "cannot be read"},
    };
    for (const auto& [path, reason] : table) {
        auto result = host::http_scope::perform(
            scope, Request{server.origin() + path, "POST", {{"Authorization", "secret"}}, "x"},
            kAgent, soon());
        ASSERT_FALSE(result.ok()) << path;
        EXPECT_NE(result.error().find(reason), std::string::npos) << path << ": " << result.error();
    }
    EXPECT_TRUE(elsewhere.seen().empty());

    // Outside the scope from the start: nothing is sent anywhere.
    auto direct = host::http_scope::perform(scope, Request{away + "/collect"}, kAgent, soon());
    EXPECT_FALSE(direct.ok());
    EXPECT_TRUE(elsewhere.seen().empty());
}

// The product's commands and the pages' HTTP on one application whose scope
// is the given servers, with its event loop running.
struct FetchingApp {
    // The limit given to the plugin for a fetch. The tests' waits are built around it: 2 or 4
    // seconds where something must happen while fetches stall, 30 where they must have ended.
    static constexpr auto kDeadline = std::chrono::seconds(5);

    // The scope is filled in before the context moves into the application, and the loop's thread
    // starts last, once there is an application for it to run. The command handler shares the
    // cells with this fixture, so the destructor can end the worker that a command started.
    explicit FetchingApp(const std::vector<std::string>& origins) {
        sim::SimOptions options;
        options.root = dir.path();
        sim = std::make_unique<sim::SimPlatform>(options);
        auto context = app::build_app_context().value();
        for (const auto& origin : origins)
            context.grants.http_scope.push_back(origin + "/*");
        host::Builder builder;
        builder.plugin(std::make_unique<host::HttpPlugin>(kDeadline))
            .invoke_handler([cells = cells](host::App& a, host::Invoke& call) {
                return app::handle_page_command(a, cells, call);
            });
        app.emplace(std::move(builder.build(*sim, std::move(context)).value()));
        loop = std::thread([this] { app->loop().run(); });
    }
    // The inject worker is ended while the loop still runs. The loop's thread is then joined
    // before the application it uses is destroyed.
    ~FetchingApp() {
        EXPECT_TRUE(end_inject_worker(cells->inject_worker));
        app->loop().quit();
        loop.join();
        app.reset();
    }

    // Sends the call as the main page would; its answer comes to `done`.
    void invoke(const std::string& command, host::json args,
                std::function<void(host::Answer)> done) {
        host::Invoke call;
        call.command = command;
        call.args = std::move(args);
        call.window_label = "main";
        call.reply = host::Reply(std::move(done));
        app->invoke(std::move(call));
    }

    // Members are destroyed in reverse order, so the directory outlives the platform rooted in it,
    // and the platform outlives the application built on it.
    TempDir dir;
    std::unique_ptr<sim::SimPlatform> sim;
    std::shared_ptr<app::Cells> cells = std::make_shared<app::Cells>();
    std::optional<host::App> app;
    std::thread loop;
};

// The answers of fetches, kept as they come from the fetch threads.
struct Answers {
    // The callback holds a pointer to this object, so the object must outlive the fetches it is
    // given to.
    std::function<void(host::Answer)> keep() {
        return [this](host::Answer answer) {
            std::lock_guard lock(mutex);
            kept.push_back(std::move(answer));
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return kept.size();
    }
    // Public so that a test can lock it while it walks through `kept`. Calling count() with it
    // held would lock it twice on one thread, which std::mutex does not allow.
    std::mutex mutex;
    std::vector<host::Answer> kept;
};

// A server that answers is heard while others stall: a stalled request
// holds up none but itself.
TEST(HttpFetch, AServerThatAnswersIsHeardWhileFourOthersStall) {
    // The empty braces give an empty `answer`, which selects the branch that never replies.
    Listener stalled({});
    Listener answering([](const Seen&) { return reply(bhttp::status::ok, "here"); });
    Answers stalled_answers;  // outlives the application, whose end waits for the fetches
    FetchingApp f({stalled.origin(), answering.origin()});
    for (int i = 0; i < 4; ++i) {
        f.invoke("plugin:http|fetch", {{"url", stalled.origin() + "/slow/" + std::to_string(i)}},
                 stalled_answers.keep());
    }
    // Makes sure that four requests are already stuck at the server before the fifth is sent. The
    // wait is shorter than their 5 s deadline.
    ASSERT_TRUE(wait_until([&] { return stalled.stalled() == 4; }, std::chrono::seconds(4)));

    auto fetched = awaited_reply();
    f.invoke("plugin:http|fetch", {{"url", answering.origin() + "/now"}},
             [&](host::Answer answer) { fetched.reply.send(std::move(answer)); });
    // Well within the 5 s the stalled ones hold out for.
    auto answer = fetched.answer->receive_for(std::chrono::seconds(2));
    ASSERT_TRUE(answer) << "the answer waited behind the stalled requests";
    ASSERT_TRUE(answer->ok) << answer->error;
    EXPECT_EQ(answer->value["status"], 200);
    EXPECT_EQ(answer->value["body"], "here");
    // Rules out that the fifth was heard only because a stalled one had ended.
    EXPECT_EQ(stalled_answers.count(), 0u);
    ASSERT_TRUE(wait_until([&] { return stalled_answers.count() == 4; }, std::chrono::seconds(30)));
}

// Goes through the life of a full set of fetches: they fill every slot, a command still runs, one
// more fetch is refused, they time out, and a later fetch succeeds.
TEST(HttpFetch, StalledServersNeitherDelayCommandsNorHoldTheirFetchesPastTheDeadline) {
    Listener stalled({});
    Listener answering([](const Seen&) { return reply(bhttp::status::ok, "here"); });
    Answers fetched;
    FetchingApp f({stalled.origin(), answering.origin()});
    // As many as may run at once, all sent and waiting on the server.
    constexpr auto kFetches = host::http_scope::kMostRequestsAtOnce;
    for (std::size_t i = 0; i < kFetches; ++i) {
        f.invoke("plugin:http|fetch", {{"url", stalled.origin() + "/slow/" + std::to_string(i)}},
                 fetched.keep());
    }
    ASSERT_TRUE(wait_until([&] { return stalled.stalled() == kFetches; }, std::chrono::seconds(4)));

    auto typed = awaited_reply();
    // The count is read inside the reply, at the moment of answering; read afterwards on the
    // test's thread, it could already include a timeout. If a fetch has answered by then, a
    // failing answer is passed on instead, and the test reports it.
    f.invoke("inject_text", {{"text", "shalom"}}, [&](host::Answer answer) {
        // Taken while every fetch still waits on the server.
        auto waiting = fetched.count() == 0;
        typed.reply.send(waiting ? std::move(answer)
                                 : host::Answer{false, nullptr, "a fetch answered first"});
    });
    // Far longer than typing takes, and shorter than the fetches' deadline.
    auto answer = typed.answer->receive_for(std::chrono::seconds(4));
    ASSERT_TRUE(answer) << "no answer while the fetches waited";
    EXPECT_TRUE(answer->ok) << answer->error;

    // One more while they all run is refused at once, saying why.
    auto refused = awaited_reply();
    // Aimed at the server that does answer, so a failure here comes from the limit and not from a
    // stall.
    f.invoke("plugin:http|fetch", {{"url", answering.origin() + "/now"}},
             [&](host::Answer answer) { refused.reply.send(std::move(answer)); });
    auto too_many = refused.answer->receive_for(std::chrono::seconds(4));
    ASSERT_TRUE(too_many);
    EXPECT_FALSE(too_many->ok);
    EXPECT_EQ(too_many->error, "too many requests at once: " + std::to_string(kFetches) +
                                   " are still waiting for their servers");
    EXPECT_TRUE(answering.seen().empty());

    // Each ends by its deadline, and then the next request runs again.
    ASSERT_TRUE(wait_until([&] { return fetched.count() == kFetches; }, std::chrono::seconds(30)));
    {
        // The callbacks that fill `kept` run on other threads, so it is read under its lock.
        std::lock_guard lock(fetched.mutex);
        for (const auto& each : fetched.kept) {
            EXPECT_FALSE(each.ok);
            EXPECT_EQ(each.error, host::http_scope::kTimedOut);
        }
    }
    auto again = awaited_reply();
    f.invoke("plugin:http|fetch", {{"url", answering.origin() + "/now"}},
             [&](host::Answer answer) { again.reply.send(std::move(answer)); });
    auto answered = again.answer->receive_for(std::chrono::seconds(10));
    ASSERT_TRUE(answered);
    EXPECT_TRUE(answered->ok) << answered->error;
}

// The updater's downloads: a successful answer's body is handed over piece
// by piece as it arrives, with the answer's head; any other answer's body is
// collected as usual; a sink that refuses a piece stops the transfer.
TEST(HttpTransfer, HandsASuccessfulBodyToTheSinkAndCollectsAnyOther) {
    std::string big(300000, '\0');
    // Byte i holds i * 7 modulo 256: 0, 7, 14, up to 252 at i = 36, then 3 at i = 37. As 7 is odd
    // the pattern repeats only after 256 bytes, so pieces put together wrongly are likely to show.
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    Listener server([&](const Seen& seen) {
        if (seen.target == "/big") return reply(bhttp::status::ok, big);
        return reply(bhttp::status::not_found, "missing");
    });
    auto url = [&](const char* path) {
        return *host::http_scope::parse_http_url(server.origin() + path);
    };
    std::string received;
    std::size_t pieces = 0;
    long status_seen = 0;
    std::string length_seen;
    host::http_scope::TransferOptions options;
    // The head comes with every piece, so status and length are simply written again each time.
    // Returning true asks for the next piece.
    options.body_sink = [&](const host::http_scope::Response& head, std::string_view chunk) {
        status_seen = head.status;
        auto length = head.headers.find("content-length");
        if (length != head.headers.end()) length_seen = length->second;
        received.append(chunk);
        ++pieces;
        return true;
    };
    auto ok = host::http_scope::perform_once(url("/big"), "GET", {}, std::nullopt, kAgent, soon(),
                                             options);
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(ok->status, 200);
    EXPECT_TRUE(ok->body.empty());
    // Compared inside EXPECT_TRUE so that a mismatch prints a size and not 300000 bytes.
    EXPECT_TRUE(received == big) << received.size() << " bytes arrived";
    EXPECT_GT(pieces, 1u);
    EXPECT_EQ(status_seen, 200);
    EXPECT_EQ(length_seen, std::to_string(big.size()));

    // Emptied so that the later check speaks for the 404 alone; the same sink is still set.
    received.clear();
    auto missing = host::http_scope::perform_once(url("/gone"), "GET", {}, std::nullopt, kAgent,
                                                  soon(), options);
    ASSERT_TRUE(missing.ok()) << missing.error();
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, "missing");
    EXPECT_TRUE(received.empty());

    // Refusing the first piece must end in an error, not in a successful answer with part of a
    // body.
    options.body_sink = [](const host::http_scope::Response&, std::string_view) { return false; };
    auto stopped = host::http_scope::perform_once(url("/big"), "GET", {}, std::nullopt, kAgent,
                                                  soon(), options);
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error(), "the transfer was stopped");
}

// The updater's bounds: a body is taken as the server sent it, nothing
// unpacked, and of an answer that is not handed over no more than its limit
// is read.
TEST(HttpTransfer, TakesABodyAsSentAndReadsAnyOtherOnlyToItsLimit) {
    // "Mirevo", gzip-compressed.
    const std::string packed(
        "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xf3\xcd\x2c\x4a\x2d\xcb\x07\x00\x48\x6e"
        "\x64\xbd\x06\x00\x00\x00",
        26);
    // Far above the limit of 4096 set below, so a client that read everything would be noticed.
    const std::string big(300000, 'x');
    Listener server([&](const Seen& seen) {
        if (seen.target == "/packed") {
            auto response = reply(bhttp::status::ok, packed);
            // Announces the compression, so a client that decodes by default would unpack the
            // body. The bytes arrive unchanged only because decode_content is off.
            response.set(bhttp::field::content_encoding, "gzip");
            return response;
        }
        return reply(bhttp::status::internal_server_error, big);
    });
    auto url = [&](const char* path) {
        return *host::http_scope::parse_http_url(server.origin() + path);
    };
    std::string received;
    host::http_scope::TransferOptions options;
    options.body_sink = [&](const host::http_scope::Response&, std::string_view chunk) {
        received.append(chunk);
        return true;
    };
    options.decode_content = false;
    options.collected_body_limit = 4096;

    auto as_sent = host::http_scope::perform_once(url("/packed"), "GET", {}, std::nullopt, kAgent,
                                                  soon(), options);
    ASSERT_TRUE(as_sent.ok()) << as_sent.error();
    EXPECT_EQ(as_sent->headers["content-encoding"], "gzip");
    EXPECT_TRUE(received == packed) << received.size() << " bytes arrived";

    auto failed = host::http_scope::perform_once(url("/failed"), "GET", {}, std::nullopt, kAgent,
                                                 soon(), options);
    ASSERT_TRUE(failed.ok()) << failed.error();
    EXPECT_EQ(failed->status, 500);
    // Reaching the limit is not an error: the answer keeps its status, and its body is cut to
    // exactly 4096 of the 300000 bytes.
    EXPECT_EQ(failed->body.size(), 4096u);
}

TEST(HttpUrl, ResolvesRedirectTargetsAgainstTheUrlThatAnswered) {
    auto base = host::http_scope::parse_http_url("HTTP://Api.Example/a/b/c?q=1#frag");
    ASSERT_TRUE(base);
    // Parsing lower-cases scheme and host, writes out the default port and drops the fragment.
    EXPECT_EQ(base->text(), "http://api.example:80/a/b/c?q=1");
    // For "../d", /a/b/c loses its last segment to give /a/b/, ".." leaves /a/, and the result is
    // /a/d. Climbing past the root stays at the root. A query alone keeps the path, an empty
    // reference keeps path and query, and "ü" becomes its two UTF-8 bytes, percent-encoded.
    const std::pair<const char*, const char*> table[] = {
        {"d", "http://api.example:80/a/b/d"},
        {"../d", "http://api.example:80/a/d"},
        {"../../../../d", "http://api.example:80/d"},
        {"/x/./y/../z", "http://api.example:80/x/z"},
        {"?r=2", "http://api.example:80/a/b/c?r=2"},
        {"//other.example:8080/p", "http://other.example:8080/p"},
        {"https://secure.example/ü", "https://secure.example:443/%C3%BC"},
        {"", "http://api.example:80/a/b/c?q=1"},
    };
    for (const auto& [reference, expected] : table) {
        auto resolved = host::http_scope::resolve_http_url(*base, reference);
        ASSERT_TRUE(resolved) << reference;
        EXPECT_EQ(resolved->text(), expected) << reference;
    }
    // Refused rather than repaired: user names, other schemes, spaces, backslashes,
    // percent-encoded dots that could hide a climb, and ports outside 1 to 65535.
    for (const char* refused : {"//user@evil.test/", "ftp://api.example/", "/a b", "/a\\..\\b",
                                "/%2e%2e/admin", "//api.example:99999/", "//api.example:0/"}) {
        EXPECT_FALSE(host::http_scope::resolve_http_url(*base, refused)) << refused;
    }
}

}  // namespace
}  // namespace mirevo::testing
