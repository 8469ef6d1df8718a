// Waiting in tests for what other threads do: a condition that comes true,
// and the one answer of a call.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "app/one_shot.h"
#include "host/ipc.h"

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

// A reply handle for a call, and the one answer it will carry.
struct AwaitedReply {
    host::Reply reply;
    std::shared_ptr<app::OneShot<host::Answer>> answer;
};

inline AwaitedReply awaited_reply() {
    auto channel = app::OneShot<host::Answer>::make();
    return {host::Reply([sender = channel.sender](host::Answer a) { sender.send(std::move(a)); }),
            channel.receiver};
}

}  // namespace mirevo::testing
