#include "host/runtime.h"

#include "host/guarded.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <thread>

namespace mirevo::host {

struct AsyncRuntime::Pools {
    Pools(std::size_t workers, std::size_t blocking, std::size_t network)
        : async(workers), blocking(blocking), network(network) {}
    boost::asio::thread_pool async;
    boost::asio::thread_pool blocking;
    boost::asio::thread_pool network;

    bool runs_this_thread() {
        return async.get_executor().running_in_this_thread() ||
               blocking.get_executor().running_in_this_thread() ||
               network.get_executor().running_in_this_thread();
    }
    void stop() {
        async.stop();
        blocking.stop();
        network.stop();
    }
    void join() {
        async.join();
        blocking.join();
        network.join();
    }
};

AsyncRuntime::AsyncRuntime(std::size_t workers, std::size_t blocking_threads,
                           std::size_t network_threads)
    : pools_(std::make_unique<Pools>(workers, blocking_threads, network_threads)) {}

AsyncRuntime::~AsyncRuntime() {
    // Worker threads of the product may still post here while the process
    // ends; stop takes the pools down without waiting for queued work.
    pools_->stop();
    // The last handle of the application may be let go by one of our own
    // tasks; a pool cannot join the thread it runs on, so another thread
    // waits for this task to return and then takes the pools down.
    if (pools_->runs_this_thread()) {
        std::thread([pools = std::move(pools_)] { pools->join(); }).detach();
        return;
    }
    pools_->join();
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

void AsyncRuntime::spawn_network(std::function<void()> task) {
    boost::asio::post(pools_->network, guarded(std::move(task)));
}

}  // namespace mirevo::host
