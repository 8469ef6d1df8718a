// The thread that runs a component's Asio context. A handler's exception
// (say, a malformed message from a peer) must not end the component: the
// context is run again until it has no work left.
#pragma once

#include <boost/asio/io_context.hpp>
#include <thread>

namespace mirevo::host {

inline std::thread start_io_thread(boost::asio::io_context& ioc) {
    return std::thread([&ioc] {
        for (;;) {
            try {
                ioc.run();
                return;
            } catch (...) {
                // Serve on.
            }
        }
    });
}

}  // namespace mirevo::host
