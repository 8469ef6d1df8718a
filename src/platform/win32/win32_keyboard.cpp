// The keyboard: key state, the low-level hook, SendInput and hot keys.
#include "platform/win32/win32_areas.h"

// <windows.h> must come before the other system headers.
#include <windows.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/win32_util.h"

namespace mirevo::win32 {

namespace {

// A HOOKPROC carries no context: the procedure of the calling thread's hook
// is found per thread, since a low-level hook runs on the thread that set it.
// The thread-local is a plain pointer: with this toolchain's emulated TLS, a
// thread-local with a destructor is destroyed after its storage is freed when
// the thread ends, which corrupts the heap. The procedures themselves are
// owned here, each until its hook is taken away.
thread_local const platform::LowLevelKeyboardProc* tl_keyboard_proc = nullptr;

std::mutex g_procs_mutex;
std::map<HHOOK, std::unique_ptr<platform::LowLevelKeyboardProc>> g_procs;

LRESULT CALLBACK low_level_keyboard_trampoline(int code, WPARAM wparam, LPARAM lparam) {
    const auto* info = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
    platform::KeyboardHookEvent event{
        static_cast<std::uint32_t>(info->vkCode), static_cast<std::uint32_t>(info->scanCode),
        static_cast<std::uint32_t>(info->flags), static_cast<std::uint32_t>(info->time)};
    if (!tl_keyboard_proc || !*tl_keyboard_proc)
        return CallNextHookEx(nullptr, code, wparam, lparam);
    return (*tl_keyboard_proc)(code, static_cast<std::uint32_t>(wparam), event);
}

class Win32Keyboard final : public platform::Keyboard {
  public:
    std::int16_t get_async_key_state(int vk) override { return GetAsyncKeyState(vk); }

    Result<platform::HookHandle> set_windows_hook_ex_keyboard_ll(
        platform::LowLevelKeyboardProc proc) override {
        auto owned = std::make_unique<platform::LowLevelKeyboardProc>(std::move(proc));
        const auto* previous = tl_keyboard_proc;
        tl_keyboard_proc = owned.get();
        HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, low_level_keyboard_trampoline, nullptr, 0);
        if (!hook) {
            auto error = last_error();
            tl_keyboard_proc = previous;
            return error;
        }
        std::lock_guard lock(g_procs_mutex);
        g_procs[hook] = std::move(owned);
        return reinterpret_cast<platform::HookHandle>(hook);
    }

    bool unhook_windows_hook_ex(platform::HookHandle hook) override {
        auto handle = reinterpret_cast<HHOOK>(hook);
        bool unhooked = UnhookWindowsHookEx(handle) != 0;
        // A hook the system took away (it answered too slowly) is gone all the
        // same: its procedure is let go with it.
        bool gone = unhooked || GetLastError() == ERROR_INVALID_HOOK_HANDLE;
        if (gone) {
            std::unique_ptr<platform::LowLevelKeyboardProc> gone;
            std::lock_guard lock(g_procs_mutex);
            if (auto it = g_procs.find(handle); it != g_procs.end()) {
                if (tl_keyboard_proc == it->second.get()) tl_keyboard_proc = nullptr;
                gone = std::move(it->second);
                g_procs.erase(it);
            }
        }
        return unhooked;
    }

    std::intptr_t call_next_hook_ex(platform::HookHandle hook, int code, std::uint32_t message,
                                    const platform::KeyboardHookEvent& event) override {
        KBDLLHOOKSTRUCT info{};
        info.vkCode = event.vk_code;
        info.scanCode = event.scan_code;
        info.flags = event.flags;
        info.time = event.time;
        return CallNextHookEx(reinterpret_cast<HHOOK>(hook), code, message,
                              reinterpret_cast<LPARAM>(&info));
    }

    int get_message(platform::Message& message) override {
        MSG msg;
        BOOL result = GetMessageW(&msg, nullptr, 0, 0);
        message = platform::Message{msg.message, static_cast<std::uintptr_t>(msg.wParam),
                                    static_cast<std::intptr_t>(msg.lParam)};
        if (result > 0) DispatchMessageW(&msg);
        return result;
    }

    std::uint32_t get_current_thread_id() override { return GetCurrentThreadId(); }

    Status post_thread_message(std::uint32_t thread_id, std::uint32_t message) override {
        if (!PostThreadMessageW(thread_id, message, 0, 0)) return last_error();
        return {};
    }

    std::uint32_t send_input(std::span<const platform::KeyboardInput> inputs) override {
        std::vector<INPUT> events(inputs.size());
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            events[i].type = INPUT_KEYBOARD;
            events[i].ki.wVk = inputs[i].vk;
            events[i].ki.wScan = inputs[i].scan;
            events[i].ki.dwFlags = (inputs[i].key_up ? KEYEVENTF_KEYUP : 0) |
                                   (inputs[i].extended ? KEYEVENTF_EXTENDEDKEY : 0);
        }
        return SendInput(static_cast<UINT>(events.size()), events.data(), sizeof(INPUT));
    }

    std::uint16_t map_virtual_key_to_scan_code(std::uint32_t vk) override {
        // Some systems answer with the extended prefix in the high byte.
        return static_cast<std::uint16_t>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC) & 0xFF);
    }

    Status register_hot_key(int id, std::uint32_t modifiers, std::uint32_t vk) override {
        if (!RegisterHotKey(nullptr, id, modifiers, vk)) return last_error();
        return {};
    }

    Status unregister_hot_key(int id) override {
        if (!UnregisterHotKey(nullptr, id)) return last_error();
        return {};
    }

    Status open_input_desktop() override {
        HDESK desktop = OpenInputDesktop(0, FALSE, DESKTOP_SWITCHDESKTOP);
        if (!desktop) return last_error();
        CloseDesktop(desktop);
        return {};
    }
};

}  // namespace

std::unique_ptr<platform::Keyboard> make_keyboard() {
    return std::make_unique<Win32Keyboard>();
}

}  // namespace mirevo::win32
