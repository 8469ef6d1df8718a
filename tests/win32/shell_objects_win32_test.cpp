// The tray icon's window and menus, and the named mutex and pipe of the single
// instance, for real (under Wine in CI).
#include <gtest/gtest.h>

// <windows.h> must come before the other system headers.
#include <windows.h>

#include <shellapi.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/win32_areas.h"
#include "waiting.h"

namespace mirevo::testing {
namespace {

using namespace std::chrono_literals;
using platform::PopupMenuItem;
using platform::TrayMessage;

// Four bytes a pixel in RGBA order, 16 * 16 * 4 = 1024 in all, fully opaque. The red value lets a
// test make icons that differ.
platform::IconImage square(std::uint8_t red) {
    platform::IconImage image;
    image.width = 16;
    image.height = 16;
    for (int i = 0; i < 16 * 16; ++i)
        image.rgba.insert(image.rgba.end(), {red, 0x40, 0x80, 0xff});
    return image;
}

// Collects what the tray window hands to the handler, on its own thread.
struct Received {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<TrayMessage> messages;

    // Runs on the thread that calls the handler, while the test thread waits in wait_for, so the
    // list is touched under the lock.
    void add(const TrayMessage& message) {
        std::lock_guard lock(mutex);
        messages.push_back(message);
        changed.notify_all();
    }
    // The list is searched before the first wait, so a message that came early is still found.
    // Messages are not taken out: with several of one kind the latest wins, and a second wait for
    // that kind can return the old one. After 5 s without a match the result is nullopt.
    std::optional<TrayMessage> wait_for(TrayMessage::Kind kind) {
        std::unique_lock lock(mutex);
        std::optional<TrayMessage> found;
        changed.wait_for(lock, 5s, [&] {
            for (const auto& m : messages) {
                if (m.kind == kind) found = m;
            }
            return found.has_value();
        });
        return found;
    }
};

class Win32TrayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tray = win32::make_tray();
        // Set before the icon is added, so that a handler is in place from the icon's first
        // notification on.
        tray->set_tray_message_handler([this](const TrayMessage& m) { received.add(m); });
        ASSERT_TRUE(tray->notify_icon_add({7, square(0xff), "Mirevo"}).ok());
        // The window is found by its class name, since the Tray interface used here hands out no
        // window handle; the tests need it to play the shell's part.
        window = FindWindowW(L"MirevoTrayWindow", nullptr);
        ASSERT_NE(window, nullptr);
    }

    // What the shell sends for an icon in the version 4 layout.
    void notify(UINT event, int x, int y) {
        // The cursor is packed in wParam (x low, y high), the event and the icon id 7 in lParam
        // (event low, id high). SendMessage returns after the window procedure has dealt with the
        // message, even though the window belongs to another thread.
        SendMessageW(window, WM_APP + 1, MAKEWPARAM(x, y), MAKELPARAM(event, 7));
    }

    // Declared before the tray and so destroyed after it: the handler writes here for as long as
    // the tray lives.
    Received received;
    std::unique_ptr<platform::Tray> tray;
    HWND window = nullptr;
};

TEST_F(Win32TrayTest, NotificationsReachTheHandlerWithIconAndCursor) {
    struct Case {
        UINT event;
        TrayMessage::Kind kind;
    };
    const Case cases[] = {
        {WM_LBUTTONUP, TrayMessage::Kind::LeftButtonUp},
        {WM_LBUTTONDBLCLK, TrayMessage::Kind::LeftButtonDoubleClick},
        {WM_RBUTTONUP, TrayMessage::Kind::RightButtonUp},
        {WM_MBUTTONDOWN, TrayMessage::Kind::MiddleButtonDown},
        {WM_MOUSEMOVE, TrayMessage::Kind::MouseMove},
        {NIN_POPUPOPEN, TrayMessage::Kind::MouseEnter},
        {NIN_POPUPCLOSE, TrayMessage::Kind::MouseLeave},
    };
    // Raised before each event, giving x from 101 to 107, so a position left over from an earlier
    // case would not pass.
    int x = 100;
    for (const auto& c : cases) {
        notify(c.event, ++x, 700);
        auto got = received.wait_for(c.kind);
        ASSERT_TRUE(got) << "event " << c.event;
        EXPECT_EQ(got->icon_id, 7u);
        EXPECT_EQ(got->x, x);
        EXPECT_EQ(got->y, 700);
    }
    // The shell's other notifications (keyboard selection, balloons) are not ours.
    std::size_t before = received.messages.size();
    notify(NIN_BALLOONSHOW, 1, 1);
    EXPECT_EQ(received.messages.size(), before);
}

TEST_F(Win32TrayTest, IconTipAndMenuNeedTheIconAndDeleteForgetsIt) {
    // SetUp has already added icon 7, and an id can be added once until it is deleted.
    EXPECT_FALSE(tray->notify_icon_add({7, square(0), "again"}).ok());
    // A tip longer than the shell keeps is cut rather than refused.
    EXPECT_TRUE(tray->notify_icon_set_tip(7, std::string(300, 'x')).ok());
    EXPECT_TRUE(tray->notify_icon_set_icon(7, square(0x10)).ok());
    platform::IconImage torn = square(0);
    // A 16 by 16 icon needs 1024 bytes; with 10 left the size no longer fits the stated width and
    // height, and the image must be refused.
    torn.rgba.resize(10);
    EXPECT_FALSE(tray->notify_icon_set_icon(7, torn).ok());

    auto menu = tray->create_popup_menu({{PopupMenuItem::Kind::String, 1, "Open"}});
    ASSERT_TRUE(menu.ok()) << menu.error();
    // No icon has id 8, so the menu has nothing to belong to.
    EXPECT_FALSE(tray->set_notify_icon_menu(8, *menu).ok());
    EXPECT_TRUE(tray->set_notify_icon_menu(7, *menu).ok());

    EXPECT_TRUE(tray->notify_icon_delete(7).ok());
    EXPECT_FALSE(tray->notify_icon_delete(7).ok());
    EXPECT_FALSE(tray->notify_icon_set_tip(7, "gone").ok());
    tray->destroy_menu(*menu);
    EXPECT_FALSE(tray->set_notify_icon_menu(7, *menu).ok());
}

TEST_F(Win32TrayTest, AnAmpersandInALabelIsShownAndNotAShortcut) {
    PopupMenuItem sub{PopupMenuItem::Kind::Submenu, 0, "Models & modes"};
    sub.children.push_back({PopupMenuItem::Kind::String, 2, "A&B && C"});
    auto menu = tray->create_popup_menu({{PopupMenuItem::Kind::String, 1, "Save & quit"}, sub});
    ASSERT_TRUE(menu.ok()) << menu.error();
    // The platform's menu id is the HMENU's value as an integer, which lets the test inspect the
    // menu through Win32 directly.
    auto handle = reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(*menu));
    auto text_of = [](HMENU m, UINT position) {
        wchar_t buffer[64] = {};
        GetMenuStringW(m, position, buffer, 64, MF_BYPOSITION);
        return std::wstring(buffer);
    };
    // Doubled, the shell draws one "&" and underlines nothing.
    EXPECT_EQ(text_of(handle, 0), L"Save && quit");
    EXPECT_EQ(text_of(handle, 1), L"Models && modes");
    // Each ampersand is doubled on its own, also in a label that already holds a pair: "&&"
    // becomes "&&&&" and is drawn as the two characters given. Submenu entries get the same
    // treatment.
    EXPECT_EQ(text_of(GetSubMenu(handle, 1), 0), L"A&&B &&&& C");
    tray->destroy_menu(*menu);
}

TEST_F(Win32TrayTest, AChoiceInTheTrackedMenuComesBackAsItsCommand) {
    // After the label come the checked flag, the enabled flag and the children: "Dimmed" is
    // unchecked and disabled, "Quit" checked and enabled.
    std::vector<PopupMenuItem> items = {
        {PopupMenuItem::Kind::String, 0, "Dimmed", false, false},
        {PopupMenuItem::Kind::Separator},
        {PopupMenuItem::Kind::Submenu,
         0,
         "More",
         false,
         true,
         {{PopupMenuItem::Kind::String, 41, "Inner"}}},
        {PopupMenuItem::Kind::String, 42, "Quit", true, true},
    };
    auto menu = tray->create_popup_menu(items);
    ASSERT_TRUE(menu.ok()) << menu.error();
    HMENU handle = reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(*menu));
    // The separator counts as an item, while "Inner" belongs to the submenu and does not: four at
    // the top level.
    ASSERT_EQ(GetMenuItemCount(handle), 4);
    EXPECT_NE(GetSubMenu(handle, 2), nullptr);
    // "Quit" is looked up by its command 42, "Dimmed" by its position 0.
    EXPECT_EQ(GetMenuState(handle, 42, MF_BYCOMMAND) & MF_CHECKED, static_cast<UINT>(MF_CHECKED));
    EXPECT_EQ(GetMenuState(handle, 0, MF_BYPOSITION) & MF_GRAYED, static_cast<UINT>(MF_GRAYED));
    ASSERT_TRUE(tray->set_notify_icon_menu(7, *menu).ok());

    // Has to return while the menu is still open, or the test could never post the keys that close
    // it.
    tray->track_popup_menu(7);
    // Up from the top wraps to the last item; the tracking loop takes the
    // keys from the tray thread's queue.
    HWND popup = nullptr;
    // "#32768" is the window class Windows gives its menus. Keys posted before the menu shows
    // would not reach its tracking loop, hence the wait.
    wait_until([&] { return (popup = FindWindowW(L"#32768", nullptr)) != nullptr; }, 2s, 20ms);
    ASSERT_NE(popup, nullptr) << "the menu never showed";
    PostMessageW(window, WM_KEYDOWN, VK_UP, 0);
    // The highlight is on "Quit" after the Up key, so Return picks command 42.
    PostMessageW(window, WM_KEYDOWN, VK_RETURN, 0);
    auto chosen = received.wait_for(TrayMessage::Kind::MenuCommand);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->icon_id, 7u);
    EXPECT_EQ(chosen->command_id, 42u);
    tray->destroy_menu(*menu);
}

// Kernel object names are shared between processes; the random number and the process id keep test
// runs side by side from meeting in one name.
std::string unique_name() {
    std::random_device rd;
    return "mirevo-test-" + std::to_string(rd()) + std::to_string(GetCurrentProcessId());
}

TEST(Win32NamedObjects, TheMutexNameIsHeldUntilItsHolderLetsGo) {
    auto named = win32::make_named_objects();
    auto name = unique_name();
    auto first = named->create_named_mutex(name);
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_FALSE(first->already_exists);
    auto second = named->create_named_mutex(name);
    ASSERT_TRUE(second.ok());
    EXPECT_TRUE(second->already_exists);
    // The loser gets no handle, so it cannot keep the name alive after the first holder has let
    // go.
    EXPECT_EQ(second->handle, nullptr);
    // Assigning an empty NamedMutex drops the first handle, the last one to the mutex, and the
    // name goes with it.
    first = platform::NamedMutex{};
    auto third = named->create_named_mutex(name);
    ASSERT_TRUE(third.ok());
    EXPECT_FALSE(third->already_exists);
}

TEST(Win32NamedObjects, ThePipeAnswersEachCallerAndFreesItsName) {
    auto named = win32::make_named_objects();
    auto name = unique_name();
    // The answer carries the request's length and its first five characters, enough to show that a
    // long request arrived uncut.
    auto server = named->create_pipe_server(name, [](std::string request) {
        return "got " + std::to_string(request.size()) + ":" + request.substr(0, 5);
    });
    ASSERT_TRUE(server.ok()) << server.error();
    // The name has one server; a second one is refused.
    EXPECT_FALSE(named->create_pipe_server(name, [](std::string) { return ""; }).ok());

    EXPECT_EQ(named->call_named_pipe(name, "hello", 2s).value_or("failed"), "got 5:hello");
    // Larger than the pipe's buffer: the message arrives whole, both ways.
    std::string big(300 * 1024, 'b');
    // 300 * 1024 = 307200 bytes, the length the server reports back.
    EXPECT_EQ(named->call_named_pipe(name, big, 5s).value_or("failed"), "got 307200:bbbbb");
    // An empty request is still a message and gets its answer; it must not be taken for a closed
    // connection.
    EXPECT_EQ(named->call_named_pipe(name, "", 2s).value_or("failed"), "got 0:");
    // One byte above the limit is refused.
    EXPECT_FALSE(
        named->call_named_pipe(name, std::string(platform::kMaxPipeMessage + 1, 'x'), 2s).ok());

    // Destroying the server gives up the name. The call below then fails once its 200 ms are over;
    // the bound of 5 s is wide to allow for a slow machine.
    server->reset();
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(named->call_named_pipe(name, "anyone?", 200ms).ok());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(named->create_pipe_server(name, [](std::string) { return ""; }).ok());
}

TEST(Win32NamedObjects, ACallerWaitsForAServerThatIsStillStarting) {
    auto named = win32::make_named_objects();
    auto name = unique_name();
    std::unique_ptr<platform::PipeServer> server;
    std::thread starter([&] {
        Sleep(300);
        auto made = named->create_pipe_server(name, [](std::string) { return "late"; });
        // Moved to the outer variable so that the server outlives this thread and can still answer
        // the waiting caller.
        if (made) server = std::move(*made);
    });
    auto answer = named->call_named_pipe(name, "x", 5s);
    // Joined before the assertion, which returns from the test on failure: destroying a thread
    // that is still joinable would end the program.
    starter.join();
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(*answer, "late");
}

}  // namespace
}  // namespace mirevo::testing
