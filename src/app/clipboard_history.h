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

#include "app/app_files.h"
#include "app/clip_history_json.h"
#include "host/app.h"
#include "host/events.h"

namespace mirevo::app {

inline constexpr std::string_view kClipHistoryFile = "clipboard-history.json";

inline constexpr std::size_t kClipHistoryCap = 2000;
// The bytes the entries' texts may take together as they are written (the
// file, and the list answer that carries them all to the panel), pinned
// entries included. The oldest unpinned entries go first when either bound is
// passed; a new text that would not fit beside the pinned entries is not
// taken, and an edit that would not fit is refused. The list answer must
// reach the panel over its page connection, which drops a page once 32 MiB
// wait for it: at this size (with at most 2000 entries' fields around the
// texts) a few answers sent in a row by quick copies still fit.
inline constexpr std::size_t kClipHistoryByteCap = std::size_t{8} << 20;
// The bytes one entry's text may take as it is written: a copy larger than
// this is not taken, an edit larger than this is refused.
inline constexpr std::size_t kClipEntryByteCap = std::size_t{1} << 20;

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

// What the history uses besides its cell: the data folder (its file, the
// log, the clock that dates each entry), the threads its file's writer runs
// on, and the pages' events ("clipboard-changed", the device errors). The
// application flushes the writer before its events go.
struct ClipHistoryParts {
    AppData data;
    platform::Threads& threads;
    host::Events& events;
};

// The application's own, for the edges that hold the whole application.
ClipHistoryParts clip_history_parts(const host::App& app);

std::optional<std::filesystem::path> clip_history_path(const AppData& data);

// Reads clipboard-history.json into the store (a file that cannot be parsed
// is reported and set aside, so a later save never overwrites the user's
// entries), then starts the clipboard watcher. Fails only when the watcher
// thread cannot be started.
// The watcher keeps the cell alive as long as it runs.
Status clip_history_load(host::App& app, const std::shared_ptr<ClipHistoryCell>& cell);

// The reading half of the load, without the watcher.
void clip_history_read_file(const ClipHistoryParts& parts, ClipHistoryCell& cell);

// Hands a snapshot of the whole store to the writer and returns; the writer
// reports a failed write under "clipboard.history.save".
void clip_history_save(const ClipHistoryParts& parts, ClipHistoryCell& cell);

// Waits until every save asked for so far is on disk (the end of the
// application, and tests that read the file).
void clip_history_flush(ClipHistoryCell& cell);

// Drops the oldest unpinned entries until both bounds hold (or only pinned
// entries are left). `spared`, an entry of the store, is never dropped.
void enforce_clip_history_bounds(Store& store, std::size_t max_items = kClipHistoryCap,
                                 std::size_t max_bytes = kClipHistoryByteCap,
                                 const ClipItem* spared = nullptr);

// A text copied in another program: a new entry, or a refresh of the entry
// that holds the same text; then the bounds, the save and "clipboard-changed".
// A text past kClipEntryByteCap, or one that would not fit beside the pinned
// entries, is not taken: nothing changes.
void clip_history_add(const ClipHistoryParts& parts, ClipHistoryCell& cell, std::string text);

// Whether capture is on.
bool clip_history_enabled(ClipHistoryCell& cell);

// The list answer, written straight as its JSON text (an array of entries in
// the file's form, in list order) with room left in front for the reply's
// frame: the largest history goes to the panel without a second copy of it.
std::string clipboard_history_list(ClipHistoryCell& cell);

// The command bodies; the edit refuses a text past the bounds.
void clipboard_history_pin(const ClipHistoryParts& parts, ClipHistoryCell& cell, std::uint64_t id,
                           bool pinned);
Status clipboard_history_edit(const ClipHistoryParts& parts, ClipHistoryCell& cell,
                              std::uint64_t id, std::string text);
void clipboard_history_delete(const ClipHistoryParts& parts, ClipHistoryCell& cell,
                              std::uint64_t id);
std::size_t clipboard_history_clear(const ClipHistoryParts& parts, ClipHistoryCell& cell);
void clipboard_history_set_enabled(const ClipHistoryParts& parts, ClipHistoryCell& cell, bool on);

}  // namespace mirevo::app
