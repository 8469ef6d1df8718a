/*
 * Simulates icon handles, window icons, overlays and the taskbar manager, with the state split in
 * two. Icons, overlays and list counts belong to the SimTaskbar and its mutex; the manager's
 * answers and counters sit in a shared block with a mutex of its own, kept alive by every manager
 * and pending operation. A thread must initialise COM before it creates a taskbar list, and the
 * Windows Runtime before it uses the manager. Asynchronous calls copy their answer when they start
 * and deliver it, after its delay, when the caller waits in get().
 */
#include "platform/sim/sim_taskbar.h"

#include <thread>

namespace mirevo::sim {

namespace {

// COM and the Windows Runtime are initialised per thread; a call on a thread
// that never initialised them fails the way Windows fails it.
thread_local bool com_initialized = false;
// Nothing here resets these flags, so a thread that was initialised once stays so for each later
// SimTaskbar it uses.
thread_local bool runtime_initialized = false;

const char* const kNotInitialized = "CoInitialize has not been called. (0x800401F0)";
const char* const kInvalidArg = "The parameter is incorrect. (0x80070057)";

// Each size check comes before the bytes are read, so short or empty input answers false. The
// header size is compared byte by byte as little-endian: 40, 0, 0, 0.
bool looks_like_icon_resource(std::span<const std::uint8_t> bytes) {
    static const std::uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (bytes.size() >= 8 && std::equal(png, png + 8, bytes.begin())) return true;
    // A BITMAPINFOHEADER: biSize 40.
    return bytes.size() >= 40 && bytes[0] == 40 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0;
}

}  // namespace

// Held by shared_ptr, so an operation still sleeping in get() can write its result after the
// SimTaskbar is gone. The mutex guards every other member.
struct SimTaskbar::Shared {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    FakeTaskbarManager manager;
    std::size_t finished = 0;
    std::size_t requests = 0;

    // Answers a copy so that callers can sleep through a delay without holding the lock;
    // set_manager can run meanwhile and does not alter the copy.
    FakeTaskbarManager snapshot() const {
        std::lock_guard lock(mutex);
        return manager;
    }
};

namespace {

// Blocks the calling thread for the delay, and only then reports the error, which wins over the
// value.
Result<bool> answer_now(const FakeAnswer& answer) {
    if (!runtime_initialized) return make_error(kNotInitialized);
    std::this_thread::sleep_for(answer.delay);
    if (answer.error) return make_error(*answer.error);
    return answer.value;
}

class FakeAsyncBool final : public platform::AsyncBool {
  public:
    FakeAsyncBool(std::shared_ptr<SimTaskbar::Shared> shared, FakeAnswer answer, bool is_request)
        : shared_(std::move(shared)), answer_(std::move(answer)), is_request_(is_request) {}

    // The wait happens before the lock is taken, so slow operations do not hold up others. Failed
    // answers count as finished too, and each further get() on the same object counts again.
    Result<bool> get() override {
        std::this_thread::sleep_for(answer_.delay);
        {
            std::lock_guard lock(shared_->mutex);
            // A granted pin request leaves the application pinned.
            if (is_request_ && !answer_.error && answer_.value) {
                // Replaces the whole answer, so an earlier error or delay of the pinned query goes
                // as well. Queries already started keep the answer they copied.
                shared_->manager.pinned = FakeAnswer{true, {}, {}};
            }
            ++shared_->finished;
        }
        // Notified after the lock is released, so a woken waiter can take the mutex at once.
        shared_->changed.notify_all();
        if (answer_.error) return make_error(*answer_.error);
        return answer_.value;
    }

  private:
    std::shared_ptr<SimTaskbar::Shared> shared_;
    FakeAnswer answer_;
    bool is_request_;
};

class FakeManager final : public platform::TaskbarManager {
  public:
    explicit FakeManager(std::shared_ptr<SimTaskbar::Shared> shared) : shared_(std::move(shared)) {}

    Result<bool> is_supported() override { return answer_now(shared_->snapshot().supported); }
    Result<bool> is_pinning_allowed() override { return answer_now(shared_->snapshot().allowed); }

    Result<std::unique_ptr<platform::AsyncBool>> is_current_app_pinned_async() override {
        if (!runtime_initialized) return make_error(kNotInitialized);
        auto manager = shared_->snapshot();
        // This error means the operation never starts and nothing is counted as finished; an error
        // inside manager.pinned shows up only in get().
        if (manager.pinned_call_error) return make_error(*manager.pinned_call_error);
        return std::unique_ptr<platform::AsyncBool>(
            new FakeAsyncBool(shared_, manager.pinned, false));
    }

    Result<std::unique_ptr<platform::AsyncBool>> request_pin_current_app_async() override {
        if (!runtime_initialized) return make_error(kNotInitialized);
        auto manager = shared_->snapshot();
        {
            std::lock_guard lock(shared_->mutex);
            // Counted before the start error is looked at, so a request that fails to start still
            // counts, while one from an uninitialised thread does not.
            ++shared_->requests;
        }
        if (manager.request_call_error) return make_error(*manager.request_call_error);
        return std::unique_ptr<platform::AsyncBool>(
            new FakeAsyncBool(shared_, manager.request, true));
    }

  private:
    std::shared_ptr<SimTaskbar::Shared> shared_;
};

}  // namespace

// Holds a plain reference and uses the taskbar's mutex even in its destructor, so each list must
// be released before the SimTaskbar is destroyed.
class SimTaskbar::List final : public platform::TaskbarList {
  public:
    explicit List(SimTaskbar& taskbar) : taskbar_(taskbar) {}
    ~List() override {
        std::lock_guard lock(taskbar_.mutex_);
        --taskbar_.live_lists_;
    }

    Status hr_init() override {
        taskbar_.journal_.record("taskbar.hr_init");
        if (auto fault = taskbar_.faults_.check("taskbar.hr_init")) return *fault;
        // Reached only without a fault; after a failed hr_init, set_overlay_icon keeps failing
        // until a later hr_init succeeds.
        initialized_ = true;
        return {};
    }

    Status set_overlay_icon(platform::Hwnd window, platform::IconHandle icon,
                            std::string_view description) override {
        taskbar_.journal_.record("taskbar.set_overlay_icon " + std::to_string(icon) + " \"" +
                                 std::string(description) + "\"");
        if (auto fault = taskbar_.faults_.check("taskbar.set_overlay_icon")) return *fault;
        if (!initialized_) return make_error("Unspecified error (0x80004005)");
        std::lock_guard lock(taskbar_.mutex_);
        if (icon == 0) {
            // Handle 0 removes the overlay, and succeeds even if the window had none.
            taskbar_.overlays_.erase(window);
            return {};
        }
        auto it = taskbar_.icons_.find(icon);
        if (it == taskbar_.icons_.end()) return make_error(kInvalidArg);
        // Copies the image bytes, so the caller may destroy the icon right after this call and the
        // overlay remains.
        taskbar_.overlays_[window] = Overlay{it->second.image, std::string(description)};
        return {};
    }

  private:
    SimTaskbar& taskbar_;
    bool initialized_ = false;
};

SimTaskbar::SimTaskbar(Faults& faults, Journal& journal)
    : faults_(faults), journal_(journal), shared_(std::make_shared<Shared>()) {}

SimTaskbar::~SimTaskbar() = default;

platform::IconHandle SimTaskbar::create_icon_from_resource_ex(std::span<const std::uint8_t> bytes,
                                                              int width, int height) {
    journal_.record("taskbar.create_icon " + std::to_string(width) + "x" + std::to_string(height));
    // Failure is reported as handle 0, here and for unrecognised bytes, and uses up no handle.
    if (faults_.check("taskbar.create_icon")) return 0;
    if (!looks_like_icon_resource(bytes)) return 0;
    std::lock_guard lock(mutex_);
    auto handle = next_icon_;
    // Handles run 0x10001, 0x10003, 0x10005 and are not reused, so destroying one twice cannot hit
    // a newer icon and shows up in bad_destroys_.
    next_icon_ += 2;
    icons_[handle] = Icon{{bytes.begin(), bytes.end()}, width, height};
    return handle;
}

void SimTaskbar::destroy_icon(platform::IconHandle icon) {
    journal_.record("taskbar.destroy_icon " + std::to_string(icon));
    std::lock_guard lock(mutex_);
    if (icons_.erase(icon) == 0) ++bad_destroys_;
}

Status SimTaskbar::send_set_icon(platform::Hwnd window, platform::IconSlot slot,
                                 platform::IconHandle icon) {
    journal_.record(std::string("taskbar.set_icon ") +
                    (slot == platform::IconSlot::Big ? "big " : "small ") + std::to_string(icon));
    if (auto fault = faults_.check("taskbar.set_icon")) return *fault;
    std::lock_guard lock(mutex_);
    // Stores the handle as given, 0 included, without looking it up in icons_; destroy_icon does
    // not touch this entry.
    window_icons_[{window, slot}] = icon;
    return {};
}

Status SimTaskbar::co_initialize_apartment_threaded() {
    com_initialized = true;  // a failure (another mode already) still leaves COM usable
    if (auto fault = faults_.check("taskbar.co_initialize")) return *fault;
    return {};
}

Result<std::unique_ptr<platform::TaskbarList>> SimTaskbar::create_taskbar_list() {
    journal_.record("taskbar.create_taskbar_list");
    if (auto fault = faults_.check("taskbar.create_taskbar_list")) return *fault;
    if (!com_initialized) return make_error(kNotInitialized);
    {
        std::lock_guard lock(mutex_);
        // Counted up here and down in the list's destructor, so the two must stay paired. The
        // block ends the lock before the list is built.
        ++live_lists_;
    }
    return std::unique_ptr<platform::TaskbarList>(new List(*this));
}

Status SimTaskbar::ro_initialize_multithreaded() {
    runtime_initialized = true;  // as for COM: a failure still leaves the thread usable
    if (auto fault = faults_.check("taskbar.ro_initialize")) return *fault;
    return {};
}

Result<std::shared_ptr<platform::TaskbarManager>> SimTaskbar::taskbar_manager_get_default() {
    if (!runtime_initialized) return make_error(kNotInitialized);
    auto manager = shared_->snapshot();
    if (!manager.exists) return make_error(manager.get_default_error);
    // Each call makes a new manager object, but all of them work on the same shared answers and
    // counters.
    return std::shared_ptr<platform::TaskbarManager>(std::make_shared<FakeManager>(shared_));
}

std::size_t SimTaskbar::live_icons() const {
    std::lock_guard lock(mutex_);
    return icons_.size();
}

std::optional<SimTaskbar::Icon> SimTaskbar::icon(platform::IconHandle handle) const {
    std::lock_guard lock(mutex_);
    auto it = icons_.find(handle);
    if (it == icons_.end()) return std::nullopt;
    return it->second;
}

std::size_t SimTaskbar::bad_destroys() const {
    std::lock_guard lock(mutex_);
    return bad_destroys_;
}

platform::IconHandle SimTaskbar::window_icon(platform::Hwnd window, platform::IconSlot slot) const {
    std::lock_guard lock(mutex_);
    auto it = window_icons_.find({window, slot});
    // 0 stands both for a slot never set and for one last set to 0.
    return it == window_icons_.end() ? 0 : it->second;
}

std::optional<SimTaskbar::Overlay> SimTaskbar::overlay(platform::Hwnd window) const {
    std::lock_guard lock(mutex_);
    auto it = overlays_.find(window);
    if (it == overlays_.end()) return std::nullopt;
    return it->second;
}

std::size_t SimTaskbar::live_taskbar_lists() const {
    std::lock_guard lock(mutex_);
    return live_lists_;
}

// Replaces all answers at once; the finished and request counters carry on.
void SimTaskbar::set_manager(FakeTaskbarManager manager) {
    std::lock_guard lock(shared_->mutex);
    shared_->manager = std::move(manager);
}

std::size_t SimTaskbar::finished_operations() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->finished;
}

bool SimTaskbar::wait_finished_operations(std::size_t count,
                                          std::chrono::milliseconds limit) const {
    std::unique_lock lock(shared_->mutex);
    // The count is the total since construction, not since this call: with 2 already finished,
    // waiting for 2 returns true at once and waiting for 3 needs one more. The lock is released
    // while waiting, and false means the limit passed first.
    return shared_->changed.wait_for(lock, limit, [&] { return shared_->finished >= count; });
}

std::size_t SimTaskbar::pin_requests() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->requests;
}

}  // namespace mirevo::sim
