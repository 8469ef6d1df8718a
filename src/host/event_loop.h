// The event loop on the main thread: a queue of tasks. Window, tray and run
// events and the synchronous commands run here; other threads post work.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

namespace mirevo::host {

class EventLoop {
  public:
    EventLoop();

    // Queues a task; false once the loop has ended (the task is dropped).
    bool post(std::function<void()> task);

    // Runs `fn` on the loop thread and waits for its value. A call made from
    // the loop thread itself, or once the loop has ended, runs inline:
    // waiting for ourselves would never return.
    template <class F>
    auto run_sync(F fn) -> std::invoke_result_t<F> {
        using T = std::invoke_result_t<F>;
        if (on_loop_thread()) return fn();
        auto task = std::make_shared<std::packaged_task<T()>>(std::move(fn));
        auto result = task->get_future();
        if (!post([task] { (*task)(); })) {
            (*task)();
        }
        return result.get();
    }

    bool on_loop_thread() const;

    // Serves tasks on the calling thread until `quit` is called; the calling
    // thread becomes the loop thread.
    void run();
    void quit();
    bool running() const;

  private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    std::thread::id loop_thread_;
    bool quit_ = false;
    bool ended_ = false;
    bool running_ = false;
};

}  // namespace mirevo::host
