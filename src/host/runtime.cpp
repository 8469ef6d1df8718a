#include "host/runtime.h"

#include "host/guarded.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <thread>

namespace mirevo::host {

struct AsyncRuntime::Pools {
    Pools(std::size_t workers, std::size_t blocking) : async(workers), blocking(blocking) {}
    boost::asio::thread_pool async;
    boost::asio::thread_pool blocking;
};

AsyncRuntime::AsyncRuntime(std::size_t workers, std::size_t blocking_threads)
    : pools_(std::make_unique<Pools>(workers, blocking_threads)) {}

AsyncRuntime::~AsyncRuntime() {
    // Worker threads of the product may still post here while the process
    // ends; stop takes the pools down without waiting for queued work.
    pools_->async.stop();
    pools_->blocking.stop();
    // The last handle of the application may be let go by one of our own
    // tasks; a pool cannot join the thread it runs on, so another thread
    // waits for this task to return and then takes the pools down.
    if (pools_->async.get_executor().running_in_this_thread() ||
        pools_->blocking.get_executor().running_in_this_thread()) {
        std::thread([pools = std::move(pools_)] {
            pools->async.join();
            pools->blocking.join();
        }).detach();
        return;
    }
    pools_->async.join();
    pools_->blocking.join();
}

namespace {

// A task that throws must not take its worker (and the pool's run) with it.
std::function<void()> guarded(std::function<void()> task) {
    return [task = std::move(task)] { run_guarded("a runtime task", task); };
}

}  // namespace

void AsyncRuntime::spawn(std::function<void()> task) {
    boost::asio::post(pools_->async, guarded(std::move(task)));
}

void AsyncRuntime::spawn_blocking(std::function<void()> task) {
    boost::asio::post(pools_->blocking, guarded(std::move(task)));
}

}  // namespace mirevo::host
