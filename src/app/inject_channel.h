// The injection worker's channel: the job queue that every caller sends
// into and the worker alone receives from; each job brings the one-shot
// channel of its answer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/one_shot.h"
#include "host/app.h"
#include "platform/result.h"

namespace mirevo::app {

struct DictationKeyCells;
struct PhysicalKeys;

// The worker's answer to one job: success, or an error text. A job dropped
// unanswered closes its channel, which the receiver reads as "nothing will come".
using InjectReply = Status;
using InjectReplySender = OneShot<InjectReply>::Sender;

// One request to the worker: the application (its platform and its
// reports), the dictation keys whose release the paste waits for, the flag
// that is up while the job's own keys go out, the text to type (UTF-8, may
// be empty) and where the answer goes.
struct InjectJob {
    host::App app;
    std::shared_ptr<const DictationKeyCells> keys;
    std::shared_ptr<std::atomic<bool>> typing;
    std::shared_ptr<const PhysicalKeys> physical;
    std::string text;
    InjectReplySender reply;
};

// An unbounded first-in-first-out queue of jobs with one receiver. Closed by
// its sending side; a receiver that goes makes every later send fail.
class InjectChannel {
  public:
    // Hands the job over, or gives it back when the receiver is gone.
    std::optional<InjectJob> send(InjectJob job);
    // The sending side is done: the receiver drains what is queued, then ends.
    void close();

    // Blocks for the next job; nullopt once the channel is closed and empty.
    std::optional<InjectJob> receive();
    // Waits at most `timeout` for the next job; nullopt when none came in
    // time or the channel is closed and empty.
    std::optional<InjectJob> receive_for(std::chrono::milliseconds timeout);
    // The receiving side is gone; queued jobs are dropped unanswered.
    void drop_receiver();
    // Whether the receiver went within `timeout`.
    bool wait_receiver_gone(std::chrono::milliseconds timeout);

  private:
    std::optional<InjectJob> take_locked();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<InjectJob> jobs_;
    bool closed_ = false;
    bool receiver_gone_ = false;
};

// The receiving side as the worker thread owns it: when the worker ends,
// the channel learns that nobody receives any more.
class InjectReceiver {
  public:
    explicit InjectReceiver(std::shared_ptr<InjectChannel> channel)
        : channel_(std::move(channel)) {}
    InjectReceiver(InjectReceiver&&) noexcept = default;
    InjectReceiver(const InjectReceiver&) = delete;
    InjectReceiver& operator=(const InjectReceiver&) = delete;
    InjectReceiver& operator=(InjectReceiver&&) = delete;
    ~InjectReceiver() {
        if (channel_) channel_->drop_receiver();
    }

    std::optional<InjectJob> receive() { return channel_->receive(); }
    std::optional<InjectJob> receive_for(std::chrono::milliseconds timeout) {
        return channel_->receive_for(timeout);
    }

  private:
    std::shared_ptr<InjectChannel> channel_;
};

}  // namespace mirevo::app
