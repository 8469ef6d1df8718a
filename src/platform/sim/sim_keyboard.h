// The simulated keyboard: one input queue that every event passes through in
// order, the low-level hook chain (newest hook first; a hook runs on the
// thread that installed it, inside that thread's get_message), the
// asynchronous key state that only events nobody swallowed reach, hot keys
// claimed system-wide, and a record of what the focused window received.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/keyboard.h"
#include "platform/sim/faults.h"

namespace mirevo::sim {

// One key message as the focused window received it. Modifiers arrive as
// their generic codes (16, 17, 18), the way WM_KEYDOWN carries them.
struct ReceivedKey {
    std::uint32_t vk = 0;
    bool down = false;
    bool injected = false;
    bool operator==(const ReceivedKey&) const = default;
};

class SimKeyboard final : public platform::Keyboard {
  public:
    SimKeyboard(Faults& faults, Journal& journal);
    ~SimKeyboard() override;

    std::int16_t get_async_key_state(int vk) override;
    Result<platform::HookHandle> set_windows_hook_ex_keyboard_ll(
        platform::LowLevelKeyboardProc proc) override;
    bool unhook_windows_hook_ex(platform::HookHandle hook) override;
    std::intptr_t call_next_hook_ex(platform::HookHandle hook, int code, std::uint32_t message,
                                    const platform::KeyboardHookEvent& event) override;
    int get_message(platform::Message& message) override;
    std::uint32_t get_current_thread_id() override;
    Status post_thread_message(std::uint32_t thread_id, std::uint32_t message) override;
    std::uint32_t send_input(std::span<const platform::KeyboardInput> inputs) override;
    std::uint16_t map_virtual_key_to_scan_code(std::uint32_t vk) override;
    Status register_hot_key(int id, std::uint32_t modifiers, std::uint32_t vk) override;
    Status unregister_hot_key(int id) override;
    Status open_input_desktop() override;

    // The focused window: each key message it receives is handed on here,
    // after the key state changed, on the thread that sent the input.
    void set_focused_window(std::function<void(const ReceivedKey&)> receive);

    // --- test controls ---
    // The user presses or releases a physical key. The generic modifier codes
    // 16, 17 and 18 stand for the left key of their pair. Returns once the
    // event (and whatever a hook sent while handling it) went through.
    void press(std::uint32_t vk);
    void release(std::uint32_t vk);
    void tap(std::uint32_t vk);

    // One key the user presses (down) or releases.
    struct UserKey {
        std::uint32_t vk = 0;
        bool down = false;
    };
    // The user's keys go through once `injected` more injected events have
    // gone (0: before the next one). An event inside a SendInput call holds
    // them back to the end of that call: Windows lets no other input in
    // between the inputs of one call.
    void type_after_injected(std::size_t injected, std::vector<UserKey> keys);
    // Whether the keys of the last type_after_injected went through.
    bool user_keys_typed() const;
    // The next SendInput call inserts only its first `count` inputs and
    // answers that many, as when another thread blocks the input part-way.
    void cut_next_send_input(std::uint32_t count);

    std::vector<ReceivedKey> focused_window_keys() const;
    void clear_focused_window_keys();
    // Ids of this process's hot keys that were pressed, in order.
    std::vector<int> hot_key_presses() const;
    // The combinations this process holds, as (modifiers, vk), by id order.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> registered_hot_keys() const;
    // Another program holds this combination.
    void occupy_hot_key(std::uint32_t modifiers, std::uint32_t vk);
    std::size_t hook_count() const;
    bool wait_for_hooks(std::size_t count, std::chrono::milliseconds timeout) const;
    // Every message loop, now and later, receives WM_QUIT.
    void quit_message_loops();

  private:
    struct Hook {
        platform::HookHandle handle;
        std::thread::id owner;
        platform::LowLevelKeyboardProc proc;
    };
    struct ThreadQueue {
        std::deque<std::function<void()>> tasks;
        std::deque<std::uint32_t> posted;
    };
    struct PendingEvent {
        std::uint32_t vk = 0;     // as the hook sees it: as sent, or the physical key
        std::uint32_t state = 0;  // the key whose state it changes
        bool down = false;
        bool injected = false;
        bool extended = false;
        std::uint32_t scan = 0;
        bool last_of_call = true;
        std::uint64_t seq = 0;
    };
    struct UserKeysDue {
        std::size_t after = 0;
        std::vector<PendingEvent> keys;
    };
    struct HotKey {
        std::uint32_t modifiers;
        std::uint32_t vk;
    };

    PendingEvent hardware_event(std::uint32_t vk, bool down) const;
    void enqueue(std::vector<PendingEvent> events);
    // After an injected event went through: the user's keys that are due.
    void deliver_due_user_keys_locked(const PendingEvent& event);
    void process(const PendingEvent& event);
    std::intptr_t call_hook(const Hook& hook, int code, std::uint32_t message,
                            const platform::KeyboardHookEvent& event);
    std::uint32_t modifiers_down_locked() const;
    bool down_locked(std::uint32_t vk) const;

    Faults& faults_;
    Journal& journal_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool key_down_[256] = {};
    std::vector<Hook> hooks_;  // newest first
    platform::HookHandle next_hook_ = 1;
    std::map<std::thread::id, ThreadQueue> queues_;
    std::map<std::uint32_t, std::thread::id> threads_by_id_;
    std::map<std::thread::id, std::uint32_t> ids_by_thread_;
    bool quit_all_ = false;
    std::deque<PendingEvent> input_;
    bool processing_ = false;
    std::uint64_t next_seq_ = 1;
    std::uint64_t processed_seq_ = 0;
    std::vector<ReceivedKey> received_;
    std::map<int, HotKey> hot_keys_;
    std::vector<HotKey> occupied_;
    std::vector<int> hot_key_presses_;
    std::function<void(const ReceivedKey&)> focused_window_;
    std::optional<UserKeysDue> user_keys_due_;
    std::optional<std::uint32_t> cut_next_send_;
};

}  // namespace mirevo::sim
