#include "app/keyboard_hook.h"

#include <algorithm>

#include "app/app_files.h"
#include "app/contract_events.h"
#include "app/debug_log.h"

namespace mirevo::app {

namespace {

// The clipboard key fires at most once in this many milliseconds, also
// while Win+H is held down and repeats.
constexpr std::int64_t kClipboardKeyInterval = 401;

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t out;
    if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? INT64_MAX : INT64_MIN;
    return out;
}

// The hook sees left and right codes for hardware and whatever code
// synthetic input was sent with; the key state of a generic modifier lives
// on its left key.
std::uint32_t tracked_code(std::uint32_t vk) {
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

void track_physical_keys(PhysicalKeys& keys, const HookKeyEvent& event) {
    std::uint32_t code = tracked_code(event.vk);
    if (!event.injected) {
        keys.down[code] = event.press;
        keys.released_by_injection[code] = false;
    } else if (!event.press && keys.down[code]) {
        keys.released_by_injection[code] = true;
    }
}

// The keys the system holds now, taken as seen: the hook cannot have seen
// what was pressed before it was there.
void take_system_keys_as_seen(platform::Keyboard& keyboard, PhysicalKeys& keys) {
    AsyncKeyView system(keyboard);
    for (std::uint32_t code = 0; code < 256; ++code)
        keys.seen_down[code] = system.down(code);
}

}  // namespace

bool binding_is_ctrl_shift(const KeyList& keys) {
    if (keys.size() < 2) return false;
    bool shift = false;
    bool ctrl = false;
    for (auto code : keys) {
        if (is_shift_code(code)) {
            shift = true;
        } else if (is_control_code(code)) {
            ctrl = true;
        } else {
            return false;
        }
    }
    return shift && ctrl;
}

HookOutcome keyboard_hook_step(const HookKeyEvent& event, const HookInputs& in,
                               const KeyView& keys) {
    HookOutcome out;
    out.ctrl_swallowed = in.ctrl_swallowed;
    out.shift_swallowed = in.shift_swallowed;
    out.last_clipboard_key_ms = in.last_clipboard_key_ms;

    if (!event.press) {
        // Releases always pass; they end a swallowed modifier of their kind.
        if (is_shift_code(event.vk)) out.shift_swallowed = false;
        if (is_control_code(event.vk)) out.ctrl_swallowed = false;
        return out;
    }

    bool win_down = keys.down(vk::kLeftWin) || keys.down(vk::kRightWin);
    bool win_h = event.vk == vk::kH && win_down && !event.injected;
    if (win_h && in.clipboard_key) {
        out.swallow = true;
        out.send_neutral_key = true;
        if (saturating_sub(in.now_ms, in.last_clipboard_key_ms) >= kClipboardKeyInterval) {
            out.last_clipboard_key_ms = in.now_ms;
            out.emit_clipboard_key = true;
        }
        return out;
    }
    if (win_h && in.exclusive_dictation) {
        out.swallow = true;
        out.send_neutral_key = true;
        out.log = HookLog::VoiceTypingSuppressed;
        return out;
    }

    // The layout switch: only the second modifier of the pair is taken.
    bool shift = is_shift_code(event.vk);
    bool ctrl = is_control_code(event.vk);
    if (event.injected || !(shift || ctrl)) return out;
    bool bound = binding_is_ctrl_shift(in.hold_keys) || binding_is_ctrl_shift(in.toggle_keys);
    if (!bound) return out;
    bool ctrl_down = keys.down(vk::kControl) || in.ctrl_swallowed;
    bool shift_down = keys.down(vk::kShift) || in.shift_swallowed;
    if (!((shift && ctrl_down) || (ctrl && shift_down))) return out;
    if (other_key_down(keys)) return out;
    out.swallow = true;
    out.log = HookLog::LayoutSwitchSuppressed;
    if (shift) out.shift_swallowed = true;
    if (ctrl) out.ctrl_swallowed = true;
    return out;
}

bool held_through_injection(const PhysicalKeys& keys, std::uint32_t vk) {
    if (!keys.hook_running || vk > 255) return false;
    auto holds = [&](std::uint32_t code) {
        return keys.down[code] && keys.released_by_injection[code];
    };
    switch (vk) {
        case vk::kShift:
            return holds(vk::kLeftShift) || holds(vk::kRightShift);
        case vk::kControl:
            return holds(vk::kLeftControl) || holds(vk::kRightControl);
        case vk::kAlt:
            return holds(vk::kLeftAlt) || holds(vk::kRightAlt);
        default:
            return holds(vk);
    }
}

HookOutcome keyboard_hook_event(platform::Keyboard& keyboard, DictationKeyCells& keys,
                                PhysicalKeys& physical, const HookKeyEvent& event,
                                std::int64_t now_ms) {
    std::uint32_t code = tracked_code(event.vk);
    if (!event.injected && event.press && physical.down[code] &&
        physical.released_by_injection[code]) {
        // The keyboard repeats a key the user holds, and our own input let
        // go of this one: in the system's eyes the repeat would be a fresh
        // press of the key alone (the V of Ctrl+Win+V typed as "v").
        ++physical.events;
        physical.key_event.ring();
        HookOutcome out;
        out.swallow = true;
        out.ctrl_swallowed = keys.ctrl_swallowed_flag;
        out.shift_swallowed = keys.shift_swallowed_flag;
        out.last_clipboard_key_ms = keys.last_clipboard_key_ms;
        return out;
    }
    track_physical_keys(physical, event);

    HookInputs in;
    in.clipboard_key = keys.clipboard_hotkey_flag;
    in.exclusive_dictation = keys.exclusive_dictation_flag;
    in.ctrl_swallowed = keys.ctrl_swallowed_flag;
    in.shift_swallowed = keys.shift_swallowed_flag;
    in.last_clipboard_key_ms = keys.last_clipboard_key_ms;
    in.now_ms = now_ms;
    if (event.press && !event.injected && (is_shift_code(event.vk) || is_control_code(event.vk))) {
        in.hold_keys = current_hold_keys(keys);
        in.toggle_keys = current_toggle_keys(keys);
    }
    AsyncKeyView system_keys(keyboard);
    HookOutcome out = keyboard_hook_step(event, in, system_keys);
    if (!out.swallow) physical.seen_down[code] = event.press;
    ++physical.events;
    physical.key_event.ring();

    keys.ctrl_swallowed_flag = out.ctrl_swallowed;
    keys.shift_swallowed_flag = out.shift_swallowed;
    if (out.emit_clipboard_key) keys.last_clipboard_key_ms = out.last_clipboard_key_ms;
    if (out.send_neutral_key) {
        // Without a key between its press and release, the lone Windows key
        // left over from a swallowed Win+H would open the Start menu.
        const platform::KeyboardInput neutral[] = {{kNeutralKey, false}, {kNeutralKey, true}};
        (void)keyboard.send_input(neutral);
    }
    return out;
}

std::intptr_t keyboard_hook_proc(const host::App& app, const HookCells& cells, int code,
                                 std::uint32_t message, const platform::KeyboardHookEvent& event) {
    auto& keyboard = app.platform().keyboard();
    auto& physical = *cells.physical;
    if (code < 0) return keyboard.call_next_hook_ex(physical.hook, code, message, event);

    HookKeyEvent key;
    key.vk = event.vk_code;
    key.press = message == platform::kWmKeyDown || message == platform::kWmSysKeyDown;
    key.injected = (event.flags & platform::kLlkhfInjected) != 0;
    if (key.injected) {
        // Synthetic input names a modifier as its sender chose; the key state
        // takes the side from the extended flag and the scan code, and the
        // hook must record the key that actually moved.
        key.vk = platform::key_state_code(
            event.vk_code, (event.flags & platform::kLlkhfExtended) != 0, event.scan_code);
    }
    HookOutcome out =
        keyboard_hook_event(keyboard, *cells.keys, physical, key,
                            static_cast<std::int64_t>(unix_millis(app.platform().clock())));

    if (out.emit_clipboard_key) emit(app.events(), event::kHotkeyClipboard);
    if (out.log == HookLog::VoiceTypingSuppressed) {
        log_backend(app_data(app.platform()),
                    "suppressed Windows voice typing shortcut Win+H (exclusive dictation on)");
    } else if (out.log == HookLog::LayoutSwitchSuppressed) {
        log_backend(app_data(app.platform()),
                    "suppressed Ctrl+Shift layout switch (bound to dictation)");
    }
    if (out.swallow) return 1;
    return keyboard.call_next_hook_ex(physical.hook, code, message, event);
}

Status ask_hook_reinstall(platform::Keyboard& keyboard, PhysicalKeys& keys) {
    if (keys.reinstall_asked.exchange(true)) return {};
    Status posted = keyboard.post_thread_message(keys.hook_thread, kReinstallHookMessage);
    if (!posted) keys.reinstall_asked = false;
    return posted;
}

void forget_held_through_injection(PhysicalKeys& keys) {
    for (std::uint32_t code = 0; code < 256; ++code) {
        if (keys.released_by_injection[code].exchange(false)) keys.down[code] = false;
    }
}

Status install_keyboard_hook(const host::App& app, const HookCells& cells) {
    host::App handle = app;
    auto& keyboard = app.platform().keyboard();
    take_system_keys_as_seen(keyboard, *cells.physical);
    cells.physical->hook_thread = keyboard.get_current_thread_id();
    auto hook = keyboard.set_windows_hook_ex_keyboard_ll(
        [handle, cells](int code, std::uint32_t message, const platform::KeyboardHookEvent& event) {
            return keyboard_hook_proc(handle, cells, code, message, event);
        });
    if (!hook) return make_error(hook.error());
    cells.physical->hook = *hook;
    cells.physical->hook_running = true;
    return {};
}

Status reinstall_keyboard_hook(const host::App& app, const HookCells& cells) {
    auto& physical = *cells.physical;
    physical.hook_running = false;
    // Windows may already have taken it away; then this only lets go of the
    // procedure.
    (void)app.platform().keyboard().unhook_windows_hook_ex(physical.hook);
    forget_held_through_injection(physical);
    Status installed = install_keyboard_hook(app, cells);
    physical.reinstall_asked = false;
    return installed;
}

void suppression_hook_thread(const host::App& app, const HookCells& cells,
                             const platform::Stop& stop) {
    if (auto installed = install_keyboard_hook(app, cells); !installed) {
        report_device_error(app_data(app.platform()), app.events(), "hotkey.suppressionHook",
                            "Win+H suppression hook failed to install");
        return;
    }
    log_backend(app_data(app.platform()), "Win+H suppression hook installed");
    // The thread has its message queue now (the hook's installing made it):
    // the stop ends the message loop as Windows ends one.
    auto& keyboard = app.platform().keyboard();
    platform::Stop::Waker quit(stop, [&keyboard, self = keyboard.get_current_thread_id()] {
        (void)keyboard.post_thread_message(self, platform::kWmQuit);
    });
    platform::Message message;
    while (keyboard.get_message(message) > 0) {
        if (message.message != kReinstallHookMessage) continue;
        if (auto installed = reinstall_keyboard_hook(app, cells); !installed) {
            report_device_error(app_data(app.platform()), app.events(), "hotkey.suppressionHook",
                                "keyboard hook failed to install again: " + installed.error());
            return;
        }
        log_backend(app_data(app.platform()), "keyboard hook installed again");
    }
    // Windows would take the hook away with its thread; taking it away here
    // also lets go of the procedure, and of the application it holds.
    cells.physical->hook_running = false;
    (void)app.platform().keyboard().unhook_windows_hook_ex(cells.physical->hook);
}

}  // namespace mirevo::app
