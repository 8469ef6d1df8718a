// The key poller: every 15 ms while a key is in play it reads the dictation
// keys and turns their changes into events for the pages. It is the only
// place where a dictation key press is detected.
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

// What the poller keeps to tell whether the keyboard hook still sees the
// keys (Windows takes away a hook that answers too slowly, and says nothing).
struct HookWatch {
    // A key the system held down at the last look whose press the hook never
    // saw; the same key at the next look means the hook is gone.
    std::uint32_t unseen_key = 0;
    // Some key was down at the last look: the poller has something to watch.
    bool keys_down = false;
    // While a hold rests on the hook's word (our own input released keys the
    // user holds), a key nobody maps goes out now and then and the hook must
    // see it: the hook's event count when it went out, and polls since.
    bool probe_out = false;
    std::uint64_t probe_events = 0;
    int polls_since_probe = 0;
    bool operator==(const HookWatch&) const = default;
};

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
    HookWatch hook_watch;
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
    // The hook was found gone at this poll, and whether its thread was asked
    // to install it again.
    std::optional<Status> hook_reinstall;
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

// One look at the system's keys beside what the hook saw (Shift, Ctrl and
// Alt by their sides, mouse buttons left out).
struct KeyLook {
    bool any_down = false;
    std::uint32_t unseen = 0;  // the first key down whose press the hook never saw
};
KeyLook look_at_keys(const KeyView& system, const PhysicalKeys& physical);

// Whether the hook is gone, from this poll's look (and the probe it may send
// or wait for); the watch is kept up to date. Nothing is decided while the
// hook is not running.
bool hook_gone(platform::Keyboard& keyboard, const PhysicalKeys& physical, bool hold_active,
               HookWatch& watch);

// Nothing to watch: no hold or key in play, the hook running and seeing the
// keys. The poller then waits for the hook's next event.
bool poller_at_rest(const PollerState& state, const PhysicalKeys& physical);

// Reads the keys and the cells and decides; nullopt (state untouched) while
// an injection is typing.
std::optional<PollResult> poll_keys(platform::Keyboard& keyboard, const PollerCells& cells,
                                    PollerState& state);

// One poll: decides, then emits and logs. Skipped (answers false, state
// untouched) while an injection is typing.
bool poll_once(const host::App& app, const PollerCells& cells, PollerState& state);

// The loop: poll every 15 ms while there is something to watch; at rest,
// wait for the hook's next event (looking twice a second whether the hook is
// still there), then poll on; returns once `stop` is asked for.
void hotkey_poll_loop(const host::App& app, const PollerCells& cells, const platform::Stop& stop);

}  // namespace mirevo::app
