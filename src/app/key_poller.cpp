#include "app/key_poller.h"

#include <chrono>

#include "app/contract_events.h"
#include "app/debug_log.h"

namespace mirevo::app {

namespace {

constexpr std::chrono::milliseconds kPollPeriod{15};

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

std::optional<PollResult> poll_keys(platform::Keyboard& keyboard, const PollerCells& cells,
                                    PollerState& state) {
    if (*cells.typing) return std::nullopt;
    forget_missed_releases(keyboard, *cells.physical);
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
    state = result.state;
    return result;
}

bool poll_once(const host::App& app, const PollerCells& cells, PollerState& state) {
    auto polled = poll_keys(app.platform().keyboard(), cells, state);
    if (!polled) return false;
    const PollResult& result = *polled;
    const auto& bindings = *cells.keys;
    auto& events = app.events();
    if (result.paste_last) emit(events, event::kPasteLast);
    if (result.escape_pressed) emit(events, event::kEscapePressed);
    switch (result.action) {
        case HoldAction::Start:
            log_backend(app,
                        "hold start (" + current_hold_binding(bindings) + ") — press, listening");
            emit(events, event::kHotkeyDown, "hold");
            break;
        case HoldAction::Release:
            log_backend(
                app, "hold release (" + current_hold_binding(bindings) + ") — commit, injecting");
            emit(events, event::kHotkeyUp);
            break;
        case HoldAction::Toggle:
            log_backend(app, "toggle pressed (" + current_toggle_binding(bindings) + ")");
            emit(events, event::kTogglePressed);
            break;
        case HoldAction::Cancel:
            log_backend(app, "dictation cancelled by escape or app shortcut");
            emit(events, event::kHotkeyCancel);
            break;
        case HoldAction::None:
            break;
    }
    return true;
}

void hotkey_poll_loop(const host::App& app, const PollerCells& cells) {
    auto& clock = app.platform().clock();
    PollerState state;
    for (;;) {
        clock.sleep_for(kPollPeriod);
        (void)poll_once(app, cells, state);
    }
}

}  // namespace mirevo::app
