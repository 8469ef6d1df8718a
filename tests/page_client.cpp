/*
 * Plays the browser's side against a page server on this machine, with blocking calls. One
 * function sends a single HTTP request on a connection of its own; the client class keeps a
 * WebSocket open, on which a test connects, says hello and then invokes commands or waits for
 * events. All its reads draw on the same stream of frames, so a frame one call takes is gone for
 * the next unless it was put by. Connection errors come back as status 0, a null pointer or an
 * empty optional.
 */
#include "page_client.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace mirevo::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

// The option takes whole seconds and a rest in microseconds: 1500 ms becomes 1 s and 500000 us.
// Zero in both means no limit.
void set_receive_timeout(tcp::socket& socket, std::chrono::milliseconds wait) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(wait.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((wait.count() % 1000) * 1000);
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// The origin a page loaded from this server would send.
std::string page_origin(std::uint16_t port) {
    return "http://127.0.0.1:" + std::to_string(port);
}

}  // namespace

HttpAnswer http_ask(std::uint16_t port, const HttpAsk& ask) {
    HttpAnswer answer;
    try {
        net::io_context ioc;
        tcp::socket socket(ioc);
        socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
        set_receive_timeout(socket, std::chrono::seconds(10));
        // 11 is Beast's way of writing HTTP/1.1. A method name Beast does not know makes this
        // throw, and the answer is then status 0.
        http::request<http::empty_body> req{http::string_to_verb(ask.method), ask.target, 11};
        auto host = ask.host.value_or("127.0.0.1:" + std::to_string(port));
        if (!host.empty()) req.set(http::field::host, host);
        if (ask.origin) req.set(http::field::origin, *ask.origin);
        // The upgrade is asked for with plain header fields, not through a WebSocket stream, so
        // that the server's status and headers can be read whether it agrees or refuses.
        if (ask.upgrade) {
            req.set(http::field::connection, "Upgrade");
            req.set(http::field::upgrade, "websocket");
            req.set(http::field::sec_websocket_version, "13");
            req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
        }
        // `insert` adds a field where `set` would replace it, so a test can send the same name
        // twice.
        for (const auto& [name, value] : ask.more_headers)
            req.insert(name, value);
        http::write(socket, req);
        beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        // Beast stops at 8 MB for a response by default; larger bodies would fail without this.
        parser.body_limit(64 * 1024 * 1024);
        // An answer to HEAD may give a length yet has no body; without this the parser would wait
        // for bytes that never come.
        if (ask.method == "HEAD") parser.skip(true);
        http::read(socket, buffer, parser);
        auto res = parser.release();
        answer.status = static_cast<int>(res.result_int());
        for (const auto& field : res) {
            std::string name(field.name_string());
            // The cast to unsigned char matters: `tolower` is undefined for negative values.
            for (auto& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // A header that comes more than once keeps its last value.
            answer.headers[name] = std::string(field.value());
        }
        answer.body = std::move(res.body());
    } catch (const std::exception&) {
        // No real answer has status 0, so a test can tell a failed exchange from a refusal such as
        // 403.
        answer.status = 0;
    }
    return answer;
}

// Keeps Beast out of the header. The context is declared before the stream that runs on it, so it
// is also destroyed after it.
struct PageClient::Impl {
    net::io_context ioc;
    websocket::stream<tcp::socket> ws{ioc};
    std::optional<int> close_code;
};

PageClient::PageClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Drops the TCP connection without a WebSocket close, so it does not wait for the server. The
// error is ignored, as a destructor must not throw.
PageClient::~PageClient() {
    beast::error_code ec;
    impl_->ws.next_layer().close(ec);
}

std::unique_ptr<PageClient> PageClient::connect(std::uint16_t port,
                                                std::optional<std::string> origin) {
    auto impl = std::make_unique<Impl>();
    try {
        impl->ws.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
        auto page = origin.value_or(page_origin(port));
        // The decorator edits the upgrade request while the handshake builds it, so it has to be
        // set first. It holds its own copy of the origin because the stream keeps it.
        impl->ws.set_option(websocket::stream_base::decorator(
            [page](websocket::request_type& req) { req.set(http::field::origin, page); }));
        impl->ws.handshake("127.0.0.1:" + std::to_string(port), "/ipc");
    } catch (const std::exception&) {
        return nullptr;
    }
    // The constructor is private, which `make_unique` could not reach.
    return std::unique_ptr<PageClient>(new PageClient(std::move(impl)));
}

void PageClient::send(const ojson& message) {
    send_text(message.dump());
}

// A write error is dropped here; a test notices a lost connection at its next receive.
void PageClient::send_text(const std::string& text) {
    beast::error_code ec;
    impl_->ws.text(true);
    impl_->ws.write(net::buffer(text), ec);
}

// Text that is not JSON throws out of here rather than giving nullopt.
std::optional<ojson> PageClient::receive(std::chrono::milliseconds wait) {
    auto text = receive_text(wait);
    if (!text) return std::nullopt;
    return ojson::parse(*text);
}

// Reads one whole message, however many frames it came in. Only a proper WebSocket close sets the
// close code; after other errors it stays as it was.
std::optional<std::string> PageClient::receive_text(std::chrono::milliseconds wait) {
    set_receive_timeout(impl_->ws.next_layer(), wait);
    beast::flat_buffer buffer;
    beast::error_code ec;
    impl_->ws.read(buffer, ec);
    if (ec) {
        if (ec == websocket::error::closed) impl_->close_code = impl_->ws.reason().code;
        return std::nullopt;
    }
    return beast::buffers_to_string(buffer.data());
}

std::optional<int> PageClient::close_code() const {
    return impl_->close_code;
}

// Takes whatever frame comes next as the answer, so it belongs right after connecting, before
// events can come in between.
std::optional<ojson> PageClient::hello(const std::string& token) {
    send(ojson{{"type", "hello"}, {"token", token}});
    return receive();
}

// Reads until the reply with its own id comes. Events met on the way are held in order; other
// frames, such as a reply to another id, are dropped.
std::optional<ojson> PageClient::invoke(const std::string& cmd, ojson args) {
    auto id = next_id_++;
    send(ojson{{"type", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", std::move(args)}});
    for (;;) {
        auto frame = receive();
        if (!frame) return std::nullopt;
        if ((*frame)["type"] == "reply" && (*frame)["id"] == id) return frame;
        if ((*frame)["type"] == "event") held_events_.push_back(*frame);
    }
}

// Held events go first, the oldest of that name, and those of other names stay held. Once it reads
// from the socket, frames that do not match are dropped, so events must be asked for in the order
// they arrive.
std::optional<ojson> PageClient::next_event(const std::string& name,
                                            std::chrono::milliseconds wait) {
    for (auto it = held_events_.begin(); it != held_events_.end(); ++it) {
        if ((*it)["event"] == name) {
            auto frame = *it;
            held_events_.erase(it);
            return frame;
        }
    }
    for (;;) {
        auto frame = receive(wait);
        if (!frame) return std::nullopt;
        if ((*frame)["type"] == "event" && (*frame)["event"] == name) return frame;
    }
}

// 7 is the length of "#token="; the token is all that follows. A URL without the marker gives an
// empty string.
std::string token_of(const std::string& page_url) {
    auto at = page_url.find("#token=");
    return at == std::string::npos ? std::string() : page_url.substr(at + 7);
}

}  // namespace mirevo::testing
