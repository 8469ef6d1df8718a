// Waiting in tests for what other threads or programs do: polling a
// condition until it comes true.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace mirevo::testing {

// Polls `ready` every `period` until it holds or `limit` passes; answers the
// last poll.
inline bool wait_until(const std::function<bool()>& ready,
                       std::chrono::milliseconds limit = std::chrono::seconds(5),
                       std::chrono::milliseconds period = std::chrono::milliseconds(10)) {
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (ready()) return true;
        if (std::chrono::steady_clock::now() >= until) return ready();
        std::this_thread::sleep_for(period);
    }
}

}  // namespace mirevo::testing
