// The injection worker: every text the program types into another
// application goes through this one thread, one job at a time. It answers
// each caller as soon as the paste is sent and puts the user's clipboard back
// after a grace window in which the next job may already be waiting.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/binding_state.h"
#include "app/guarded.h"
#include "app/inject_channel.h"
#include "app/keyboard_hook.h"
#include "host/app.h"

namespace mirevo::app {

inline constexpr std::chrono::milliseconds kGraceSleep{200};
inline constexpr std::chrono::milliseconds kGraceWait{4800};

// The sending side of the worker's channel, kept for the life of the
// application; letting it go (the application ends) closes the channel.
class InjectSender {
  public:
    explicit InjectSender(std::shared_ptr<InjectChannel> channel) : channel_(std::move(channel)) {}
    std::optional<InjectJob> send(InjectJob job) const { return channel_->send(std::move(job)); }
    void close() const { channel_->close(); }
    bool wait_worker_gone(std::chrono::milliseconds timeout) const {
        return channel_->wait_receiver_gone(timeout);
    }

  private:
    std::shared_ptr<InjectChannel> channel_;
};

// The worker's own state, made once with the application's other cells.
struct InjectWorkerCells {
    // The application is going: the worker drains its channel and ends.
    ~InjectWorkerCells();

    // 0: never started, 1: being started, 2: started (whether or not the
    // thread could be made).
    std::atomic<int> worker_state{0};
    Guarded<std::optional<InjectSender>> sender;
    // Up while a job's own keys go out (the user's modifiers released, then
    // Ctrl+V): the key poller ignores the keys meanwhile.
    std::atomic<bool> typing{false};
};

// The way to the worker as the edges hand it on: the worker's cells, and the
// dictation keys whose release each paste waits for.
struct Injector {
    std::shared_ptr<InjectWorkerCells> worker;
    std::shared_ptr<const DictationKeyCells> keys;
    // What the keyboard hook sees the user hold.
    std::shared_ptr<const PhysicalKeys> physical;
};

// A job that types `text` and answers through `reply`.
InjectJob make_inject_job(const host::App& app, const Injector& injector, std::string text,
                          InjectReplySender reply);

// Types `text` through the worker and calls `done` with its answer, on the
// runtime's blocking pool; never blocks the calling thread.
void inject_text_via_worker(const host::App& app, const Injector& injector, std::string text,
                            std::function<void(InjectReply)> done);

// Starts the worker on first use and hands the job over. A refusal is
// answered through the job's own reply channel.
void submit_inject_job(InjectWorkerCells& cells, InjectJob job);

// Blocks for the worker's answer.
InjectReply await_inject_reply(OneShot<InjectReply>& reply);

// Once per application: the channel, the worker thread, the sender cell.
void start_inject_worker(const host::App& app, InjectWorkerCells& cells);

// The grace window's two waits: the 200 ms sleep, and the wait for the next
// job. The worker waits in real time on the application's clock; tests step
// through the window with their own.
class GraceWaits {
  public:
    virtual ~GraceWaits() = default;
    virtual void sleep(const host::App& app, std::chrono::milliseconds duration) = 0;
    virtual std::optional<InjectJob> next_job_within(InjectReceiver& receiver,
                                                     std::chrono::milliseconds timeout) = 0;
};

// The worker thread's body; returns once the channel is closed and empty.
void inject_worker_loop(InjectReceiver receiver);
void inject_worker_loop(InjectReceiver receiver, GraceWaits& waits);

}  // namespace mirevo::app
