#include "app/key_poller.h"

#include <chrono>

#include "app/binding_state.h"
#include "app/contract_events.h"
#include "app/debug_log.h"
#include "app/keyboard_hook.h"

namespace mirevo::app {

namespace {

constexpr std::chrono::milliseconds kPollPeriod{15};

bool user_holds(const PhysicalKeys& physical, std::uint32_t code) {
    return physical.down[code] && physical.released_by_injection[code];
}

}  // namespace

PollResult poll_step(const PollerState& state, const PollSnapshot& keys) {
    PollResult out;
    out.paste_last = keys.paste_last_down && !state.paste_last_was_down;
    bool cancel = keys.escape_down || (keys.hold_modifier_only && keys.other_key_down);
    bool toggle_pressed = keys.toggle_down && !state.toggle_was_down;
    bool hold_active = state.hold_active;
    if (hold_active) {
        if (cancel) {
            out.action = HoldAction::Cancel;
            hold_active = false;
        } else if (!keys.hold_down) {
            out.action = HoldAction::Release;
            hold_active = false;
        }
    } else if (toggle_pressed) {
        out.action = HoldAction::Toggle;
    } else if (keys.hold_down && !state.hold_was_down) {
        // A modifier-only hold that completes while another key is down is
        // part of an application shortcut, not a dictation.
        if (!(keys.hold_modifier_only && keys.other_key_down)) {
            out.action = HoldAction::Start;
            hold_active = true;
        }
    }
    out.escape_pressed = out.action == HoldAction::None && keys.escape_down &&
                         !state.escape_was_down && !hold_active;
    out.state.hold_was_down = keys.hold_down;
    out.state.toggle_was_down = keys.toggle_down;
    out.state.paste_last_was_down = keys.paste_last_down;
    out.state.escape_was_down = keys.escape_down;
    out.state.hold_active = hold_active;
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

BindingKeyView::BindingKeyView(const host::App& app)
    : app_(app), system_(app.platform().keyboard()) {}

bool BindingKeyView::down(std::uint32_t vk) const {
    if (system_.down(vk)) return true;
    auto& physical = physical_keys(app_);
    if (!physical.hook_running || vk > 255) return false;
    switch (vk) {
        case vk::kShift:
            return user_holds(physical, 160) || user_holds(physical, 161);
        case vk::kControl:
            return user_holds(physical, 162) || user_holds(physical, 163);
        case vk::kAlt:
            return user_holds(physical, 164) || user_holds(physical, 165);
        default:
            return user_holds(physical, vk);
    }
}

bool poll_once(const host::App& app, PollerState& state) {
    auto& cells = key_cells(app);
    if (cells.inject_in_progress_flag) return false;
    KeyList hold = current_hold_keys(app);
    KeyList toggle = current_toggle_keys(app);
    KeyList paste_last = current_paste_last_keys(app);
    SwallowedModifiers swallowed{cells.ctrl_swallowed_flag, cells.shift_swallowed_flag};
    BindingKeyView binding_keys(app);
    AsyncKeyView system_keys(app.platform().keyboard());

    PollSnapshot keys;
    keys.hold_down = binding_down(hold, binding_keys, swallowed);
    keys.toggle_down = binding_down(toggle, binding_keys, swallowed);
    keys.paste_last_down = binding_down(paste_last, binding_keys, swallowed);
    keys.escape_down = system_keys.down(vk::kEscape);
    keys.hold_modifier_only = is_modifier_only(hold);
    keys.other_key_down = keys.hold_modifier_only && other_key_down(system_keys);

    PollResult result = poll_step(state, keys);
    state = result.state;
    auto& events = app.events();
    if (result.paste_last) emit(events, event::kPasteLast);
    if (result.escape_pressed) emit(events, event::kEscapePressed);
    switch (result.action) {
        case HoldAction::Start:
            log_backend(app, "hold start (" + current_hold_binding(app) + ") — press, listening");
            emit(events, event::kHotkeyDown, "hold");
            break;
        case HoldAction::Release:
            log_backend(app,
                        "hold release (" + current_hold_binding(app) + ") — commit, injecting");
            emit(events, event::kHotkeyUp);
            break;
        case HoldAction::Toggle:
            log_backend(app, "toggle pressed (" + current_toggle_binding(app) + ")");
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

void hotkey_poll_loop(const host::App& app) {
    auto& clock = app.platform().clock();
    PollerState state;
    for (;;) {
        clock.sleep_for(kPollPeriod);
        (void)poll_once(app, state);
    }
}

}  // namespace mirevo::app
