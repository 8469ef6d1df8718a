// A background loop's stop: a flag that is set once, and the waits it must
// wake. A wait that sleeps somewhere the flag cannot reach (a condition
// variable, an event, a message loop) registers a `Stop::Waker` for as long
// as it sleeps; `request` sets the flag and runs every waker registered.
//
// Ours rather than std::stop_token's callbacks: mingw-w64's libstdc++ lets a
// callback's deregistration, while another thread runs it, wait on an atomic
// whose wake-up can be missed, and the thread then sleeps for ever. Here a
// waker leaves under a plain mutex, which `request` holds while it runs them.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace mirevo::platform {

class Stop {
  public:
    Stop() = default;
    Stop(const Stop&) = delete;
    Stop& operator=(const Stop&) = delete;

    bool requested() const noexcept { return requested_.load(); }

    // Sets the flag, then runs the waker of every wait that sleeps now; a
    // wait that begins later sees the flag. Once only: later calls do nothing.
    void request();

    // Runs `wake` when the stop is asked for while it lives, at once if it
    // already was. `wake` must return promptly (notify, set an event, post a
    // message), and its waiter must hold none of the locks `wake` takes while
    // it registers or lets go of it.
    class Waker {
      public:
        Waker(const Stop& stop, std::function<void()> wake);
        ~Waker();
        Waker(const Waker&) = delete;
        Waker& operator=(const Waker&) = delete;

      private:
        friend class Stop;
        const Stop& stop_;
        std::function<void()> wake_;
        bool registered_ = false;
    };

  private:
    std::atomic<bool> requested_{false};
    mutable std::mutex mutex_;
    mutable std::vector<Waker*> wakers_;
};

}  // namespace mirevo::platform
