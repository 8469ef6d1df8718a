// The low-level keyboard hook for real (under Wine in CI): synthetic keys
// reach the hook marked as injected, a key the hook swallows never reaches
// the focused window while the others do, and the product's own hook thread
// lets the product's synthetic keys through.
#include <gtest/gtest.h>

// <windows.h> must come before the other system headers.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "app/binding_state.h"
#include "app/keyboard_hook.h"
#include "key_window.h"
#include "platform/win32/win32_areas.h"
#include "win32_app_fixture.h"

namespace mirevo::testing {
namespace {

using namespace std::chrono_literals;

struct HookSaw {
    std::uint32_t message;
    std::uint32_t vk;
    std::uint32_t flags;
};

class HookLog {
  public:
    void add(const HookSaw& saw) {
        std::lock_guard lock(mutex_);
        seen_.push_back(saw);
    }
    std::vector<HookSaw> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::size_t count() const { return seen().size(); }

  private:
    mutable std::mutex mutex_;
    std::vector<HookSaw> seen_;
};

TEST(Win32KeyboardHook, SeesInjectedKeysAndWhatItSwallowsNeverReachesTheWindow) {
    Watchdog watchdog(60s);
    auto keyboard = win32::make_keyboard();
    HookLog log;
    std::atomic<bool> installed{false};
    MessageLoopThread hook_thread([&] {
        auto hook = keyboard->set_windows_hook_ex_keyboard_ll(
            [&](int code, std::uint32_t message, const platform::KeyboardHookEvent& event) {
                if (code >= 0) log.add({message, event.vk_code, event.flags});
                if (code >= 0 && event.vk_code == VK_F13) return std::intptr_t{1};
                return keyboard->call_next_hook_ex(0, code, message, event);
            });
        if (!hook) return;
        installed = true;
        platform::Message message;
        while (keyboard->get_message(message) > 0) {
        }
        keyboard->unhook_windows_hook_ex(*hook);
    });
    ASSERT_TRUE(wait_until([&] { return installed.load(); }));

    KeyWindow window;
    ASSERT_TRUE(window.focused());
    const platform::KeyboardInput keys[] = {
        {VK_F13, false}, {VK_F13, true}, {VK_F14, false}, {VK_F14, true}};
    EXPECT_EQ(keyboard->send_input(keys), 4u);
    EXPECT_TRUE(
        window.pump_until([&] { return log.count() >= 4 && window.got(WM_KEYUP, VK_F14); }, 5s));
    window.pump_for(200ms);  // a swallowed key that arrived late would be here by now
    EXPECT_TRUE(hook_thread.stop()) << "the hook thread did not end on WM_QUIT";

    auto seen = log.seen();
    for (std::uint32_t vk : {VK_F13, VK_F14}) {
        auto find = [&](std::uint32_t message) {
            return std::find_if(seen.begin(), seen.end(), [&](const HookSaw& s) {
                return s.vk == vk && s.message == message;
            });
        };
        auto down = find(platform::kWmKeyDown);
        auto up = find(platform::kWmKeyUp);
        ASSERT_TRUE(down != seen.end() && up != seen.end()) << "the hook missed key " << vk;
        EXPECT_NE(down->flags & platform::kLlkhfInjected, 0u);
        EXPECT_EQ(down->flags & platform::kLlkhfUp, 0u);
        EXPECT_NE(up->flags & platform::kLlkhfInjected, 0u);
        EXPECT_NE(up->flags & platform::kLlkhfUp, 0u);
        EXPECT_LT(down - seen.begin(), up - seen.begin());
    }
    EXPECT_FALSE(window.got(WM_KEYDOWN, VK_F13));
    EXPECT_FALSE(window.got(WM_KEYUP, VK_F13));
    EXPECT_TRUE(window.got(WM_KEYDOWN, VK_F14));
    EXPECT_TRUE(window.got(WM_KEYUP, VK_F14));
}

// The product's hook takes Win+H and the Ctrl+Shift layout switch from the
// user's hands only; Windows marks every key the product sends itself as
// injected, and those must reach the focused window, or the product's own
// Ctrl+V would never paste. (Synthetic input is always injected, so the
// swallowing of the user's keys is the sim's tests' to show.)
TEST(Win32KeyboardHook, TheProductsHookThreadLetsItsOwnSyntheticKeysThrough) {
    Watchdog watchdog(60s);
    Win32AppFixture f;
    f.cells->keys.hold_keys.set({VK_CONTROL, VK_SHIFT});  // the layout switch is bound
    auto& physical = f.cells->physical_keys;
    MessageLoopThread hook_thread(
        [&] { app::suppression_hook_thread(*f.app, app::hook_cells(f.cells), {}); });
    ASSERT_TRUE(wait_until([&] { return physical.hook_running.load(); }))
        << "the product's hook did not install";

    KeyWindow window;
    ASSERT_TRUE(window.focused());
    const platform::KeyboardInput keys[] = {
        {VK_CONTROL, false}, {VK_SHIFT, false}, {VK_SHIFT, true}, {VK_CONTROL, true}};
    EXPECT_EQ(f.platform.keyboard().send_input(keys), 4u);
    EXPECT_TRUE(window.pump_until([&] { return window.got(WM_KEYUP, VK_CONTROL); }, 5s));
    EXPECT_TRUE(window.got(WM_KEYDOWN, VK_CONTROL));
    EXPECT_TRUE(window.got(WM_KEYDOWN, VK_SHIFT));
    EXPECT_FALSE(f.cells->keys.shift_swallowed_flag.load());
    // Injected keys are not the user's.
    EXPECT_FALSE(physical.down[VK_LCONTROL].load());
    EXPECT_FALSE(physical.down[VK_LSHIFT].load());

    EXPECT_TRUE(hook_thread.stop()) << "the product's hook thread did not end on WM_QUIT";
    EXPECT_FALSE(physical.hook_running.load());
}

}  // namespace
}  // namespace mirevo::testing
