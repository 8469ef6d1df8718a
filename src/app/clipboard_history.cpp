#include "app/clipboard_history.h"

#include <algorithm>

#include "app/app_files.h"
#include "app/clipboard_watcher.h"
#include "app/contract_events.h"
#include "app/debug_log.h"
#include "app/text_util.h"

namespace mirevo::app {

namespace {

std::int64_t now_ms(const host::App& app) {
    return static_cast<std::int64_t>(unix_millis(app));
}

// Every change ends the same way: the lock released, the file written, the pages told.
void saved_and_announced(const host::App& app, ClipHistoryCell& cell) {
    clip_history_save(app, cell);
    emit(app.events(), event::kClipboardChanged);
}

}  // namespace

host::json clip_item_json(const ClipItem& item) {
    host::json entry = host::json::object();
    entry["id"] = item.id;
    entry["text"] = item.text;
    entry["created_ms"] = item.created_ms;
    entry["pinned"] = item.pinned;
    return entry;
}

std::optional<std::filesystem::path> clip_history_path(const host::App& app) {
    auto path = app_data_file(app, kClipHistoryFile);
    if (!path) return std::nullopt;
    return *path;
}

Status clip_history_load(host::App& app, const std::shared_ptr<ClipHistoryCell>& cell) {
    clip_history_read_file(app, *cell);
    host::App handle = app;
    return app.platform().threads().spawn_detached(
        {"clipboard-watch", 0}, [handle, cell] { clipboard_watch_loop(handle, cell); });
}

void clip_history_read_file(const host::App& app, ClipHistoryCell& cell) {
    if (auto path = clip_history_path(app)) {
        auto read = app.platform().files().read_file(*path);
        if (read.ok() && *read) {
            const std::string& text = **read;
            std::optional<Store> parsed;
            if (is_valid_utf8(text)) {
                auto store = read_clip_store(text);
                if (store) {
                    parsed = std::move(*store);
                } else {
                    report_device_error(app, "clipboard.history.load", store.error());
                }
            }
            if (parsed) {
                // A file of an earlier version may hold more than today's bounds.
                enforce_clip_history_bounds(*parsed);
                std::lock_guard lock(cell.mutex);
                cell.store = std::move(*parsed);
            } else {
                // The history starts empty; keep what the user had beside it
                // instead of letting the first save overwrite it.
                (void)set_aside(app, *path);
            }
        } else if (!read.ok()) {
            (void)set_aside(app, *path);
        }
    }
}

namespace {

void write_history_file(const host::App& app, const std::filesystem::path& path,
                        const Store& store) {
    std::string text;
    write_clip_store(store, text);
    auto& files = app.platform().files();
    (void)files.create_directories(path.parent_path());
    if (auto written = replace_file_atomically(files, path, text); !written) {
        report_device_error(app, "clipboard.history.save", written.error());
    }
}

// Writes snapshots until none is pending, then ends.
void history_writer_loop(const host::App& app, const std::filesystem::path& path,
                         ClipHistoryWriter& writer) {
    for (;;) {
        std::optional<Store> next;
        {
            std::lock_guard lock(writer.mutex);
            if (!writer.pending) {
                writer.running = false;
                writer.idle.notify_all();
                return;
            }
            next = std::move(writer.pending);
            writer.pending.reset();
        }
        write_history_file(app, path, *next);
    }
}

}  // namespace

void clip_history_save(const host::App& app, ClipHistoryCell& cell) {
    auto path = clip_history_path(app);
    if (!path) return;
    std::optional<Store> snapshot;
    {
        std::lock_guard lock(cell.mutex);
        snapshot = cell.store;
    }
    auto writer = cell.writer;
    {
        std::lock_guard lock(writer->mutex);
        writer->pending = std::move(snapshot);
        if (writer->running) return;  // it takes the newer snapshot next
        writer->running = true;
    }
    host::App handle = app;
    auto started = app.platform().threads().spawn_detached(
        {"history-save", 0},
        [handle, path = *path, writer] { history_writer_loop(handle, path, *writer); });
    if (!started) {
        // No thread to hand it to: written here, late rather than never.
        history_writer_loop(app, *path, *writer);
    }
}

void clip_history_flush(ClipHistoryCell& cell) {
    auto& writer = *cell.writer;
    std::unique_lock lock(writer.mutex);
    writer.idle.wait(lock, [&] { return !writer.running; });
}

void enforce_clip_history_bounds(Store& store, std::size_t max_items, std::size_t max_bytes) {
    std::size_t bytes = 0;
    for (const auto& item : store.items)
        bytes += clip_text_written_size(item.text);
    while (store.items.size() > max_items || bytes > max_bytes) {
        auto oldest = store.items.end();
        for (auto it = store.items.begin(); it != store.items.end(); ++it) {
            if (!it->pinned &&
                (oldest == store.items.end() || it->created_ms < oldest->created_ms)) {
                oldest = it;
            }
        }
        if (oldest == store.items.end()) break;  // every entry is pinned
        bytes -= clip_text_written_size(oldest->text);
        store.items.erase(oldest);
    }
}

void clip_history_add(const host::App& app, ClipHistoryCell& cell, std::string text) {
    // Taken in, it would push every unpinned entry out and then itself.
    if (clip_text_written_size(text) > kClipHistoryByteCap) return;
    std::int64_t now = now_ms(app);
    {
        std::lock_guard lock(cell.mutex);
        auto& store = cell.store;
        auto same = std::find_if(store.items.begin(), store.items.end(), [&](const ClipItem& item) {
            return item.text.size() == text.size() && item.text == text;
        });
        if (same != store.items.end()) {
            same->created_ms = now;
        } else {
            store.items.push_back(ClipItem{store.next_id++, std::move(text), now, false});
            enforce_clip_history_bounds(store);
        }
    }
    saved_and_announced(app, cell);
}

bool clip_history_enabled(ClipHistoryCell& cell) {
    std::lock_guard lock(cell.mutex);
    return cell.store.enabled;
}

host::json clipboard_history_list(ClipHistoryCell& cell) {
    std::vector<ClipItem> items;
    {
        std::lock_guard lock(cell.mutex);
        items = cell.store.items;
    }
    std::stable_sort(items.begin(), items.end(), clip_history_order);
    host::json list = host::json::array();
    for (const auto& item : items)
        list.push_back(clip_item_json(item));
    return list;
}

void clipboard_history_pin(const host::App& app, ClipHistoryCell& cell, std::uint64_t id,
                           bool pinned) {
    {
        std::lock_guard lock(cell.mutex);
        auto& items = cell.store.items;
        auto it = std::find_if(items.begin(), items.end(),
                               [&](const ClipItem& item) { return item.id == id; });
        if (it != items.end()) it->pinned = pinned;
    }
    saved_and_announced(app, cell);
}

void clipboard_history_edit(const host::App& app, ClipHistoryCell& cell, std::uint64_t id,
                            std::string text) {
    {
        std::lock_guard lock(cell.mutex);
        auto& items = cell.store.items;
        auto it = std::find_if(items.begin(), items.end(),
                               [&](const ClipItem& item) { return item.id == id; });
        if (it != items.end()) it->text = std::move(text);
        // A longer text may pass the bound of bytes.
        enforce_clip_history_bounds(cell.store);
    }
    saved_and_announced(app, cell);
}

void clipboard_history_delete(const host::App& app, ClipHistoryCell& cell, std::uint64_t id) {
    {
        std::lock_guard lock(cell.mutex);
        std::erase_if(cell.store.items, [&](const ClipItem& item) { return item.id == id; });
    }
    saved_and_announced(app, cell);
}

std::size_t clipboard_history_clear(const host::App& app, ClipHistoryCell& cell) {
    std::size_t left;
    {
        std::lock_guard lock(cell.mutex);
        auto& items = cell.store.items;
        std::erase_if(items, [](const ClipItem& item) { return !item.pinned; });
        left = items.size();
    }
    saved_and_announced(app, cell);
    return left;
}

void clipboard_history_set_enabled(const host::App& app, ClipHistoryCell& cell, bool on) {
    {
        std::lock_guard lock(cell.mutex);
        cell.store.enabled = on;
    }
    saved_and_announced(app, cell);
}

}  // namespace mirevo::app
