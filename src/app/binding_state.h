// The process-wide state of the dictation keys: the three bindings (key list
// and text, each behind its own lock) and the flags that the binding
// commands, the keyboard hook, the key poller and the injector share.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "app/key_binding.h"
#include "host/app.h"

namespace mirevo::app {

// One value behind its own lock, held only to copy or replace it.
template <class T>
class Guarded {
  public:
    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

  private:
    mutable std::mutex mutex_;
    T value_{};
};

struct DictationKeyCells {
    Guarded<KeyList> hold_keys;
    Guarded<KeyList> toggle_keys;
    Guarded<KeyList> paste_last_keys;  // empty: paste-last is off
    Guarded<std::string> hold_binding;
    Guarded<std::string> toggle_binding;
    Guarded<std::string> paste_last_binding;

    std::atomic<bool> exclusive_dictation_flag{false};
    std::atomic<bool> clipboard_hotkey_flag{false};
    std::atomic<bool> ctrl_swallowed_flag{false};
    std::atomic<bool> shift_swallowed_flag{false};
    std::atomic<bool> inject_in_progress_flag{false};
    std::atomic<std::int64_t> last_clipboard_key_ms{0};
};

DictationKeyCells& key_cells(const host::App& app);

inline constexpr std::string_view kDefaultHoldBinding = "Ctrl+Alt";
inline constexpr std::string_view kDefaultToggleBinding = "Ctrl+Win";

// Copies of the cells; an unset hold or toggle binding reads as its default.
KeyList current_hold_keys(const host::App& app);
KeyList current_toggle_keys(const host::App& app);
KeyList current_paste_last_keys(const host::App& app);
std::string current_hold_binding(const host::App& app);
std::string current_toggle_binding(const host::App& app);

}  // namespace mirevo::app
