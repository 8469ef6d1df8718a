// The two channels of the injection worker: the job queue that every caller
// sends into and the worker alone receives from, and the one-message reply
// channel of each job.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/app.h"
#include "platform/result.h"

namespace mirevo::app {

// The worker's answer to one job: success, or an error text.
using InjectReply = Status;

// One reply, sent once. A sender let go without sending closes the channel,
// which its receiver reads as "nothing will come".
class InjectReplySlot {
  public:
    void send(InjectReply reply);
    void close();
    // Blocks until the reply or the close; nullopt for a close without reply.
    std::optional<InjectReply> receive();

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::optional<InjectReply> reply_;
    bool closed_ = false;
};

class InjectReplySender {
  public:
    explicit InjectReplySender(std::shared_ptr<InjectReplySlot> slot) : slot_(std::move(slot)) {}
    InjectReplySender(InjectReplySender&&) noexcept = default;
    InjectReplySender& operator=(InjectReplySender&& other) noexcept;
    InjectReplySender(const InjectReplySender&) = delete;
    InjectReplySender& operator=(const InjectReplySender&) = delete;
    ~InjectReplySender();

    // Only the first reply counts.
    void send(InjectReply reply);

  private:
    std::shared_ptr<InjectReplySlot> slot_;
};

struct InjectReplyChannel {
    InjectReplySender sender;
    std::shared_ptr<InjectReplySlot> receiver;
};
InjectReplyChannel make_inject_reply_channel();

// One request to the worker: the application (for its reports), the text to
// type (UTF-8, may be empty) and where the answer goes.
struct InjectJob {
    host::App app;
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
