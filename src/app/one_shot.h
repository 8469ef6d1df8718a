// One answer handed from one thread to another, once: the injection
// worker's answer to a job, the taskbar manager's answer from its own
// thread. Both ends share the slot; an answer that comes after the receiver
// stopped waiting lands in a slot nobody reads any more and goes with it.
// When every copy of the sender is gone without an answer (the job was
// dropped, the thread ended or never started), the slot closes and the
// receiver stops waiting at once: nothing will come.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace mirevo::app {

template <class T>
class OneShot {
  public:
    class Sender {
      public:
        explicit Sender(std::shared_ptr<OneShot> slot)
            : guard_(std::make_shared<Guard>(std::move(slot))) {}
        // Only the first answer counts.
        void send(T value) const { guard_->slot->put(std::move(value)); }

      private:
        // Shared by the copies of one sender: the last to go closes the slot.
        struct Guard {
            explicit Guard(std::shared_ptr<OneShot> s) : slot(std::move(s)) {}
            Guard(const Guard&) = delete;
            Guard& operator=(const Guard&) = delete;
            ~Guard() { slot->close(); }
            std::shared_ptr<OneShot> slot;
        };
        std::shared_ptr<Guard> guard_;
    };

    struct Channel {
        Sender sender;
        std::shared_ptr<OneShot> receiver;
    };
    static Channel make() {
        auto slot = std::make_shared<OneShot>();
        return Channel{Sender(slot), slot};
    }

    // Blocks until the answer or the close; nullopt for a close without answer.
    std::optional<T> receive() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return value_.has_value() || closed_; });
        return value_;
    }
    // The same, waiting at most `limit`; nullopt also when nothing came in time.
    std::optional<T> receive_for(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [this] { return value_.has_value() || closed_; });
        return value_;
    }

  private:
    void put(T value) {
        {
            std::lock_guard lock(mutex_);
            if (value_ || closed_) return;
            value_ = std::move(value);
        }
        changed_.notify_all();
    }
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<T> value_;
    bool closed_ = false;
};

}  // namespace mirevo::app
