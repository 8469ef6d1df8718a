// The key poller: every 15 ms it reads the dictation keys and turns their
// changes into events for the pages. It is the only place where a dictation
// key press is detected.
#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include "app/binding_state.h"
#include "app/key_binding.h"
#include "app/key_view.h"
#include "app/keyboard_hook.h"
#include "host/app.h"

namespace mirevo::app {

// What the poller remembers between polls.
struct PollerState {
    bool hold_was_down = false;
    bool toggle_was_down = false;
    bool paste_last_was_down = false;
    bool escape_was_down = false;
    bool hold_active = false;
    // The toggle binding went down while no hold was active and no other
    // key has joined it since: its release is a tap.
    bool toggle_armed = false;
    bool operator==(const PollerState&) const = default;
};

// The keys as one poll read them.
struct PollSnapshot {
    bool hold_down = false;
    bool toggle_down = false;
    // A key outside the toggle binding is down too (only read while it is).
    bool toggle_extra_down = false;
    bool paste_last_down = false;
    bool escape_down = false;
    bool other_key_down = false;  // only read for a modifier-only hold binding
    bool hold_modifier_only = false;
};

enum class HoldAction { None, Start, Release, Toggle, Cancel };

struct PollResult {
    PollerState state;
    bool paste_last = false;  // emitted before the action
    HoldAction action = HoldAction::None;
    bool escape_pressed = false;
};

// One poll's decision. The toggle is a tap: it fires when its binding is
// let go, and only when no other key joined it meanwhile, so a longer chord
// that begins with it (the paste-last key Ctrl+Win+V) is not a tap.
PollResult poll_step(const PollerState& state, const PollSnapshot& keys);

// A binding is down when every key of it is (an empty one never is). Win
// stands for either Windows key; a Ctrl or Shift the hook swallowed counts
// as down.
bool binding_down(const KeyList& keys, const KeyView& view, SwallowedModifiers swallowed);

// The keys the dictation bindings are tested against: the system's key
// state, plus the keys the user still holds that our own synthetic input
// released in the system's eyes (known while the keyboard hook runs).
class BindingKeyView final : public KeyView {
  public:
    BindingKeyView(platform::Keyboard& keyboard, const PhysicalKeys& physical)
        : system_(keyboard), physical_(physical) {}
    bool down(std::uint32_t vk) const override;

  private:
    AsyncKeyView system_;
    const PhysicalKeys& physical_;
};

// What the poller reads besides the keyboard: the dictation keys' cells,
// what the keyboard hook saw the user hold, and the injection worker's flag
// that is up while our own keys go out. All live as long as the poller.
struct PollerCells {
    std::shared_ptr<const DictationKeyCells> keys;
    // The poller forgets keys whose release the hook missed.
    std::shared_ptr<PhysicalKeys> physical;
    std::shared_ptr<const std::atomic<bool>> typing;
};

// Keys whose release the hook cannot see: while the secure desktop (a lock,
// Ctrl+Alt+Del, an elevation prompt) has the input, the keys our own input
// released are forgotten, so the system's key state decides and a hold that
// was let go there ends.
void forget_missed_releases(platform::Keyboard& keyboard, PhysicalKeys& physical);

// Reads the keys and the cells and decides; nullopt (state untouched) while
// an injection is typing.
std::optional<PollResult> poll_keys(platform::Keyboard& keyboard, const PollerCells& cells,
                                    PollerState& state);

// One poll: decides, then emits and logs. Skipped (answers false, state
// untouched) while an injection is typing.
bool poll_once(const host::App& app, const PollerCells& cells, PollerState& state);

// Thread body: sleep 15 ms, poll, for the life of the process.
[[noreturn]] void hotkey_poll_loop(const host::App& app, const PollerCells& cells);

}  // namespace mirevo::app
