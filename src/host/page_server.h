// The page server: serves the embedded pages on the loopback interface and
// carries each window's IPC over one WebSocket (docs/page-protocol.md).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/app.h"

namespace mirevo::host {

// One extra POST route beside the pages: the simulated desktop's test
// control (never given in a Windows build). It sees the Authorization
// header and the body and answers a status and a JSON body; Host and Origin
// are checked before it runs, the bearer is its own business.
struct ControlRoute {
    std::string path;  // "/sim"
    std::function<std::pair<int, std::string>(std::string_view authorization,
                                              std::string_view body)>
        handle;
};

struct PageServerOptions {
    // Unset: the product's default page port (HostIdentity). 0: any free
    // port (tests, benchmarks).
    std::optional<std::uint16_t> port;
    std::optional<ControlRoute> control;
    // Whether the page of window `label` may send `event` to the pages. A
    // refused emit is not delivered (the wire has no answer for emits; the
    // socket stays open) and is told to `log` once per window and event.
    // Empty: every page may send every event.
    std::function<bool(std::string_view label, std::string_view event)> may_emit;
    std::function<void(const std::string& line)> log;  // empty: the standard error stream
};

class PageServer {
  public:
    // Binds 127.0.0.1, joins the application's events and serves on a thread
    // of its own. A port that is taken answers an error that says what to do
    // and, when `port_taken` is given, sets it: the one failure a user can
    // act on.
    static Result<std::unique_ptr<PageServer>> start(App app, PageServerOptions options = {},
                                                     bool* port_taken = nullptr);
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    std::uint16_t port() const;
    std::string origin() const;  // "http://127.0.0.1:<port>"

    // The address the browser opens for a window: its page with the
    // window's token in the fragment. The token is made on first use, for a
    // window that exists; nullopt otherwise. Secret: never log it.
    std::optional<std::string> page_url(const std::string& label);

    // Labels with at least one page connected (after a good hello).
    std::vector<std::string> connected_labels() const;

    // Closes every connection and the listener; idempotent.
    void stop();

    struct Impl;

  private:
    explicit PageServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

}  // namespace mirevo::host
