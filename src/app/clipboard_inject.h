// One injection's round trip through the clipboard: save what the user has
// there, put the text there (marked so that clipboard history, clipboard
// monitors and the cloud clipboard leave it alone), wait for the user's keys
// to come up, send Ctrl+V, and later put the user's content back if nobody
// has copied anything else meanwhile. Runs only on the injection worker.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/binding_state.h"
#include "app/clipboard_access.h"
#include "app/keyboard_hook.h"
#include "host/app.h"

namespace mirevo::app {

// What the user had on the clipboard: every format that could be kept,
// byte for byte (clipboard_access.h).
using SavedClipboard = ClipboardSnapshot;

struct InjectedClipboard {
    SavedClipboard saved;
    // GetClipboardSequenceNumber right after the write; 0: none given.
    std::uint32_t seq_after_set = 0;
};

inline constexpr std::array<std::string_view, 3> kExclusionFormats{
    "ExcludeClipboardContentFromMonitorProcessing", "CanIncludeInClipboardHistory",
    "CanUploadToCloudClipboard"};

inline constexpr std::chrono::milliseconds kKeysUpPoll{10};
inline constexpr std::chrono::milliseconds kKeysUpCap{600};
// After the paste, how long our keys may take to reach the key state (every
// low-level hook may hold an event up to about a second), and how often it
// is read meanwhile.
inline constexpr std::chrono::milliseconds kPasteCheckWait{1000};
inline constexpr std::chrono::milliseconds kPasteCheckPoll{2};
inline constexpr int kWriteAttempts = 6;
inline constexpr std::chrono::milliseconds kWriteRetryPause{20};
// The restore tries this often, the pause between tries doubling from 20 ms,
// each try opening patiently: a clipboard held for a moment never costs the
// user's content.
inline constexpr int kRestoreAttempts = 6;

std::string strip_carriage_returns(std::string text);

// Windows programs expect CR LF line ends in pasted text.
std::string with_windows_line_ends(std::string_view text);

// Saves, writes, waits for the keys, pastes. On success the clipboard holds
// the text and the worker holds what is to be put back.
// `keys` are the dictation keys whose release the paste waits for; `typing`
// is up while our own keys go out, so the key poller ignores them.
// While the keyboard hook runs (`physical`), the keys the user still holds
// are let go by the injector itself and the paste goes at once: the hook
// keeps the hold from the physical keys. Without it the paste waits for the
// keys, at most 600 ms.
Result<InjectedClipboard> inject_via_clipboard(const host::App& app, const DictationKeyCells& keys,
                                               const PhysicalKeys* physical,
                                               std::atomic<bool>& typing, const std::string& text);

// Puts the saved content back, unless a newer copy is on the clipboard (its
// sequence number moved past our write, and it is not our marked text);
// reports its own outcome.
void restore_clipboard_after_inject(const host::App& app, SavedClipboard saved,
                                    std::uint32_t seq_after_set, const std::string& text);

}  // namespace mirevo::app
