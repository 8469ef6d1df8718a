// The clipboard history store: the copied texts the clipboard panel shows,
// loaded once at start-up, written back after every change, fed by the
// clipboard watcher and read and changed by the pages.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "app/clip_history_json.h"
#include "host/app.h"

namespace mirevo::app {

inline constexpr std::size_t kClipHistoryCap = 2000;

// The process-wide store behind its lock.
struct ClipHistoryCell {
    std::mutex mutex;
    Store store;
};

std::optional<std::filesystem::path> clip_history_path(const host::App& app);

// Reads clipboard-history.json into the store (a file that cannot be parsed
// is reported and set aside, so a later save never overwrites the user's
// entries), then starts the clipboard watcher. Fails only when the watcher
// thread cannot be started.
Status clip_history_load(host::App& app);

// The reading half of the load, without the watcher.
void clip_history_read_file(const host::App& app);

// Writes the whole store; reports a failed write under "clipboard.history.save".
void clip_history_save(const host::App& app);

// A text copied in another program: a new entry, or a refresh of the entry
// that holds the same text; then the cap, the save and "clipboard-changed".
void clip_history_add(const host::App& app, std::string text);

// Whether capture is on.
bool clip_history_enabled(const host::App& app);

// The command bodies.
host::json clipboard_history_list(const host::App& app);
void clipboard_history_pin(const host::App& app, std::uint64_t id, bool pinned);
void clipboard_history_edit(const host::App& app, std::uint64_t id, std::string text);
void clipboard_history_delete(const host::App& app, std::uint64_t id);
std::size_t clipboard_history_clear(const host::App& app);
void clipboard_history_set_enabled(const host::App& app, bool on);

// The JSON value of one entry, fields in file order.
host::json clip_item_json(const ClipItem& item);

}  // namespace mirevo::app
