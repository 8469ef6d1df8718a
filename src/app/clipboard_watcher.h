// The clipboard watcher: notices every change of the clipboard by its
// sequence number and hands each text copied in another program to the
// clipboard history.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/clipboard_history.h"
#include "platform/clipboard.h"

namespace mirevo::app {

inline constexpr std::size_t kClipCaptureLimit = 100000;  // characters

// The loop: polls every 500 ms (on the data folder's clock, the
// platform's) until it is asked to stop.
void clipboard_watch_loop(platform::Clipboard& clipboard, const ClipHistoryParts& parts,
                          ClipHistoryCell& history, const platform::Stop& stop);

// When the sequence number moved from `last_seen`: takes the new number as
// seen and answers the new text, if capture is on and the text is one the
// history keeps.
std::optional<std::string> take_new_copy(platform::Clipboard& clipboard, ClipHistoryCell& history,
                                         std::uint32_t& last_seen);

// One poll: the new copy, if any, goes to the history.
void clipboard_watch_pass(platform::Clipboard& clipboard, const ClipHistoryParts& parts,
                          ClipHistoryCell& history, std::uint32_t& last_seen);

// The copied text, trimmed; nothing for content marked as not for clipboard
// monitors or history, for no text, and when the clipboard stays busy.
std::optional<std::string> read_clipboard_for_history(platform::Clipboard& clipboard);

}  // namespace mirevo::app
