// The part of the browser launcher that differs between systems: starting
// the process with the DevTools pipe on its descriptors 3 (our commands) and
// 4 (its replies), and our ends of that pipe. The protocol over it is shared
// (browser.cpp).
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/browser.h"

namespace mirevo::host::browser_launch {

// Our ends of the pipe. Handlers run on the io_context's thread.
class Pipe {
  public:
    virtual ~Pipe() = default;
    // Writes all of `bytes`, which stay alive until `done` runs.
    virtual void write(const std::string& bytes, std::function<void(bool ok)> done) = 0;
    // The next message without its terminating NUL; nullopt once the pipe is closed.
    virtual void read_message(std::function<void(std::optional<std::string>)> done) = 0;
    // Closes both ends: what is still under way ends with an error, its
    // handler queued on the io_context.
    virtual void close() = 0;
};

// A pipe over two of Asio's streams (POSIX descriptors, Windows handles).
template <class Stream>
class StreamPipe : public Pipe {
  public:
    StreamPipe(Stream to_browser, Stream from_browser)
        : to_(std::move(to_browser)), from_(std::move(from_browser)) {}

    void write(const std::string& bytes, std::function<void(bool)> done) override {
        boost::asio::async_write(
            to_, boost::asio::buffer(bytes),
            [done = std::move(done)](boost::system::error_code ec, std::size_t) { done(!ec); });
    }

    void read_message(std::function<void(std::optional<std::string>)> done) override {
        boost::asio::async_read_until(
            from_, incoming_, '\0',
            [this, done = std::move(done)](boost::system::error_code ec, std::size_t n) {
                if (ec) return done(std::nullopt);
                auto begin = boost::asio::buffers_begin(incoming_.data());
                std::string text(begin, begin + static_cast<std::ptrdiff_t>(n - 1));
                incoming_.consume(n);
                done(std::move(text));
            });
    }

    void close() override {
        boost::system::error_code ignored;
        to_.close(ignored);
        from_.close(ignored);
    }

  private:
    Stream to_, from_;
    boost::asio::streambuf incoming_;
};

class Process {
  public:
    virtual ~Process() = default;
    // True once the process has ended, waiting at most `limit`.
    virtual bool wait_for(std::chrono::milliseconds limit) = 0;
    // Ends it at once.
    virtual void kill() = 0;
    // The system's id of the process, whose descendants show the pages.
    virtual std::uint32_t id() const = 0;
};

struct Launched {
    std::unique_ptr<Pipe> pipe;
    std::unique_ptr<Process> process;
};

// Starts `args` (the executable first, as browser_command_line gives it),
// its output going to options.log_file. The pipe's ends belong to `ioc`;
// `identity` names them where the system needs names.
Result<Launched> launch(boost::asio::io_context& ioc, const BrowserOptions& options,
                        const HostIdentity& identity, const std::vector<std::string>& args);

}  // namespace mirevo::host::browser_launch
