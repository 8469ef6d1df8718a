#include "platform/sim/sim_keyboard.h"

#include <algorithm>
#include <string>

namespace mirevo::sim {

namespace {

namespace vk = platform::vk;

using platform::KeyboardHookEvent;

// Windows gives up on a hook that does not answer in time and passes the
// event on; generous here, since sanitizer builds are slow.
constexpr std::chrono::milliseconds kHookTimeout{2000};

// How deep the calling thread is inside a hook procedure we called: input
// sent from there is queued behind the event being handled, as in Windows.
thread_local int tl_hook_depth = 0;

std::uint32_t physical_code(std::uint32_t vk) {
    switch (vk) {
        case vk::kShift:
            return vk::kLeftShift;
        case vk::kControl:
            return vk::kLeftControl;
        case vk::kAlt:
            return vk::kLeftAlt;
        default:
            return vk & 0xFF;
    }
}

std::uint32_t window_code(std::uint32_t vk) {
    return platform::generic_modifier(vk);
}

bool is_alt(std::uint32_t vk) {
    return vk == vk::kLeftAlt || vk == vk::kRightAlt;
}

}  // namespace

SimKeyboard::SimKeyboard(Faults& faults, Journal& journal) : faults_(faults), journal_(journal) {}

SimKeyboard::~SimKeyboard() {
    quit_message_loops();
}

bool SimKeyboard::down_locked(std::uint32_t vk) const {
    switch (vk) {
        case vk::kShift:
            return key_down_[vk::kLeftShift] || key_down_[vk::kRightShift];
        case vk::kControl:
            return key_down_[vk::kLeftControl] || key_down_[vk::kRightControl];
        case vk::kAlt:
            return key_down_[vk::kLeftAlt] || key_down_[vk::kRightAlt];
        default:
            return vk < 256 && key_down_[vk];
    }
}

std::uint32_t SimKeyboard::modifiers_down_locked() const {
    std::uint32_t mods = 0;
    if (down_locked(vk::kAlt)) mods |= platform::kModAlt;
    if (down_locked(vk::kControl)) mods |= platform::kModControl;
    if (down_locked(vk::kShift)) mods |= platform::kModShift;
    if (key_down_[vk::kLeftWin] || key_down_[vk::kRightWin]) mods |= platform::kModWin;
    return mods;
}

std::int16_t SimKeyboard::get_async_key_state(int vk) {
    if (vk < 0 || vk > 255) return 0;
    std::lock_guard lock(mutex_);
    return down_locked(static_cast<std::uint32_t>(vk)) ? static_cast<std::int16_t>(0x8000) : 0;
}

Result<platform::HookHandle> SimKeyboard::set_windows_hook_ex_keyboard_ll(
    platform::LowLevelKeyboardProc proc) {
    journal_.record("keyboard.set_windows_hook_ex WH_KEYBOARD_LL");
    if (auto fault = faults_.check("keyboard.set_windows_hook_ex")) return *fault;
    std::lock_guard lock(mutex_);
    platform::HookHandle handle = next_hook_++;
    hooks_.insert(hooks_.begin(), Hook{handle, std::this_thread::get_id(), std::move(proc)});
    changed_.notify_all();
    return handle;
}

bool SimKeyboard::unhook_windows_hook_ex(platform::HookHandle hook) {
    std::lock_guard lock(mutex_);
    auto it =
        std::find_if(hooks_.begin(), hooks_.end(), [&](const Hook& h) { return h.handle == hook; });
    if (it == hooks_.end()) return false;
    hooks_.erase(it);
    return true;
}

std::intptr_t SimKeyboard::call_next_hook_ex(platform::HookHandle hook, int code,
                                             std::uint32_t message,
                                             const KeyboardHookEvent& event) {
    Hook next;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(hooks_.begin(), hooks_.end(),
                               [&](const Hook& h) { return h.handle == hook; });
        if (it == hooks_.end() || ++it == hooks_.end()) return 0;
        next = *it;
    }
    return call_hook(next, code, message, event);
}

std::intptr_t SimKeyboard::call_hook(const Hook& hook, int code, std::uint32_t message,
                                     const KeyboardHookEvent& event) {
    if (hook.owner == std::this_thread::get_id()) {
        ++tl_hook_depth;
        std::intptr_t result = hook.proc(code, message, event);
        --tl_hook_depth;
        return result;
    }
    // Another thread's hook: it runs in that thread's message loop while the
    // input waits for its answer.
    struct Call {
        std::mutex mutex;
        std::condition_variable done_cv;
        bool done = false;
        std::intptr_t result = 0;
    };
    auto call = std::make_shared<Call>();
    auto proc = hook.proc;
    {
        std::lock_guard lock(mutex_);
        queues_[hook.owner].tasks.push_back([call, proc, code, message, event] {
            ++tl_hook_depth;
            std::intptr_t result = proc(code, message, event);
            --tl_hook_depth;
            std::lock_guard call_lock(call->mutex);
            call->result = result;
            call->done = true;
            call->done_cv.notify_all();
        });
    }
    changed_.notify_all();
    std::unique_lock call_lock(call->mutex);
    if (!call->done_cv.wait_for(call_lock, kHookTimeout, [&] { return call->done; })) {
        call_lock.unlock();
        journal_.record("keyboard.hook_timeout");
        return 0;
    }
    return call->result;
}

int SimKeyboard::get_message(platform::Message& message) {
    if (auto fault = faults_.check("keyboard.get_message")) return -1;
    auto self = std::this_thread::get_id();
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            auto& queue = queues_[self];
            changed_.wait(
                lock, [&] { return quit_all_ || !queue.tasks.empty() || !queue.posted.empty(); });
            if (quit_all_) {
                message = platform::Message{platform::kWmQuit, 0, 0};
                return 0;
            }
            if (queue.tasks.empty()) {
                message = platform::Message{queue.posted.front(), 0, 0};
                queue.posted.pop_front();
                return 1;
            }
            task = std::move(queue.tasks.front());
            queue.tasks.pop_front();
        }
        task();
    }
}

std::uint32_t SimKeyboard::get_current_thread_id() {
    std::lock_guard lock(mutex_);
    auto self = std::this_thread::get_id();
    auto [it, added] =
        ids_by_thread_.emplace(self, static_cast<std::uint32_t>(ids_by_thread_.size() + 1));
    if (added) threads_by_id_[it->second] = self;
    return it->second;
}

Status SimKeyboard::post_thread_message(std::uint32_t thread_id, std::uint32_t message) {
    journal_.record("keyboard.post_thread_message " + std::to_string(message));
    if (auto fault = faults_.check("keyboard.post_thread_message")) return *fault;
    {
        std::lock_guard lock(mutex_);
        auto it = threads_by_id_.find(thread_id);
        if (it == threads_by_id_.end()) return make_error("Invalid thread identifier.");
        queues_[it->second].posted.push_back(message);
    }
    changed_.notify_all();
    return {};
}

void SimKeyboard::quit_message_loops() {
    {
        std::lock_guard lock(mutex_);
        quit_all_ = true;
    }
    changed_.notify_all();
}

void SimKeyboard::enqueue(const std::vector<PendingEvent>& events) {
    std::unique_lock lock(mutex_);
    std::uint64_t last = 0;
    for (auto event : events) {
        event.seq = next_seq_++;
        last = event.seq;
        input_.push_back(event);
    }
    if (processing_) {
        // Input sent by a hook waits behind the event that hook is handling.
        if (tl_hook_depth > 0) return;
        changed_.wait(lock, [&] { return processed_seq_ >= last; });
        return;
    }
    processing_ = true;
    while (!input_.empty()) {
        PendingEvent event = input_.front();
        input_.pop_front();
        lock.unlock();
        process(event);
        lock.lock();
        processed_seq_ = event.seq;
        changed_.notify_all();
    }
    processing_ = false;
    changed_.notify_all();
}

void SimKeyboard::process(const PendingEvent& event) {
    KeyboardHookEvent hook_event;
    hook_event.vk_code = event.vk;
    hook_event.flags =
        (event.injected ? platform::kLlkhfInjected : 0u) | (event.down ? 0u : platform::kLlkhfUp);
    Hook first;
    bool has_hook = false;
    std::uint32_t message;
    {
        std::lock_guard lock(mutex_);
        // Alt turns key messages into their SYS forms unless Ctrl is down too.
        bool alt = down_locked(vk::kAlt) || is_alt(event.vk);
        bool sys = alt && !down_locked(vk::kControl);
        if (alt) hook_event.flags |= platform::kLlkhfAltDown;
        message = event.down ? (sys ? platform::kWmSysKeyDown : platform::kWmKeyDown)
                             : (sys ? platform::kWmSysKeyUp : platform::kWmKeyUp);
        if (!hooks_.empty()) {
            first = hooks_.front();
            has_hook = true;
        }
    }
    if (has_hook && call_hook(first, 0, message, hook_event) != 0) {
        journal_.record("keyboard.swallowed " + std::to_string(event.vk) +
                        (event.down ? " down" : " up"));
        return;
    }
    std::string hot_key_entry;
    std::optional<ReceivedKey> received;
    std::function<void(const ReceivedKey&)> focused_window;
    {
        std::lock_guard lock(mutex_);
        focused_window = focused_window_;
        if (event.down) {
            // A claimed combination goes to the program that holds it instead
            // of the focused window; the key state changes all the same.
            std::uint32_t mods = modifiers_down_locked();
            auto matches = [&](const HotKey& k) {
                return k.vk == window_code(event.vk) &&
                       (k.modifiers & ~platform::kModNoRepeat) == mods;
            };
            key_down_[event.vk] = true;
            bool claimed = false;
            for (auto& [id, hot_key] : hot_keys_) {
                if (matches(hot_key)) {
                    hot_key_presses_.push_back(id);
                    hot_key_entry = "keyboard.hot_key " + std::to_string(id);
                    claimed = true;
                    break;
                }
            }
            claimed = claimed || std::any_of(occupied_.begin(), occupied_.end(), matches);
            if (!claimed) received = ReceivedKey{window_code(event.vk), true, event.injected};
        } else {
            key_down_[event.vk] = false;
            received = ReceivedKey{window_code(event.vk), false, event.injected};
        }
        if (received) received_.push_back(*received);
    }
    if (!hot_key_entry.empty()) journal_.record(hot_key_entry);
    if (received && focused_window) focused_window(*received);
}

void SimKeyboard::set_focused_window(std::function<void(const ReceivedKey&)> receive) {
    std::lock_guard lock(mutex_);
    focused_window_ = std::move(receive);
}

Status SimKeyboard::open_input_desktop() {
    if (auto fault = faults_.check("keyboard.open_input_desktop")) return *fault;
    return {};
}

std::uint32_t SimKeyboard::send_input(std::span<const platform::KeyboardInput> inputs) {
    if (faults_.check("keyboard.send_input")) return 0;
    std::vector<PendingEvent> events;
    for (const auto& input : inputs) {
        // Injected events keep the code they were sent with, except that the
        // key state of a generic modifier lives on its left key.
        events.push_back({physical_code(input.vk), !input.key_up, true, 0});
    }
    enqueue(events);
    return static_cast<std::uint32_t>(inputs.size());
}

void SimKeyboard::press(std::uint32_t vk) {
    enqueue({{physical_code(vk), true, false, 0}});
}

void SimKeyboard::release(std::uint32_t vk) {
    enqueue({{physical_code(vk), false, false, 0}});
}

void SimKeyboard::tap(std::uint32_t vk) {
    press(vk);
    release(vk);
}

Status SimKeyboard::register_hot_key(int id, std::uint32_t modifiers, std::uint32_t vk) {
    journal_.record("keyboard.register_hot_key " + std::to_string(id) + " " +
                    std::to_string(modifiers) + " " + std::to_string(vk));
    if (auto fault = faults_.check("keyboard.register_hot_key")) return *fault;
    std::lock_guard lock(mutex_);
    HotKey wanted{modifiers & ~platform::kModNoRepeat, vk};
    auto same = [&](const HotKey& k) {
        return (k.modifiers & ~platform::kModNoRepeat) == wanted.modifiers && k.vk == wanted.vk;
    };
    bool taken = hot_keys_.count(id) != 0 || std::any_of(occupied_.begin(), occupied_.end(), same);
    for (auto& [other_id, hot_key] : hot_keys_)
        taken = taken || same(hot_key);
    if (taken) return make_error("Hot key is already registered.");
    hot_keys_[id] = HotKey{modifiers, vk};
    return {};
}

Status SimKeyboard::unregister_hot_key(int id) {
    journal_.record("keyboard.unregister_hot_key " + std::to_string(id));
    std::lock_guard lock(mutex_);
    if (hot_keys_.erase(id) == 0) return make_error("Hot key is not registered.");
    return {};
}

std::vector<ReceivedKey> SimKeyboard::focused_window_keys() const {
    std::lock_guard lock(mutex_);
    return received_;
}

void SimKeyboard::clear_focused_window_keys() {
    std::lock_guard lock(mutex_);
    received_.clear();
}

std::vector<int> SimKeyboard::hot_key_presses() const {
    std::lock_guard lock(mutex_);
    return hot_key_presses_;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> SimKeyboard::registered_hot_keys() const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (auto& [id, hot_key] : hot_keys_)
        out.emplace_back(hot_key.modifiers, hot_key.vk);
    return out;
}

void SimKeyboard::occupy_hot_key(std::uint32_t modifiers, std::uint32_t vk) {
    std::lock_guard lock(mutex_);
    occupied_.push_back({modifiers & ~platform::kModNoRepeat, vk});
}

std::size_t SimKeyboard::hook_count() const {
    std::lock_guard lock(mutex_);
    return hooks_.size();
}

bool SimKeyboard::wait_for_hooks(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return hooks_.size() >= count; });
}

}  // namespace mirevo::sim
