// Waiting in tests for what the product's own threads hand back: the one
// answer of a call, and the end of the injection worker.
#pragma once

#include <chrono>
#include <memory>

#include "app/inject_worker.h"
#include "app/one_shot.h"
#include "host/ipc.h"

namespace mirevo::testing {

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

// Lets go of the injection worker's channel, as the end of the application
// does: a pending grace window ends at once with its restore, then the worker
// ends. False when it was still there after 10 s.
inline bool end_inject_worker(app::InjectWorkerCells& worker) {
    auto sender = worker.sender.get();
    if (!sender) return true;
    sender->close();
    return sender->wait_worker_gone(std::chrono::seconds(10));
}

}  // namespace mirevo::testing
