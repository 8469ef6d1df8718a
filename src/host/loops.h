// The application's background loops: each runs on a thread of its own and
// waits on one stop (platform/stop.h), in its sleeps (`Clock::wait_for_stop`) and in its
// parked waits. The application asks them all to end when its event loop
// ends and waits until each has let go of what it held, so none outlives
// the application or its platform, and none is ended in the middle of a
// pass.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/platform.h"

namespace mirevo::host {

class Loops {
  public:
    explicit Loops(platform::Threads& threads);
    // Asks the loops to end without waiting: the last holder of the
    // application may be one of them.
    ~Loops();
    Loops(const Loops&) = delete;
    Loops& operator=(const Loops&) = delete;

    // Runs `body` on a thread of its own, handed the stop; refused
    // once the loops were asked to end.
    Status start(const platform::ThreadOptions& options,
                 std::function<void(const platform::Stop&)> body);

    // Asks every loop to end and waits, at most `patience`, until each has
    // returned and let go of what it held; answers whether all had. Never
    // from a loop's own thread.
    bool stop(std::chrono::milliseconds patience);

  private:
    struct Shared;
    platform::Threads& threads_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace mirevo::host
