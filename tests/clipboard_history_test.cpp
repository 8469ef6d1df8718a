/*
 * Drives the clipboard history and its watcher against a simulated clock, clipboard, thread
 * starter and disk, and checks the store in memory, the saved file and the events sent to the
 * pages. A change goes in through a direct add, a named command or a watcher pass; it alters the
 * store under its mutex, sends "clipboard-changed" and asks for a save that a separate thread
 * usually writes. So the file is read only after a flush, while the store and the events can be
 * checked at once. The first fixture wraps the history, and the second adds a clipboard position
 * for the watcher tests.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app/clipboard_history.h"
#include "app/clipboard_watcher.h"
#include "app_fixture.h"
#include "host/json_reader.h"

namespace mirevo::testing {
namespace {

using app::ClipItem;
using app::Store;
using host::json;

// The clock starts at 1000 ms so that an entry's time is a known number: a text added before the
// first call of at() gets created_ms 1000. Tests that compare times move the clock themselves,
// since nothing here advances it.
struct HistoryFixture : AppFixture {
    HistoryFixture() { at(1000); }
    // What the history's functions are handed.
    app::ClipHistoryParts parts() { return {data(), sim->threads(), app->events()}; }
    void at(std::int64_t ms) {
        sim->sim_clock().set_system_time(
            std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)));
    }
    // Returns a copy made under the mutex, so a test can compare or keep it while other threads go
    // on changing the live store. Two calls in a row may see different states when such threads
    // run.
    Store store() {
        std::lock_guard lock(cells->clip_history.mutex);
        return cells->clip_history.store;
    }
    // Swaps in a whole store without a save or an event. A test can therefore start from any state
    // and still count events from zero, and the file stays absent until a real change is made.
    void put(Store s) {
        std::lock_guard lock(cells->clip_history.mutex);
        cells->clip_history.store = std::move(s);
    }
    // The file once every save asked for so far is written.
    std::string file() {
        app::clip_history_flush(cells->clip_history);
        return read_data_file("clipboard-history.json").value_or("<none>");
    }
    // The list answer's text, as it goes to the panel.
    std::string listed_text() {
        auto answer = call("clipboard_history_list", json::object());
        EXPECT_TRUE(answer && answer->ok && answer->written);
        return answer && answer->written ? *answer->written : "";
    }
    // Reads the ids out of the list answer, not out of the store, because the orders differ: the
    // answer puts pinned entries first and then the newest, while the store keeps the order in
    // which entries were added.
    std::vector<std::uint64_t> listed_ids() {
        std::vector<std::uint64_t> ids;
        auto listed = host::read_json(listed_text());
        for (auto& item : listed.value())
            ids.push_back(item["id"]);
        return ids;
    }
};

// The second "alpha" finds entry 1, moves its time from 1000 to 3000 and leaves its id and place
// alone, so next_id stops at 3 after three calls. The comparison is by exact bytes, which is why
// "Alpha" gets an entry of its own. The refresh sends an event just as an addition does, hence
// three events.
TEST(ClipHistoryStore, CaptureAddsOrRefreshesAndEveryChangeIsSavedAndAnnounced) {
    HistoryFixture f;
    app::clip_history_add(f.parts(), f.cells->clip_history, "alpha");
    f.at(2000);
    app::clip_history_add(f.parts(), f.cells->clip_history,
                          "Alpha");  // another byte: another entry
    f.at(3000);
    app::clip_history_add(f.parts(), f.cells->clip_history,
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

    EXPECT_EQ(f.listed_text(), R"([{"id":1,"text":"alpha","created_ms":3000,"pinned":false},)"
                               R"({"id":2,"text":"Alpha","created_ms":2000,"pinned":false}])");
}

// The steps run on one store and build on each other, so their order matters. The two entries with
// id 2 show what a duplicate id does: the delete removes both of them.
TEST(ClipHistoryStore, CommandsChangeTheStoreTheFileAndTellThePages) {
    HistoryFixture f;
    f.put(Store{{ClipItem{1, "a", 10, false}, ClipItem{2, "b", 20, false},
                 ClipItem{2, "b2", 5, false}, ClipItem{3, "c", 30, false}},
                4,
                true});
    // One command with the answer it must give and the listed ids after it. Most answers are null;
    // clear answers with how many entries it removed, here 1, because entry 3 is the only unpinned
    // one left by then.
    struct Step {
        const char* command;
        json args;
        json answer;
        std::vector<std::uint64_t> ids_after;  // in list order
    };
    // After the first step the list is 1, 3, 2, 2: the pinned entry leads although its time, 10,
    // is older than 30 and 20. Pinning id 99, which does not exist, still succeeds and changes no
    // entry. Clear keeps pinned entry 1.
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
        // The count goes up by exactly one for each step, including the pin of an unknown id, so a
        // page may be told of a change when the entries are the same as before.
        EXPECT_EQ(f.recorder.named("clipboard-changed").size(), ++events) << step.command;
        std::string file_now;
        // The expected file is the present store put through the same writer, so this checks that
        // the save is up to date, not what the format looks like. The literal JSON in the test
        // above pins the format.
        app::write_clip_store(f.store(), file_now);
        EXPECT_EQ(f.file(), file_now) << step.command;
    }
    EXPECT_EQ(f.store().items[0].text, "a");
    EXPECT_TRUE(f.store().items[0].pinned);
    EXPECT_EQ(f.call("clipboard_history_enabled", json::object())->value, false);
    // The reading commands neither save nor tell.
    EXPECT_EQ(f.recorder.named("clipboard-changed").size(), events);
}

// An entry weighs its text as written in JSON plus two quotes. In "one byte over" the weights are
// 6 + 6 + 3 = 15 against 14, so entry 1 goes and 9 remain. In "a text larger than the bound" 4 + 3
// + 11 = 18: dropping entry 2 leaves 15, still too much, so entry 3 goes as well. Pinned and
// spared entries are passed over even if the bound then stays broken, as with 8 + 8 = 16 in "only
// pinned left".
TEST(ClipHistoryBounds, TheOldestUnpinnedEntriesGoFirstUntilBothBoundsHold) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::size_t, bool>>
            entries;                       // text size, pinned; ids 1.., oldest first
        std::size_t max_items, max_bytes;  // bytes as written: quotes and escapes count
        std::vector<std::uint64_t> kept;
        char fill = 'x';
        int spared = -1;  // the place of the entry never dropped
    };
    // The fill character changes the weight. One control character is six bytes and two quotes, so
    // two such entries make 16 and the older goes; five quote characters are ten bytes and two
    // quotes, so two make 24 and just fit.
    const Case cases[] = {
        {"within both", {{4, false}, {4, false}}, 2, 12, {1, 2}},
        {"one byte over", {{4, false}, {4, false}, {1, false}}, 9, 14, {2, 3}},
        {"the pinned stay", {{4, true}, {4, false}, {4, false}}, 9, 14, {1, 3}},
        {"a text larger than the bound", {{2, true}, {1, false}, {9, false}}, 9, 14, {1}},
        {"only pinned left", {{6, true}, {6, true}}, 9, 14, {1, 2}},
        {"too many", {{1, false}, {1, true}, {1, false}, {1, false}}, 2, 99, {2, 4}},
        {"a control character is six bytes", {{1, false}, {1, false}}, 9, 14, {2}, '\x01'},
        {"a quote is two", {{5, false}, {5, false}}, 9, 24, {1, 2}, '"'},
        {"the spared stays", {{4, false}, {4, false}, {4, false}}, 9, 14, {1, 3}, 'x', 0},
        {"the spared and the pinned stay", {{9, false}, {4, true}}, 9, 14, {1, 2}, 'x', 0},
        {"places move as entries go", {{1, false}, {1, false}, {1, false}}, 1, 99, {3}, 'x', 2},
    };
    for (const auto& c : cases) {
        Store store;
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            auto id = static_cast<std::uint64_t>(i + 1);
            store.items.push_back(ClipItem{id, std::string(c.entries[i].first, c.fill),
                                           static_cast<std::int64_t>(id), c.entries[i].second});
        }
        // The pointer is taken only once the vector is full, since a later push_back could move
        // the entries and leave it dangling. Dropping earlier entries shifts the spared one too:
        // in the last case it starts at place 2 and must still be the one kept when places 0 and 1
        // are gone.
        const ClipItem* spared = c.spared >= 0 ? &store.items[std::size_t(c.spared)] : nullptr;
        app::enforce_clip_history_bounds(store, c.max_items, c.max_bytes, spared);
        std::vector<std::uint64_t> kept;
        for (const auto& item : store.items)
            kept.push_back(item.id);
        EXPECT_EQ(kept, c.kept) << c.name;
    }
}

// The entry cap counts the text as written, escapes included.
TEST(ClipHistoryStore, ATextOfExactlyTheEntryCapIsKeptAndOneByteMoreRefused) {
    // With a cap of 1,048,576 bytes the first text is 1,048,574 letters and the second 524,287
    // quote characters. Both come to 1,048,574 bytes when written, and the enclosing quotes add
    // the last two. The second shows that the length of the string in memory is not what counts.
    const std::string at_cap[] = {
        std::string(app::kClipEntryByteCap - 2, 'x'),        // the quotes make the cap
        std::string((app::kClipEntryByteCap - 2) / 2, '"'),  // each written as two bytes
    };
    for (const auto& text : at_cap) {
        // Checks the sample itself first: if it were not exactly at the cap, the one-byte-more
        // half of the test would prove nothing.
        ASSERT_EQ(app::clip_text_written_size(text), app::kClipEntryByteCap);
        const std::string past = text + "y";

        // A capture that is too long is dropped silently: no entry, no event, no save and no
        // error, unlike the edit further down, which answers its caller with the reason.
        HistoryFixture capture;
        app::clip_history_add(capture.parts(), capture.cells->clip_history, past);
        EXPECT_TRUE(capture.store().items.empty());
        EXPECT_TRUE(capture.recorder.named("clipboard-changed").empty());
        EXPECT_EQ(capture.file(), "<none>");
        app::clip_history_add(capture.parts(), capture.cells->clip_history, text);
        ASSERT_EQ(capture.store().items.size(), 1u);
        EXPECT_EQ(capture.store().items[0].text, text);

        HistoryFixture edit;
        const Store before{{ClipItem{1, "short", 1, true}}, 2, true};
        edit.put(before);
        auto refused = edit.call("clipboard_history_edit", {{"id", 1}, {"text", past}});
        ASSERT_TRUE(refused);
        EXPECT_FALSE(refused->ok);
        EXPECT_EQ(refused->error, "the text is too long for the clipboard history: " +
                                      std::to_string(app::kClipEntryByteCap + 1) +
                                      " bytes, at most 1048576");
        EXPECT_EQ(edit.store(), before);
        EXPECT_TRUE(edit.recorder.named("clipboard-changed").empty());
        EXPECT_EQ(edit.file(), "<none>");
        EXPECT_TRUE(edit.call("clipboard_history_edit", {{"id", 1}, {"text", text}})->ok);
        EXPECT_EQ(edit.store().items[0].text, text);
        EXPECT_EQ(edit.recorder.named("clipboard-changed").size(), 1u);
    }
}

// Copies of 100,000 Yiddish letters, each one the watcher takes, pinned one
// after another: the pinned entries count in the bound of bytes, so the list
// that carries them to the panel stays within it.
TEST(ClipHistoryStore, PinnedEntriesFillTheBoundAndTheListAnswerStaysWithinIt) {
    // Each letter is two bytes in UTF-8, so the letters take 200,000 bytes; a two-digit number and
    // the quotes bring an entry to 200,004. The bound is 8,388,608 bytes: 41 such entries take
    // 8,200,164 and fit, 42 would take 8,400,168 and do not.
    HistoryFixture f;
    std::string letters;
    for (int i = 0; i < 100000; ++i)
        letters += "א";
    auto big = [&](int n) { return std::to_string(n) + letters; };  // 200,004 bytes written
    Store start;
    // These get ids 1 to 39 and times 10 to 48. The small entries that follow get ids 40 to 44 and
    // times 1 to 5, so they are later in the store but older by time, and would be the first to
    // go.
    for (int n = 10; n < 49; ++n) {  // 39 pinned
        start.items.push_back(ClipItem{start.next_id++, big(n), n, true});
    }
    for (int n = 1; n <= 5; ++n) {  // older, not pinned: "u1" ... "u5"
        start.items.push_back(ClipItem{start.next_id++, "u" + std::to_string(n), n, false});
    }
    f.put(start);
    // Reads the store anew at each call, in store order, so it can be used before and after a
    // change.
    auto pinned_ids = [&] {
        std::vector<std::uint64_t> ids;
        for (const auto& item : f.store().items) {
            if (item.pinned) ids.push_back(item.id);
        }
        return ids;
    };

    // Two more fit beside the 39: each is taken, then pinned.
    for (int n = 49; n < 51; ++n) {
        f.at(n);
        app::clip_history_add(f.parts(), f.cells->clip_history, big(n));
        // A new entry is appended, so the last place holds the one just added. The text is
        // compared next, since a refused copy would leave some other entry there and the pin would
        // hit the wrong one.
        auto id = f.store().items.back().id;
        ASSERT_EQ(f.store().items.back().text, big(n));
        ASSERT_TRUE(f.call("clipboard_history_pin", {{"id", id}, {"pinned", true}})->ok);
    }
    ASSERT_EQ(pinned_ids().size(), 41u);
    // The next would not fit beside them: not taken, and it pushes out nothing.
    auto events = f.recorder.named("clipboard-changed").size();
    // Comparing the whole store also covers next_id: a copy refused for want of room uses up no
    // id. Dropping unpinned entries until the bound held would have cost the five small ones and
    // then the new text too, which is why room beside the pinned entries has to be checked first.
    const Store full = f.store();
    f.at(51);
    app::clip_history_add(f.parts(), f.cells->clip_history, big(51));
    EXPECT_EQ(f.store(), full);
    EXPECT_EQ(f.recorder.named("clipboard-changed").size(), events);
    // A short copy still fits.
    f.at(52);
    app::clip_history_add(f.parts(), f.cells->clip_history, "after");
    EXPECT_EQ(f.store().items.size(), full.items.size() + 1);

    // A pinned entry edited past the room the other pinned entries leave: refused, nothing changed.
    const Store before_edits = f.store();
    // The edited entry's own size is left out of the sum, as its old text would be replaced: the
    // other 40 take 8,000,160 bytes, and 400,002 more make 8,400,162, which is over the bound. The
    // message therefore names 40 entries, not 41.
    auto refused =
        f.call("clipboard_history_edit", {{"id", 1}, {"text", std::string(400000, 'x')}});
    EXPECT_FALSE(refused->ok);
    EXPECT_EQ(refused->error,
              "no room for the text in the clipboard history: the pinned entries take " +
                  std::to_string(40 * 200004) +
                  " of its 8388608 bytes; unpin or delete some first");
    EXPECT_EQ(f.store(), before_edits);
    // Edited to seven million letters: past the entry cap.
    std::string seven_million;
    // Seven million letters of two bytes each. Reserving the space up front avoids repeated
    // copying while the text grows.
    seven_million.reserve(14000000);
    for (int i = 0; i < 7000000; ++i)
        seven_million += "א";
    EXPECT_FALSE(f.call("clipboard_history_edit", {{"id", 2}, {"text", seven_million}})->ok);
    EXPECT_EQ(f.store(), before_edits);

    // The oldest unpinned entry edited to fill what is left: it stays, the
    // other unpinned entries make room, oldest first.
    std::size_t room = app::kClipHistoryByteCap - 41 * 200004;
    // The room is 8,388,608 - 8,200,164 = 188,444 bytes, and the text with its quotes fills it to
    // the last byte. Entry 40 has the oldest time and would be dropped first if the edit did not
    // spare it. The other four small entries and "after" have to go, leaving 41 pinned and one
    // unpinned.
    ASSERT_TRUE(
        f.call("clipboard_history_edit", {{"id", 40}, {"text", std::string(room - 2, 'y')}})->ok);
    auto kept = f.store();
    ASSERT_EQ(kept.items.size(), 42u);
    // Place 39 follows the first 39 pinned entries; the two pinned later sit behind it. The edit
    // has not moved the entry.
    EXPECT_EQ(kept.items[39].id, 40u);  // "u1", now the edited text
    EXPECT_EQ(pinned_ids().size(), 41u);

    // The whole list, fields and all, is within the bound and the entries' fields.
    auto listed = f.listed_text();
    // The bound covers only the texts as written. The allowance of 100 bytes an entry is for the
    // field names, id, time, pin and punctuation around each text.
    EXPECT_LE(listed.size(), app::kClipHistoryByteCap + kept.items.size() * 100);
    EXPECT_EQ(host::read_json(listed)->size(), 42u);
}

// A file written before today's bounds is cut to them as it is read. When
// pinned entries had to go, the whole file is kept beside.
TEST(ClipHistoryStore, AFileReadIsCutToTheBoundsPinnedEntriesIncluded) {
    // Written with its quotes this text is exactly at the entry cap, and eight of them are exactly
    // the 8,388,608 bytes of the whole history, so 8 of the 10 pinned ones can be kept.
    const std::string big(app::kClipEntryByteCap - 2, 'p');
    // Unlike the bounds applied to a change, those applied to a file may drop pinned entries, once
    // the unpinned ones are gone. Losing unpinned entries alone is not enough for the file to be
    // set aside.
    struct Case {
        const char* name;
        std::size_t pinned;  // the oldest entries
        std::string text;    // of each pinned entry
        std::size_t unpinned;
        std::size_t kept;  // the newest of the pinned, or of all when none is pinned
        bool set_aside;
    };
    const Case cases[] = {
        {"unpinned entries past the cap", 0, "", app::kClipHistoryCap + 2, app::kClipHistoryCap,
         false},
        {"pinned entries past the bytes", 10, big, 3, 8, true},
        {"pinned entries past the cap", app::kClipHistoryCap + 5, "t", 1, app::kClipHistoryCap,
         true},
    };
    for (const auto& c : cases) {
        Store store;
        // Ids run from 1 and times rise with them, so the oldest entries have the lowest ids and
        // the pinned ones come first. The writer applies no bounds, which lets the test produce an
        // oversized file.
        for (std::size_t i = 0; i < c.pinned + c.unpinned; ++i) {
            store.items.push_back(ClipItem{store.next_id++, i < c.pinned ? c.text : "n",
                                           static_cast<std::int64_t>(i), i < c.pinned});
        }
        std::string file;
        app::write_clip_store(store, file);
        HistoryFixture f;
        f.write_data_file("clipboard-history.json", file);
        app::clip_history_read_file(f.parts(), f.cells->clip_history);
        auto read = f.store();
        ASSERT_EQ(read.items.size(), c.kept) << c.name;
        // What survives is an unbroken run of ids ending at the newest of the group. With 10
        // pinned and 8 kept that is 3 to 10; the unpinned 11 to 13 are newer, yet they go before
        // any pinned entry does.
        std::size_t newest = c.pinned ? c.pinned : c.unpinned;
        EXPECT_EQ(read.items.front().id, newest - c.kept + 1) << c.name;
        EXPECT_EQ(read.items.back().id, newest) << c.name;
        std::string beside;
        // The saved name has a suffix that the test does not fix, so the file is found by its
        // prefix. It must hold the original bytes, not the shortened list.
        for (auto& [name, saved] : f.data_files()) {
            if (name.rfind("clipboard-history.json.unreadable-", 0) == 0) beside = saved;
        }
        EXPECT_EQ(beside, c.set_aside ? file : "") << c.name;
        EXPECT_EQ(f.read_data_file("debug.log")
                          .value_or("")
                          .find("clipboard history: the pinned entries passed the bounds") !=
                      std::string::npos,
                  c.set_aside)
            << c.name;
        // The list carries what was kept.
        EXPECT_LE(f.listed_text().size(), app::kClipHistoryByteCap + c.kept * 100) << c.name;
    }
}

// file() waits for the first save before the fault is set, so the fault meets the second save.
// That one must reach the disk although its thread cannot start.
TEST(ClipHistoryStore, SavesAreWrittenOffTheCallersThreadOrByItWhenNoThreadStarts) {
    HistoryFixture f;
    f.call("clipboard_history_set_enabled", {{"on", false}});
    EXPECT_FALSE(app::read_clip_store(f.file()).value().enabled);
    // Counts the thread starts in the simulator's journal by the beginning of the entry, so that
    // other threads do not count.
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

// With two entries of id 7, the edit changes the first and leaves the second, whereas a delete
// takes both. The spaces and line break are kept as typed, unlike in a copy the watcher takes, and
// the time stays 5 though the clock stands at 1000.
TEST(ClipHistoryStore, EditKeepsPlaceTimeAndPinAndTouchesOnlyTheFirstMatch) {
    HistoryFixture f;
    f.put(Store{{ClipItem{7, "one", 5, true}, ClipItem{7, "two", 6, false}}, 8, true});
    f.call("clipboard_history_edit", {{"id", 7}, {"text", "  new\ntext "}});
    EXPECT_EQ(f.store().items[0], (ClipItem{7, "  new\ntext ", 5, true}));
    EXPECT_EQ(f.store().items[1].text, "two");
}

// Entry 3 is pinned to show that a pin among the oldest does not stop the search. The addition
// makes one entry too many and entry 1 goes: it ties with entry 2 at time 0 but stands earlier in
// the store.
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
    app::clip_history_add(f.parts(), f.cells->clip_history, "newest");
    auto store = f.store();
    ASSERT_EQ(store.items.size(), app::kClipHistoryCap);
    EXPECT_EQ(store.items.front().id, 2u);
    EXPECT_EQ(store.items.back().text, "newest");

    // With every entry pinned, a new text is added and removed at once.
    for (auto& item : full.items)
        item.pinned = true;
    // Puts back the full list, entry 1 included, now all pinned. The new text is the only one that
    // may be dropped, yet it has used an id and sent an event, so next_id ends at the cap plus 2
    // and the events at two. A copy with no room in bytes, by contrast, leaves both untouched.
    f.put(full);
    app::clip_history_add(f.parts(), f.cells->clip_history, "lost");
    EXPECT_EQ(f.store().items, full.items);
    EXPECT_EQ(f.store().next_id, app::kClipHistoryCap + 2);
    EXPECT_EQ(f.recorder.named("clipboard-changed").size(), 2u);
}

// Three files: one that is used as it is, one that is JSON but lacks a field, and one that is not
// UTF-8. The last two leave the store at its defaults, but only the missing field is reported as a
// device error.
TEST(ClipHistoryStore, LoadReadsTheFileAndSetsAsideOneItCannotUse) {
    HistoryFixture good;
    good.write_data_file(
        "clipboard-history.json",
        R"({"items":[{"id":4,"text":"kept","created_ms":1,"pinned":true}],"next_id":9,"enabled":false})");
    app::clip_history_read_file(good.parts(), good.cells->clip_history);
    EXPECT_EQ(good.store(), (Store{{ClipItem{4, "kept", 1, true}}, 9, false}));
    EXPECT_TRUE(good.recorder.named("device-error").empty());

    HistoryFixture broken;
    // The text is 24 characters long, and the missing field is noticed at the closing brace, hence
    // column 24 in the report.
    const std::string damaged = R"({"items":[],"next_id":1})";
    broken.write_data_file("clipboard-history.json", damaged);
    app::clip_history_read_file(broken.parts(), broken.cells->clip_history);
    EXPECT_EQ(broken.store(), Store{});
    auto reports = broken.recorder.named("device-error");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].payload["source"], "desktop.clipboard.history.load");
    EXPECT_EQ(reports[0].payload["detail"], "missing field `enabled` at line 1 column 24");
    // The next save does not overwrite what the user had.
    app::clip_history_add(broken.parts(), broken.cells->clip_history, "fresh");
    auto files = broken.data_files();
    bool kept = false;
    for (auto& [name, bytes] : files) {
        if (name.rfind("clipboard-history.json.unreadable-", 0) == 0) kept = bytes == damaged;
    }
    EXPECT_TRUE(kept);

    HistoryFixture not_utf8;
    // The byte 0xFF cannot occur in UTF-8. After the read no file is left under the usual name,
    // and no device error is sent.
    not_utf8.write_data_file("clipboard-history.json", "{\"items\":[\xff]}");
    app::clip_history_read_file(not_utf8.parts(), not_utf8.cells->clip_history);
    EXPECT_EQ(not_utf8.store(), Store{});
    EXPECT_TRUE(not_utf8.recorder.named("device-error").empty());
    EXPECT_FALSE(not_utf8.read_data_file("clipboard-history.json"));
}

TEST(ClipHistoryStore, AFailedWriteIsReportedAndTheChangeKept) {
    HistoryFixture f;
    // The fault is set for one write, so the first save fails and the later one succeeds.
    f.sim->faults().fail("files.write_file", "There is not enough space on the disk.", 1);
    app::clip_history_add(f.parts(), f.cells->clip_history, "kept in memory");
    // The report comes from the writer, so the flush has to finish before the reports are read. It
    // does not try the failed write again: the file is still missing afterwards, and only the next
    // change brings a new save. That save writes the whole store, so the earlier text is in it.
    app::clip_history_flush(f.cells->clip_history);  // the writer reports
    auto reports = f.recorder.named("device-error");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].payload["source"], "desktop.clipboard.history.save");
    EXPECT_EQ(reports[0].payload["detail"], "There is not enough space on the disk.");
    EXPECT_EQ(f.recorder.named("clipboard-changed").size(), 1u);
    EXPECT_EQ(f.file(), "<none>");
    app::clip_history_add(f.parts(), f.cells->clip_history, "second");
    EXPECT_NE(f.file().find("kept in memory"), std::string::npos);
}

// One thread adds texts while this one switches the history on and off and a third reads the file.
// The 150 texts are all different, so none is merged with another, and all must be there at the
// end. Adding does not look at the switch: texts added while it is off still count.
TEST(ClipHistoryStore, ConcurrentChangesAreNeverLostAndTheFileIsAlwaysWhole) {
    HistoryFixture f;
    std::atomic<bool> stop{false};
#ifdef _WIN32
    // On Windows an open reader blocks the rename that replaces the file (the
    // save is then reported and repeated by the next change), so the file is
    // only read at the end there.
    stop = true;
#endif
    // The file may not exist before the first save, so a missing one is passed over. One that is
    // there must parse completely, which would fail if a save were written in place and read
    // halfway.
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
            app::clip_history_add(f.parts(), f.cells->clip_history, "copied " + std::to_string(i));
    });
    for (int i = 0; i < 150; ++i) {
        f.call("clipboard_history_set_enabled", {{"on", i % 2 == 0}});
    }
    // The adder is joined first, so the reader goes on checking for as long as changes are made.
    // Both threads use the fixture by reference and have to end before it is destroyed.
    watcher.join();
    stop = true;
    reader.join();
    // The flush inside file() lets the last save land before disk and memory are compared. The
    // last round has i = 149, an odd number, so the history must end switched off.
    auto on_disk = app::read_clip_store(f.file());
    ASSERT_TRUE(on_disk.ok());
    EXPECT_EQ(*on_disk, f.store());
    EXPECT_EQ(on_disk->items.size(), 150u);
    EXPECT_FALSE(on_disk->enabled);
}

// --- the watcher ---------------------------------------------------------------

struct WatcherFixture : HistoryFixture {
    // The clipboard sequence number the watcher last dealt with. It starts at the present number,
    // so what is already on the clipboard does not look new, and each pass is handed it by
    // reference to move it on.
    std::uint32_t last_seen = 0;
    WatcherFixture() { last_seen = sim->clipboard().get_clipboard_sequence_number(); }
    void pass() {
        app::clipboard_watch_pass(sim->clipboard(), parts(), cells->clip_history, last_seen);
    }
    // The texts in store order, which is the order of first capture, not the order of the list
    // answer.
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (auto& item : store().items)
            out.push_back(item.text);
        return out;
    }
};

// The copies share one fixture, so the expected list grows and each step also checks that nothing
// earlier was disturbed. A text of line breaks alone is empty once trimmed and is skipped.
TEST(ClipboardWatcher, CapturesCopiesTrimmedAndSkipsWhatIsNotForHistory) {
    WatcherFixture f;
    auto& clip = f.sim->sim_clipboard();
    // A copied text, the extra clipboard formats the copying app sets beside it, and what should
    // be captured; no value means the copy is to be left out.
    struct Copy {
        std::string text;
        std::map<std::string, std::vector<std::uint8_t>> formats;
        std::optional<std::string> captured;
    };
    // The exclusion format keeps a copy out, while for the other format the value decides: four
    // zero bytes keep it out and a leading 1 lets it in. The explicit length of 12 carries the
    // zero byte into the string, and the captured text ends there. The last copy shows that
    // trimming also takes the ideographic and no-break spaces, not only the ASCII ones.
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
    // An image with no text beside it changes the clipboard too, and must add nothing.
    clip.copy_from_app(platform::kClipboardFormatDib, {1, 2, 3});
    f.pass();
    EXPECT_EQ(f.texts(), expected);
}

// "a" is captured at 10 and again at 30, so entry 1 is refreshed and listed ahead of "b" from 20.
// Only two ids are used, which leaves next_id at 3.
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
    // This pass runs while the history is off: it takes nothing but still moves last_seen on.
    // Without that step, the pass after switching on would see a new number and capture the old
    // text.
    f.pass();
    f.call("clipboard_history_set_enabled", {{"on", true}});
    f.pass();
    EXPECT_TRUE(f.texts().empty());

    clip.copy_text_from_app("first");
    // A pass reads only what the clipboard holds at that moment, so the first of the two texts is
    // gone before it can be seen.
    clip.copy_text_from_app("second");  // two copies between polls: one entry
    f.pass();
    EXPECT_EQ(f.texts(), std::vector<std::string>{"second"});
}

TEST(ClipboardWatcher, ABusyClipboardLosesThatChangeOnly) {
    WatcherFixture f;
    auto& clip = f.sim->sim_clipboard();
    clip.copy_text_from_app("lost");
    clip.hold_open_by_other_app(true);
    // The pass notes the new sequence number although it cannot open the clipboard. The next pass
    // therefore sees no change and does not try "lost" again, even with the clipboard free.
    f.pass();
    clip.hold_open_by_other_app(false);
    f.pass();
    EXPECT_TRUE(f.texts().empty());
    clip.copy_text_from_app("read");
    f.pass();
    EXPECT_EQ(f.texts(), std::vector<std::string>{"read"});
}

// Each emoji is four bytes in UTF-8 and two units in UTF-16, so a limit counted in either would
// refuse the first text. It is taken whole, as are exactly as many plain letters, while one letter
// more is left out entirely and not cut short.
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
