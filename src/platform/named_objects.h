// Named kernel objects of the current user's session: a named mutex that
// tells whether another process of ours holds the name, and a named pipe
// through which such a process can be reached.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace mirevo::platform {

// Closing it (destroying the last copy) releases the name.
struct NamedMutex {
    std::shared_ptr<void> handle;
    bool already_exists = false;  // GetLastError() == ERROR_ALREADY_EXISTS
};

// A listening pipe; destroying it stops the server and frees the name.
class PipeServer {
  public:
    virtual ~PipeServer() = default;
};

class NamedObjects {
  public:
    virtual ~NamedObjects() = default;
    // CreateMutexW(nullptr, TRUE, name). When the name is already held,
    // `already_exists` is set and the handle owns nothing.
    virtual Result<NamedMutex> create_named_mutex(std::string_view name) = 0;

    // CreateNamedPipeW with a thread that serves ConnectNamedPipe: each
    // client's request (at most `kMaxPipeMessage` bytes) goes to `on_request`
    // and its answer goes back. Only clients of the current user are served.
    // `on_request` runs on the server's thread.
    using RequestHandler = std::function<std::string(std::string request)>;
    virtual Result<std::unique_ptr<PipeServer>> create_pipe_server(std::string_view name,
                                                                   RequestHandler on_request) = 0;

    // CallNamedPipeW: connects (waiting up to `timeout` for a server of the
    // current user), writes `request` and answers what the server wrote back.
    virtual Result<std::string> call_named_pipe(std::string_view name, std::string_view request,
                                                std::chrono::milliseconds timeout) = 0;
};

inline constexpr std::size_t kMaxPipeMessage = 1 << 20;

}  // namespace mirevo::platform
