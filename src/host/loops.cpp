#include "host/loops.h"

#include <condition_variable>
#include <mutex>

namespace mirevo::host {

// Kept by every loop's thread as well: the last of them may end after the
// application and its loops went.
struct Loops::Shared {
    std::mutex mutex;
    std::condition_variable ended;
    platform::Stop stop;
    int running = 0;
};

Loops::Loops(platform::Threads& threads) : threads_(threads), shared_(std::make_shared<Shared>()) {}

Loops::~Loops() {
    shared_->stop.request();
}

Status Loops::start(const platform::ThreadOptions& options,
                    std::function<void(const platform::Stop&)> body) {
    {
        // Checked and counted at once: `stop` waits for every loop that got by.
        std::lock_guard lock(shared_->mutex);
        if (shared_->stop.requested()) return make_error("the application is ending");
        ++shared_->running;
    }
    auto shared = shared_;
    auto started = threads_.spawn_detached(options, [shared, body = std::move(body)]() mutable {
        // The body, and with it what it holds, goes before the loop
        // counts itself out, also when the thread unwinds.
        struct CountOut {
            std::function<void(const platform::Stop&)>& body;
            Shared& shared;
            ~CountOut() {
                body = nullptr;
                std::lock_guard lock(shared.mutex);
                --shared.running;
                shared.ended.notify_all();
            }
        } count_out{body, *shared};
        body(shared->stop);
    });
    if (!started) {
        std::lock_guard lock(shared_->mutex);
        --shared_->running;
        shared_->ended.notify_all();
    }
    return started;
}

bool Loops::stop(std::chrono::milliseconds patience) {
    // A loop that starts meanwhile is handed a stop already asked for.
    shared_->stop.request();
    std::unique_lock lock(shared_->mutex);
    return shared_->ended.wait_for(lock, patience, [this] { return shared_->running == 0; });
}

}  // namespace mirevo::host
