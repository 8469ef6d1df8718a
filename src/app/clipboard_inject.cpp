#include "app/clipboard_inject.h"

#include <algorithm>

#include "app/binding_state.h"
#include "app/debug_log.h"
#include "app/keyboard_hook.h"
#include "app/synthetic_input.h"

namespace mirevo::app {

namespace {

bool is_down(platform::Keyboard& keyboard, int vk) {
    return (static_cast<std::uint16_t>(keyboard.get_async_key_state(vk)) & 0x8000) != 0;
}

std::string seq_text(std::uint32_t seq) {
    return seq == 0 ? "None" : "Some(" + std::to_string(seq) + ")";
}

bool holds_injected_text(const Result<std::optional<std::string>>& current,
                         const std::string& stripped_injected) {
    return current.ok() && current->has_value() &&
           strip_carriage_returns(**current) == stripped_injected;
}

Result<SavedClipboard> save_clipboard(const host::App& app) {
    auto& clipboard = app.platform().clipboard();
    if (auto opened = open_clipboard_patiently(clipboard, app.platform().clock()); !opened) {
        return make_error("clipboard not saved (open): " + opened.error());
    }
    Result<SavedClipboard> saved = [&] {
        OpenClipboard open(clipboard);
        return read_clipboard_snapshot(clipboard);
    }();
    if (!saved) return make_error("clipboard not saved (read): " + saved.error());
    if (!saved->not_kept.empty()) {
        std::string line = "clipboard formats not kept for the restore:";
        for (const auto& what : saved->not_kept)
            line += " [" + what + "]";
        log_backend(app_data(app.platform()), line);
    }
    return saved;
}

// The text with the three exclusion formats, all in one opening.
Status write_with_exclusion(platform::Clipboard& clipboard, const std::string& text) {
    if (auto opened = open_clipboard_with_retries(clipboard, kClipboardOpenAttempts); !opened) {
        return make_error("open: " + opened.error());
    }
    OpenClipboard open(clipboard);
    if (auto emptied = clipboard.empty_clipboard(); !emptied) {
        return make_error("set: " + emptied.error());
    }
    if (auto set = clipboard.set_clipboard_data(platform::kClipboardFormatUnicodeText,
                                                platform::unicode_text_data(text));
        !set) {
        return make_error("set: " + set.error());
    }
    for (std::string_view name : kExclusionFormats) {
        std::uint32_t format = clipboard.register_clipboard_format(name);
        if (format == 0) return make_error("register " + std::string(name));
        if (auto set = clipboard.set_clipboard_data(format, {0, 0, 0, 0}); !set) {
            return make_error(std::string(name) + ": " + set.error());
        }
    }
    return {};
}

Status attempts_apart(const host::App& app, const std::function<Status()>& attempt) {
    Status last = attempt();
    for (int n = 1; !last && n < kWriteAttempts; ++n) {
        app.platform().clock().sleep_for(kWriteRetryPause);
        last = attempt();
    }
    return last;
}

std::string seq_pair(std::uint32_t seq_after_set, std::uint32_t seq_now) {
    return "seq_after_set=" + seq_text(seq_after_set) + ", seq_now=" + seq_text(seq_now);
}

// On the open clipboard: whether it still holds what we wrote. The sequence
// number decides where the system gives one; a clipboard manager that wrote
// our marked text again has not made a newer copy.
bool still_ours(platform::Clipboard& clipboard, std::uint32_t seq_after_set, std::uint32_t seq_now,
                const std::string& stripped_injected) {
    bool our_text = holds_injected_text(read_unicode_text(clipboard), stripped_injected);
    if (seq_after_set == 0 || seq_now == 0) return our_text;
    if (seq_now == seq_after_set) return true;
    return our_text && registered_format_is_zero(clipboard, kExclusionFormats[0]);
}

// The user's content back, several tries apart; a try that finds a newer copy
// ends the restore without touching it.
// `seq_after_set` 0 with no `text`: our write never landed, nothing to check.
void put_back(const host::App& app, const SavedClipboard& saved, std::uint32_t seq_after_set,
              const std::optional<std::string>& text) {
    auto& clipboard = app.platform().clipboard();
    auto& clock = app.platform().clock();
    std::string stripped = text ? strip_carriage_returns(*text) : std::string();
    std::string last;
    std::chrono::milliseconds pause = kWriteRetryPause;
    for (int attempt = 0; attempt < kRestoreAttempts; ++attempt) {
        if (attempt > 0) {
            clock.sleep_for(pause);
            pause *= 2;
        }
        if (auto opened = open_clipboard_patiently(clipboard, clock); !opened) {
            last = "the clipboard stayed held by another program: " + opened.error();
            continue;
        }
        OpenClipboard open(clipboard);
        std::uint32_t seq_now = clipboard.get_clipboard_sequence_number();
        if (text && !still_ours(clipboard, seq_after_set, seq_now, stripped)) {
            report_device_error(app_data(app.platform()), app.events(), "inject.restoreSkipped",
                                "clipboard was replaced during the grace window (a newer copy), "
                                "previous content left un-restored (" +
                                    seq_pair(seq_after_set, seq_now) + ")");
            return;
        }
        auto written = write_clipboard_snapshot(clipboard, saved);
        if (written) return;
        last = written.error();
    }
    report_device_error(app_data(app.platform()), app.events(), "inject.restoreFailed",
                        "previous clipboard not restored: " + last);
}

// Right before the paste: the clipboard must hold our text and be free, or
// the target pastes nothing (or something else) while the job reports
// success. A program that opens the clipboard after every change is waited
// out, within the patient opening's bound.
Status confirm_clipboard_ready(const host::App& app, std::uint32_t seq_after_set,
                               const std::string& text) {
    auto& clipboard = app.platform().clipboard();
    if (auto opened = open_clipboard_patiently(clipboard, app.platform().clock()); !opened) {
        return make_error("clipboard held by another program before the paste: " + opened.error());
    }
    OpenClipboard open(clipboard);
    std::uint32_t seq_now = clipboard.get_clipboard_sequence_number();
    if (!still_ours(clipboard, seq_after_set, seq_now, strip_carriage_returns(text))) {
        return make_error("clipboard changed before the paste (" +
                          seq_pair(seq_after_set, seq_now) + ")");
    }
    return {};
}

KeyList watched_keys(const DictationKeyCells& keys) {
    KeyList watched;
    auto add = [&](std::uint32_t code) {
        if (std::find(watched.begin(), watched.end(), code) == watched.end()) {
            watched.push_back(code);
        }
    };
    for (const auto& list :
         {current_hold_keys(keys), current_toggle_keys(keys), current_paste_last_keys(keys)}) {
        for (std::uint32_t code : list)
            add(code);
    }
    for (std::uint32_t code :
         {vk::kShift, vk::kControl, vk::kAlt, vk::kLeftShift, vk::kRightShift, vk::kLeftControl,
          vk::kRightControl, vk::kLeftAlt, vk::kRightAlt, vk::kLeftWin, vk::kRightWin})
        add(code);
    return watched;
}

bool watched_key_down(platform::Keyboard& keyboard, SwallowedModifiers swallowed,
                      std::uint32_t code) {
    if (is_down(keyboard, static_cast<int>(code))) return true;
    if (code == vk::kLeftWin && is_down(keyboard, vk::kRightWin)) return true;
    bool ctrl = code == vk::kControl || code == vk::kLeftControl || code == vk::kRightControl;
    bool shift = code == vk::kShift || code == vk::kLeftShift || code == vk::kRightShift;
    return (ctrl && swallowed.ctrl) || (shift && swallowed.shift);
}

// Two clean polls 10 ms apart, at most 600 ms: a paste while the user still
// holds the dictation keys would reach the target as another shortcut.
// False when the keys were still down at the cap.
bool wait_for_keys_up(platform::Keyboard& keyboard, platform::Clock& clock,
                      const DictationKeyCells& keys) {
    KeyList watched = watched_keys(keys);
    auto start = clock.steady_now();
    bool previous_clean = false;
    for (;;) {
        if (clock.steady_now() - start >= kKeysUpCap) return false;
        SwallowedModifiers swallowed = swallowed_modifiers(keys);
        bool clean = std::none_of(watched.begin(), watched.end(), [&](std::uint32_t vk) {
            return watched_key_down(keyboard, swallowed, vk);
        });
        if (clean && previous_clean) return true;
        previous_clean = clean;
        clock.sleep_for(kKeysUpPoll);
    }
}

// A modifier the user still holds would turn Ctrl+V into another shortcut.
// Each side that is down is released: letting go of the left key alone
// leaves a held right key in force. Before a Windows key goes up, the
// neutral key goes down and up: a lone Windows-key press and release would
// open the Start menu.
std::vector<KeyStroke> stuck_key_releases(platform::Keyboard& keyboard,
                                          const DictationKeyCells& keys) {
    std::vector<KeyStroke> releases;
    auto release = [&](std::uint32_t code) {
        releases.push_back({static_cast<std::uint16_t>(code), true});
    };
    auto release_sides = [&](std::uint32_t generic, std::uint32_t left, std::uint32_t right) {
        bool any_side = false;
        for (std::uint32_t side : {left, right}) {
            if (is_down(keyboard, static_cast<int>(side))) {
                release(side);
                any_side = true;
            }
        }
        if (!any_side) release(generic);
    };
    if (is_down(keyboard, vk::kAlt)) release_sides(vk::kAlt, vk::kLeftAlt, vk::kRightAlt);
    if (is_down(keyboard, vk::kShift) || swallowed_modifiers(keys).shift) {
        release_sides(vk::kShift, vk::kLeftShift, vk::kRightShift);
    }
    bool neutral_sent = false;
    for (std::uint32_t win : {vk::kLeftWin, vk::kRightWin}) {
        if (!is_down(keyboard, static_cast<int>(win))) continue;
        if (!neutral_sent) {
            releases.push_back({kNeutralKey, false});
            releases.push_back({kNeutralKey, true});
            neutral_sent = true;
        }
        release(win);
    }
    // A right Ctrl stays down under our own Ctrl press and release; the other
    // keys of a binding (the Z of Alt+Z) would join the V.
    if (is_down(keyboard, vk::kRightControl)) release(vk::kRightControl);
    for (std::uint32_t code : watched_keys(keys)) {
        if (platform::generic_modifier(code) != code || code == vk::kShift ||
            code == vk::kControl || code == vk::kAlt || code == vk::kLeftWin ||
            code == vk::kRightWin) {
            continue;  // the modifiers, done above
        }
        if (is_down(keyboard, static_cast<int>(code))) release(code);
    }
    return releases;
}

// The modifiers besides Ctrl that are down in the system's key state, by
// name; empty when none is.
std::string other_modifiers_down(platform::Keyboard& keyboard) {
    struct Named {
        std::uint32_t code;
        const char* name;
    };
    static constexpr Named kSides[] = {
        {vk::kLeftAlt, "Left Alt"},     {vk::kRightAlt, "Right Alt"},
        {vk::kLeftShift, "Left Shift"}, {vk::kRightShift, "Right Shift"},
        {vk::kLeftWin, "Left Windows"}, {vk::kRightWin, "Right Windows"}};
    std::string names;
    auto add = [&](const char* name) { names += (names.empty() ? "" : ", ") + std::string(name); };
    for (const auto& side : kSides) {
        if (is_down(keyboard, static_cast<int>(side.code))) add(side.name);
    }
    // A generic key down with neither side: the system has not said which.
    if (names.find("Alt") == std::string::npos && is_down(keyboard, vk::kAlt)) add("Alt");
    if (names.find("Shift") == std::string::npos && is_down(keyboard, vk::kShift)) add("Shift");
    return names;
}

// The key state takes our keys only once every low-level hook has passed
// them, which may be after SendInput returned. The neutral key, pressed as
// the call's last input, says when it has: waits for it to read down, at
// most kPasteCheckWait.
bool wait_for_our_keys(platform::Keyboard& keyboard, platform::Clock& clock) {
    auto start = clock.steady_now();
    while (!is_down(keyboard, kNeutralKey)) {
        if (clock.steady_now() - start >= kPasteCheckWait) return false;
        clock.sleep_for(kPasteCheckPoll);
    }
    return true;
}

struct PasteOutcome {
    Status status;
    bool v_sent = false;  // the V press went out: the target may have pasted
};

// The stuck keys' releases and Ctrl+V go in one SendInput call: the user's
// own keys land before or after it, never between our Ctrl and our V. A
// call the system took only in part, or a modifier other than Ctrl down
// once the key state has taken the call (the target then saw another
// shortcut), fails the paste.
PasteOutcome send_paste(platform::Keyboard& keyboard, platform::Clock& clock,
                        const DictationKeyCells& keys) {
    auto input = InputContext::create(keyboard);
    if (!input) return {make_error("input: " + input.error())};
    std::vector<KeyStroke> strokes = stuck_key_releases(keyboard, keys);
    const std::size_t ctrl_at = strokes.size();
    for (KeyStroke stroke :
         {KeyStroke{vk::kControl, false}, KeyStroke{vk::kV, false}, KeyStroke{vk::kV, true},
          KeyStroke{vk::kControl, true}, KeyStroke{kNeutralKey, false}}) {
        strokes.push_back(stroke);
    }
    std::uint32_t sent = input->send(strokes);  // the neutral key goes up with the context
    if (sent < strokes.size()) {
        // Named after the first key of the chord that did not go.
        const char* missing = sent <= ctrl_at       ? "ctrl"
                              : sent <= ctrl_at + 2 ? "v"
                              : sent == ctrl_at + 3 ? "ctrl up"
                                                    : "paste check";
        return {make_error(std::string(missing) + ": " + partly_sent(sent, strokes.size())),
                sent > ctrl_at + 1};
    }
    if (!wait_for_our_keys(keyboard, clock)) {
        return {make_error("paste check: the key state did not take our keys within " +
                           std::to_string(kPasteCheckWait.count()) + " ms"),
                true};
    }
    if (std::string held = other_modifiers_down(keyboard); !held.empty()) {
        return {make_error("modifier held during the paste: " + held), true};
    }
    return {Status::success(), true};
}

}  // namespace

std::string strip_carriage_returns(std::string text) {
    if (text.find('\r') == std::string::npos) return text;
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

std::string with_windows_line_ends(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

Result<InjectedClipboard> inject_via_clipboard(const host::App& app, const DictationKeyCells& keys,
                                               const PhysicalKeys* physical,
                                               std::atomic<bool>& typing, const std::string& text) {
    auto& clipboard = app.platform().clipboard();
    auto saved = save_clipboard(app);
    if (!saved) return Error{saved.error()};

    std::string clip_text = with_windows_line_ends(text);
    std::uint32_t seq_before = clipboard.get_clipboard_sequence_number();
    // The marked write is retried before the text goes out unmarked, where
    // clipboard history and the cloud clipboard may keep it.
    if (auto written =
            attempts_apart(app, [&] { return write_with_exclusion(clipboard, clip_text); });
        !written) {
        report_device_error(app_data(app.platform()), app.events(), "inject.historyExclusion",
                            "exclusion write failed, plain set used: " + written.error());
        Status plain =
            attempts_apart(app, [&] { return write_clipboard_text(clipboard, clip_text); });
        if (!plain) {
            // Nothing will be pasted: the user's content goes back, unless the
            // failed attempts never touched the clipboard.
            std::uint32_t seq_now = clipboard.get_clipboard_sequence_number();
            if (seq_now == 0 || seq_now != seq_before) put_back(app, *saved, 0, std::nullopt);
            return make_error("clipboard set: " + plain.error());
        }
    }
    std::uint32_t seq_after_set = clipboard.get_clipboard_sequence_number();

    bool hook_sees_keys = physical && physical->hook_running;
    if (!hook_sees_keys &&
        !wait_for_keys_up(app.platform().keyboard(), app.platform().clock(), keys)) {
        report_device_error(app_data(app.platform()), app.events(), "inject.keysStillDown",
                            "bound/modifier keys still down after 600ms, pasting anyway");
    }

    if (auto ready = confirm_clipboard_ready(app, seq_after_set, text); !ready) {
        put_back(app, *saved, seq_after_set, text);
        return Error{ready.error()};
    }

    PasteOutcome pasted;
    {
        // Down on every way out, a throw included: while it is up the key
        // poller ignores the keys.
        struct InProgress {
            std::atomic<bool>& flag;
            explicit InProgress(std::atomic<bool>& f) : flag(f) { flag.store(true); }
            ~InProgress() { flag.store(false); }
        } in_progress(typing);
        // The context closes on the way out.
        pasted = send_paste(app.platform().keyboard(), app.platform().clock(), keys);
    }
    if (!pasted.status) {
        // Without a V the target pasted nothing: the user's content goes back
        // now rather than being lost under a text nobody received.
        if (!pasted.v_sent) put_back(app, *saved, seq_after_set, text);
        return Error{pasted.status.error()};
    }
    return InjectedClipboard{std::move(*saved), seq_after_set};
}

void restore_clipboard_after_inject(const host::App& app, SavedClipboard saved,
                                    std::uint32_t seq_after_set, const std::string& text) {
    put_back(app, saved, seq_after_set, text);
}

}  // namespace mirevo::app
