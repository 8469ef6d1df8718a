#include "app/key_poller.h"

#include <chrono>

#include "app/contract_events.h"
#include "app/debug_log.h"

namespace mirevo::app {

namespace {

constexpr std::chrono::milliseconds kPollPeriod{15};
// At rest the poller looks this often whether the hook still sees the keys.
constexpr std::chrono::milliseconds kRestLook{500};
// While a hold rests on the hook's word, a probe goes out every this many
// polls (about half a second) ...
constexpr int kProbeEvery = 33;
// ... and the hook is taken for gone when it has not seen one for this many
// (a second: Windows gives a hook at most that long before it passes an event on).
constexpr int kProbePatience = 67;

bool any_held_through_injection(const PhysicalKeys& physical) {
    for (std::uint32_t code = 0; code < 256; ++code) {
        if (physical.down[code] && physical.released_by_injection[code]) return true;
    }
    return false;
}

}  // namespace

PollResult poll_step(const PollerState& state, const PollSnapshot& keys) {
    PollResult out;
    out.paste_last = keys.paste_last_down && !state.paste_last_was_down;
    bool cancel = keys.escape_down || (keys.hold_modifier_only && keys.other_key_down);
    bool toggle_pressed = keys.toggle_down && !state.toggle_was_down;
    bool armed = state.toggle_armed && !(keys.toggle_down && keys.toggle_extra_down);
    bool hold_active = state.hold_active;
    if (hold_active) {
        armed = false;
        if (cancel) {
            out.action = HoldAction::Cancel;
            hold_active = false;
        } else if (!keys.hold_down) {
            out.action = HoldAction::Release;
            hold_active = false;
        }
    } else if (toggle_pressed) {
        // The press only arms the tap; no hold starts in the same poll.
        armed = !keys.toggle_extra_down;
    } else if (armed && !keys.toggle_down) {
        out.action = HoldAction::Toggle;
        armed = false;
    } else if (keys.hold_down && !state.hold_was_down) {
        // A modifier-only hold that completes while another key is down is
        // part of an application shortcut, not a dictation.
        if (!(keys.hold_modifier_only && keys.other_key_down)) {
            out.action = HoldAction::Start;
            hold_active = true;
            armed = false;
        }
    }
    out.escape_pressed = out.action == HoldAction::None && keys.escape_down &&
                         !state.escape_was_down && !hold_active;
    out.state.hold_was_down = keys.hold_down;
    out.state.toggle_was_down = keys.toggle_down;
    out.state.paste_last_was_down = keys.paste_last_down;
    out.state.escape_was_down = keys.escape_down;
    out.state.hold_active = hold_active;
    out.state.toggle_armed = armed;
    out.state.hook_watch = state.hook_watch;
    return out;
}

bool binding_down(const KeyList& keys, const KeyView& view, SwallowedModifiers swallowed) {
    if (keys.empty()) return false;
    for (auto code : keys) {
        bool down;
        if (code == vk::kLeftWin) {
            down = view.down(vk::kLeftWin) || view.down(vk::kRightWin);
        } else {
            down = view.down(code) || (is_control_code(code) && swallowed.ctrl) ||
                   (is_shift_code(code) && swallowed.shift);
        }
        if (!down) return false;
    }
    return true;
}

bool BindingKeyView::down(std::uint32_t vk) const {
    return system_.down(vk) || held_through_injection(physical_, vk);
}

void forget_missed_releases(platform::Keyboard& keyboard, PhysicalKeys& physical) {
    if (!physical.hook_running) return;
    bool held_through_ours = false;
    for (std::uint32_t code = 0; code < 256 && !held_through_ours; ++code)
        held_through_ours = physical.down[code] && physical.released_by_injection[code];
    if (!held_through_ours || keyboard.open_input_desktop()) return;
    for (std::uint32_t code = 0; code < 256; ++code) {
        physical.down[code] = false;
        physical.released_by_injection[code] = false;
    }
}

KeyLook look_at_keys(const KeyView& system, const PhysicalKeys& physical) {
    KeyLook look;
    for (std::uint32_t code = 8; code < 256; ++code) {
        // The generic Shift, Ctrl and Alt are their sides' keys again.
        if (code >= vk::kShift && code <= vk::kAlt) continue;
        if (!system.down(code)) continue;
        look.any_down = true;
        if (!physical.seen_down[code]) {
            look.unseen = code;
            break;
        }
    }
    return look;
}

bool hook_gone(platform::Keyboard& keyboard, const PhysicalKeys& physical, bool hold_active,
               HookWatch& watch) {
    if (!physical.hook_running) {
        watch = HookWatch{};
        return false;
    }
    KeyLook look = look_at_keys(AsyncKeyView(keyboard), physical);
    // Twice in a row: the hook sees a release just before the system's key
    // state takes it, so one look can catch a key in between.
    bool missed_press = look.unseen != 0 && look.unseen == watch.unseen_key;
    watch.unseen_key = look.unseen;
    watch.keys_down = look.any_down;

    // A release the hook missed leaves no trace in the system's key state
    // when our own input had released that key already: only the hook's
    // seeing our probe tells that it is still there.
    bool probe_lost = false;
    if (watch.probe_out) {
        ++watch.polls_since_probe;
        if (physical.events != watch.probe_events) {
            watch.probe_out = false;
            watch.polls_since_probe = 0;
        } else {
            probe_lost = watch.polls_since_probe >= kProbePatience;
        }
    } else if (hold_active && any_held_through_injection(physical)) {
        if (++watch.polls_since_probe >= kProbeEvery) {
            watch.probe_events = physical.events;
            watch.probe_out = true;
            watch.polls_since_probe = 0;
            const platform::KeyboardInput probe[] = {{kNeutralKey, false}, {kNeutralKey, true}};
            (void)keyboard.send_input(probe);
        }
    } else {
        watch.polls_since_probe = 0;
    }
    if (!missed_press && !probe_lost) return false;
    watch = HookWatch{};
    return true;
}

bool poller_at_rest(const PollerState& state, const PhysicalKeys& physical) {
    PollerState keys_only = state;
    keys_only.hook_watch = HookWatch{};
    const HookWatch& watch = state.hook_watch;
    return keys_only == PollerState{} && physical.hook_running && !physical.reinstall_asked &&
           !watch.keys_down && watch.unseen_key == 0 && !watch.probe_out;
}

std::optional<PollResult> poll_keys(platform::Keyboard& keyboard, const PollerCells& cells,
                                    PollerState& state) {
    if (*cells.typing) return std::nullopt;
    std::optional<Status> hook_reinstall;
    auto& physical = *cells.physical;
    if (hook_gone(keyboard, physical, state.hold_active, state.hook_watch) &&
        !physical.reinstall_asked) {
        // Whatever the hook kept of the keys may be stale: the system decides.
        forget_held_through_injection(physical);
        hook_reinstall = ask_hook_reinstall(keyboard, physical);
    }
    forget_missed_releases(keyboard, physical);
    const auto& bindings = *cells.keys;
    KeyList hold = current_hold_keys(bindings);
    KeyList toggle = current_toggle_keys(bindings);
    KeyList paste_last = current_paste_last_keys(bindings);
    SwallowedModifiers swallowed = swallowed_modifiers(bindings);
    BindingKeyView binding_keys(keyboard, *cells.physical);
    AsyncKeyView system_keys(keyboard);

    PollSnapshot keys;
    keys.hold_down = binding_down(hold, binding_keys, swallowed);
    keys.toggle_down = binding_down(toggle, binding_keys, swallowed);
    keys.paste_last_down = binding_down(paste_last, binding_keys, swallowed);
    keys.toggle_extra_down = keys.toggle_down && key_beyond_binding_down(system_keys, toggle);
    keys.escape_down = system_keys.down(vk::kEscape);
    keys.hold_modifier_only = is_modifier_only(hold);
    keys.other_key_down = keys.hold_modifier_only && other_key_down(system_keys);

    PollResult result = poll_step(state, keys);
    result.hook_reinstall = std::move(hook_reinstall);
    state = result.state;
    return result;
}

bool poll_once(const host::App& app, const PollerCells& cells, PollerState& state) {
    auto polled = poll_keys(app.platform().keyboard(), cells, state);
    if (!polled) return false;
    const PollResult& result = *polled;
    const auto& bindings = *cells.keys;
    auto& events = app.events();
    if (result.hook_reinstall) {
        const Status& asked = *result.hook_reinstall;
        log_backend(app_data(app.platform()),
                    asked ? "keyboard hook no longer sees the keys: installing it again"
                          : "keyboard hook no longer sees the keys, and its thread could "
                            "not be asked to install it again: " +
                                asked.error());
    }
    if (result.paste_last) emit(events, event::kPasteLast);
    if (result.escape_pressed) emit(events, event::kEscapePressed);
    switch (result.action) {
        case HoldAction::Start:
            log_backend(app_data(app.platform()),
                        "hold start (" + current_hold_binding(bindings) + ") — press, listening");
            emit(events, event::kHotkeyDown, "hold");
            break;
        case HoldAction::Release:
            log_backend(
                app_data(app.platform()),
                "hold release (" + current_hold_binding(bindings) + ") — commit, injecting");
            emit(events, event::kHotkeyUp);
            break;
        case HoldAction::Toggle:
            log_backend(app_data(app.platform()),
                        "toggle pressed (" + current_toggle_binding(bindings) + ")");
            emit(events, event::kTogglePressed);
            break;
        case HoldAction::Cancel:
            log_backend(app_data(app.platform()), "dictation cancelled by escape or app shortcut");
            emit(events, event::kHotkeyCancel);
            break;
        case HoldAction::None:
            break;
    }
    return true;
}

void hotkey_poll_loop(const host::App& app, const PollerCells& cells, const platform::Stop& stop) {
    auto& clock = app.platform().clock();
    auto& physical = *cells.physical;
    PollerState state;
    // Also after a wake: the hook hears of a key before the system's key
    // state takes it.
    while (!clock.wait_for_stop(kPollPeriod, stop)) {
        // Counted before the poll: a key that comes while it looks ends the
        // rest at once.
        std::uint64_t seen = physical.events;
        if (poll_once(app, cells, state) && poller_at_rest(state, physical)) {
            physical.key_event.wait_for(kRestLook, stop, [&] { return physical.events != seen; });
        }
    }
}

}  // namespace mirevo::app
