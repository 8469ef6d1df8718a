// Text injection: the worker and its channel, and the clipboard round trip of
// one job, on the simulated desktop with its focused editor.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>
#include <tuple>

#include "app/binding_state.h"
#include "app/clipboard_inject.h"
#include "app/clipboard_watcher.h"
#include "app/inject_worker.h"
#include "app_fixture.h"
#include "app_waits.h"

namespace mirevo::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kDenied = "Access is denied. (os error 5)";

// A 2 x 2 picture as another program copies it: 24-bit, rows from the
// bottom, each row padded to four bytes.
std::vector<std::uint8_t> copied_dib() {
    std::vector<std::uint8_t> dib(40, 0);
    dib[0] = 40;
    dib[4] = 2;   // width
    dib[8] = 2;   // height: bottom-up
    dib[12] = 1;  // planes
    dib[14] = 24;
    // bottom row: blue, white; top row: red, green (B, G, R order)
    for (std::uint8_t b : {255, 0, 0, 255, 255, 255, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0})
        dib.push_back(b);
    return dib;
}

const app::ClipImage kCopiedImage{
    2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255}};

class Inject : public ::testing::Test {
  protected:
    void TearDown() override { end_grace_window(); }

    // Lets go of the worker's channel, as the end of the application does:
    // a grace window ends at once with its restore, then the worker ends.
    void end_grace_window() { ASSERT_TRUE(end_inject_worker(f.cells->inject_worker)); }

    host::Answer inject(const std::string& text) {
        return *f.call("inject_text", host::json{{"text", text}});
    }

    std::vector<std::string> reports(const std::string& key) const {
        std::vector<std::string> details;
        for (auto& event : f.recorder.named("device-error")) {
            if (event.payload["source"] == "desktop." + key)
                details.push_back(event.payload["detail"]);
        }
        return details;
    }

    sim::SimClipboard& clipboard() { return f.sim->sim_clipboard(); }
    sim::SimFocusedApp& editor() { return f.sim->focused_app(); }
    sim::SimKeyboard& keyboard() { return f.sim->sim_keyboard(); }
    std::atomic<bool>& in_progress() { return f.cells->inject_worker.typing; }
    // A job for the worker, with the fixture's cells.
    app::InjectJob job(std::string text, app::InjectReplySender reply) {
        return app::make_inject_job(*f.app, app::injector(f.cells), std::move(text),
                                    std::move(reply));
    }
    auto job_typing(std::string text) {
        return [this, text](app::InjectReplySender reply) { return job(text, std::move(reply)); };
    }

    bool carries_exclusion_formats() {
        auto contents = clipboard().contents();
        for (auto name : app::kExclusionFormats) {
            auto id = clipboard().format_id(std::string(name));
            if (!id || contents[*id] != std::vector<std::uint8_t>{0, 0, 0, 0}) return false;
        }
        return true;
    }

    AppFixture f;
};

// --- the round trip ------------------------------------------------------------------

struct SavedCase {
    const char* name;
    friend void PrintTo(const SavedCase& c, std::ostream* os) { *os << c.name; }
    std::function<void(sim::SimClipboard&)> user_copies;
    std::function<void(sim::SimClipboard&)> expect_back;
};

class InjectRoundTrip : public Inject, public ::testing::WithParamInterface<SavedCase> {};

TEST_P(InjectRoundTrip, PastesTheTextThenPutsTheUsersContentBack) {
    GetParam().user_copies(clipboard());

    auto answer = inject("a\nb");
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.value, nullptr);

    // The editor pasted exactly what the clipboard held, in Windows line ends.
    EXPECT_EQ(editor().document(), "a\r\nb");
    EXPECT_EQ(clipboard().text(), "a\r\nb");
    EXPECT_TRUE(carries_exclusion_formats());
    // The clipboard watcher leaves injected text out of the history.
    EXPECT_EQ(app::read_clipboard_for_history(clipboard()), std::nullopt);
    // Ctrl+V, then the neutral key that tells when the key state took it.
    EXPECT_EQ(keyboard().focused_window_keys(),
              (std::vector<sim::ReceivedKey>{{17, true, true},
                                             {86, true, true},
                                             {86, false, true},
                                             {17, false, true},
                                             {app::kNeutralKey, true, true},
                                             {app::kNeutralKey, false, true}}));
    EXPECT_FALSE(in_progress());

    end_grace_window();
    GetParam().expect_back(clipboard());
    EXPECT_TRUE(reports("inject.restoreSkipped").empty());
    EXPECT_TRUE(reports("inject.restoreFailed").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Saved, InjectRoundTrip,
    ::testing::Values(
        SavedCase{"Text", [](auto& c) { c.copy_text_from_app("earlier"); },
                  [](auto& c) {
                      // An ordinary copy again: the history may take it.
                      EXPECT_EQ(c.text(), "earlier");
                      EXPECT_EQ(app::read_clipboard_for_history(c), "earlier");
                  }},
        SavedCase{"Image",
                  [](auto& c) { c.copy_from_app(platform::kClipboardFormatDib, copied_dib()); },
                  [](auto& c) {
                      auto contents = c.contents();
                      EXPECT_EQ(contents.count(platform::kClipboardFormatUnicodeText), 0u);
                      auto image = app::image_from_dib(contents[platform::kClipboardFormatDib]);
                      ASSERT_TRUE(image.ok()) << image.error();
                      EXPECT_EQ(*image, kCopiedImage);
                  }},
        SavedCase{"Empty", [](auto& c) { c.clear_from_app(); },
                  [](auto& c) { EXPECT_TRUE(c.contents().empty()); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Inject, AForeignCopyDuringTheGraceWindowIsLeftAlone) {
    clipboard().copy_text_from_app("earlier");
    ASSERT_TRUE(inject("dictated").ok);
    std::uint32_t seq_after_set = clipboard().get_clipboard_sequence_number();
    clipboard().copy_text_from_app("foreign");
    std::uint32_t seq_now = clipboard().get_clipboard_sequence_number();
    ASSERT_NE(seq_after_set, seq_now);

    end_grace_window();
    EXPECT_EQ(clipboard().text(), "foreign");
    EXPECT_EQ(
        reports("inject.restoreSkipped"),
        std::vector<std::string>{
            "clipboard was replaced during the grace window (a newer copy), previous "
            "content left un-restored (seq_after_set=Some(" +
            std::to_string(seq_after_set) + "), seq_now=Some(" + std::to_string(seq_now) + "))"});
}

TEST_F(Inject, AnEmptyClipboardIsNotClearedOnceSomethingElseIsThere) {
    ASSERT_TRUE(inject("dictated").ok);
    // Another program emptied and refilled it with a text of its own.
    clipboard().copy_from_app(platform::kClipboardFormatDib, copied_dib());
    end_grace_window();
    EXPECT_EQ(clipboard().contents().count(platform::kClipboardFormatDib), 1u);
    EXPECT_EQ(reports("inject.restoreSkipped").size(), 1u);
}

// --- writing the text ----------------------------------------------------------------

struct ExclusionFault {
    const char* name;
    friend void PrintTo(const ExclusionFault& c, std::ostream* os) { *os << c.name; }
    const char* call;
    int times;
    int skip;
    std::string report;
};

class InjectExclusionFault : public Inject, public ::testing::WithParamInterface<ExclusionFault> {};

// A marked write that fails is tried again, as the plain one is; a later try
// puts the text on the clipboard marked, and nothing is reported.
TEST_P(InjectExclusionFault, OneFailedMarkedWriteIsTriedAgain) {
    clipboard().copy_text_from_app("earlier");
    const auto& c = GetParam();
    f.sim->faults().fail(c.call, kDenied, c.times / app::kWriteAttempts, c.skip);

    auto answer = inject("dictated");
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(editor().document(), "dictated");
    EXPECT_TRUE(carries_exclusion_formats());
    EXPECT_TRUE(reports("inject.historyExclusion").empty());

    end_grace_window();
    EXPECT_EQ(clipboard().text(), "earlier");
}

// Only when every marked try failed does the text go out plain, with one report.
TEST_P(InjectExclusionFault, EveryMarkedWriteFailedFallsBackToAPlainWriteWithOneReport) {
    clipboard().copy_text_from_app("earlier");
    const auto& c = GetParam();
    f.sim->faults().fail(c.call, kDenied, c.times, c.skip);

    auto answer = inject("dictated");
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(editor().document(), "dictated");
    EXPECT_FALSE(carries_exclusion_formats());
    EXPECT_EQ(reports("inject.historyExclusion"),
              std::vector<std::string>{"exclusion write failed, plain set used: " + c.report});

    end_grace_window();
    EXPECT_EQ(clipboard().text(), "earlier");
}

// `times` fails every marked try (a sixth of it, one try); `skip` lets the
// save through (and, for a format, the writes before it in the first try).
INSTANTIATE_TEST_SUITE_P(Write, InjectExclusionFault,
                         ::testing::Values(
                             // Held by another program through all eleven openings of each try,
                             // free again for the plain writer.
                             ExclusionFault{"HeldThroughEveryOpening", "clipboard.open",
                                            app::kWriteAttempts* app::kClipboardOpenAttempts, 1,
                                            std::string("open: ") + kDenied},
                             ExclusionFault{"EmptyFails", "clipboard.empty", app::kWriteAttempts, 0,
                                            std::string("set: ") + kDenied},
                             ExclusionFault{
                                 "RegisterFails", "clipboard.register_format", app::kWriteAttempts,
                                 0, "register ExcludeClipboardContentFromMonitorProcessing"},
                             ExclusionFault{"TextFails", "clipboard.set_data", app::kWriteAttempts,
                                            0, std::string("set: ") + kDenied}),
                         [](const auto& info) { return std::string(info.param.name); });

// A format that fails after the text was set: the next try writes it all again.
TEST_F(Inject, AFormatThatFailsOnceIsWrittenByTheNextTry) {
    f.sim->faults().fail("clipboard.set_data", kDenied, 1, 2);
    ASSERT_TRUE(inject("dictated").ok);
    EXPECT_TRUE(carries_exclusion_formats());
    EXPECT_TRUE(reports("inject.historyExclusion").empty());
}

struct WriteFailure {
    const char* name;
    friend void PrintTo(const WriteFailure& c, std::ostream* os) { *os << c.name; }
    const char* call;
    int times;
    int skip;
};

class InjectWriteFailure : public Inject, public ::testing::WithParamInterface<WriteFailure> {};

TEST_P(InjectWriteFailure, FailsTheJobAndKeepsTheUsersText) {
    clipboard().copy_text_from_app("earlier");
    f.sim->faults().fail(GetParam().call, kDenied, GetParam().times, GetParam().skip);

    auto answer = inject("dictated");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, std::string("clipboard set: ") + kDenied);
    EXPECT_EQ(clipboard().text(), "earlier");
    EXPECT_TRUE(editor().pastes().empty());
    EXPECT_EQ(reports("inject.historyExclusion").size(), 1u);
    EXPECT_TRUE(reports("inject.restoreFailed").empty());
}

INSTANTIATE_TEST_SUITE_P(Write, InjectWriteFailure,
                         ::testing::Values(
                             // Every write emptied the clipboard before it failed: the user's
                             // text is written back.
                             WriteFailure{"EveryWriteEmptiedThenFailed", "clipboard.set_data",
                                          2 * app::kWriteAttempts, 0},
                             // Nobody could open it after the save: the text was never touched.
                             WriteFailure{"NeverOpenedAgain", "clipboard.open", -1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Inject, AClipboardThatCannotBeSavedFailsTheJobUntouched) {
    clipboard().copy_text_from_app("earlier");
    f.sim->faults().fail("clipboard.open", kDenied);
    auto answer = inject("dictated");
    EXPECT_EQ(answer.error, std::string("clipboard not saved (open): ") + kDenied);
    f.sim->faults().clear_all();
    EXPECT_EQ(clipboard().text(), "earlier");
    EXPECT_TRUE(editor().pastes().empty());
}

// Whatever the user had comes back byte for byte and in its order, whether
// or not the product could read it as text or a picture.
struct ContentCase {
    const char* name;
    friend void PrintTo(const ContentCase& c, std::ostream* os) { *os << c.name; }
    // Formats by number, or registered by name (number 0).
    std::vector<std::tuple<std::uint32_t, std::string, std::vector<std::uint8_t>, bool>> formats;
};

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// A bitmap header of the given depth, with a few bytes of pixels.
std::vector<std::uint8_t> dib_of_depth(std::uint8_t bits) {
    std::vector<std::uint8_t> dib(40, 0);
    dib[0] = 40;
    dib[4] = 2;
    dib[8] = 1;
    dib[12] = 1;
    dib[14] = bits;
    if (bits == 8) {
        for (int i = 0; i < 256 * 4; ++i)
            dib.push_back(static_cast<std::uint8_t>(i));  // palette
    }
    for (int i = 0; i < 8; ++i)
        dib.push_back(static_cast<std::uint8_t>(0x11 * i));
    return dib;
}

class InjectKeepsContent : public Inject, public ::testing::WithParamInterface<ContentCase> {};

TEST_P(InjectKeepsContent, EveryFormatComesBackAsItWas) {
    std::vector<sim::SimClipboard::AppFormat> copy;
    for (const auto& [number, name, data, delayed] : GetParam().formats) {
        std::uint32_t format = number != 0 ? number : clipboard().register_clipboard_format(name);
        copy.push_back({format, data, delayed});
    }
    clipboard().copy_formats_from_app(copy);
    auto before = clipboard().contents();
    auto order = clipboard().order();

    auto answer = inject("dictated");
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(editor().document(), "dictated");
    end_grace_window();

    EXPECT_EQ(clipboard().contents(), before);
    EXPECT_EQ(clipboard().order(), order);
    EXPECT_TRUE(reports("inject.restoreSkipped").empty());
    EXPECT_TRUE(reports("inject.restoreFailed").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Content, InjectKeepsContent,
    ::testing::Values(
        ContentCase{"Text", {{13, "", platform::unicode_text_data("earlier"), false}}},
        ContentCase{"Html",
                    {{13, "", platform::unicode_text_data("bold"), false},
                     {0, "HTML Format", bytes_of("Version:0.9\r\n<b>bold</b>"), false}}},
        ContentCase{"RichText",
                    {{0, "Rich Text Format", bytes_of("{\\rtf1 {\\b bold}}"), false},
                     {13, "", platform::unicode_text_data("bold"), false},
                     {1, "", bytes_of("bold"), false}}},
        ContentCase{"Files",
                    {{15, "", bytes_of(std::string("\x14\0\0\0C:\\a.txt\0\0", 14)), false},
                     {0, "Preferred DropEffect", {5, 0, 0, 0}, false}}},
        ContentCase{"Image8Bit", {{8, "", dib_of_depth(8), false}}},
        ContentCase{"Image16Bit", {{8, "", dib_of_depth(16), false}}},
        ContentCase{"Image24Bit", {{8, "", copied_dib(), false}}},
        ContentCase{"Image32BitWithV5",
                    {{8, "", dib_of_depth(32), false}, {17, "", dib_of_depth(32), false}}},
        ContentCase{"DelayedRendering",
                    {{13, "", platform::unicode_text_data("later"), false},
                     {0, "Delayed Private", bytes_of("rendered on demand"), true}}},
        ContentCase{"RegisteredPrivate", {{0, "Mirevo Test Private", {0, 1, 2, 3, 255}, false}}},
        ContentCase{"Empty", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A format the system cannot hand over as data is named in the log; the rest
// comes back and the dictation goes on.
TEST_F(Inject, WhatCannotBeKeptIsLoggedByName) {
    clipboard().copy_formats_from_app({{13, platform::unicode_text_data("kept"), false},
                                       {2, {9, 9}, false}});  // CF_BITMAP: a handle
    ASSERT_TRUE(inject("dictated").ok);
    end_grace_window();
    EXPECT_EQ(clipboard().text(), "kept");
    auto log = f.read_data_file("debug.log").value_or("");
    EXPECT_NE(log.find("clipboard formats not kept for the restore: [CF_BITMAP: a system object, "
                       "not data]"),
              std::string::npos)
        << log;
}

// A clipboard manager opens the clipboard after every change: the paste
// waits until it lets go, so every piece lands.
TEST_F(Inject, AClipboardManagerDoesNotSwallowPieces) {
    clipboard().copy_text_from_app("earlier");
    clipboard().hold_after_each_change(40ms);
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(inject("one ").ok);
    ASSERT_TRUE(inject("two").ok);
    EXPECT_EQ(editor().document(), "one two");
    end_grace_window();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(clipboard().text(), "earlier");
}

// One that never lets go: the job fails instead of claiming a paste.
TEST_F(Inject, AClipboardThatStaysHeldFailsThePiece) {
    clipboard().copy_text_from_app("earlier");
    clipboard().hold_after_each_change(5s);
    auto answer = inject("lost");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error.rfind("clipboard held by another program before the paste: ", 0), 0u)
        << answer.error;
    EXPECT_TRUE(editor().pastes().empty());
}

// Held through the restore: the content is not dropped on the first try,
// and when every try fails the report says why.
TEST_F(Inject, AClipboardHeldForAWhileThroughTheRestoreIsWaitedFor) {
    clipboard().copy_text_from_app("earlier");
    ASSERT_TRUE(inject("dictated").ok);
    clipboard().hold_open_by_other_app(true);
    auto release = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(400ms);
        clipboard().hold_open_by_other_app(false);
    });
    end_grace_window();
    release.get();
    EXPECT_EQ(clipboard().text(), "earlier");
    EXPECT_TRUE(reports("inject.restoreSkipped").empty());
    EXPECT_TRUE(reports("inject.restoreFailed").empty());
}

TEST_F(Inject, AClipboardHeldThroughEveryRestoreTryIsReportedAsHeld) {
    clipboard().copy_text_from_app("earlier");
    ASSERT_TRUE(inject("dictated").ok);
    clipboard().hold_open_by_other_app(true);
    // Every try waits a while: on a busy machine the whole restore takes long.
    auto sender = f.cells->inject_worker.sender.get();
    ASSERT_TRUE(sender);
    sender->close();
    ASSERT_TRUE(sender->wait_worker_gone(60s));
    clipboard().hold_open_by_other_app(false);
    EXPECT_TRUE(reports("inject.restoreSkipped").empty());
    ASSERT_EQ(reports("inject.restoreFailed").size(), 1u);
    EXPECT_EQ(
        reports("inject.restoreFailed")[0].rfind(
            "previous clipboard not restored: the clipboard stayed held by another program", 0),
        0u);
}

// The user copies the very text that was just dictated: still a newer copy.
TEST_F(Inject, ANewerCopyOfTheSameTextIsNotOverwritten) {
    clipboard().copy_text_from_app("earlier");
    ASSERT_TRUE(inject("dictated").ok);
    clipboard().copy_text_from_app("dictated");
    end_grace_window();
    EXPECT_EQ(clipboard().text(), "dictated");
    EXPECT_EQ(reports("inject.restoreSkipped").size(), 1u);
}

// Held a while past the check right before the paste: the job fails without
// a paste, and the user's content is put back once the holder lets go.
TEST_F(Inject, AClipboardHeldAtTheCheckBeforeThePasteGetsTheUsersContentBack) {
    clipboard().copy_text_from_app("earlier");
    // Longer than the check waits, shorter than the restore's tries.
    clipboard().hold_after_each_change(1500ms);
    auto answer = inject("lost");
    EXPECT_EQ(answer.error.rfind("clipboard held by another program before the paste: ", 0), 0u)
        << answer.error;
    EXPECT_TRUE(editor().pastes().empty());
    EXPECT_EQ(clipboard().text(), "earlier");
    EXPECT_TRUE(reports("inject.restoreFailed").empty());
}

// Without a sequence number from either read (the one after the write, or
// the one at the restore) the text decides whether the clipboard is still
// ours: a manager that wrote our text again, unmarked, has not made a newer
// copy; a foreign text has.
struct UnknownSequence {
    const char* name;
    friend void PrintTo(const UnknownSequence& c, std::ostream* os) { *os << c.name; }
    int zero_read;  // the reads: before the write, after it, before the paste, at the restore
    const char* copied_meanwhile;
    const char* clipboard_after;
    const char* skipped_seqs;  // how the skip report names the numbers; empty: no report
};

class InjectUnknownSequence : public Inject,
                              public ::testing::WithParamInterface<UnknownSequence> {};

TEST_P(InjectUnknownSequence, TheTextDecides) {
    const auto& c = GetParam();
    clipboard().copy_text_from_app("earlier");
    f.sim->faults().fail("clipboard.get_sequence_number", kDenied, 1, c.zero_read);
    ASSERT_TRUE(inject("dictated").ok);
    EXPECT_EQ(editor().document(), "dictated");
    clipboard().copy_text_from_app(c.copied_meanwhile);

    end_grace_window();
    EXPECT_EQ(clipboard().text(), c.clipboard_after);
    auto skipped = reports("inject.restoreSkipped");
    if (std::string(c.skipped_seqs).empty()) {
        EXPECT_TRUE(skipped.empty());
    } else {
        ASSERT_EQ(skipped.size(), 1u);
        EXPECT_EQ(skipped[0].rfind("clipboard was replaced during the grace window (a newer "
                                   "copy), previous content left un-restored (",
                                   0),
                  0u);
        EXPECT_NE(skipped[0].find(c.skipped_seqs), std::string::npos) << skipped[0];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Restore, InjectUnknownSequence,
    ::testing::Values(UnknownSequence{"NoneAfterTheWriteOurTextAgain", 1, "dictated", "earlier",
                                      ""},
                      UnknownSequence{"NoneAtTheRestoreOurTextAgain", 3, "dictated", "earlier", ""},
                      UnknownSequence{"NoneAfterTheWriteAForeignText", 1, "foreign", "foreign",
                                      "(seq_after_set=None, seq_now=Some("},
                      UnknownSequence{"NoneAtTheRestoreAForeignText", 3, "foreign", "foreign",
                                      ", seq_now=None)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A clipboard that stays held: six tries, the pause between them doubling
// from 20 ms, each try opening patiently; then the report.
TEST_F(Inject, TheRestoreTriesSixTimesWithADoublingPause) {
    f.sim->faults().fail("clipboard.open", kDenied);
    f.sim->sim_clock().record_sleeps();
    app::restore_clipboard_after_inject(*f.app, app::SavedClipboard{}, 7, "dictated");

    const std::vector<std::chrono::milliseconds> patient{5ms, 10ms, 20ms, 40ms, 80ms, 160ms};
    std::vector<std::chrono::milliseconds> expected = patient;
    for (auto pause : {20ms, 40ms, 80ms, 160ms, 320ms}) {
        expected.push_back(pause);
        expected.insert(expected.end(), patient.begin(), patient.end());
    }
    EXPECT_EQ(f.sim->sim_clock().recorded_sleeps(), expected);
    ASSERT_EQ(reports("inject.restoreFailed").size(), 1u);
    EXPECT_EQ(
        reports("inject.restoreFailed")[0].rfind(
            "previous clipboard not restored: the clipboard stayed held by another program", 0),
        0u);
}

// --- the keys ------------------------------------------------------------------------

TEST_F(Inject, WaitsForTheDictationKeysToComeUp) {
    keyboard().press(17);
    keyboard().press(18);  // the hold binding, Ctrl+Alt, still held
    auto answer = std::async(std::launch::async, [&] { return inject("dictated"); });
    std::this_thread::sleep_for(60ms);
    EXPECT_TRUE(editor().pastes().empty());
    auto released = Clock::now();
    keyboard().release(18);
    keyboard().release(17);
    ASSERT_TRUE(answer.get().ok);
    ASSERT_EQ(editor().pastes().size(), 1u);
    EXPECT_GE(editor().pastes()[0].at, released);
    EXPECT_TRUE(reports("inject.keysStillDown").empty());
}

struct HeldKeys {
    const char* name;
    friend void PrintTo(const HeldKeys& c, std::ostream* os) { *os << c.name; }
    std::vector<std::uint32_t> held;
    bool shift_swallowed = false;
};

class InjectHeldKeys : public Inject, public ::testing::WithParamInterface<HeldKeys> {};

// After 600 ms the paste goes anyway, and every modifier the user still holds
// is let go first, so the editor sees Ctrl+V and nothing else.
TEST_P(InjectHeldKeys, PastesAfter600msWithTheModifiersReleased) {
    for (auto vk : GetParam().held)
        keyboard().press(vk);
    f.cells->keys.shift_swallowed_flag = GetParam().shift_swallowed;
    f.sim->sim_clock().record_sleeps();
    auto started = Clock::now();

    auto answer = inject("dictated");
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_GE(Clock::now() - started, 600ms);
    // And not much longer: the wait polls every 10 ms, so 600 ms hold at
    // most 60 of its polls however slowly the machine runs.
    auto sleeps = f.sim->sim_clock().recorded_sleeps();
    EXPECT_LE(std::count(sleeps.begin(), sleeps.end(), 10ms), 60);
    EXPECT_EQ(
        reports("inject.keysStillDown"),
        std::vector<std::string>{"bound/modifier keys still down after 600ms, pasting anyway"});
    EXPECT_EQ(editor().document(), "dictated");
    for (auto vk : GetParam().held)
        EXPECT_EQ(keyboard().get_async_key_state(static_cast<int>(vk)), 0) << vk;
}

INSTANTIATE_TEST_SUITE_P(Keys, InjectHeldKeys,
                         ::testing::Values(HeldKeys{"LeftShift", {160}},
                                           HeldKeys{"RightShift", {161}},
                                           HeldKeys{"RightAlt", {165}}, HeldKeys{"RightWin", {92}},
                                           HeldKeys{"RightCtrlAndRightAlt", {163, 165}},
                                           HeldKeys{"LeftCtrlAndRightAlt", {162, 165}},
                                           HeldKeys{"RightCtrlAndLeftAlt", {163, 164}},
                                           HeldKeys{"BothWin", {91, 92}},
                                           HeldKeys{"AltAndLeftWin", {164, 91}},
                                           HeldKeys{"ShiftSwallowedByTheHook", {}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The user presses Shift right as the paste goes: the editor sees
// Ctrl+Shift+V, another shortcut. The job must not claim the text typed;
// the V went out, so the clipboard keeps the text the target may read.
TEST_F(Inject, AModifierDownAtThePasteFailsIt) {
    clipboard().copy_text_from_app("earlier");
    keyboard().type_after_injected(0, {{160, true}});
    auto answer = inject("dictated");
    EXPECT_TRUE(keyboard().user_keys_typed());
    EXPECT_EQ(answer.error, "modifier held during the paste: Left Shift");
    EXPECT_EQ(editor().document(), "");
    EXPECT_EQ(clipboard().text(), "dictated");
    EXPECT_EQ(keyboard().get_async_key_state(17), 0);
    keyboard().release(160);
}

// Another program's hook takes away the neutral key that ends the paste's
// call: nothing says when the key state took our keys, so nothing can say
// the paste went as sent, and the job fails.
TEST_F(Inject, APasteTheKeyStateNeverConfirmsFails) {
    clipboard().copy_text_from_app("earlier");
    auto& keyboard = f.sim->keyboard();
    auto hook = keyboard.set_windows_hook_ex_keyboard_ll(
        [](int, std::uint32_t message, const platform::KeyboardHookEvent& event) {
            return std::intptr_t{event.vk_code == app::kNeutralKey &&
                                 message == platform::kWmKeyDown};
        });
    ASSERT_TRUE(hook.ok());
    std::atomic<bool> typing{false};
    // On this thread, which the hook belongs to.
    auto injected = app::inject_via_clipboard(*f.app, f.cells->keys, nullptr, typing, "dictated");
    keyboard.unhook_windows_hook_ex(*hook);
    EXPECT_EQ(injected.error(), "paste check: the key state did not take our keys within 1000 ms");
    EXPECT_EQ(editor().document(), "dictated");
    EXPECT_EQ(clipboard().text(), "dictated");
    EXPECT_FALSE(typing);
}

struct InputFault {
    const char* name;
    friend void PrintTo(const InputFault& c, std::ostream* os) { *os << c.name; }
    // A platform call that fails, or else how many inputs of the paste's one
    // SendInput call the system takes.
    const char* call;
    std::uint32_t inserted;
    std::string error;
    // The V went down with Ctrl: the editor pasted, and the clipboard keeps
    // the text it may still read.
    bool pasted;
};

class InjectInputFault : public Inject, public ::testing::WithParamInterface<InputFault> {};

// The job fails, the flag is down and no key of ours is left held. The
// user's text is back on the clipboard unless the V went out.
TEST_P(InjectInputFault, FailsTheJobAndLeavesNoKeyDown) {
    const auto& c = GetParam();
    clipboard().copy_text_from_app("earlier");
    if (c.call) {
        f.sim->faults().fail(c.call, kDenied, 1);
    } else {
        keyboard().cut_next_send_input(c.inserted);
    }

    auto answer = inject("dictated");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, c.error);
    EXPECT_FALSE(in_progress());
    EXPECT_EQ(keyboard().get_async_key_state(17), 0);
    EXPECT_EQ(keyboard().get_async_key_state('V'), 0);
    EXPECT_EQ(editor().document(), c.pasted ? "dictated" : "");
    EXPECT_EQ(clipboard().text(), c.pasted ? "dictated" : "earlier");
}

INSTANTIATE_TEST_SUITE_P(
    Keys, InjectInputFault,
    ::testing::Values(
        InputFault{"NoInputDesktop", "keyboard.open_input_desktop", 0,
                   std::string("input: ") + kDenied, false},
        InputFault{"NothingInserted", "keyboard.send_input", 0,
                   "ctrl: SendInput inserted 0 of 5 inputs (blocked by another thread)", false},
        InputFault{"OnlyCtrlWent", nullptr, 1,
                   "v: SendInput inserted 1 of 5 inputs (blocked by another thread)", false},
        InputFault{"VWentButNotItsRelease", nullptr, 2,
                   "v: SendInput inserted 2 of 5 inputs (blocked by another thread)", true},
        InputFault{"CtrlUpMissing", nullptr, 3,
                   "ctrl up: SendInput inserted 3 of 5 inputs (blocked by another thread)", true},
        // Ctrl+V went whole, but nothing says when the key state took it.
        InputFault{"NeutralKeyMissing", nullptr, 4,
                   "paste check: SendInput inserted 4 of 5 inputs (blocked by another thread)",
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the worker ------------------------------------------------------------------------

TEST_F(Inject, TwoJobsAreTypedOneGraceWindowApart) {
    clipboard().copy_text_from_app("earlier");
    auto first = std::async(std::launch::async, [&] { return inject("one"); });
    // The second is sent once the first is surely in the worker's hands.
    ASSERT_TRUE(editor().wait_for_pastes(1, 10s));
    auto second = std::async(std::launch::async, [&] { return inject("two"); });

    ASSERT_TRUE(first.get().ok);
    auto first_answered = Clock::now();
    ASSERT_TRUE(second.get().ok);
    auto pastes = editor().pastes();
    ASSERT_EQ(pastes.size(), 2u);
    EXPECT_EQ(pastes[0].text, "one");
    EXPECT_EQ(pastes[1].text, "two");
    // The first answers right after its own paste, long before the second.
    EXPECT_LT(first_answered, pastes[1].at);
    EXPECT_GE(pastes[1].at - pastes[0].at, 200ms);

    // The first job's restore ran before the second saved the clipboard, so
    // the user's text survives both.
    end_grace_window();
    EXPECT_EQ(clipboard().text(), "earlier");
    auto journal = f.sim->journal().entries();
    std::vector<std::string> text_writes;
    for (auto& entry : journal) {
        if (entry == "clipboard.set_data 13") text_writes.push_back(entry);
    }
    EXPECT_EQ(text_writes.size(), 4u);  // one, back, two, back
}

TEST_F(Inject, AWorkerThatCannotStartAnswersEveryJob) {
    f.sim->faults().fail("threads.spawn_detached", "The system cannot start a thread.");
    EXPECT_EQ(inject("one").error, "inject worker unavailable");
    f.sim->faults().clear_all();
    EXPECT_EQ(inject("two").error, "inject worker unavailable");
    EXPECT_TRUE(editor().pastes().empty());
}

TEST_F(Inject, AJobAnswersAfterItsPasteAndBeforeTheRestore) {
    clipboard().copy_text_from_app("earlier");
    auto channel = app::OneShot<app::InjectReply>::make();
    app::submit_inject_job(f.cells->inject_worker, job("dictated", std::move(channel.sender)));
    auto reply = app::await_inject_reply(*channel.receiver);
    EXPECT_TRUE(reply.ok());
    EXPECT_EQ(editor().document(), "dictated");
    EXPECT_EQ(clipboard().text(), "dictated");
}

// The grace window's waits, stepped instead of slept: each records what the
// clipboard held when the worker began it.
class SteppedWaits final : public app::GraceWaits {
  public:
    SteppedWaits(sim::SimClipboard& clipboard, bool throw_once = false)
        : clipboard_(clipboard), throw_once_(throw_once) {}

    void sleep(const host::App&, std::chrono::milliseconds d) override {
        record("sleep", d);
        if (throw_once_) {
            throw_once_ = false;
            throw std::runtime_error("stepped sleep failed");
        }
    }
    std::optional<app::InjectJob> next_job_within(app::InjectReceiver&,
                                                  std::chrono::milliseconds d) override {
        record("wait", d);
        return std::nullopt;  // no job during the whole window
    }
    std::vector<std::string> steps() const {
        std::lock_guard lock(mutex_);
        return steps_;
    }

  private:
    void record(const char* what, std::chrono::milliseconds d) {
        std::lock_guard lock(mutex_);
        steps_.push_back(std::string(what) + " " + std::to_string(d.count()) + " " +
                         clipboard_.text().value_or("-"));
    }
    sim::SimClipboard& clipboard_;
    bool throw_once_;
    mutable std::mutex mutex_;
    std::vector<std::string> steps_;
};

struct LoopRun {
    std::shared_ptr<app::InjectChannel> channel = std::make_shared<app::InjectChannel>();
    std::thread thread;

    explicit LoopRun(app::GraceWaits& waits) {
        thread = std::thread(
            [this, &waits] { app::inject_worker_loop(app::InjectReceiver(channel), waits); });
    }
    ~LoopRun() {
        channel->close();
        thread.join();
    }
    // Sends a job that `make` builds around its reply and waits for the answer.
    template <class MakeJob>
    app::InjectReply run(MakeJob make) {
        auto reply = app::OneShot<app::InjectReply>::make();
        EXPECT_FALSE(channel->send(make(std::move(reply.sender))));
        return app::await_inject_reply(*reply.receiver);
    }
};

TEST_F(Inject, ALoneJobRestoresAfterTheWholeWindow) {
    clipboard().copy_text_from_app("earlier");
    SteppedWaits waits(clipboard());
    {
        LoopRun loop(waits);
        EXPECT_TRUE(loop.run(job_typing("dictated")).ok());
    }
    // 200 ms, then 4.8 s without a job, both with the dictated text still
    // there; only then the user's text came back.
    EXPECT_EQ(waits.steps(),
              (std::vector<std::string>{"sleep 200 dictated", "wait 4800 dictated"}));
    EXPECT_EQ(clipboard().text(), "earlier");
}

TEST_F(Inject, AFailedJobCostsNoGraceWindow) {
    clipboard().copy_text_from_app("earlier");
    SteppedWaits waits(clipboard());
    {
        LoopRun loop(waits);
        f.sim->faults().fail("keyboard.open_input_desktop", kDenied, 1);
        EXPECT_EQ(loop.run(job_typing("lost")).error(), std::string("input: ") + kDenied);
        EXPECT_TRUE(loop.run(job_typing("typed")).ok());
    }
    EXPECT_EQ(waits.steps(), (std::vector<std::string>{"sleep 200 typed", "wait 4800 typed"}));
    EXPECT_EQ(editor().document(), "typed");
}

TEST_F(Inject, AThrowingJobIsAnsweredAndTheWorkerGoesOn) {
    clipboard().copy_text_from_app("earlier");
    // A report that throws inside the job (a sink of the event layer fails).
    std::atomic<bool> throwing{true};
    f.app->events().add_sink([&](const host::EmittedEvent& event) {
        if (event.name == "device-error" && throwing.exchange(false)) {
            throw std::runtime_error("report sink failed");
        }
    });
    SteppedWaits waits(clipboard(), /*throw_once=*/true);
    {
        LoopRun loop(waits);
        // Every marked try fails: the plain write is reported.
        f.sim->faults().fail("clipboard.register_format", kDenied, app::kWriteAttempts);
        EXPECT_EQ(loop.run(job_typing("first")).error(), "report sink failed");
        // A job whose grace window throws still restores.
        EXPECT_TRUE(loop.run(job_typing("second")).ok());
        EXPECT_TRUE(loop.run(job_typing("third")).ok());
    }
    EXPECT_EQ(editor().document(), "secondthird");
    EXPECT_FALSE(in_progress());
}

// The grace window's sleep as the worker sleeps it, and a wait for the next
// job far longer than any test waits: only a closed channel ends it early.
class LongWindowWaits final : public app::GraceWaits {
  public:
    void sleep(const host::App& app, std::chrono::milliseconds duration) override {
        app.platform().clock().sleep_for(duration);
    }
    std::optional<app::InjectJob> next_job_within(app::InjectReceiver& receiver,
                                                  std::chrono::milliseconds) override {
        return receiver.receive_for(std::chrono::minutes(10));
    }
};

// The application lets go of the worker's cells while a job waits for the
// user's keys: the job is typed and answered, then its grace window ends at
// once with the restore, and the worker ends.
TEST_F(Inject, WhenItsCellsGoMidJobTheWorkerRestoresAndEnds) {
    clipboard().copy_text_from_app("earlier");
    auto channel = std::make_shared<app::InjectChannel>();
    auto waits = std::make_shared<LongWindowWaits>();
    ASSERT_TRUE(
        f.sim->threads()
            .spawn_detached(
                {"inject-worker", 0},
                [channel, waits] { app::inject_worker_loop(app::InjectReceiver(channel), *waits); })
            .ok());
    app::Injector injector = app::injector(f.cells);
    injector.worker = std::make_shared<app::InjectWorkerCells>();
    injector.worker->sender.set(app::InjectSender(channel));
    injector.worker->worker_state = 2;

    keyboard().press(17);  // the job waits for the user's keys to come up
    auto reply = app::OneShot<app::InjectReply>::make();
    app::submit_inject_job(*injector.worker, app::make_inject_job(*f.app, injector, "dictated",
                                                                  std::move(reply.sender)));
    injector.worker.reset();
    keyboard().release(17);

    EXPECT_TRUE(app::await_inject_reply(*reply.receiver).ok());
    EXPECT_EQ(editor().document(), "dictated");
    EXPECT_TRUE(channel->wait_receiver_gone(30s)) << "the worker still waits for a next job";
    EXPECT_EQ(clipboard().text(), "earlier");
    channel->close();  // a worker that stayed leaves now
    EXPECT_TRUE(channel->wait_receiver_gone(30s));
}

// --- the end of the desktop ----------------------------------------------------------

// The grace window as the worker spends it on the platform's clock, with a
// sleep that only the end of the desktop's threads cuts short.
class EndlessSleepWaits final : public app::GraceWaits {
  public:
    void sleep(const host::App& app, std::chrono::milliseconds) override {
        asleep_.sender.send(true);
        app.platform().clock().sleep_for(std::chrono::minutes(10));
    }
    std::optional<app::InjectJob> next_job_within(app::InjectReceiver& receiver,
                                                  std::chrono::milliseconds timeout) override {
        return receiver.receive_for(timeout);
    }
    bool wait_asleep() { return asleep_.receiver->receive_for(10s).has_value(); }

  private:
    app::OneShot<bool>::Channel asleep_ = app::OneShot<bool>::make();
};

// The worker on a thread of the desktop, as the product starts it. When the
// desktop goes away while the worker sleeps, the thread must end there: a
// guard that took the thread's end for a failed job would leave the worker
// waiting for jobs that never come, holding the desktop open.
class InjectWorkerEnded : public Inject {
  protected:
    void start_worker(std::shared_ptr<app::GraceWaits> waits) {
        ASSERT_TRUE(f.sim->threads()
                        .spawn_detached({"inject-worker", 0},
                                        [channel = channel_, waits] {
                                            app::inject_worker_loop(app::InjectReceiver(channel),
                                                                    *waits);
                                        })
                        .ok());
    }
    std::shared_ptr<app::OneShot<app::InjectReply>> submit(std::string text) {
        auto reply = app::OneShot<app::InjectReply>::make();
        EXPECT_FALSE(channel_->send(job(std::move(text), std::move(reply.sender))));
        return reply.receiver;
    }
    void TearDown() override {
        // A worker that outlived its end still leaves once its channel closes.
        channel_->close();
        Inject::TearDown();
    }

    std::shared_ptr<app::InjectChannel> channel_ = std::make_shared<app::InjectChannel>();
};

TEST_F(InjectWorkerEnded, InsideAJobTheThreadEndsUnanswered) {
    clipboard().copy_text_from_app("earlier");
    f.sim->sim_clock().stop();  // the job's first wait for the keys ends the thread
    start_worker(std::make_shared<EndlessSleepWaits>());
    auto reply = submit("dictated");
    EXPECT_TRUE(channel_->wait_receiver_gone(10s));
    EXPECT_EQ(app::await_inject_reply(*reply).error(), "inject worker dropped the job");
}

TEST_F(InjectWorkerEnded, InTheGraceWindowTheThreadEndsWithoutARestore) {
    clipboard().copy_text_from_app("earlier");
    auto waits = std::make_shared<EndlessSleepWaits>();
    start_worker(waits);
    auto reply = submit("dictated");
    EXPECT_TRUE(app::await_inject_reply(*reply).ok());
    ASSERT_TRUE(waits->wait_asleep());
    f.sim->sim_clock().stop();
    EXPECT_TRUE(channel_->wait_receiver_gone(10s));
    // Ended where it slept: nothing after the sleep ran.
    EXPECT_EQ(clipboard().text(), "dictated");
}

}  // namespace
}  // namespace mirevo::testing
