// A parked thread's alarm. A loop that has nothing to watch until a flag
// changes sleeps here instead of polling; whoever changes the flag stores it
// first and then rings.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace mirevo::app {

class Wakeup {
  public:
    // Wakes every sleeper to look at its flags again.
    void ring() {
        // Taking the lock orders the ring after a sleeper's last look at its
        // flags: a flag stored just before it is never missed.
        { std::lock_guard lock(mutex_); }
        wake_.notify_all();
    }

    // Sleeps until `ready()` holds or `patience` passed; answers `ready()`.
    template <class Ready>
    bool wait_for(std::chrono::milliseconds patience, Ready ready) {
        std::unique_lock lock(mutex_);
        ++parked_;
        bool woke = wake_.wait_for(lock, patience, ready);
        --parked_;
        return woke;
    }

    // How many threads sleep here now: tests see a loop parked through it.
    std::size_t parked() const {
        std::lock_guard lock(mutex_);
        return parked_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::size_t parked_ = 0;
};

}  // namespace mirevo::app
