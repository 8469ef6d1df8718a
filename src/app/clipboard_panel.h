// The clipboard panel window: built hidden at start-up, opened beside the
// pill by the clipboard key, closed again when it loses the focus; and the
// two commands that put a history entry to use, paste and copy.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "host/app.h"
#include "platform/desktop.h"

namespace mirevo::app {

inline constexpr const char* kClipboardLabel = "clipboard";

// The panel's own state: single-word cells with one writer,
// `toggle_clipboard_panel`.
struct ClipboardPanelCells {
    // The window the user was working in when the panel last opened.
    std::atomic<platform::Hwnd> paste_target_window{0};
    // A focus loss before this moment (ms since the epoch) does not hide the panel.
    std::atomic<std::int64_t> clipboard_blur_guard_until_ms{0};
};

Status create_clipboard_panel(const host::App& app);
void toggle_clipboard_panel(const host::App& app, ClipboardPanelCells& cells);
// The panel's part of the window events: a focus loss after the guard time hides it.
void hide_clipboard_panel_on_blur(const host::App& app, const ClipboardPanelCells& cells,
                                  const host::WindowEvent& event);
// The window a history entry is pasted into: the one the user worked in when
// the panel last opened; 0 for none.
platform::Hwnd paste_target(const ClipboardPanelCells& cells);

// Brings a window of another program to the front, borrowing the input of
// the thread that has the foreground now.
void force_foreground(platform::Desktop& desktop, platform::Hwnd window);

}  // namespace mirevo::app
