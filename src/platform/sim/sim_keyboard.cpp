/*
 * Runs a simulated Windows keyboard: key events from the test user and from send_input share one
 * queue and pass through low-level hooks, then hot keys, to the focused window. The thread that
 * finds the queue idle drains it in enqueue, and process takes one event at a time through those
 * stages. A hook runs on the thread that installed it, so that thread has to sit in get_message
 * when another thread drains the queue. mutex_ guards the shared state and is released before
 * hooks or the focused window are called, since they may call back in. Waiters of several kinds
 * share changed_, each with its own condition.
 */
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

// A key of the physical keyboard: the generic modifier codes stand for
// their left keys.
std::uint32_t physical_code(std::uint32_t vk) {
    switch (vk) {
        case vk::kShift:
            return vk::kLeftShift;
        case vk::kControl:
            return vk::kLeftControl;
        case vk::kAlt:
            return vk::kLeftAlt;
        default:
            // The mask keeps the code within 0 to 255, the range in which down_locked finds keys:
            // 0x141 becomes 0x41.
            return vk & 0xFF;
    }
}

// Windows receive Shift, Ctrl and Alt without their side. SimFocusedApp depends on it: it looks
// for Ctrl under vk::kControl only.
std::uint32_t window_code(std::uint32_t vk) {
    return platform::generic_modifier(vk);
}

bool is_alt(std::uint32_t vk) {
    return vk == vk::kLeftAlt || vk == vk::kRightAlt;
}

// The scan codes of a US keyboard (set 1, without the E0 prefix).
std::uint16_t us_scan_code(std::uint32_t code) {
    static constexpr std::uint8_t kLetters[26] = {
        0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
        0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    if (code >= 'A' && code <= 'Z') return kLetters[code - 'A'];
    // The digits run upwards from 0x02, so '3' gives 0x02 + 2 = 0x04. '0' sorts before '1' but
    // sits after '9' on the keyboard, hence its own case below.
    if (code >= '1' && code <= '9') return static_cast<std::uint16_t>(0x02 + (code - '1'));
    // Only F1 to F10 are consecutive (0x3B to 0x44); F11 and F12 have separate codes in the
    // switch.
    if (code >= vk::kF1 && code <= vk::kF1 + 9) {
        return static_cast<std::uint16_t>(0x3B + (code - vk::kF1));
    }
    switch (code) {
        case '0':
            return 0x0B;
        case vk::kF1 + 10:
            return 0x57;
        case vk::kF1 + 11:
            return 0x58;
        case vk::kEscape:
            return 0x01;
        case 0x08:  // Backspace
            return 0x0E;
        case 0x09:  // Tab
            return 0x0F;
        case 0x0D:  // Enter
            return 0x1C;
        case 0x20:  // Space
            return 0x39;
        case vk::kShift:
        case vk::kLeftShift:
            return 0x2A;
        case vk::kRightShift:
            return platform::kScanRightShift;
        case vk::kControl:
        case vk::kLeftControl:
        case vk::kRightControl:
            return 0x1D;
        case vk::kAlt:
        case vk::kLeftAlt:
        case vk::kRightAlt:
            return 0x38;
        case vk::kLeftWin:
            return 0x5B;
        case vk::kRightWin:
            return 0x5C;
        default:
            // 0 stands for a key without an entry here.
            return 0;
    }
}

}  // namespace

SimKeyboard::SimKeyboard(Faults& faults, Journal& journal) : faults_(faults), journal_(journal) {}

// Wakes the threads waiting in get_message, which then return 0 with a quit message.
SimKeyboard::~SimKeyboard() {
    quit_message_loops();
}

// The caller holds mutex_. A generic modifier is worked out from its two sides, so Shift stays
// down while either Shift key is held, even after the other is released.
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

// The caller holds mutex_. Left and right keys give the same bit, so the result can be compared
// directly with the modifiers of a hot key.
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
    // Only the top bit is reported, which makes the answer negative for a held key; the low bit
    // stays 0.
    return down_locked(static_cast<std::uint32_t>(vk)) ? static_cast<std::int16_t>(0x8000) : 0;
}

Result<platform::HookHandle> SimKeyboard::set_windows_hook_ex_keyboard_ll(
    platform::LowLevelKeyboardProc proc) {
    // Recorded before the fault check, so the journal also shows attempts that fail.
    journal_.record("keyboard.set_windows_hook_ex WH_KEYBOARD_LL");
    if (auto fault = faults_.check("keyboard.set_windows_hook_ex")) return *fault;
    std::lock_guard lock(mutex_);
    platform::HookHandle handle = next_hook_++;
    // The newest hook goes first, because process starts at the front and call_next_hook_ex walks
    // towards older ones. The calling thread becomes the owner on which the procedure will run.
    hooks_.insert(hooks_.begin(), Hook{handle, std::this_thread::get_id(), std::move(proc)});
    // Wakes wait_for_hooks. It has to be notify_all: message loops and senders wait on the same
    // condition variable, and a single wake-up could reach the wrong one.
    changed_.notify_all();
    return handle;
}

// Removes the hook for later events. A call already handed to the owner thread carries its own
// copy of the procedure and can still run after this returns.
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
        // The last hook in the chain, or a handle no longer installed, answers 0, which lets the
        // event pass. With hooks 3, 2, 1 installed, a call from 3 reaches 2 and a call from 1 ends
        // here.
        if (it == hooks_.end() || ++it == hooks_.end()) return 0;
        next = *it;
    }
    return call_hook(next, code, message, event);
}

// Must be called without mutex_, which is taken below and which the procedure may need itself. A
// nonzero result swallows the event.
std::intptr_t SimKeyboard::call_hook(const Hook& hook, int code, std::uint32_t message,
                                     const KeyboardHookEvent& event) {
    // On the owner's own thread the procedure is called directly; a queued task would wait for a
    // loop that this very thread is keeping from running.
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
    // Shared with the queued task, because after a timeout this function returns while the task
    // may still run and write its answer.
    auto call = std::make_shared<Call>();
    auto proc = hook.proc;
    {
        std::lock_guard lock(mutex_);
        queues_[hook.owner].tasks.push_back([call, proc, code, message, event] {
            // Counted on the owner thread, where the task runs, so that enqueue recognises input
            // sent from inside the procedure.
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
    // After 2000 ms without an answer the event counts as not swallowed, and an answer arriving
    // later is ignored.
    if (!call->done_cv.wait_for(call_lock, kHookTimeout, [&] { return call->done; })) {
        call_lock.unlock();
        journal_.record("keyboard.hook_timeout");
        return 0;
    }
    return call->result;
}

// Returns 1 for a message, 0 for quit and -1 for a fault. Hook calls are run inside the loop
// without returning to the caller, so a thread that only waits for messages still serves its
// hooks.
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
            // Quitting goes ahead of waiting hook calls and posted messages, which stay unhandled
            // in the queue.
            if (quit_all_) {
                message = platform::Message{platform::kWmQuit, 0, 0};
                return 0;
            }
            // Posted messages are taken only when no hook call waits, since an input event is held
            // up, against a time limit, until its hook has answered.
            if (queue.tasks.empty()) {
                message = platform::Message{queue.posted.front(), 0, 0};
                queue.posted.pop_front();
                return message.message == platform::kWmQuit ? 0 : 1;
            }
            task = std::move(queue.tasks.front());
            queue.tasks.pop_front();
        }
        // Run without the lock, because a hook procedure may send input or read the key state, and
        // both take mutex_.
        task();
    }
}

// Numbers threads from 1 in the order they first ask, and gives the same thread the same number
// again. A thread must have called this before post_thread_message can reach it.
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
        // The message waits in the queue even if the thread is not in get_message yet. Only its
        // number is kept; get_message fills the other two fields with 0.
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

// Queues the events of one call together, so no other call's events get between them. The first
// thread in drains the queue for everyone; others wait for their own events, except inside a hook.
void SimKeyboard::enqueue(std::vector<PendingEvent> events) {
    std::unique_lock lock(mutex_);
    bool injected_call = !events.empty() && events.front().injected;
    if (injected_call && user_keys_due_ && user_keys_due_->after == 0) {
        // Due before this call: the user's keys come first.
        auto keys = std::move(user_keys_due_->keys);
        user_keys_due_.reset();
        events.insert(events.begin(), keys.begin(), keys.end());
    }
    std::uint64_t last = 0;
    for (auto event : events) {
        event.seq = next_seq_++;
        last = event.seq;
        input_.push_back(event);
    }
    // A hook must not wait here: its event cannot finish until the hook returns, so both would be
    // stuck.
    if (processing_) {
        // Input sent by a hook waits behind the event that hook is handling.
        if (tl_hook_depth > 0) return;
        // Another thread is draining the queue; sleep until the processed number reaches this
        // call's last one. An empty call has last = 0 and does not wait.
        changed_.wait(lock, [&] { return processed_seq_ >= last; });
        return;
    }
    processing_ = true;
    // Also takes events that hooks or other threads add in the meantime, so one call may process
    // far more than it queued.
    while (!input_.empty()) {
        PendingEvent event = input_.front();
        input_.pop_front();
        lock.unlock();
        process(event);
        lock.lock();
        // Done before the next event is taken, so the user's keys can get ahead of whatever is
        // already queued. Swallowed events count as well.
        if (event.injected) deliver_due_user_keys_locked(event);
        processed_seq_ = event.seq;
        changed_.notify_all();
    }
    // Cleared under the same lock that found the queue empty, so a thread adding input afterwards
    // sees it and drains the queue itself.
    processing_ = false;
    changed_.notify_all();
}

void SimKeyboard::deliver_due_user_keys_locked(const PendingEvent& event) {
    if (!user_keys_due_) return;
    auto& due = *user_keys_due_;
    // Counts down injected events, but delivery waits for the end of a call. With after = 3 and
    // two calls of two events, the count reaches 0 on the third event and the keys follow the
    // fourth.
    if (due.after > 0) --due.after;
    if (due.after > 0 || !event.last_of_call) return;
    // Right behind the call, before anything queued after it.
    auto keys = std::move(due.keys);
    user_keys_due_.reset();
    // Pushing to the front reverses the order, so the keys are walked backwards: for A, B first B
    // and then A is pushed, leaving A, B.
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
        it->seq = next_seq_++;
        input_.push_front(*it);
    }
}

// Runs on the draining thread without mutex_. The key state changes only after the hooks have let
// the event through, so a hook asking for it sees the state before this event.
void SimKeyboard::process(const PendingEvent& event) {
    KeyboardHookEvent hook_event;
    hook_event.vk_code = event.vk;
    hook_event.scan_code = event.scan;
    hook_event.flags = (event.injected ? platform::kLlkhfInjected : 0u) |
                       (event.down ? 0u : platform::kLlkhfUp) |
                       (event.extended ? platform::kLlkhfExtended : 0u);
    Hook first;
    bool has_hook = false;
    std::uint32_t message;
    {
        std::lock_guard lock(mutex_);
        // Alt turns key messages into their SYS forms unless Ctrl is down too.
        bool alt = down_locked(vk::kAlt) || is_alt(event.state);
        bool sys = alt && !down_locked(vk::kControl);
        // Set even when Ctrl keeps the message in its plain form: V pressed with Ctrl and Alt is
        // kWmKeyDown with this flag.
        if (alt) hook_event.flags |= platform::kLlkhfAltDown;
        message = event.down ? (sys ? platform::kWmSysKeyDown : platform::kWmKeyDown)
                             : (sys ? platform::kWmSysKeyUp : platform::kWmKeyUp);
        if (!hooks_.empty()) {
            first = hooks_.front();
            has_hook = true;
        }
    }
    // A swallowed event ends here: the key state, the hot keys and the focused window never learn
    // of it.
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
                // The modifiers must match exactly, so Ctrl+Shift+V does not set off a hot key for
                // Ctrl+V. kModNoRepeat is no key and is left out of the comparison.
                return k.vk == window_code(event.state) &&
                       (k.modifiers & ~platform::kModNoRepeat) == mods;
            };
            // Set after the modifiers were read, so that a pressed modifier key does not count as
            // its own modifier.
            key_down_[event.state] = true;
            bool claimed = false;
            for (auto& [id, hot_key] : hot_keys_) {
                if (matches(hot_key)) {
                    hot_key_presses_.push_back(id);
                    hot_key_entry = "keyboard.hot_key " + std::to_string(id);
                    claimed = true;
                    break;
                }
            }
            // An occupied combination belongs to another program: the window misses the key, but
            // no press is recorded for us.
            claimed = claimed || std::any_of(occupied_.begin(), occupied_.end(), matches);
            if (!claimed) received = ReceivedKey{window_code(event.state), true, event.injected};
        } else {
            // Releases are not checked against hot keys, so the window can receive the release of
            // a key whose press was claimed.
            key_down_[event.state] = false;
            received = ReceivedKey{window_code(event.state), false, event.injected};
        }
        if (received) received_.push_back(*received);
    }
    if (!hot_key_entry.empty()) journal_.record(hot_key_entry);
    // The receiver runs on the draining thread, outside the lock. It must not send keys from here,
    // as enqueue would wait for the event still being handled.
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

// Returns how many inputs were accepted: 0 on a fault, fewer than given after cut_next_send_input.
// Swallowed events count as accepted. Outside a hook it returns once the events have been
// processed.
std::uint32_t SimKeyboard::send_input(std::span<const platform::KeyboardInput> inputs) {
    if (faults_.check("keyboard.send_input")) return 0;
    std::size_t count = inputs.size();
    {
        std::lock_guard lock(mutex_);
        if (cut_next_send_) {
            // With four inputs and a cut of 1, only the first is queued and 1 is returned. The cut
            // applies to one call and is then forgotten.
            count = std::min<std::size_t>(count, *cut_next_send_);
            cut_next_send_.reset();
        }
    }
    std::vector<PendingEvent> events;
    for (const auto& input : inputs.first(count)) {
        // The hook sees the code as it was sent; the key state takes the
        // side the system takes.
        PendingEvent event;
        event.vk = input.vk;
        event.state = platform::key_state_code(input.vk, input.extended, input.scan);
        event.down = !input.key_up;
        event.injected = true;
        event.extended = input.extended;
        event.scan = input.scan;
        event.last_of_call = false;
        events.push_back(event);
    }
    if (!events.empty()) {
        // Marks the last event really queued, so after a cut call the due user keys still find its
        // end.
        events.back().last_of_call = true;
        enqueue(std::move(events));
    }
    return static_cast<std::uint32_t>(count);
}

std::uint16_t SimKeyboard::map_virtual_key_to_scan_code(std::uint32_t vk) {
    return us_scan_code(vk);
}

// A physical key already names its side, so the code the hook sees and the one the key state takes
// are the same.
SimKeyboard::PendingEvent SimKeyboard::hardware_event(std::uint32_t vk, bool down) const {
    PendingEvent event;
    event.vk = physical_code(vk);
    event.state = event.vk;
    event.down = down;
    event.extended = platform::is_extended_key(event.vk);
    event.scan = us_scan_code(event.vk);
    return event;
}

void SimKeyboard::press(std::uint32_t vk) {
    enqueue({hardware_event(vk, true)});
}

void SimKeyboard::release(std::uint32_t vk) {
    enqueue({hardware_event(vk, false)});
}

void SimKeyboard::tap(std::uint32_t vk) {
    press(vk);
    release(vk);
}

// Schedules user keys to follow the call in which the given number of injected events is reached;
// 0 puts them ahead of the next injected call. A second schedule replaces one still pending.
void SimKeyboard::type_after_injected(std::size_t injected, std::vector<UserKey> keys) {
    UserKeysDue due;
    due.after = injected;
    for (const auto& key : keys)
        due.keys.push_back(hardware_event(key.vk, key.down));
    std::lock_guard lock(mutex_);
    user_keys_due_ = std::move(due);
}

// True once the keys have moved into the queue, which can be shortly before they are processed,
// and also when none were scheduled.
bool SimKeyboard::user_keys_typed() const {
    std::lock_guard lock(mutex_);
    return !user_keys_due_;
}

void SimKeyboard::cut_next_send_input(std::uint32_t count) {
    std::lock_guard lock(mutex_);
    cut_next_send_ = count;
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
    // An id in use is refused even for a different combination, so changing a hot key means
    // unregistering it first.
    bool taken = hot_keys_.count(id) != 0 || std::any_of(occupied_.begin(), occupied_.end(), same);
    for (auto& [other_id, hot_key] : hot_keys_)
        taken = taken || same(hot_key);
    if (taken) return make_error("Hot key is already registered.");
    // Stored with kModNoRepeat as given, so registered_hot_keys shows what was asked for.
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

// Makes register_hot_key refuse the combination from now on and keeps its presses from the focused
// window. Hot keys already registered are left in place and are matched first.
void SimKeyboard::occupy_hot_key(std::uint32_t modifiers, std::uint32_t vk) {
    std::lock_guard lock(mutex_);
    occupied_.push_back({modifiers & ~platform::kModNoRepeat, vk});
}

std::size_t SimKeyboard::hook_count() const {
    std::lock_guard lock(mutex_);
    return hooks_.size();
}

// Lets a test wait until another thread has installed its hooks before it types. Returns false if
// fewer than `count` are installed when the time is up.
bool SimKeyboard::wait_for_hooks(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return hooks_.size() >= count; });
}

}  // namespace mirevo::sim
