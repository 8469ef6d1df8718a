// Key start-up and the claim on the bound combinations: the stored bindings
// are applied once at start-up, the hook and poller threads started, and
// after every change of a binding the global-shortcut registration renewed.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "app/binding_state.h"
#include "app/key_poller.h"
#include "app/keyboard_hook.h"
#include "host/app.h"

namespace mirevo::app {

// The text handed to the global-shortcut plugin: pieces trimmed, "win" in
// any case written "Super", empty pieces kept.
std::string plugin_shortcut_text(std::string_view binding);

// Claims the registrable bindings among the three stored ones (a binding of
// modifiers only is left to the poller). Failures are logged only.
void register_dictation_shortcuts(const host::App& app, const DictationKeyCells& keys);

// The tap binding from settings.json; an invalid text is ignored.
void apply_stored_toggle_binding(DictationKeyCells& keys, std::string_view text);

// Whether the hook and poller threads were started: each at most once.
struct KeyThreads {
    std::atomic<bool> hook_started{false};
    std::atomic<bool> poller_started{false};
};

// The hold binding from settings.json (the default when invalid or equal to the
// tap binding) stored in `hook.keys`, then the registration and the hook and
// poller threads, each handed its cells. Never fails to its caller.
void start_dictation_hotkeys(const host::App& app, KeyThreads& threads, const HookCells& hook,
                             const PollerCells& poller, std::string_view text);

}  // namespace mirevo::app
