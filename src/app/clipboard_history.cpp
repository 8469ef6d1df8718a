/*
 * Keeps the copied texts in memory and mirrors them to a file. A change locks the cell, alters the
 * store, unlocks, then hands a copy of the whole store to the writer and tells the pages. At most
 * one writer at a time drains the single pending slot, so a burst of changes can end in fewer
 * writes. The cell's lock and the writer's lock are never held together here. At start the file
 * must be read before the watcher runs, and a flush at the end waits for the writer.
 */
#include "app/clipboard_history.h"

#include <algorithm>

#include "app/app_files.h"
#include "app/clipboard_watcher.h"
#include "app/contract_events.h"
#include "app/debug_log.h"
#include "app/text_util.h"

namespace mirevo::app {

namespace {

// Counts the texts as they are written, quotes and escapes included, so the two letters ab count
// as 4 bytes. The other fields of an entry are not counted.
std::size_t written_bytes(const std::vector<ClipItem>& items, bool pinned_only) {
    std::size_t bytes = 0;
    for (const auto& item : items) {
        if (item.pinned || !pinned_only) bytes += clip_text_written_size(item.text);
    }
    return bytes;
}

// Today's bounds on a store read from its file: the oldest unpinned entries
// go first, then, while the pinned ones alone pass a bound, the oldest
// pinned. True when a pinned entry was left out.
bool fit_read_history(Store& store) {
    // Once this returns with a bound still passed, only pinned entries are left, so the loop below
    // need not look at the flag. For example, 2001 small pinned entries and 5 unpinned ones first
    // lose the 5, then the oldest pinned one, and the result is true. Losing unpinned entries
    // alone gives false.
    enforce_clip_history_bounds(store);
    std::size_t bytes = written_bytes(store.items, false);
    bool dropped = false;
    while (store.items.size() > kClipHistoryCap || bytes > kClipHistoryByteCap) {
        auto oldest = std::min_element(
            store.items.begin(), store.items.end(),
            [](const ClipItem& a, const ClipItem& b) { return a.created_ms < b.created_ms; });
        // Subtracted before the erase, which invalidates `oldest`.
        bytes -= clip_text_written_size(oldest->text);
        store.items.erase(oldest);
        dropped = true;
    }
    return dropped;
}

std::int64_t now_ms(const AppData& data) {
    return static_cast<std::int64_t>(unix_millis(data.clock));
}

// Every change ends the same way: the lock released, the file written, the pages told.
void saved_and_announced(const ClipHistoryParts& parts, ClipHistoryCell& cell) {
    // The caller must have released cell.mutex, because the save locks it again and a std::mutex
    // cannot be taken twice by one thread. The event may reach the pages before the file is on
    // disk; the store in memory has already changed.
    clip_history_save(parts, cell);
    emit(parts.events, event::kClipboardChanged);
}

}  // namespace

// The threads and the events are held by reference, so the parts must not outlive the application
// they came from.
ClipHistoryParts clip_history_parts(const host::App& app) {
    return {app_data(app.platform()), app.platform().threads(), app.events()};
}

std::optional<std::filesystem::path> clip_history_path(const AppData& data) {
    auto path = app_data_file(data, kClipHistoryFile);
    if (!path) return std::nullopt;
    return *path;
}

Status clip_history_load(host::App& app, const std::shared_ptr<ClipHistoryCell>& cell) {
    // Comes before the watcher starts because the read replaces the whole store: an entry captured
    // earlier would be lost.
    clip_history_read_file(clip_history_parts(app), *cell);
    // The loop holds the application, whose parts it is handed.
    host::App handle = app;
    return app.start_loop({"clipboard-watch", 0}, [handle, cell](const platform::Stop& stop) {
        clipboard_watch_loop(handle.platform().clipboard(), clip_history_parts(handle), *cell,
                             stop);
    });
}

void clip_history_read_file(const ClipHistoryParts& parts, ClipHistoryCell& cell) {
    if (auto path = clip_history_path(parts.data)) {
        auto read = parts.data.files.read_file(*path);
        // A read that succeeds without content matches neither branch, so the store keeps its
        // defaults and nothing is set aside. A failed read does set the file aside.
        if (read.ok() && *read) {
            const std::string& text = **read;
            std::optional<Store> parsed;
            // read_clip_store expects valid UTF-8, so this is checked first. Text that fails the
            // check is set aside like text that cannot be parsed, but without a device error being
            // reported.
            if (is_valid_utf8(text)) {
                auto store = read_clip_store(text);
                if (store) {
                    parsed = std::move(*store);
                } else {
                    report_device_error(parts.data, parts.events, "clipboard.history.load",
                                        store.error());
                }
            }
            if (parsed) {
                // A file of an earlier version may hold more than today's
                // bounds, pinned entries included: the list must carry what
                // is kept. Pinned entries that cannot stay are kept whole in
                // the file set aside.
                if (fit_read_history(*parsed)) {
                    log_backend(parts.data,
                                "clipboard history: the pinned entries passed the bounds; "
                                "the oldest were left out, the whole file is kept beside");
                    (void)set_aside(parts.data, *path);
                }
                // Locked only for the replacement; parsing, trimming and setting the file aside
                // are done by then.
                std::lock_guard lock(cell.mutex);
                cell.store = std::move(*parsed);
            } else {
                // The history starts empty; keep what the user had beside it
                // instead of letting the first save overwrite it.
                (void)set_aside(parts.data, *path);
            }
        } else if (!read.ok()) {
            (void)set_aside(parts.data, *path);
        }
    }
}

namespace {

// A failed write is reported and not tried again: the snapshot is gone from the pending slot, and
// the next change brings a new one with the whole store.
void write_history_file(const ClipHistoryParts& parts, const std::filesystem::path& path,
                        const Store& store) {
    std::string text;
    write_clip_store(store, text);
    auto& files = parts.data.files;
    (void)files.create_directories(path.parent_path());
    if (auto written = replace_file_atomically(files, path, text); !written) {
        report_device_error(parts.data, parts.events, "clipboard.history.save", written.error());
    }
}

// Writes snapshots until none is pending, then ends.
void history_writer_loop(const ClipHistoryParts& parts, const std::filesystem::path& path,
                         ClipHistoryWriter& writer) {
    for (;;) {
        std::optional<Store> next;
        {
            std::lock_guard lock(writer.mutex);
            // Finding nothing pending and clearing `running` must happen under one lock. Otherwise
            // a save could still see a running writer, leave its snapshot and return, with nobody
            // left to write it.
            if (!writer.pending) {
                writer.running = false;
                writer.idle.notify_all();
                return;
            }
            next = std::move(writer.pending);
            // A moved-from optional still counts as holding a value, so without the reset the next
            // round would write a store with no entries over the file.
            writer.pending.reset();
        }
        // Written without the lock, so saves can leave newer snapshots meanwhile. If two arrive
        // during one write, the second replaces the first and only one more write follows.
        write_history_file(parts, path, *next);
    }
}

}  // namespace

void clip_history_save(const ClipHistoryParts& parts, ClipHistoryCell& cell) {
    auto path = clip_history_path(parts.data);
    // Without a data folder the change lives in memory only.
    if (!path) return;
    std::optional<Store> snapshot;
    {
        std::lock_guard lock(cell.mutex);
        snapshot = cell.store;
    }
    // The thread gets its own share of the writer, which therefore stays alive even if the cell
    // goes first.
    auto writer = cell.writer;
    {
        std::lock_guard lock(writer->mutex);
        writer->pending = std::move(snapshot);
        if (writer->running) return;  // it takes the newer snapshot next
        // Set before the thread exists, so another save does not start a second one and a flush
        // right after this save waits. If no thread can be started, the loop run below on the
        // calling thread clears it again.
        writer->running = true;
    }
    auto started = parts.threads.spawn_detached({"history-save", 0}, [parts, path = *path, writer] {
        history_writer_loop(parts, path, *writer);
    });
    if (!started) {
        // No thread to hand it to: written here, late rather than never.
        history_writer_loop(parts, *path, *writer);
    }
}

// `running` is false only when nothing is pending, so with no save under way this returns at once.
// A write that failed ends the wait too. The cell must stay alive meanwhile.
void clip_history_flush(ClipHistoryCell& cell) {
    auto& writer = *cell.writer;
    std::unique_lock lock(writer.mutex);
    writer.idle.wait(lock, [&] { return !writer.running; });
}

// `spared` must point into store.items, since its place is computed from the start of that array,
// and it may be invalid once entries have been removed. Each round scans for the oldest unpinned
// entry and removes it; among equal times the one nearest the front goes.
void enforce_clip_history_bounds(Store& store, std::size_t max_items, std::size_t max_bytes,
                                 const ClipItem* spared) {
    auto& items = store.items;
    // By place, since every removal moves the entries after it.
    std::size_t keep = spared ? static_cast<std::size_t>(spared - items.data()) : items.size();
    std::size_t bytes = written_bytes(items, false);
    while (items.size() > max_items || bytes > max_bytes) {
        // The size serves as the mark for nothing found yet, as no entry has that place.
        std::size_t oldest = items.size();
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i].pinned || i == keep) continue;
            if (oldest == items.size() || items[i].created_ms < items[oldest].created_ms) {
                oldest = i;
            }
        }
        if (oldest == items.size()) break;  // only pinned entries and the spared one left
        bytes -= clip_text_written_size(items[oldest].text);
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(oldest));
        // With the spared entry at place 3, removing place 1 moves it to 2. When nothing is
        // spared, `keep` equals the size and shrinks along with it, so it never matches an entry.
        if (oldest < keep) --keep;
    }
}

// Does not look at the store's `enabled` flag; that is for the caller to ask through
// clip_history_enabled.
void clip_history_add(const ClipHistoryParts& parts, ClipHistoryCell& cell, std::string text) {
    std::size_t size = clip_text_written_size(text);
    // The cap includes the quotes: 1048576 bytes leave room for 1048574 characters that need no
    // escape and take one byte each.
    if (size > kClipEntryByteCap) return;
    std::int64_t now = now_ms(parts.data);
    {
        std::lock_guard lock(cell.mutex);
        auto& store = cell.store;
        auto same = std::find_if(store.items.begin(), store.items.end(), [&](const ClipItem& item) {
            return item.text.size() == text.size() && item.text == text;
        });
        if (same != store.items.end()) {
            // Only the time changes; the entry keeps its id and its pin. No text was added, so the
            // bounds need no check.
            same->created_ms = now;
        } else {
            // Taken in, it would push every unpinned entry out and then itself.
            if (written_bytes(store.items, true) + size > kClipHistoryByteCap) return;
            // The id is taken only after the checks above, so a refused text uses none up.
            store.items.push_back(ClipItem{store.next_id++, std::move(text), now, false});
            enforce_clip_history_bounds(store);
        }
    }
    saved_and_announced(parts, cell);
}

bool clip_history_enabled(ClipHistoryCell& cell) {
    std::lock_guard lock(cell.mutex);
    return cell.store.enabled;
}

// The pointers being sorted lead into the store, so the lock must be held until the last entry is
// written. An empty history gives [].
std::string clipboard_history_list(ClipHistoryCell& cell) {
    std::string out;
    std::lock_guard lock(cell.mutex);
    // Written under the lock: a copy of the entries would double what the
    // list takes at its peak.
    const auto& items = cell.store.items;
    std::vector<const ClipItem*> order;
    order.reserve(items.size());
    for (const auto& item : items)
        order.push_back(&item);
    std::stable_sort(order.begin(), order.end(), [](const ClipItem* a, const ClipItem* b) {
        return clip_history_order(*a, *b);
    });
    std::size_t size = 2;  // the brackets
    for (const auto* item : order)
        size += clip_item_written_size(*item) + 1;
    out.reserve(size + host::kWrittenAnswerRoom);
    out += '[';
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i) out += ',';
        write_clip_item(*order[i], out);
    }
    out += ']';
    return out;
}

// Pinning changes neither the number of entries nor their bytes, so the bounds are not enforced
// here. An unknown id changes nothing, yet the save and the event still follow.
void clipboard_history_pin(const ClipHistoryParts& parts, ClipHistoryCell& cell, std::uint64_t id,
                           bool pinned) {
    {
        std::lock_guard lock(cell.mutex);
        auto& items = cell.store.items;
        auto it = std::find_if(items.begin(), items.end(),
                               [&](const ClipItem& item) { return item.id == id; });
        if (it != items.end()) it->pinned = pinned;
    }
    saved_and_announced(parts, cell);
}

// Both refusals come before any change, so they leave the store as it was and neither save nor
// announce. An edited entry keeps its id, time and pin. An unknown id counts as success.
Status clipboard_history_edit(const ClipHistoryParts& parts, ClipHistoryCell& cell,
                              std::uint64_t id, std::string text) {
    std::size_t size = clip_text_written_size(text);
    if (size > kClipEntryByteCap) {
        return make_error(
            "the text is too long for the clipboard history: " + std::to_string(size) +
            " bytes, at most " + std::to_string(kClipEntryByteCap));
    }
    {
        std::lock_guard lock(cell.mutex);
        auto& items = cell.store.items;
        auto it = std::find_if(items.begin(), items.end(),
                               [&](const ClipItem& item) { return item.id == id; });
        if (it != items.end()) {
            // Besides the other pinned entries: the unpinned ones make room.
            std::size_t others = written_bytes(items, true);
            // The old text of a pinned entry is part of the sum and is about to go. With 5 MiB
            // pinned, 1 MiB of it this entry, the others take 4, and a new text of 1 MiB makes 5
            // of the 8 allowed. An unpinned entry was never in the sum.
            if (it->pinned) others -= clip_text_written_size(it->text);
            if (others + size > kClipHistoryByteCap) {
                return make_error(
                    "no room for the text in the clipboard history: the pinned "
                    "entries take " +
                    std::to_string(others) + " of its " + std::to_string(kClipHistoryByteCap) +
                    " bytes; unpin or delete some first");
            }
            it->text = std::move(text);
            // The edited entry is spared because it may itself be the oldest unpinned one and
            // would otherwise be dropped with its new text. Removals can invalidate `it`, so it
            // must not be used after this call.
            enforce_clip_history_bounds(cell.store, kClipHistoryCap, kClipHistoryByteCap, &*it);
        }
    }
    saved_and_announced(parts, cell);
    return {};
}

// Removes the entry whether it is pinned or not.
void clipboard_history_delete(const ClipHistoryParts& parts, ClipHistoryCell& cell,
                              std::uint64_t id) {
    {
        std::lock_guard lock(cell.mutex);
        std::erase_if(cell.store.items, [&](const ClipItem& item) { return item.id == id; });
    }
    saved_and_announced(parts, cell);
}

// Returns how many pinned entries remain. next_id is left alone, so new entries do not reuse the
// ids of cleared ones.
std::size_t clipboard_history_clear(const ClipHistoryParts& parts, ClipHistoryCell& cell) {
    std::size_t left;
    {
        std::lock_guard lock(cell.mutex);
        auto& items = cell.store.items;
        std::erase_if(items, [](const ClipItem& item) { return !item.pinned; });
        left = items.size();
    }
    saved_and_announced(parts, cell);
    return left;
}

// Only the flag changes and the entries stay. It is part of the Store, so the choice is saved in
// the same file.
void clipboard_history_set_enabled(const ClipHistoryParts& parts, ClipHistoryCell& cell, bool on) {
    {
        std::lock_guard lock(cell.mutex);
        cell.store.enabled = on;
    }
    saved_and_announced(parts, cell);
}

}  // namespace mirevo::app
