// Hold-to-talk as a person does it, on the real desktop (under Wine in CI):
// the user holds the dictation keys on the keyboard itself, the product types
// a streamed piece, whose Ctrl+V lets go of the user's modifiers in the
// system's key state, and the dictation goes on until the user's hands come
// off the keys. The keyboard hook thread and the key poller run as the
// product starts them, over one handed set of cells: what the hook saw the
// user hold is what the poller reads.
//
// The user's keys come from the X server Wine runs on (xdotool), which Wine
// takes as hardware input; keys sent with SendInput are always marked
// injected and could not stand for the user's hands. The dictation keys are
// typed by their X keycodes: given a modifier's key name, xdotool also
// presses that modifier's first key (Control_L with Control_R), and a hold
// of the right-hand keys alone could not be typed.
#include <gtest/gtest.h>

// <windows.h> must come before the other system headers.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/binding_commands.h"
#include "app/hotkeys.h"
#include "app/inject_worker.h"
#include "app_waits.h"
#include "editor_process.h"
#include "platform/thread_end.h"
#include "platform/win32/win32_areas.h"
#include "win32_app_fixture.h"

namespace mirevo::testing {
namespace {

using namespace std::chrono_literals;

// Keys pressed and released on the X server of Wine's desktop. Needs Wine,
// an X display and xdotool (Debian's package, at /usr/bin/xdotool).
class XKeyboard {
  public:
    // Empty, with the reason, where the user's keys cannot be typed.
    static std::optional<XKeyboard> find(std::string& why) {
        if (!GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) {
            why = "not running under Wine: no X server to type the user's keys on";
            return std::nullopt;
        }
        if (GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) == 0) {
            why = "DISPLAY is not set: no X server to type the user's keys on";
            return std::nullopt;
        }
        if (GetFileAttributesW(kXdotool) == INVALID_FILE_ATTRIBUTES) {
            why = "xdotool is not installed (/usr/bin/xdotool, Debian package xdotool)";
            return std::nullopt;
        }
        return XKeyboard();
    }

    // Starts `xdotool <args>`; why not, when it could not. Wine runs a Unix
    // program outside its own process table: what CreateProcessW writes back
    // holds no handle of ours (closing it would close one of ours), and there
    // is nothing to wait on, so callers wait for what the keys do.
    std::optional<std::string> start(const std::wstring& args) const {
        std::wstring command = L"xdotool " + args;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION ignored{};
        if (!CreateProcessW(kXdotool, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &ignored)) {
            return "xdotool did not start: error " + std::to_string(GetLastError());
        }
        return std::nullopt;
    }

  private:
    // Wine's drive Z: is the Unix root.
    static constexpr const wchar_t* kXdotool = L"Z:\\usr\\bin\\xdotool";
};

// The platform's clock, except that once the test is over a sleeping thread
// ends where it sleeps, as the product's threads do when their desktop goes,
// and a loop's wait answers "stop".
class EndingClock final : public platform::Clock {
  public:
    std::chrono::system_clock::time_point system_now() override { return real_->system_now(); }
    std::chrono::steady_clock::time_point steady_now() override { return real_->steady_now(); }
    void sleep_for(std::chrono::milliseconds duration) override {
        if (!ended_) real_->sleep_for(duration);
        if (ended_) throw platform::ThreadEnd{};
    }
    bool wait_for_stop(std::chrono::milliseconds duration, const platform::Stop& stop) override {
        return ended_ || real_->wait_for_stop(duration, stop) || ended_;
    }
    void end() { ended_ = true; }

  private:
    std::unique_ptr<platform::Clock> real_ = win32::make_clock();
    std::atomic<bool> ended_{false};
};

// The platform's thread starter, counting the detached threads it started
// that still run.
class CountedThreads final : public platform::Threads {
  public:
    Result<std::unique_ptr<platform::JoinableThread>> create_thread(
        const platform::ThreadOptions& options, std::function<void()> body) override {
        return real_->create_thread(options, std::move(body));
    }
    Status spawn_detached(const platform::ThreadOptions& options,
                          std::function<void()> body) override {
        ++running_;
        auto started = real_->spawn_detached(options, [this, body = std::move(body)]() mutable {
            try {
                body();
            } catch (const platform::ThreadEnd&) {
            }
            // What the thread held goes before it counts itself out: the
            // test lets go of the platform once none is left.
            body = nullptr;
            --running_;
        });
        if (!started) --running_;
        return started;
    }
    int running() const { return running_; }

  private:
    std::unique_ptr<platform::Threads> real_ = win32::make_threads();
    std::atomic<int> running_{0};
};

// The X keycodes of the modifiers on the X server's standard keyboard.
constexpr const wchar_t* kLeftCtrl = L"37";
constexpr const wchar_t* kRightCtrl = L"105";
constexpr const wchar_t* kLeftAlt = L"64";
constexpr const wchar_t* kRightAlt = L"108";

std::vector<std::string> hotkey_events(const Win32AppFixture& f) {
    auto names = f.event_names();
    std::erase_if(names, [](const std::string& n) { return !n.starts_with("hotkey"); });
    return names;
}

bool system_says_down(int vk) {
    return (GetAsyncKeyState(vk) & 0x8000) != 0;
}

// Another program's low-level hook, newer than ours, that swallows every
// injected release of one key, on a thread of its own.
class KeyReleaseThief {
  public:
    explicit KeyReleaseThief(DWORD vk) {
        stolen_vk_ = vk;
        thread_ = CreateThread(nullptr, 0, &KeyReleaseThief::run, this, 0, &thread_id_);
        if (thread_) WaitForSingleObject(ready_, 5000);
    }
    ~KeyReleaseThief() {
        if (!thread_) return;
        PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
        WaitForSingleObject(thread_, 5000);
        CloseHandle(thread_);
        CloseHandle(ready_);
    }
    KeyReleaseThief(const KeyReleaseThief&) = delete;
    KeyReleaseThief& operator=(const KeyReleaseThief&) = delete;
    bool installed() const { return hook_ != nullptr; }

  private:
    static DWORD WINAPI run(void* self_) {
        auto* self = static_cast<KeyReleaseThief*>(self_);
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue
        self->hook_ = SetWindowsHookExW(WH_KEYBOARD_LL, &KeyReleaseThief::proc, nullptr, 0);
        SetEvent(self->ready_);
        while (GetMessageW(&msg, nullptr, 0, 0) > 0)
            DispatchMessageW(&msg);
        if (self->hook_) UnhookWindowsHookEx(self->hook_);
        return 0;
    }
    static LRESULT CALLBACK proc(int code, WPARAM message, LPARAM lparam) {
        const auto* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
        bool up = message == WM_KEYUP || message == WM_SYSKEYUP;
        if (code >= 0 && up && (key->flags & LLKHF_INJECTED) && key->vkCode == stolen_vk_) return 1;
        return CallNextHookEx(nullptr, code, message, lparam);
    }

    static inline DWORD stolen_vk_ = 0;
    HANDLE ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread_ = nullptr;
    DWORD thread_id_ = 0;
    HHOOK hook_ = nullptr;
};

// The product's key threads on the real desktop, with the user's keyboard on
// the X server; the editor in the foreground.
class Win32HoldToTalk : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        user = XKeyboard::find(why);
        if (!user) GTEST_SKIP() << why;
        auto started = EditorProcess::start(why);
        ASSERT_TRUE(started) << why;
        editor.emplace(std::move(*started));
        auto editor_window = reinterpret_cast<platform::Hwnd>(editor->window());
        f.platform.desktop().set_foreground_window(editor_window);
        ASSERT_TRUE(wait_until([&] {
            return f.platform.desktop().get_foreground_window() == editor_window;
        })) << "the editor did not come to the foreground";
    }

    // However the test ends: the user's hands off the keys, then every
    // thread the product started ended, before what they use goes.
    void TearDown() override {
        if (!user) return;
        const auto& physical = f.cells->physical_keys;
        (void)user->start(L"keyup v super ctrl alt " + std::wstring(kRightCtrl) + L" " + kRightAlt);
        EXPECT_TRUE(wait_until([&] {
            return !physical.down[VK_LCONTROL].load() && !physical.down[VK_LMENU].load() &&
                   !physical.down[VK_RCONTROL].load() && !physical.down[VK_RMENU].load() &&
                   !physical.down[VK_LWIN].load();
        })) << "Ctrl, Alt or Win is still held on the X server";
        EXPECT_TRUE(end_inject_worker(f.cells->inject_worker));
        // The key threads are the application's loops: it asks them to end.
        EXPECT_TRUE(f.app->stop_loops());
        clock.end();
        EXPECT_TRUE(wait_until([&] { return threads.running() == 0; }, 10s))
            << threads.running() << " of the product's threads still run";
    }

    // Types `text` as a page's `inject_text` does.
    void type_text(const std::string& text) {
        auto reply = f.inject(text);
        ASSERT_TRUE(reply) << "the injection did not answer";
        ASSERT_TRUE(reply->ok()) << reply->error();
    }

    void start_key_threads() {
        app::start_dictation_hotkeys(*f.app, f.cells->key_threads, app::hook_cells(f.cells),
                                     app::poller_cells(f.cells), "Ctrl+Alt");
        ASSERT_TRUE(wait_until([&] { return f.cells->physical_keys.hook_running.load(); }))
            << "the product's hook did not install";
    }

    Watchdog watchdog{90s};
    Win32AppFixture f{{std::make_unique<EndingClock>(), std::make_unique<CountedThreads>()}};
    // The platform's clock and thread starter, as the test made them.
    EndingClock& clock = static_cast<EndingClock&>(f.platform.clock());
    CountedThreads& threads = static_cast<CountedThreads&>(f.platform.threads());
    std::optional<XKeyboard> user;
    std::optional<EditorProcess> editor;
};

// Ctrl+Alt held with either hand, and the AltGr key of many layouts (Left
// Ctrl with Right Alt).
struct HeldSides {
    const char* name;
    friend void PrintTo(const HeldSides& c, std::ostream* os) { *os << c.name; }
    const wchar_t* ctrl;
    const wchar_t* alt;
    int ctrl_vk;
    int alt_vk;
};

class Win32HoldSides : public Win32HoldToTalk, public ::testing::WithParamInterface<HeldSides> {};

TEST_P(Win32HoldSides,
       StreamedPiecesAndTheRemainderReachTheEditorWhileHeldAndTheHoldEndsOnlyAtTheRelease) {
    const auto& c = GetParam();
    // What the user had copied: text, its HTML and a file list, which the
    // streamed pieces borrow the clipboard from.
    const std::wstring users = L"the user's own words";
    const std::string users_html =
        "Version:0.9\r\nStartHTML:-1\r\nEndHTML:-1\r\nStartFragment:0\r\nEndFragment:0\r\n"
        "<b>the user's own words</b>";
    const std::string users_files = file_list({L"C:\\users\\notes.txt", L"C:\\users\\plan.doc"});
    copy_text_with(users, {{L"HTML Format", users_html + '\0'}}, {{CF_HDROP, users_files}});

    start_key_threads();
    const auto& physical = f.cells->physical_keys;
    const std::wstring keys = std::wstring(c.ctrl) + L" " + c.alt;

    ASSERT_EQ(user->start(L"keydown " + keys), std::nullopt);
    ASSERT_TRUE(wait_until([&] {
        return hotkey_events(f) == std::vector<std::string>{"hotkey-down"};
    })) << "the poller missed the held binding";
    // The hook took them for the user's own keys, on their sides.
    EXPECT_TRUE(physical.down[c.ctrl_vk].load());
    EXPECT_TRUE(physical.down[c.alt_vk].load());

    // Three streamed pieces and the remainder, as the page sends them while
    // the user speaks, each typed by the product's injection worker.
    std::wstring expected;
    for (const char* piece : {"a streamed piece", ", a second", ", a third", " and the rest."}) {
        type_text(piece);
        expected += std::wstring(piece, piece + std::strlen(piece));
        EXPECT_TRUE(wait_until([&] { return editor->text() == expected; }))
            << "the editor holds \"" << utf8(editor->text().value_or(L"<no answer>")) << "\"";
        // What makes the case: in the system's key state the keys are up now,
        // on both sides.
        for (int vk : {VK_LCONTROL, VK_RCONTROL, VK_LMENU, VK_RMENU})
            EXPECT_FALSE(system_says_down(vk)) << vk;
        // Ten polls and more: the user still holds the keys, the dictation goes on.
        std::this_thread::sleep_for(150ms);
        EXPECT_EQ(hotkey_events(f), std::vector<std::string>{"hotkey-down"})
            << "our own typing ended the dictation the user still holds";
    }

    ASSERT_EQ(user->start(L"keyup " + keys), std::nullopt);
    EXPECT_TRUE(wait_until([&] { return hotkey_events(f).size() >= 2; }));
    EXPECT_EQ(hotkey_events(f), (std::vector<std::string>{"hotkey-down", "hotkey-up"}));

    // The user's text, HTML and files are back after the grace window. A
    // format's size may be rounded up by the system: each is compared up to
    // its own length.
    auto starts_with = [](const std::optional<std::string>& bytes, const std::string& head) {
        return bytes && bytes->compare(0, head.size(), head) == 0;
    };
    EXPECT_TRUE(wait_until(
        [&] {
            return clipboard_text() == users &&
                   starts_with(clipboard_registered(L"HTML Format"), users_html + '\0') &&
                   starts_with(clipboard_bytes(CF_HDROP), users_files);
        },
        10s, 100ms))
        << "the clipboard holds \"" << utf8(clipboard_text().value_or(L"<nothing>")) << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Keys, Win32HoldSides,
    ::testing::Values(HeldSides{"Left", kLeftCtrl, kLeftAlt, VK_LCONTROL, VK_LMENU},
                      HeldSides{"Right", kRightCtrl, kRightAlt, VK_RCONTROL, VK_RMENU},
                      HeldSides{"RightCtrlLeftAlt", kRightCtrl, kLeftAlt, VK_RCONTROL, VK_LMENU},
                      HeldSides{"AltGrLeftCtrlRightAlt", kLeftCtrl, kRightAlt, VK_LCONTROL,
                                VK_RMENU}),
    [](const auto& info) { return std::string(info.param.name); });

// Another program's hook takes away our release of the Right Alt: the paste
// goes out as Ctrl+Alt+V, and the job says so instead of claiming the text.
TEST_F(Win32HoldToTalk, APasteSentWithAModifierDownIsReportedAsFailed) {
    start_key_threads();
    ASSERT_EQ(user->start(L"keydown " + std::wstring(kLeftCtrl) + L" " + kRightAlt), std::nullopt);
    ASSERT_TRUE(wait_until([&] {
        return hotkey_events(f) == std::vector<std::string>{"hotkey-down"};
    })) << "the poller missed the held binding";

    KeyReleaseThief thief(VK_RMENU);
    ASSERT_TRUE(thief.installed()) << "the other program's hook did not install";
    auto reply = f.inject("a piece");
    ASSERT_TRUE(reply) << "the injection did not answer";
    EXPECT_FALSE(reply->ok());
    EXPECT_EQ(reply->error(), "modifier held during the paste: Right Alt");
    std::this_thread::sleep_for(200ms);  // what the editor would do with the keys
    EXPECT_EQ(editor->text(), std::wstring());
}

// Win+H belongs to the clipboard key: the hook takes it from Windows and
// from the editor, and the page is told.
TEST_F(Win32HoldToTalk, WinHIsSwallowed) {
    f.cells->keys.clipboard_hotkey_flag = true;
    start_key_threads();
    ASSERT_EQ(user->start(L"key super+h"), std::nullopt);
    EXPECT_TRUE(wait_until([&] {
        auto names = f.event_names();
        return std::find(names.begin(), names.end(), "hotkey-clipboard") != names.end();
    })) << "the clipboard key was not seen";
    // The neutral key and nothing of H reached the editor.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(editor->text(), std::wstring());
}

// Windows takes away a hook that answers too slowly, without a word. The
// product notices the user's key the hook never saw, installs the hook again
// on its thread, and the dictation keys work as before.
TEST_F(Win32HoldToTalk, AHookTheSystemTookAwayIsInstalledAgain) {
    start_key_threads();
    auto& physical = f.cells->physical_keys;
    const platform::HookHandle first = physical.hook;
    // As the system does it: the hook is gone, its thread is not told.
    ASSERT_TRUE(UnhookWindowsHookEx(reinterpret_cast<HHOOK>(first)));

    ASSERT_EQ(user->start(L"keydown ctrl alt"), std::nullopt);
    ASSERT_TRUE(wait_until([&] {
        return hotkey_events(f) == std::vector<std::string>{"hotkey-down"};
    })) << "the poller missed the held binding";
    ASSERT_TRUE(wait_until([&] { return physical.hook_running && physical.hook != first; }))
        << "the hook was not installed again";
    ASSERT_EQ(user->start(L"keyup ctrl alt"), std::nullopt);
    ASSERT_TRUE(wait_until([&] { return hotkey_events(f).size() >= 2; }));

    // The new hook sees the user's keys.
    ASSERT_EQ(user->start(L"keydown ctrl"), std::nullopt);
    EXPECT_TRUE(wait_until([&] { return physical.down[VK_LCONTROL].load(); }));
    ASSERT_EQ(user->start(L"keyup ctrl"), std::nullopt);
    EXPECT_TRUE(wait_until([&] { return !physical.down[VK_LCONTROL].load(); }));
    EXPECT_EQ(hotkey_events(f), (std::vector<std::string>{"hotkey-down", "hotkey-up"}));
}

// The hook goes while a hold rests on its word (our own typing let go of
// the user's keys in the system's eyes), and the user lets go meanwhile: no
// key state shows it, but the hook misses the poller's probe, and the hold
// ends; the hook is installed again.
TEST_F(Win32HoldToTalk, AHoldWhoseReleaseTheVanishedHookMissedEnds) {
    start_key_threads();
    auto& physical = f.cells->physical_keys;
    ASSERT_EQ(user->start(L"keydown ctrl alt"), std::nullopt);
    ASSERT_TRUE(wait_until([&] {
        return hotkey_events(f) == std::vector<std::string>{"hotkey-down"};
    })) << "the poller missed the held binding";
    type_text("a streamed piece");
    ASSERT_FALSE(system_says_down(VK_CONTROL));
    const platform::HookHandle first = physical.hook;
    ASSERT_TRUE(UnhookWindowsHookEx(reinterpret_cast<HHOOK>(first)));
    ASSERT_EQ(user->start(L"keyup ctrl alt"), std::nullopt);

    EXPECT_TRUE(wait_until([&] { return hotkey_events(f).size() >= 2; }, 10s))
        << "the hold never ended";
    EXPECT_EQ(hotkey_events(f), (std::vector<std::string>{"hotkey-down", "hotkey-up"}));
    EXPECT_TRUE(wait_until([&] { return physical.hook_running && physical.hook != first; }))
        << "the hook was not installed again";
}

// The paste-last chord holds the toggle's keys and one more: the page is told
// to paste the last text, and no dictation starts at the release.
TEST_F(Win32HoldToTalk, ThePasteLastChordStartsNoDictation) {
    start_key_threads();
    ASSERT_TRUE(app::set_toggle(*f.app, f.cells->keys, "Ctrl+Win").ok());
    ASSERT_TRUE(app::set_paste_last(*f.app, f.cells->keys, "Ctrl+Win+V").ok());
    // The product claims the chord system-wide through its global-shortcut
    // plugin, so the editor never sees the user's Ctrl+V; this fixture has
    // no plugin, and the test claims it the same way.
    constexpr int kChord = 0x5A17;
    ASSERT_TRUE(RegisterHotKey(nullptr, kChord, MOD_CONTROL | MOD_WIN | MOD_NOREPEAT, 'V'));
    struct Unclaim {
        ~Unclaim() { UnregisterHotKey(nullptr, kChord); }
    } unclaim;

    ASSERT_EQ(user->start(L"keydown ctrl super v"), std::nullopt);
    EXPECT_TRUE(wait_until([&] {
        auto names = f.event_names();
        return std::find(names.begin(), names.end(), "paste-last") != names.end();
    })) << "the paste-last chord was not seen";
    // The page answers the key by typing the last text, the chord still held.
    type_text("the last text");
    EXPECT_TRUE(wait_until([&] { return editor->text() == L"the last text"; }))
        << "the editor holds \"" << utf8(editor->text().value_or(L"<no answer>")) << "\"";
    ASSERT_EQ(user->start(L"keyup v super ctrl"), std::nullopt);
    ASSERT_TRUE(wait_until([&] {
        return !f.cells->physical_keys.down[VK_LCONTROL].load() &&
               !f.cells->physical_keys.down[VK_LWIN].load();
    })) << "the chord's keys were not let go";
    // Twenty polls and more after the release: no toggle fired.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(hotkey_events(f), std::vector<std::string>{});
}

}  // namespace
}  // namespace mirevo::testing
