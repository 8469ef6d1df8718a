// One value behind its own lock, held only to copy the value out, to store a
// new one or to swap it: the shape of most of the product's process-wide
// cells, which are read and written from several threads and never hold a
// lock across a call that could wait.
#pragma once

#include <mutex>
#include <utility>

namespace mirevo::app {

template <class T>
class Guarded {
  public:
    explicit Guarded(T initial = T{}) : value_(std::move(initial)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    // Stores `value` and answers the one it replaced, in one step.
    T exchange(T value) {
        std::lock_guard lock(mutex_);
        return std::exchange(value_, std::move(value));
    }

  private:
    mutable std::mutex mutex_;
    T value_;
};

}  // namespace mirevo::app
