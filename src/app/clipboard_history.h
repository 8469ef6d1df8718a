// The clipboard history store: the copied texts the clipboard panel shows,
// loaded once at start-up, written back after every change, fed by the
// clipboard watcher and read and changed by the pages.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/clip_history_json.h"
#include "host/app.h"

namespace mirevo::app {

inline constexpr std::string_view kClipHistoryFile = "clipboard-history.json";

inline constexpr std::size_t kClipHistoryCap = 2000;
// The bytes the entries' texts may take together as they are written (the
// file, and the list answer that carries them all to the panel). The oldest
// unpinned entries go first when either bound is passed. A copied text larger
// than this is not taken at all. The list answer must reach the panel over
// its page connection, which drops a page once 32 MiB wait for it: at this
// size a few answers sent in a row by quick copies still fit.
inline constexpr std::size_t kClipHistoryByteCap = std::size_t{8} << 20;

// The file's writer: a thread of its own while saves are pending, so that
// no save runs on the thread that asked for it. A newer snapshot replaces
// one not yet written, so the file always ends holding the latest state and
// two writes never interleave.
struct ClipHistoryWriter {
    std::mutex mutex;  // guards the fields below
    std::condition_variable idle;
    std::optional<Store> pending;
    bool running = false;
};

// The history's own state: the store behind its lock, and its file's writer.
struct ClipHistoryCell {
    std::mutex mutex;
    Store store;
    std::shared_ptr<ClipHistoryWriter> writer = std::make_shared<ClipHistoryWriter>();
};

std::optional<std::filesystem::path> clip_history_path(const host::App& app);

// Reads clipboard-history.json into the store (a file that cannot be parsed
// is reported and set aside, so a later save never overwrites the user's
// entries), then starts the clipboard watcher. Fails only when the watcher
// thread cannot be started.
// The watcher keeps the cell alive as long as it runs.
Status clip_history_load(host::App& app, const std::shared_ptr<ClipHistoryCell>& cell);

// The reading half of the load, without the watcher.
void clip_history_read_file(const host::App& app, ClipHistoryCell& cell);

// Hands a snapshot of the whole store to the writer and returns; the writer
// reports a failed write under "clipboard.history.save".
void clip_history_save(const host::App& app, ClipHistoryCell& cell);

// Waits until every save asked for so far is on disk (the end of the
// application, and tests that read the file).
void clip_history_flush(ClipHistoryCell& cell);

// Drops the oldest unpinned entries until both bounds hold (or only pinned
// entries are left).
void enforce_clip_history_bounds(Store& store, std::size_t max_items = kClipHistoryCap,
                                 std::size_t max_bytes = kClipHistoryByteCap);

// A text copied in another program: a new entry, or a refresh of the entry
// that holds the same text; then the cap, the save and "clipboard-changed".
void clip_history_add(const host::App& app, ClipHistoryCell& cell, std::string text);

// Whether capture is on.
bool clip_history_enabled(ClipHistoryCell& cell);

// The command bodies.
host::json clipboard_history_list(ClipHistoryCell& cell);
void clipboard_history_pin(const host::App& app, ClipHistoryCell& cell, std::uint64_t id,
                           bool pinned);
void clipboard_history_edit(const host::App& app, ClipHistoryCell& cell, std::uint64_t id,
                            std::string text);
void clipboard_history_delete(const host::App& app, ClipHistoryCell& cell, std::uint64_t id);
std::size_t clipboard_history_clear(const host::App& app, ClipHistoryCell& cell);
void clipboard_history_set_enabled(const host::App& app, ClipHistoryCell& cell, bool on);

// The JSON value of one entry, fields in file order.
host::json clip_item_json(const ClipItem& item);

}  // namespace mirevo::app
