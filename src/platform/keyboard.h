// The keyboard as Windows offers it to a desktop program: the asynchronous
// key state, the low-level keyboard hook served by its thread's message loop,
// synthetic input and system-wide hot keys.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "platform/result.h"

namespace mirevo::platform {

// Virtual-key codes the backend names.
namespace vk {
inline constexpr std::uint32_t kShift = 0x10;
inline constexpr std::uint32_t kControl = 0x11;
inline constexpr std::uint32_t kAlt = 0x12;  // VK_MENU
inline constexpr std::uint32_t kEscape = 0x1B;
inline constexpr std::uint32_t kH = 0x48;
inline constexpr std::uint32_t kV = 0x56;
inline constexpr std::uint32_t kLeftWin = 0x5B;
inline constexpr std::uint32_t kRightWin = 0x5C;
inline constexpr std::uint32_t kF1 = 0x70;
inline constexpr std::uint32_t kF24 = 0x87;
inline constexpr std::uint32_t kLeftShift = 0xA0;
inline constexpr std::uint32_t kRightShift = 0xA1;
inline constexpr std::uint32_t kLeftControl = 0xA2;
inline constexpr std::uint32_t kRightControl = 0xA3;
inline constexpr std::uint32_t kLeftAlt = 0xA4;
inline constexpr std::uint32_t kRightAlt = 0xA5;
}  // namespace vk

// Scan codes (set 1) the backend names.
inline constexpr std::uint16_t kScanRightShift = 0x36;

// The generic code of a left or right Shift, Ctrl or Alt; any other key as it is.
constexpr std::uint32_t generic_modifier(std::uint32_t code) {
    switch (code) {
        case vk::kLeftShift:
        case vk::kRightShift:
            return vk::kShift;
        case vk::kLeftControl:
        case vk::kRightControl:
            return vk::kControl;
        case vk::kLeftAlt:
        case vk::kRightAlt:
            return vk::kAlt;
        default:
            return code;
    }
}

// The keys whose scan code comes with the E0 prefix: the right-hand Ctrl and
// Alt, the Windows and application keys, the block of Insert, Delete, Home,
// End, Page Up, Page Down and the arrows, Num Lock, Break, Print Screen and
// the keypad's divide. Synthetic input gives them the extended flag.
constexpr bool is_extended_key(std::uint32_t code) {
    switch (code) {
        case vk::kRightControl:
        case vk::kRightAlt:
        case vk::kLeftWin:
        case vk::kRightWin:
        case 0x5D:  // VK_APPS
        case 0x03:  // VK_CANCEL (Break)
        case 0x2C:  // VK_SNAPSHOT
        case 0x2D:  // VK_INSERT
        case 0x2E:  // VK_DELETE
        case 0x6F:  // VK_DIVIDE
        case 0x90:  // VK_NUMLOCK
            return true;
        default:
            return code >= 0x21 && code <= 0x28;  // Page Up to the down arrow
    }
}

// Which key of a pair the system's key state takes for synthetic input:
// Ctrl and Alt by the extended flag (the right-hand keys come with the E0
// prefix), Shift by the scan code (the right Shift has its own); any other
// key as it is named. A right-hand code sent without its extended flag is
// taken as the left key.
constexpr std::uint32_t key_state_code(std::uint32_t code, bool extended, std::uint32_t scan) {
    switch (generic_modifier(code)) {
        case vk::kControl:
            return extended ? vk::kRightControl : vk::kLeftControl;
        case vk::kAlt:
            return extended ? vk::kRightAlt : vk::kLeftAlt;
        case vk::kShift:
            return scan == kScanRightShift ? vk::kRightShift : vk::kLeftShift;
        default:
            return code & 0xFF;
    }
}

// Window messages a low-level keyboard hook receives.
inline constexpr std::uint32_t kWmKeyDown = 0x0100;
inline constexpr std::uint32_t kWmKeyUp = 0x0101;
inline constexpr std::uint32_t kWmSysKeyDown = 0x0104;
inline constexpr std::uint32_t kWmSysKeyUp = 0x0105;
inline constexpr std::uint32_t kWmHotKey = 0x0312;
inline constexpr std::uint32_t kWmQuit = 0x0012;
// WM_APP: the first message number a program may give its own meaning.
inline constexpr std::uint32_t kWmApp = 0x8000;

// KBDLLHOOKSTRUCT flags.
inline constexpr std::uint32_t kLlkhfExtended = 0x01;
inline constexpr std::uint32_t kLlkhfInjected = 0x10;
inline constexpr std::uint32_t kLlkhfAltDown = 0x20;
inline constexpr std::uint32_t kLlkhfUp = 0x80;

// RegisterHotKey modifiers.
inline constexpr std::uint32_t kModAlt = 0x0001;
inline constexpr std::uint32_t kModControl = 0x0002;
inline constexpr std::uint32_t kModShift = 0x0004;
inline constexpr std::uint32_t kModWin = 0x0008;
inline constexpr std::uint32_t kModNoRepeat = 0x4000;

// KBDLLHOOKSTRUCT: one keyboard event as a low-level hook sees it.
struct KeyboardHookEvent {
    std::uint32_t vk_code = 0;
    std::uint32_t scan_code = 0;
    std::uint32_t flags = 0;
    std::uint32_t time = 0;
};

// A LowLevelKeyboardProc: nonzero swallows the event, otherwise the
// procedure answers what CallNextHookEx answered.
using LowLevelKeyboardProc =
    std::function<std::intptr_t(int code, std::uint32_t message, const KeyboardHookEvent& event)>;

using HookHandle = std::uintptr_t;

// One INPUT of type INPUT_KEYBOARD.
struct KeyboardInput {
    std::uint16_t vk = 0;
    bool key_up = false;     // KEYEVENTF_KEYUP
    std::uint16_t scan = 0;  // wScan
    bool extended = false;   // KEYEVENTF_EXTENDEDKEY
};

// MSG, as far as a thread's message loop needs it.
struct Message {
    std::uint32_t message = 0;
    std::uintptr_t wparam = 0;
    std::intptr_t lparam = 0;
};

class Keyboard {
  public:
    virtual ~Keyboard() = default;

    // GetAsyncKeyState: the most significant bit is set while the key is down.
    virtual std::int16_t get_async_key_state(int vk) = 0;

    // SetWindowsHookExW(WH_KEYBOARD_LL, proc, no module, all threads). The
    // procedure is called on the installing thread, from its message loop.
    virtual Result<HookHandle> set_windows_hook_ex_keyboard_ll(LowLevelKeyboardProc proc) = 0;
    virtual bool unhook_windows_hook_ex(HookHandle hook) = 0;
    virtual std::intptr_t call_next_hook_ex(HookHandle hook, int code, std::uint32_t message,
                                            const KeyboardHookEvent& event) = 0;

    // GetMessageW(msg, no window, 0, 0): positive for a message, 0 for
    // WM_QUIT, -1 on failure. Hook procedures of this thread run inside it.
    virtual int get_message(Message& message) = 0;

    // GetCurrentThreadId, and PostThreadMessageW to a thread that runs a
    // message loop: its get_message answers the message.
    virtual std::uint32_t get_current_thread_id() = 0;
    virtual Status post_thread_message(std::uint32_t thread_id, std::uint32_t message) = 0;

    // SendInput with keyboard inputs; answers how many were inserted. The
    // events carry the injected flag. The inputs of one call reach the
    // system together: no other input, the user's own keys included, comes
    // between them.
    virtual std::uint32_t send_input(std::span<const KeyboardInput> inputs) = 0;

    // MapVirtualKeyW(vk, MAPVK_VK_TO_VSC): the key's scan code in the
    // current layout, without the extended prefix; 0 for none.
    virtual std::uint16_t map_virtual_key_to_scan_code(std::uint32_t vk) = 0;

    // RegisterHotKey(no window, id, modifiers, vk) for the calling thread, and
    // its undo. A combination another program holds cannot be registered.
    virtual Status register_hot_key(int id, std::uint32_t modifiers, std::uint32_t vk) = 0;
    virtual Status unregister_hot_key(int id) = 0;

    // OpenInputDesktop + CloseDesktop: fails while the secure desktop (a
    // lock, an elevation prompt) has the input, where synthetic input would
    // reach nobody.
    virtual Status open_input_desktop() = 0;
};

}  // namespace mirevo::platform
