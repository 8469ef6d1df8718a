// A page as the server sees it, for tests and the benchmark: plain HTTP
// requests and one WebSocket speaking docs/page-protocol.md.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace mirevo::testing {

using ojson = nlohmann::ordered_json;

struct HttpAnswer {
    int status = 0;                              // 0: no answer (the connection failed or closed)
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
};

struct HttpAsk {
    std::string method = "GET";
    std::string target = "/";
    std::optional<std::string> host;  // default "127.0.0.1:<port>"; "" sends none
    std::optional<std::string> origin;
    bool upgrade = false;  // ask for a WebSocket upgrade
    // Sent after the others, beside any of the same name.
    std::vector<std::pair<std::string, std::string>> more_headers;
};

HttpAnswer http_ask(std::uint16_t port, const HttpAsk& ask);

class PageClient {
  public:
    // Connects to /ipc with the page origin; nullptr when the upgrade is refused.
    static std::unique_ptr<PageClient> connect(std::uint16_t port,
                                               std::optional<std::string> origin = std::nullopt);
    ~PageClient();

    void send(const ojson& message);
    void send_text(const std::string& text);
    // The next frame, or nullopt when the socket closed or nothing came in time.
    std::optional<ojson> receive(std::chrono::milliseconds wait = std::chrono::seconds(10));
    // The next frame as it came, unread: for frames too large to read in a
    // test's time.
    std::optional<std::string> receive_text(
        std::chrono::milliseconds wait = std::chrono::seconds(10));
    // The close code the server sent, once receive saw the close.
    std::optional<int> close_code() const;

    // hello with the token; answers the welcome frame.
    std::optional<ojson> hello(const std::string& token);
    // One invoke; answers its reply. Events that come in between are kept
    // for next_event.
    std::optional<ojson> invoke(const std::string& cmd, ojson args = ojson::object());
    // The next frame of type "event" named `name`.
    std::optional<ojson> next_event(const std::string& name,
                                    std::chrono::milliseconds wait = std::chrono::seconds(10));

    struct Impl;

  private:
    explicit PageClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    std::int64_t next_id_ = 1;
    std::vector<ojson> held_events_;
};

// The token in a page URL's fragment ("...#token=<hex>").
std::string token_of(const std::string& page_url);

}  // namespace mirevo::testing
