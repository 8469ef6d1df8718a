// The asynchronous runtime: a small pool for asynchronous commands, a
// separate, bounded pool for tasks that block while they wait, so that a wait
// never holds one of the runtime's own workers, and a pool of its own for
// requests to other machines, so that a slow server never holds up a command.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace mirevo::host {

class AsyncRuntime {
  public:
    AsyncRuntime(std::size_t workers, std::size_t blocking_threads, std::size_t network_threads);
    ~AsyncRuntime();
    AsyncRuntime(const AsyncRuntime&) = delete;
    AsyncRuntime& operator=(const AsyncRuntime&) = delete;

    void spawn(std::function<void()> task);
    // At most `blocking_threads` of these run at once; the rest wait their turn.
    void spawn_blocking(std::function<void()> task);
    // A request that waits on another machine: at most `network_threads` at
    // once, the rest wait their turn.
    void spawn_network(std::function<void()> task);

  private:
    struct Pools;
    std::unique_ptr<Pools> pools_;
};

}  // namespace mirevo::host
