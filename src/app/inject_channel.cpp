/*
 * Passes jobs from many sending threads to one receiver through a queue guarded, with its two end
 * flags, by one mutex. A single condition variable serves both the receiver waiting for work and
 * threads waiting for the receiver to go, hence notify_all.
 */
#include "app/inject_channel.h"

namespace mirevo::app {

std::optional<InjectJob> InjectChannel::send(InjectJob job) {
    {
        std::lock_guard lock(mutex_);
        // The refused job travels back whole, so the caller can still answer through its reply
        // sender.
        if (receiver_gone_ || closed_) return std::optional<InjectJob>(std::move(job));
        jobs_.push_back(std::move(job));
    }
    changed_.notify_all();
    return std::nullopt;
}

void InjectChannel::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

// Call with mutex_ held. Only emptiness gives nullopt, so jobs queued before close() still come
// out.
std::optional<InjectJob> InjectChannel::take_locked() {
    if (jobs_.empty()) return std::nullopt;
    std::optional<InjectJob> job(std::move(jobs_.front()));
    jobs_.pop_front();
    return job;
}

std::optional<InjectJob> InjectChannel::receive() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !jobs_.empty() || closed_; });
    return take_locked();
}

std::optional<InjectJob> InjectChannel::receive_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [this] { return !jobs_.empty() || closed_; });
    return take_locked();
}

void InjectChannel::drop_receiver() {
    std::deque<InjectJob> dropped;
    {
        std::lock_guard lock(mutex_);
        // Flag and swap share one lock, so no later send can leave a job in the emptied queue.
        receiver_gone_ = true;
        dropped.swap(jobs_);
    }
    changed_.notify_all();
    // The jobs' reply senders close outside the lock.
    dropped.clear();
}

bool InjectChannel::wait_receiver_gone(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return receiver_gone_; });
}

}  // namespace mirevo::app
