// The low-level keyboard hook: takes Win+H away from Windows (the clipboard
// key, or exclusive dictation) and the Ctrl+Shift layout switch when a
// dictation key is exactly Ctrl+Shift. It also keeps the keys the user
// physically holds, so the poller is not fooled when our own synthetic input
// releases them. Served by a thread that does nothing but run its message loop.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "app/binding_state.h"
#include "app/key_binding.h"
#include "app/key_view.h"
#include "app/wakeup.h"
#include "host/app.h"
#include "platform/keyboard.h"

namespace mirevo::app {

// A key nobody maps to anything: typed between the Windows key's press and
// release it keeps the Start menu from opening.
inline constexpr std::uint16_t kNeutralKey = 0xE8;

struct HookKeyEvent {
    std::uint32_t vk = 0;
    bool press = false;
    bool injected = false;
};

// The shared cells as the hook reads them for one event.
struct HookInputs {
    bool clipboard_key = false;
    bool exclusive_dictation = false;
    bool ctrl_swallowed = false;
    bool shift_swallowed = false;
    std::int64_t last_clipboard_key_ms = 0;
    KeyList hold_keys;
    KeyList toggle_keys;
    std::int64_t now_ms = 0;
};

enum class HookLog { None, VoiceTypingSuppressed, LayoutSwitchSuppressed };

struct HookOutcome {
    bool swallow = false;
    bool emit_clipboard_key = false;
    bool send_neutral_key = false;
    HookLog log = HookLog::None;
    // The cells after this event.
    bool ctrl_swallowed = false;
    bool shift_swallowed = false;
    std::int64_t last_clipboard_key_ms = 0;
};

// The whole decision for one event; `keys` is the system's key state before it.
HookOutcome keyboard_hook_step(const HookKeyEvent& event, const HookInputs& inputs,
                               const KeyView& keys);

// Shift and Ctrl, in any order, each counted once, left and right alike.
bool binding_is_ctrl_shift(const KeyList& keys);

// The hook's own state: the keys the user physically holds, as the hook saw
// them (events without the injected flag), and which of them our own
// synthetic input released in the system's key state meanwhile.
struct PhysicalKeys {
    std::array<std::atomic<bool>, 256> down{};
    std::array<std::atomic<bool>, 256> released_by_injection{};
    std::atomic<bool> hook_running{false};
    std::atomic<platform::HookHandle> hook{0};
    // Each key as the last event the hook let through left it, injected or
    // not. Windows takes away a hook that answers too slowly and says
    // nothing: a key the system holds down whose press the hook never saw
    // is how that shows.
    std::array<std::atomic<bool>, 256> seen_down{};
    // Counts the events the hook saw and rings for each: the key poller
    // waits here while it has nothing to watch.
    std::atomic<std::uint64_t> events{0};
    Wakeup key_event;
    // The thread that serves the hook, and whether it was asked to install
    // the hook again and has not yet.
    std::atomic<std::uint32_t> hook_thread{0};
    std::atomic<bool> reinstall_asked{false};
};

// Asks the hook's thread to install the hook again (at most one request
// waits at a time).
inline constexpr std::uint32_t kReinstallHookMessage = platform::kWmApp + 1;
Status ask_hook_reinstall(platform::Keyboard& keyboard, PhysicalKeys& keys);

// The keys our own input released while the user held them, forgotten: the
// hook may have missed their release, so the system's key state decides.
void forget_held_through_injection(PhysicalKeys& keys);

// Whether the user still holds `vk` although our own synthetic input
// released it in the system's key state; Shift, Ctrl and Alt stand for
// either side. Known only while the hook runs: false otherwise.
bool held_through_injection(const PhysicalKeys& keys, std::uint32_t vk);

// What the hook reads and changes: the dictation keys' cells (the flags and
// bindings it decides by, the modifiers it swallows) and its own state. Both
// live as long as the hook.
struct HookCells {
    std::shared_ptr<DictationKeyCells> keys;
    std::shared_ptr<PhysicalKeys> physical;
};

// One key event through the hook's cells: records the user's keys, decides
// (keyboard_hook_step), stores what the decision changed and sends the
// neutral key it asks for. `keyboard` is the system's, before the event.
HookOutcome keyboard_hook_event(platform::Keyboard& keyboard, DictationKeyCells& keys,
                                PhysicalKeys& physical, const HookKeyEvent& event,
                                std::int64_t now_ms);

// The hook procedure: the event above, then the page event and the log line
// the outcome asks for.
std::intptr_t keyboard_hook_proc(const host::App& app, const HookCells& cells, int code,
                                 std::uint32_t message, const platform::KeyboardHookEvent& event);

// Installs the hook for the calling thread, which must then run its message
// loop; the keys the system holds now count as seen.
Status install_keyboard_hook(const host::App& app, const HookCells& cells);

// The hook taken away and installed again on the calling thread (its own):
// what it may have missed meanwhile is forgotten.
Status reinstall_keyboard_hook(const host::App& app, const HookCells& cells);

// The hook's loop: installs the hook and serves it until the message loop
// ends, installing it again when asked; `stop` ends the message loop.
void suppression_hook_thread(const host::App& app, const HookCells& cells,
                             const platform::Stop& stop);

}  // namespace mirevo::app
