// A parked thread's alarm. A loop that has nothing to watch until a flag
// changes sleeps here instead of polling; whoever changes the flag stores it
// first and then rings. The loop's stop wakes it too.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "platform/stop.h"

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

    // Sleeps until `ready()` holds, `patience` passed or `stop` was asked
    // for; answers `ready()`.
    template <class Ready>
    bool wait_for(std::chrono::milliseconds patience, const platform::Stop& stop, Ready ready) {
        return park(stop, [&](std::unique_lock<std::mutex>& lock) {
            wake_.wait_for(lock, patience, [&] { return stop.requested() || ready(); });
            return ready();
        });
    }

    // Sleeps until `ready()` holds or `stop` was asked for; answers `ready()`.
    template <class Ready>
    bool wait(const platform::Stop& stop, Ready ready) {
        return park(stop, [&](std::unique_lock<std::mutex>& lock) {
            wake_.wait(lock, [&] { return stop.requested() || ready(); });
            return ready();
        });
    }

    // How many threads sleep here now: tests see a loop parked through it.
    std::size_t parked() const {
        std::lock_guard lock(mutex_);
        return parked_;
    }

  private:
    template <class Sleep>
    bool park(const platform::Stop& stop, Sleep sleep) {
        // The stop rings; its waker comes before the lock and goes after it,
        // as the ring takes the lock.
        platform::Stop::Waker waker(stop, [this] { ring(); });
        std::unique_lock lock(mutex_);
        ++parked_;
        bool woke = sleep(lock);
        --parked_;
        return woke;
    }

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::size_t parked_ = 0;
};

}  // namespace mirevo::app
