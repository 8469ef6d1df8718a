// Boost.Beast lives in this translation unit only: it is heavy to compile,
// and keeping the whole wire in one place keeps the safety checks together.
#include "host/page_server.h"

// GCC 12 with optimisation misreads Asio's coroutine frame allocator (its own
// operator new and delete pair) as a mismatched pair; the pair does match.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cctype>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "host/io_thread.h"
#include "host/json_reader.h"
#include "host/secure_random.h"

namespace mirevo::host {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

constexpr std::size_t kTokenBytes = 32;
constexpr std::size_t kMaxFrameBytes = 16 * 1024 * 1024;
// Before its token is checked a connection is anyone's: its hello must be
// small and come soon, and only so many such connections are kept at once
// (the pages' own browser opens a handful). A newcomer past them is let in
// and the one that has waited longest without a word goes instead, so a page
// that says its hello at once always gets in, however many others hang on.
// Each is given a moment to speak before it can be made to go: a browser's
// request follows its connect within a millisecond or two, while a flood
// that reconnects as fast as it is closed would otherwise turn the places
// over faster than that. While that moment runs out the server takes no one
// else: the next newcomer waits in the listen queue, where a page's request
// lands as on any socket.
constexpr std::size_t kMaxHelloBytes = 4 * 1024;
constexpr auto kHelloDeadline = std::chrono::seconds(5);
constexpr std::size_t kMaxUnadmittedConnections = 32;
constexpr auto kMomentToSpeak = std::chrono::milliseconds(50);
// A page that stops reading is dropped once this much waits for it.
constexpr std::size_t kMaxOutboxBytes = 32 * 1024 * 1024;
// Accept errors (out of descriptors, say) are retried after a pause that
// grows to this, not in a loop that spins.
constexpr auto kAcceptRetryFirst = std::chrono::milliseconds(10);
constexpr auto kAcceptRetryMost = std::chrono::milliseconds(1000);
constexpr auto kHttpIdleLimit = std::chrono::seconds(30);
// Refused emits are told once per window and event; a page that keeps making
// up names must not grow the memory of them without end.
constexpr std::size_t kRefusalsTold = 256;
constexpr std::size_t kToldNameBytes = 100;

std::string dump(const json& value) {
    // Backend text is not always valid UTF-8; a frame must never throw.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The reply frame of a value the command wrote as JSON text itself: the frame
// is put around the text where it lies (its writer leaves room in front), so
// a reply of many megabytes is neither built as a value nor copied.
std::string reply_around_written(const json& id, std::string value) {
    value.insert(0, "{\"type\":\"reply\",\"id\":" + dump(id) + ",\"ok\":true,\"value\":");
    value += '}';
    return value;
}

Result<std::string> random_token() {
    std::array<unsigned char, kTokenBytes> bytes{};
    if (auto filled = secure_random_bytes(bytes); !filled) return make_error(filled.error());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    secure_wipe(bytes);
    return out;
}

bool same_secret(const std::string& a, const std::string& b) {
    return secure_equal(a, b);
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The request target as an asset path: the query dropped, percent escapes
// decoded. nullopt for anything that tries to climb out of the page tree
// or is not a plain absolute path.
std::optional<std::string> asset_path(std::string_view target) {
    if (target.empty() || target.front() != '/') return std::nullopt;
    if (auto q = target.find_first_of("?#"); q != std::string_view::npos) {
        target = target.substr(0, q);
    }
    std::string path;
    for (std::size_t i = 0; i < target.size(); ++i) {
        char c = target[i];
        if (c == '%') {
            if (i + 2 >= target.size()) return std::nullopt;
            int hi = hex_value(target[i + 1]);
            int lo = hex_value(target[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        path.push_back(c);
    }
    if (path.find('\\') != std::string::npos || path.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0 && end - start == 2) return std::nullopt;
        start = end + 1;
    }
    return path;
}

}  // namespace

// --- one page's WebSocket ----------------------------------------------------------
// Lives on the server's thread only; nothing here is locked.
struct Session : std::enable_shared_from_this<Session> {
    explicit Session(tcp::socket socket) : ws(std::move(socket)) {}

    void send(std::string frame) {
        if (closed) return;
        if (outbox_bytes + frame.size() > kMaxOutboxBytes) {
            drop();
            return;
        }
        outbox_bytes += frame.size();
        outbox.push_back(std::move(frame));
        pump();
    }

    // Ends the connection at once; its read loop sees the error and leaves.
    void drop() {
        closed = true;
        outbox.clear();
        outbox_bytes = 0;
        beast::error_code ec;
        beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ec);
        beast::get_lowest_layer(ws).socket().close(ec);
    }

    void pump() {
        if (writing || outbox.empty() || closed) return;
        writing = true;
        ws.text(true);
        ws.async_write(net::buffer(outbox.front()),
                       [self = shared_from_this()](beast::error_code ec, std::size_t) {
                           self->writing = false;
                           if (ec) {
                               self->closed = true;
                               self->outbox.clear();
                               self->outbox_bytes = 0;
                               return;
                           }
                           self->outbox_bytes -= self->outbox.front().size();
                           self->outbox.pop_front();
                           self->pump();
                       });
    }

    websocket::stream<beast::tcp_stream> ws;
    std::string label;  // bound by a good hello; empty before
    std::deque<std::string> outbox;
    std::size_t outbox_bytes = 0;
    bool writing = false;
    bool closed = false;
};

struct PageServer::Impl : std::enable_shared_from_this<PageServer::Impl> {
    explicit Impl(App a) : app(std::move(a)) {}
    ~Impl() { shutdown(); }

    App app;
    // Connections without a good hello yet (HTTP requests included); server
    // thread only. Declared before the I/O context, whose end destroys the
    // connections' coroutines, which take themselves off this list.
    struct Waiting {
        std::chrono::steady_clock::time_point accepted = std::chrono::steady_clock::now();
        std::uint64_t last_step = 0;  // when it last got further, in steps of the server
        // Whether anything has come from it: a request read, or bytes that
        // wait to be read.
        std::function<bool()> heard;
        std::function<void()> close;
        bool closed = false;  // made room for another
    };
    std::vector<std::shared_ptr<Waiting>> waiting;
    std::uint64_t steps = 0;
    net::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    std::thread thread;
    std::uint16_t port = 0;
    std::string csp;
    std::string version;
    std::optional<ControlRoute> control;
    std::function<bool(std::string_view, std::string_view)> may_emit;
    std::function<void(const std::string&)> log;
    int sink_id = 0;
    std::atomic<bool> stopped{false};

    // Server thread only.
    std::set<std::shared_ptr<Session>> sessions;
    std::set<std::pair<std::string, std::string>> refusals_told;  // (label, event)
    bool refusals_overflowed = false;

    // Guards the tokens and the connected counts.
    mutable std::mutex mutex;
    std::map<std::string, std::string> tokens;  // label -> token
    std::map<std::string, int> connected;       // label -> open sessions

    std::string host_ip() const { return "127.0.0.1:" + std::to_string(port); }
    std::string host_name() const { return "localhost:" + std::to_string(port); }
    std::string origin() const { return "http://" + host_ip(); }

    bool host_ok(const http::request<http::string_body>& req) const {
        auto field = req[http::field::host];
        std::string_view host(field.data(), field.size());
        return iequals(host, host_ip()) || iequals(host, host_name());
    }

    std::optional<std::string> label_for(const std::string& token) const {
        std::lock_guard lock(mutex);
        std::optional<std::string> found;
        // Every entry is compared, so the time taken says nothing about which matched.
        for (const auto& [label, expected] : tokens) {
            if (same_secret(token, expected)) found = label;
        }
        return found;
    }

    void count(const std::string& label, int delta) {
        std::lock_guard lock(mutex);
        if ((connected[label] += delta) <= 0) connected.erase(label);
    }

    template <class Body>
    void secure_headers(http::response<Body>& res) const {
        res.set(http::field::server, app.context().identity.product_name);
        res.set("Content-Security-Policy", csp);
        res.set("X-Content-Type-Options", "nosniff");
        res.set(http::field::cache_control, "no-store");
    }

    http::response<http::string_body> refusal(const http::request<http::string_body>& req,
                                              http::status status, std::string text) const {
        http::response<http::string_body> res{status, req.version()};
        secure_headers(res);
        res.set(http::field::content_type, "text/plain; charset=utf-8");
        res.keep_alive(false);
        res.body() = std::move(text);
        res.prepare_payload();
        return res;
    }

    void deliver(const std::optional<std::string>& target, const std::string& frame) {
        for (const auto& session : sessions) {
            if (session->label.empty()) continue;
            if (!target || session->label == *target) session->send(frame);
        }
    }

    net::awaitable<void> serve_http(tcp::socket socket, std::shared_ptr<Waiting> entry);
    std::shared_ptr<Waiting> start_waiting() {
        auto entry = std::make_shared<Waiting>();
        entry->last_step = ++steps;
        waiting.push_back(entry);
        return entry;
    }
    void stepped(Waiting& entry) { entry.last_step = ++steps; }
    // The connection has its hello, or has ended.
    void stop_waiting(const Waiting& entry) {
        std::erase_if(waiting, [&](const auto& each) { return each.get() == &entry; });
    }
    // Past the bound, closes the connection that has sent nothing and waited
    // longest, or, when all have spoken, the one whose last step is oldest,
    // once it has had its moment to speak.
    net::awaitable<void> make_room() {
        while (waiting.size() > kMaxUnadmittedConnections) {
            auto rank = [](const Waiting& w) {
                return std::pair(w.heard && w.heard(), w.last_step);
            };
            auto victim =
                std::min_element(waiting.begin(), waiting.end(),
                                 [&](const auto& a, const auto& b) { return rank(*a) < rank(*b); });
            auto entry = *victim;
            if (const auto due = entry->accepted + kMomentToSpeak;
                std::chrono::steady_clock::now() < due) {
                net::steady_timer moment(ioc, due);
                beast::error_code ec;
                co_await moment.async_wait(net::redirect_error(net::use_awaitable, ec));
                continue;  // it may have spoken or gone meanwhile
            }
            waiting.erase(victim);
            entry->closed = true;
            if (entry->close) entry->close();
        }
    }
    // Keeps a connection among the waiting ones until it leaves the scope.
    struct StopWaiting {
        Impl* self;
        std::shared_ptr<Waiting> entry;
        ~StopWaiting() { self->stop_waiting(*entry); }
    };

    net::awaitable<void> serve_page(std::shared_ptr<Session> session,
                                    http::request<http::string_body> req, Waiting& entry);
    void tell(const std::string& line) {
        if (log) {
            log(line);
        } else {
            app.platform().process().write_stderr(line + "\n");
        }
    }
    void handle_frame(const std::shared_ptr<Session>& session, const std::string& text);
    bool emit_allowed(const std::string& label, const std::string& event);

    void shutdown() {
        if (stopped.exchange(true)) return;
        if (sink_id) app.events().remove_sink(sink_id);
        net::post(ioc, [this] {
            beast::error_code ec;
            acceptor.close(ec);
            for (const auto& session : sessions) {
                session->closed = true;
                beast::get_lowest_layer(session->ws).socket().close(ec);
            }
            sessions.clear();
            ioc.stop();
        });
        if (thread.joinable()) {
            if (thread.get_id() == std::this_thread::get_id()) {
                thread.detach();
            } else {
                thread.join();
            }
        }
    }
};

net::awaitable<void> PageServer::Impl::serve_http(tcp::socket socket,
                                                  std::shared_ptr<Waiting> entry) {
    if (entry->closed) co_return;  // made room for a newer one before it started
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    // The parser takes a request's first lines as they come.
    std::optional<http::request_parser<http::string_body>> parser;
    bool read_one = false;
    entry->heard = [&] {
        beast::error_code ignored;
        return read_one || (parser && parser->got_some()) || buffer.size() > 0 ||
               stream.socket().available(ignored) > 0;
    };
    entry->close = [&] {
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream.close();
    };
    StopWaiting stop{this, entry};
    beast::error_code ec;
    for (bool first = true;; first = false) {
        // A connection that has sent nothing yet holds a place among the few
        // connections without a hello: it must speak soon.
        stream.expires_after(first
                                 ? std::chrono::duration_cast<std::chrono::seconds>(kHelloDeadline)
                                 : kHttpIdleLimit);
        parser.emplace();
        parser->header_limit(16 * 1024);
        parser->body_limit(64 * 1024);
        co_await http::async_read(stream, buffer, *parser,
                                  net::redirect_error(net::use_awaitable, ec));
        if (ec) co_return;
        auto req = parser->release();
        read_one = true;
        stepped(*entry);

        // DNS rebinding: a foreign name that resolves to us is still refused.
        std::optional<http::response<http::string_body>> refused;
        if (req.count(http::field::host) > 1) {
            refused = refusal(req, http::status::bad_request, "one Host header, please\n");
        } else if (!host_ok(req)) {
            refused = refusal(req, http::status::forbidden, "this host is not served here\n");
        } else if (auto origin_field = req.find(http::field::origin);
                   origin_field != req.end() && origin_field->value() != origin()) {
            refused = refusal(req, http::status::forbidden, "this origin is not served here\n");
        } else if (websocket::is_upgrade(req)) {
            if (req.find(http::field::origin) == req.end()) {
                refused = refusal(req, http::status::forbidden, "an upgrade needs an origin\n");
            } else if (req.target() != "/ipc") {
                refused = refusal(req, http::status::not_found, "no such socket\n");
            } else {
                stream.expires_never();
                auto session = std::make_shared<Session>(stream.release_socket());
                co_await serve_page(std::move(session), std::move(req), *entry);
                co_return;
            }
        } else if (control && req.method() == http::verb::post && req.target() == control->path) {
            auto auth = req[http::field::authorization];
            auto [status, body] =
                control->handle(std::string_view(auth.data(), auth.size()), req.body());
            http::response<http::string_body> res{static_cast<http::status>(status), req.version()};
            secure_headers(res);
            res.set(http::field::content_type, "application/json");
            res.keep_alive(req.keep_alive());
            res.body() = std::move(body);
            res.prepare_payload();
            co_await http::async_write(stream, res, net::redirect_error(net::use_awaitable, ec));
            if (ec || !res.keep_alive()) co_return;
            continue;
        } else if (req.method() != http::verb::get && req.method() != http::verb::head) {
            refused = refusal(req, http::status::method_not_allowed, "only GET and HEAD\n");
            refused->set(http::field::allow, "GET, HEAD");
        }
        if (refused) {
            co_await http::async_write(stream, *refused,
                                       net::redirect_error(net::use_awaitable, ec));
            co_return;
        }

        auto path = asset_path(std::string_view(req.target().data(), req.target().size()));
        if (!path) {
            auto res = refusal(req, http::status::bad_request, "bad path\n");
            co_await http::async_write(stream, res, net::redirect_error(net::use_awaitable, ec));
            co_return;
        }
        if (*path == "/ipc") {
            auto res = refusal(req, http::status::upgrade_required, "a WebSocket only\n");
            co_await http::async_write(stream, res, net::redirect_error(net::use_awaitable, ec));
            co_return;
        }
        const Asset* asset = find_asset(app.context().assets, *path);
        if (!asset) {
            auto res = refusal(req, http::status::not_found, "no pages in this build\n");
            co_await http::async_write(stream, res, net::redirect_error(net::use_awaitable, ec));
            co_return;
        }
        http::response<http::span_body<const char>> res{http::status::ok, req.version()};
        secure_headers(res);
        res.set(http::field::content_type, asset->content_type);
        res.keep_alive(req.keep_alive());
        if (req.method() == http::verb::head) {
            res.content_length(asset->bytes.size());
        } else {
            res.body() = boost::beast::span<const char>(asset->bytes.data(), asset->bytes.size());
            res.prepare_payload();
        }
        co_await http::async_write(stream, res, net::redirect_error(net::use_awaitable, ec));
        if (ec || !res.keep_alive()) co_return;
    }
}

net::awaitable<void> PageServer::Impl::serve_page(std::shared_ptr<Session> session,
                                                  http::request<http::string_body> req,
                                                  Waiting& entry) {
    beast::error_code ec;
    auto& ws = session->ws;
    entry.heard = [] { return true; };  // it asked for the upgrade
    entry.close = [weak = std::weak_ptr<Session>(session)] {
        if (auto s = weak.lock()) s->drop();
    };
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.handshake_timeout = kHelloDeadline;
    ws.set_option(timeouts);
    ws.read_message_max(kMaxHelloBytes);
    co_await ws.async_accept(req, net::redirect_error(net::use_awaitable, ec));
    if (ec || entry.closed) co_return;
    stepped(entry);
    sessions.insert(session);

    // The hello must come soon: a silent socket is dropped.
    net::steady_timer deadline(ioc, kHelloDeadline);
    deadline.async_wait([weak = std::weak_ptr<Session>(session)](beast::error_code timer_ec) {
        auto s = weak.lock();
        if (!timer_ec && s && s->label.empty()) s->drop();
    });
    beast::flat_buffer buffer;
    co_await ws.async_read(buffer, net::redirect_error(net::use_awaitable, ec));
    deadline.cancel();
    std::optional<std::string> label;
    if (!ec && ws.got_text()) {
        auto hello = read_json(beast::buffers_to_string(buffer.data()));
        buffer.consume(buffer.size());
        if (hello && hello->is_object() && hello->value("type", "") == "hello" &&
            hello->contains("token") && (*hello)["token"].is_string()) {
            label = label_for((*hello)["token"].get<std::string>());
        }
    }
    if (!label) {
        // No token, no IPC: the socket closes before anything is served on it.
        sessions.erase(session);
        bool open = !ec && !session->closed;
        session->closed = true;
        if (open) {
            co_await ws.async_close(websocket::close_reason(websocket::close_code::policy_error,
                                                            "a window token is required"),
                                    net::redirect_error(net::use_awaitable, ec));
        }
        co_return;
    }
    stop_waiting(entry);
    ws.read_message_max(kMaxFrameBytes);
    session->label = *label;
    count(*label, 1);
    session->send(dump(json{{"type", "welcome"}, {"label", *label}, {"version", version}}));

    for (;;) {
        co_await ws.async_read(buffer, net::redirect_error(net::use_awaitable, ec));
        if (ec || session->closed) break;
        if (!ws.got_text()) {
            session->closed = true;
            co_await ws.async_close(
                websocket::close_reason(websocket::close_code::unknown_data, "text frames only"),
                net::redirect_error(net::use_awaitable, ec));
            break;
        }
        auto text = beast::buffers_to_string(buffer.data());
        buffer.consume(buffer.size());
        buffer.shrink_to_fit();  // one large frame must not pin its memory for the session's life
        try {
            handle_frame(session, text);
        } catch (const std::exception& ex) {
            tell(std::string("page message from the ") + *label + " window failed: " + ex.what());
        }
    }
    session->closed = true;
    sessions.erase(session);
    count(*label, -1);
}

void PageServer::Impl::handle_frame(const std::shared_ptr<Session>& session,
                                    const std::string& text) {
    std::vector<std::string> repeat;
    auto read = read_json(text, &repeat);
    auto violation = [&] {
        // The reason is what the page's library reports; a close reason is
        // at most 123 bytes.
        std::string reason = "not a page message";
        if (!read) reason += ": " + read.error();
        if (reason.size() > 120) reason.resize(120);
        session->closed = true;
        session->ws.async_close(
            websocket::close_reason(websocket::close_code::policy_error, reason),
            [keep = session](beast::error_code) {});
    };
    if (!read) {
        // A call whose arguments cannot be read (nested past the bound, a
        // number past the largest) is that call's failure when its id can
        // still be read: the page's other calls keep their socket.
        auto head = readable_members(text);
        auto id = head.find("id");
        auto type = head.find("type");
        if (id == head.end() || type == head.end() || *type != "invoke") return violation();
        auto frame = json{{"type", "reply"},
                          {"id", *id},
                          {"ok", false},
                          {"error", "the call could not be read: " + read.error()}};
        return session->send(dump(frame));
    }
    json& message = *read;
    if (!message.is_object() || !message.contains("type") || !message["type"].is_string()) {
        return violation();
    }
    // A name given twice inside a call's arguments is that call's bad
    // argument; anywhere else the frame itself is ambiguous.
    bool repeat_in_args = repeat.size() >= 2 && repeat[0] == "args";
    if (!repeat.empty() && !repeat_in_args) return violation();
    auto type = message["type"].get<std::string>();
    if (type == "invoke") {
        if (!message.contains("id") || !message.contains("cmd") || !message["cmd"].is_string()) {
            return violation();
        }
        json id = message["id"];
        Invoke call;
        call.command = message["cmd"].get<std::string>();
        call.args = message.contains("args") ? message["args"] : json::object();
        call.window_label = session->label;
        std::optional<Error> repeated;
        if (repeat_in_args) {
            repeated = args::invalid(call, repeat[1], "duplicate field `" + repeat.back() + "`");
        }
        std::weak_ptr<Session> weak_session = session;
        std::weak_ptr<Impl> weak_self = weak_from_this();
        call.reply = Reply([weak_session, weak_self, id](Answer answer) {
            json frame{{"type", "reply"}, {"id", id}, {"ok", answer.ok}};
            if (answer.ok) {
                frame["value"] = std::move(answer.value);
            } else {
                frame["error"] = std::move(answer.error);
            }
            auto self = weak_self.lock();
            if (!self) return;
            std::string text = answer.ok && answer.written
                                   ? reply_around_written(id, std::move(*answer.written))
                                   : dump(frame);
            net::post(self->ioc, [weak_session, text = std::move(text)]() mutable {
                if (auto s = weak_session.lock()) s->send(std::move(text));
            });
        });
        if (repeated) return call.reply.reject(repeated->text);
        app.invoke(std::move(call));
        return;
    }
    if (type == "emit") {
        if (!message.contains("event") || !message["event"].is_string() ||
            message["event"].get<std::string>().empty()) {
            return violation();
        }
        auto name = message["event"].get<std::string>();
        json payload = message.contains("payload") ? message["payload"] : json(nullptr);
        bool targeted = message.contains("target") && !message["target"].is_null();
        if (targeted && !message["target"].is_string()) return violation();
        if (!emit_allowed(session->label, name)) return;
        if (targeted) {
            app.events().emit_to(message["target"].get<std::string>(), name, payload);
        } else {
            app.events().emit(name, payload);
        }
        return;
    }
    violation();
}

bool PageServer::Impl::emit_allowed(const std::string& label, const std::string& event) {
    if (!may_emit || may_emit(label, event)) return true;
    std::string line;
    auto name = event.substr(0, kToldNameBytes);
    if (refusals_told.size() < kRefusalsTold) {
        if (refusals_told.emplace(label, name).second) {
            line = "page event refused: the " + label + " window may not send `" + name + "`";
        }
    } else if (!refusals_overflowed) {
        refusals_overflowed = true;
        line = "page events: too many kinds refused to tell each; the rest are refused silently";
    }
    if (line.empty()) return false;
    tell(line);
    return false;
}

Result<std::unique_ptr<PageServer>> PageServer::start(App app, PageServerOptions options,
                                                      bool* port_taken) {
    if (port_taken) *port_taken = false;
    auto impl = std::make_shared<Impl>(app);
    beast::error_code ec;
    const auto& identity = app.context().identity;
    auto port = options.port.value_or(identity.default_page_port);
    tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), port);
    impl->acceptor.open(endpoint.protocol(), ec);
#ifndef _WIN32
    // Lets a restart take the port back from its own closing sockets; on
    // Windows the same option would let another program share the port.
    if (!ec) impl->acceptor.set_option(net::socket_base::reuse_address(true), ec);
#endif
    if (!ec) impl->acceptor.bind(endpoint, ec);
    if (ec == net::error::address_in_use || ec == net::error::access_denied) {
        if (port_taken) *port_taken = true;
        return make_error("the page port " + std::to_string(port) +
                          " on 127.0.0.1 is taken by another program: close it, or start " +
                          identity.product_name + " with " + identity.page_port_flag + " N (or " +
                          identity.page_port_variable + "=N)");
    }
    if (!ec) impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return make_error("the page server cannot listen on 127.0.0.1: " + ec.message());
    impl->port = impl->acceptor.local_endpoint().port();
    impl->version = app.context().config.version;
    impl->control = std::move(options.control);
    impl->may_emit = std::move(options.may_emit);
    impl->log = std::move(options.log);

    std::string connect = "'self' ws://" + impl->host_ip();
    // The services the pages talk to over https may also hand them audio to
    // play (a transcribed file's signed address).
    std::string media = "'self' blob:";
    for (const auto& origin : app.context().connect_origins) {
        connect += " " + origin;
        if (origin.starts_with("https://")) media += " " + origin;
    }
    impl->csp =
        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
        "img-src 'self' data: blob:; font-src 'self'; connect-src " +
        connect + "; media-src " + media +
        "; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";

    // Events of one sender reach the server's thread in the order they were
    // emitted, and its queue keeps that order for every page.
    std::weak_ptr<Impl> weak = impl;
    impl->sink_id = app.events().add_sink([weak](const EmittedEvent& event) {
        auto self = weak.lock();
        if (!self || self->stopped) return;
        auto frame =
            dump(json{{"type", "event"}, {"event", event.name}, {"payload", event.payload}});
        net::post(self->ioc, [raw = self.get(), target = event.target, frame = std::move(frame)] {
            raw->deliver(target, frame);
        });
    });

    auto accept_loop = [](Impl* self) -> net::awaitable<void> {
        auto retry_after = kAcceptRetryFirst;
        for (;;) {
            beast::error_code accept_ec;
            auto socket = co_await self->acceptor.async_accept(
                net::redirect_error(net::use_awaitable, accept_ec));
            if (accept_ec) {
                if (!self->acceptor.is_open()) co_return;
                net::steady_timer pause(self->ioc, retry_after);
                co_await pause.async_wait(net::redirect_error(net::use_awaitable, accept_ec));
                retry_after = std::min(retry_after * 2, kAcceptRetryMost);
                continue;
            }
            retry_after = kAcceptRetryFirst;
            auto entry = self->start_waiting();
            // Replies are small and wait on nothing: no delayed-ACK stall.
            socket.set_option(tcp::no_delay(true), accept_ec);
            net::co_spawn(self->ioc, self->serve_http(std::move(socket), std::move(entry)),
                          [raw = self](std::exception_ptr fault) {
                              if (!fault) return;
                              try {
                                  std::rethrow_exception(fault);
                              } catch (const std::exception& ex) {
                                  raw->tell(std::string("page connection failed: ") + ex.what());
                              } catch (...) {
                                  raw->tell("page connection failed");
                              }
                          });
            co_await self->make_room();
        }
    };
    net::co_spawn(impl->ioc, accept_loop(impl.get()), [](std::exception_ptr) {});
    impl->thread = start_io_thread(impl->ioc);
    return std::unique_ptr<PageServer>(new PageServer(std::move(impl)));
}

PageServer::~PageServer() {
    stop();
}

void PageServer::stop() {
    if (impl_) impl_->shutdown();
}

std::uint16_t PageServer::port() const {
    return impl_->port;
}

std::string PageServer::origin() const {
    return impl_->origin();
}

std::optional<std::string> PageServer::page_url(const std::string& label) {
    auto window = impl_->app.windows().state(label);
    if (!window) return std::nullopt;
    std::string token;
    {
        std::lock_guard lock(impl_->mutex);
        auto it = impl_->tokens.find(label);
        if (it != impl_->tokens.end()) token = it->second;
    }
    if (token.empty()) {
        auto made = random_token();
        if (!made) return std::nullopt;
        std::lock_guard lock(impl_->mutex);
        token = impl_->tokens.emplace(label, *made).first->second;  // the first one made wins
    }
    auto page = window->config.url;
    while (!page.empty() && page.front() == '/')
        page.erase(page.begin());
    return impl_->origin() + "/" + page + "#token=" + token;
}

std::vector<std::string> PageServer::connected_labels() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<std::string> out;
    for (const auto& [label, n] : impl_->connected)
        out.push_back(label);
    return out;
}

}  // namespace mirevo::host
