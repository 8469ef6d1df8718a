/*
 * Runs queued tasks one at a time, in posting order, on the thread that calls `run`, while other
 * threads add to the queue through `post`. One mutex guards the queue, the flags and the loop
 * thread's id.
 */
#include "host/event_loop.h"

#include "host/guarded.h"

namespace mirevo::host {

// Until `run` is called, the constructing thread counts as the loop thread.
EventLoop::EventLoop() : loop_thread_(std::this_thread::get_id()) {}

bool EventLoop::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (ended_) return false;
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
    return true;
}

bool EventLoop::on_loop_thread() const {
    std::lock_guard lock(mutex_);
    return loop_thread_ == std::this_thread::get_id();
}

bool EventLoop::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

void EventLoop::run() {
    {
        std::lock_guard lock(mutex_);
        loop_thread_ = std::this_thread::get_id();
        running_ = true;
    }
    for (;;) {
        // Declared per round, so a finished task's captures are destroyed before the next wait,
        // with the mutex free.
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return quit_ || !tasks_.empty(); });
            if (quit_) break;  // tasks still queued are dropped
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        run_guarded("a task on the event loop", task);
    }
    // Swapped out under the lock that sets `ended_`, so no task can slip in afterwards; destroyed
    // once it is released, since a capture's destructor might call `post`.
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        running_ = false;
        dropped.swap(tasks_);
    }
}

void EventLoop::quit() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
}

}  // namespace mirevo::host
