#include "platform/stop.h"

#include <algorithm>

namespace mirevo::platform {

void Stop::request() {
    if (requested_.exchange(true)) return;
    // Run under the lock: a waker that lets go meanwhile waits until its
    // wake has returned, so none runs after its wait has ended.
    std::lock_guard lock(mutex_);
    for (Waker* waker : wakers_)
        waker->wake_();
}

Stop::Waker::Waker(const Stop& stop, std::function<void()> wake)
    : stop_(stop), wake_(std::move(wake)) {
    {
        std::lock_guard lock(stop_.mutex_);
        if (!stop_.requested()) {
            stop_.wakers_.push_back(this);
            registered_ = true;
            return;
        }
    }
    wake_();
}

Stop::Waker::~Waker() {
    if (!registered_) return;
    std::lock_guard lock(stop_.mutex_);
    auto& wakers = stop_.wakers_;
    wakers.erase(std::find(wakers.begin(), wakers.end(), this));
}

}  // namespace mirevo::platform
