#include <gtest/gtest.h>

#include <thread>

#include "app/clipboard_history.h"
#include "app/clipboard_watcher.h"
#include "app_fixture.h"

namespace mirevo::testing {
namespace {

using app::ClipItem;
using app::Store;
using host::json;

struct HistoryFixture : AppFixture {
    HistoryFixture() { at(1000); }
    void at(std::int64_t ms) {
        sim->sim_clock().set_system_time(
            std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)));
    }
    Store store() {
        std::lock_guard lock(cells->clip_history.mutex);
        return cells->clip_history.store;
    }
    void put(Store s) {
        std::lock_guard lock(cells->clip_history.mutex);
        cells->clip_history.store = std::move(s);
    }
    // The file once every save asked for so far is written.
    std::string file() {
        app::clip_history_flush(cells->clip_history);
        return read_data_file("clipboard-history.json").value_or("<none>");
    }
    std::vector<std::uint64_t> listed_ids() {
        std::vector<std::uint64_t> ids;
        auto answer = call("clipboard_history_list", json::object());
        for (auto& item : answer->value) {
            ids.push_back(item["id"]);
        }
        return ids;
    }
};

TEST(ClipHistoryStore, CaptureAddsOrRefreshesAndEveryChangeIsSavedAndAnnounced) {
    HistoryFixture f;
    app::clip_history_add(*f.app, f.cells->clip_history, "alpha");
    f.at(2000);
    app::clip_history_add(*f.app, f.cells->clip_history, "Alpha");  // another byte: another entry
    f.at(3000);
    app::clip_history_add(*f.app, f.cells->clip_history,
                          "alpha");  // the same text: refreshed, not added
    EXPECT_EQ(
        f.store(),
        (Store{{ClipItem{1, "alpha", 3000, false}, ClipItem{2, "Alpha", 2000, false}}, 3, true}));
    EXPECT_EQ(
        f.file(),
        R"({"items":[{"id":1,"text":"alpha","created_ms":3000,"pinned":false},)"
        R"({"id":2,"text":"Alpha","created_ms":2000,"pinned":false}],"next_id":3,"enabled":true})");
    EXPECT_EQ(f.recorder.named("clipboard-changed").size(), 3u);
    EXPECT_EQ(f.listed_ids(), (std::vector<std::uint64_t>{1, 2}));

    auto listed = f.call("clipboard_history_list", json::object())->value;
    EXPECT_EQ(listed[0].dump(), R"({"id":1,"text":"alpha","created_ms":3000,"pinned":false})");
}

TEST(ClipHistoryStore, CommandsChangeTheStoreTheFileAndTellThePages) {
    HistoryFixture f;
    f.put(Store{{ClipItem{1, "a", 10, false}, ClipItem{2, "b", 20, false},
                 ClipItem{2, "b2", 5, false}, ClipItem{3, "c", 30, false}},
                4,
                true});
    struct Step {
        const char* command;
        json args;
        json answer;
        std::vector<std::uint64_t> ids_after;  // in list order
    };
    std::vector<Step> steps{
        {"clipboard_history_pin", {{"id", 1}, {"pinned", true}}, nullptr, {1, 3, 2, 2}},
        {"clipboard_history_edit", {{"id", 2}, {"text", ""}}, nullptr, {1, 3, 2, 2}},
        {"clipboard_history_pin", {{"id", 99}, {"pinned", true}}, nullptr, {1, 3, 2, 2}},
        {"clipboard_history_delete", {{"id", 2}}, nullptr, {1, 3}},
        {"clipboard_history_set_enabled", {{"on", false}}, nullptr, {1, 3}},
        {"clipboard_history_clear", json::object(), 1, {1}},
    };
    std::size_t events = 0;
    for (const auto& step : steps) {
        auto answer = f.call(step.command, step.args);
        ASSERT_TRUE(answer && answer->ok) << step.command;
        EXPECT_EQ(answer->value, step.answer) << step.command;
        EXPECT_EQ(f.listed_ids(), step.ids_after) << step.command;
        EXPECT_EQ(f.recorder.named("clipboard-changed").size(), ++events) << step.command;
        std::string file_now;
        app::write_clip_store(f.store(), file_now);
        EXPECT_EQ(f.file(), file_now) << step.command;
    }
    EXPECT_EQ(f.store().items[0].text, "a");
    EXPECT_TRUE(f.store().items[0].pinned);
    EXPECT_EQ(f.call("clipboard_history_enabled", json::object())->value, false);
    // The reading commands neither save nor tell.
    EXPECT_EQ(f.recorder.named("clipboard-changed").size(), events);
}

TEST(ClipHistoryBounds, TheOldestUnpinnedEntriesGoFirstUntilBothBoundsHold) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::size_t, bool>>
            entries;                       // text size, pinned; ids 1.., oldest first
        std::size_t max_items, max_bytes;  // bytes as written: quotes and escapes count
        std::vector<std::uint64_t> kept;
        char fill = 'x';
    };
    const Case cases[] = {
        {"within both", {{4, false}, {4, false}}, 2, 12, {1, 2}},
        {"one byte over", {{4, false}, {4, false}, {1, false}}, 9, 14, {2, 3}},
        {"the pinned stay", {{4, true}, {4, false}, {4, false}}, 9, 14, {1, 3}},
        {"a text larger than the bound", {{2, true}, {1, false}, {9, false}}, 9, 14, {1}},
        {"only pinned left", {{6, true}, {6, true}}, 9, 14, {1, 2}},
        {"too many", {{1, false}, {1, true}, {1, false}, {1, false}}, 2, 99, {2, 4}},
        {"a control character is six bytes", {{1, false}, {1, false}}, 9, 14, {2}, '\x01'},
        {"a quote is two", {{5, false}, {5, false}}, 9, 24, {1, 2}, '"'},
    };
    for (const auto& c : cases) {
        Store store;
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            auto id = static_cast<std::uint64_t>(i + 1);
            store.items.push_back(ClipItem{id, std::string(c.entries[i].first, c.fill),
                                           static_cast<std::int64_t>(id), c.entries[i].second});
        }
        app::enforce_clip_history_bounds(store, c.max_items, c.max_bytes);
        std::vector<std::uint64_t> kept;
        for (const auto& item : store.items)
            kept.push_back(item.id);
        EXPECT_EQ(kept, c.kept) << c.name;
    }
}

TEST(ClipHistoryStore, TheBoundsHoldAfterAnAddAnEditAndAReadOfTheFile) {
    HistoryFixture f;
    const std::string too_long(app::kClipHistoryByteCap + 1, 'x');
    f.put(Store{{ClipItem{1, "pinned", 1, true}, ClipItem{2, "older", 2, false},
                 ClipItem{3, "newer", 3, false}},
                4,
                true});
    auto ids = [](const Store& store) {
        std::vector<std::uint64_t> out;
        for (const auto& item : store.items)
            out.push_back(item.id);
        return out;
    };
    // An edit past the bound: the older entry goes first, then the edited one.
    f.call("clipboard_history_edit", {{"id", 3}, {"text", too_long}});
    EXPECT_EQ(ids(f.store()), (std::vector<std::uint64_t>{1}));
    f.at(10);
    app::clip_history_add(*f.app, f.cells->clip_history, "kept");
    // A copied text larger than the bound is not taken: the history stays.
    f.at(11);
    app::clip_history_add(*f.app, f.cells->clip_history, too_long);
    EXPECT_EQ(ids(f.store()), (std::vector<std::uint64_t>{1, 4}));
    EXPECT_EQ(*app::read_clip_store(f.file()), f.store());

    // A file written before the bounds is cut to them as it is read.
    Store old;
    for (std::uint64_t id = 1; id <= app::kClipHistoryCap + 2; ++id)
        old.items.push_back(ClipItem{id, "t", static_cast<std::int64_t>(id), false});
    std::string bytes;
    app::write_clip_store(old, bytes);
    HistoryFixture later;
    later.write_data_file("clipboard-history.json", bytes);
    app::clip_history_read_file(*later.app, later.cells->clip_history);
    auto kept = later.store();
    ASSERT_EQ(kept.items.size(), app::kClipHistoryCap);
    EXPECT_EQ(kept.items.front().id, 3u);
}

TEST(ClipHistoryStore, SavesAreWrittenOffTheCallersThreadOrByItWhenNoThreadStarts) {
    HistoryFixture f;
    f.call("clipboard_history_set_enabled", {{"on", false}});
    EXPECT_FALSE(app::read_clip_store(f.file()).value().enabled);
    auto spawns = [&] {
        std::size_t n = 0;
        for (const auto& entry : f.sim->journal().entries())
            n += entry.rfind("threads.spawn_detached history-save", 0) == 0;
        return n;
    };
    EXPECT_EQ(spawns(), 1u);
    f.sim->faults().fail("threads.spawn_detached", "no threads left");
    f.call("clipboard_history_set_enabled", {{"on", true}});
    EXPECT_TRUE(app::read_clip_store(f.file()).value().enabled);
}

TEST(ClipHistoryStore, EditKeepsPlaceTimeAndPinAndTouchesOnlyTheFirstMatch) {
    HistoryFixture f;
    f.put(Store{{ClipItem{7, "one", 5, true}, ClipItem{7, "two", 6, false}}, 8, true});
    f.call("clipboard_history_edit", {{"id", 7}, {"text", "  new\ntext "}});
    EXPECT_EQ(f.store().items[0], (ClipItem{7, "  new\ntext ", 5, true}));
    EXPECT_EQ(f.store().items[1].text, "two");
}

TEST(ClipHistoryStore, TheCapDropsTheOldestUnpinnedEntry) {
    HistoryFixture f;
    Store full;
    for (std::uint64_t id = 1; id <= app::kClipHistoryCap; ++id) {
        // Entries 1 and 2 share the oldest time; the earlier in store order goes first.
        std::int64_t created = id <= 2 ? 0 : static_cast<std::int64_t>(id);
        full.items.push_back(ClipItem{id, "t" + std::to_string(id), created, id == 3});
    }
    full.next_id = app::kClipHistoryCap + 1;
    f.put(full);
    f.at(99999);
    app::clip_history_add(*f.app, f.cells->clip_history, "newest");
    auto store = f.store();
    ASSERT_EQ(store.items.size(), app::kClipHistoryCap);
    EXPECT_EQ(store.items.front().id, 2u);
    EXPECT_EQ(store.items.back().text, "newest");

    // With every entry pinned, a new text is added and removed at once.
    for (auto& item : full.items)
        item.pinned = true;
    f.put(full);
    app::clip_history_add(*f.app, f.cells->clip_history, "lost");
    EXPECT_EQ(f.store().items, full.items);
    EXPECT_EQ(f.store().next_id, app::kClipHistoryCap + 2);
    EXPECT_EQ(f.recorder.named("clipboard-changed").size(), 2u);
}

TEST(ClipHistoryStore, LoadReadsTheFileAndSetsAsideOneItCannotUse) {
    HistoryFixture good;
    good.write_data_file(
        "clipboard-history.json",
        R"({"items":[{"id":4,"text":"kept","created_ms":1,"pinned":true}],"next_id":9,"enabled":false})");
    app::clip_history_read_file(*good.app, good.cells->clip_history);
    EXPECT_EQ(good.store(), (Store{{ClipItem{4, "kept", 1, true}}, 9, false}));
    EXPECT_TRUE(good.recorder.named("device-error").empty());

    HistoryFixture broken;
    const std::string damaged = R"({"items":[],"next_id":1})";
    broken.write_data_file("clipboard-history.json", damaged);
    app::clip_history_read_file(*broken.app, broken.cells->clip_history);
    EXPECT_EQ(broken.store(), Store{});
    auto reports = broken.recorder.named("device-error");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].payload["source"], "desktop.clipboard.history.load");
    EXPECT_EQ(reports[0].payload["detail"], "missing field `enabled` at line 1 column 24");
    // The next save does not overwrite what the user had.
    app::clip_history_add(*broken.app, broken.cells->clip_history, "fresh");
    auto files = broken.data_files();
    bool kept = false;
    for (auto& [name, bytes] : files) {
        if (name.rfind("clipboard-history.json.unreadable-", 0) == 0) kept = bytes == damaged;
    }
    EXPECT_TRUE(kept);

    HistoryFixture not_utf8;
    not_utf8.write_data_file("clipboard-history.json", "{\"items\":[\xff]}");
    app::clip_history_read_file(*not_utf8.app, not_utf8.cells->clip_history);
    EXPECT_EQ(not_utf8.store(), Store{});
    EXPECT_TRUE(not_utf8.recorder.named("device-error").empty());
    EXPECT_FALSE(not_utf8.read_data_file("clipboard-history.json"));
}

TEST(ClipHistoryStore, AFailedWriteIsReportedAndTheChangeKept) {
    HistoryFixture f;
    f.sim->faults().fail("files.write_file", "There is not enough space on the disk.", 1);
    app::clip_history_add(*f.app, f.cells->clip_history, "kept in memory");
    app::clip_history_flush(f.cells->clip_history);  // the writer reports
    auto reports = f.recorder.named("device-error");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].payload["source"], "desktop.clipboard.history.save");
    EXPECT_EQ(reports[0].payload["detail"], "There is not enough space on the disk.");
    EXPECT_EQ(f.recorder.named("clipboard-changed").size(), 1u);
    EXPECT_EQ(f.file(), "<none>");
    app::clip_history_add(*f.app, f.cells->clip_history, "second");
    EXPECT_NE(f.file().find("kept in memory"), std::string::npos);
}

TEST(ClipHistoryStore, ConcurrentChangesAreNeverLostAndTheFileIsAlwaysWhole) {
    HistoryFixture f;
    std::atomic<bool> stop{false};
#ifdef _WIN32
    // On Windows an open reader blocks the rename that replaces the file (the
    // save is then reported and repeated by the next change), so the file is
    // only read at the end there.
    stop = true;
#endif
    std::thread reader([&] {
        while (!stop) {
            auto text = f.read_data_file("clipboard-history.json");
            if (text) {
                ASSERT_TRUE(app::read_clip_store(*text).ok()) << *text;
            }
        }
    });
    std::thread watcher([&] {
        for (int i = 0; i < 150; ++i)
            app::clip_history_add(*f.app, f.cells->clip_history, "copied " + std::to_string(i));
    });
    for (int i = 0; i < 150; ++i) {
        f.call("clipboard_history_set_enabled", {{"on", i % 2 == 0}});
    }
    watcher.join();
    stop = true;
    reader.join();
    auto on_disk = app::read_clip_store(f.file());
    ASSERT_TRUE(on_disk.ok());
    EXPECT_EQ(*on_disk, f.store());
    EXPECT_EQ(on_disk->items.size(), 150u);
    EXPECT_FALSE(on_disk->enabled);
}

// --- the watcher ---------------------------------------------------------------

struct WatcherFixture : HistoryFixture {
    std::uint32_t last_seen = 0;
    WatcherFixture() { last_seen = sim->clipboard().get_clipboard_sequence_number(); }
    void pass() { app::clipboard_watch_pass(*app, cells->clip_history, last_seen); }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (auto& item : store().items)
            out.push_back(item.text);
        return out;
    }
};

TEST(ClipboardWatcher, CapturesCopiesTrimmedAndSkipsWhatIsNotForHistory) {
    WatcherFixture f;
    auto& clip = f.sim->sim_clipboard();
    struct Copy {
        std::string text;
        std::map<std::string, std::vector<std::uint8_t>> formats;
        std::optional<std::string> captured;
    };
    std::vector<Copy> copies{
        {" \n two words\t\r\n", {}, "two words"},
        {"\n\n\n", {}, std::nullopt},
        {"dictated", {{"ExcludeClipboardContentFromMonitorProcessing", {1}}}, std::nullopt},
        {"password", {{"CanIncludeInClipboardHistory", {0, 0, 0, 0}}}, std::nullopt},
        {"allowed", {{"CanIncludeInClipboardHistory", {1, 0, 0, 0}}}, "allowed"},
        {std::string("before\0after", 12), {}, "before"},
        {"\u3000שלום\u00a0", {}, "שלום"},
    };
    std::vector<std::string> expected;
    for (const auto& copy : copies) {
        clip.copy_text_from_app(copy.text, copy.formats);
        f.pass();
        if (copy.captured) expected.push_back(*copy.captured);
        EXPECT_EQ(f.texts(), expected) << copy.text;
    }
    clip.copy_from_app(platform::kClipboardFormatDib, {1, 2, 3});
    f.pass();
    EXPECT_EQ(f.texts(), expected);
}

TEST(ClipboardWatcher, TheSameTextAgainMovesToTheTop) {
    WatcherFixture f;
    auto& clip = f.sim->sim_clipboard();
    for (auto [text, ms] : {std::pair{"a", 10}, {"b", 20}, {"a", 30}}) {
        f.at(ms);
        clip.copy_text_from_app(text);
        f.pass();
    }
    EXPECT_EQ(f.listed_ids(), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(f.store().next_id, 3u);
}

TEST(ClipboardWatcher, WhatIsOnTheClipboardAtStartOrWhileOffIsNeverCaptured) {
    WatcherFixture f;
    auto& clip = f.sim->sim_clipboard();
    f.pass();  // nothing changed since the start
    EXPECT_TRUE(f.texts().empty());

    f.call("clipboard_history_set_enabled", {{"on", false}});
    clip.copy_text_from_app("while off");
    f.pass();
    f.call("clipboard_history_set_enabled", {{"on", true}});
    f.pass();
    EXPECT_TRUE(f.texts().empty());

    clip.copy_text_from_app("first");
    clip.copy_text_from_app("second");  // two copies between polls: one entry
    f.pass();
    EXPECT_EQ(f.texts(), std::vector<std::string>{"second"});
}

TEST(ClipboardWatcher, ABusyClipboardLosesThatChangeOnly) {
    WatcherFixture f;
    auto& clip = f.sim->sim_clipboard();
    clip.copy_text_from_app("lost");
    clip.hold_open_by_other_app(true);
    f.pass();
    clip.hold_open_by_other_app(false);
    f.pass();
    EXPECT_TRUE(f.texts().empty());
    clip.copy_text_from_app("read");
    f.pass();
    EXPECT_EQ(f.texts(), std::vector<std::string>{"read"});
}

TEST(ClipboardWatcher, TheLimitCountsCharacters) {
    WatcherFixture f;
    auto& clip = f.sim->sim_clipboard();
    std::string astral;
    for (std::size_t i = 0; i < app::kClipCaptureLimit; ++i)
        astral += "😀";
    clip.copy_text_from_app(astral);
    f.pass();
    clip.copy_text_from_app(std::string(app::kClipCaptureLimit + 1, 'x'));
    f.pass();
    clip.copy_text_from_app(std::string(app::kClipCaptureLimit, 'y'));
    f.pass();
    auto texts = f.texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], astral);
    EXPECT_EQ(texts[1].size(), app::kClipCaptureLimit);
}

}  // namespace
}  // namespace mirevo::testing
