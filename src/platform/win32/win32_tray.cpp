// The notification area: Shell_NotifyIcon on a hidden window of our own whose
// thread pumps its messages, and popup menus shown with TrackPopupMenu on that
// same thread (a menu only tracks on the thread that owns its window).
#include "platform/win32/win32_areas.h"

// <windows.h> must come before the other system headers.
#include <windows.h>

#include <shellapi.h>
#include <windowsx.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/win32_util.h"

namespace mirevo::win32 {

namespace {

constexpr UINT kCallbackMessage = WM_APP + 1;  // the icons' notifications
constexpr UINT kTrackMessage = WM_APP + 2;     // wParam: the icon whose menu to show
constexpr UINT kQuitMessage = WM_APP + 3;
constexpr wchar_t kWindowClass[] = L"MirevoTrayWindow";

// A 32-bit icon from RGBA rows: a top-down BGRA DIB for the colour and an
// all-zero mask, so the alpha channel alone decides what is seen.
Result<HICON> make_icon(const platform::IconImage& image) {
    // The copy loop below relies on this check: a 16 by 16 image must bring exactly 16 * 16 * 4 =
    // 1024 bytes. A zero side is refused before GDI sees it.
    if (image.width == 0 || image.height == 0 ||
        image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
        return make_error("tray icon: the pixels do not match the size");
    }
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = static_cast<LONG>(image.width);
    // A negative height makes the DIB top-down, the row order of the input; a positive one would
    // turn the icon upside down.
    header.bV5Height = -static_cast<LONG>(image.height);
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00ff0000;
    header.bV5GreenMask = 0x0000ff00;
    header.bV5BlueMask = 0x000000ff;
    header.bV5AlphaMask = 0xff000000;
    HDC screen = GetDC(nullptr);
    void* bits = nullptr;
    HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header),
                                      DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (!colour) return last_error();
    auto* out = static_cast<std::uint8_t*>(bits);
    // Red and blue change places: the bytes 10 20 30 255 come out as 30 20 10 255. One flat loop
    // is enough because 32-bit rows need no padding.
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
        out[i + 0] = image.rgba[i + 2];
        out[i + 1] = image.rgba[i + 1];
        out[i + 2] = image.rgba[i + 0];
        out[i + 3] = image.rgba[i + 3];
    }
    HBITMAP mask =
        CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1, nullptr);
    if (!mask) {
        DeleteObject(colour);
        return last_error();
    }
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = colour;
    info.hbmMask = mask;
    HICON icon = CreateIconIndirect(&info);
    // The error is read before the DeleteObject calls, which may overwrite it. CreateIconIndirect
    // copies both bitmaps, so they are released on success as well as on failure.
    DWORD error = icon ? 0 : GetLastError();
    DeleteObject(colour);
    DeleteObject(mask);
    if (!icon) return make_error(error_text(error));
    return icon;
}

// The tip field holds 127 characters and the terminator; a longer tip is cut
// at a character boundary rather than refused.
void copy_tip(NOTIFYICONDATAW& data, std::string_view tip) {
    std::wstring text = wide(tip);
    constexpr std::size_t kMax = sizeof data.szTip / sizeof data.szTip[0] - 1;
    if (text.size() > kMax) {
        std::size_t cut = kMax;
        // text[cut] is the first unit dropped. If it is the second half of a surrogate pair, the
        // first half goes too: an emoji at units 126 and 127 leaves a tip of 126 units.
        if (IS_LOW_SURROGATE(text[cut])) --cut;
        text.resize(cut);
    }
    std::memcpy(data.szTip, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
}

// A menu item's text as it should read: AppendMenuW takes "&" as the mark of
// the next letter's keyboard shortcut, so "Save & quit" would show "Save _quit".
std::wstring menu_text(std::string_view text) {
    std::wstring out;
    for (wchar_t c : wide(text)) {
        out.push_back(c);
        if (c == L'&') out.push_back(L'&');
    }
    return out;
}

// Fills `menu` in list order and calls itself for submenus. On failure the entries already
// appended stay in `menu`, so the caller has to destroy it, as create_popup_menu() and the
// recursive call do.
Status append_items(HMENU menu, const std::vector<platform::PopupMenuItem>& items) {
    using Kind = platform::PopupMenuItem::Kind;
    for (const auto& item : items) {
        BOOL ok = FALSE;
        if (item.kind == Kind::Separator) {
            ok = AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        } else {
            UINT flags = MF_STRING | (item.checked ? MF_CHECKED : MF_UNCHECKED) |
                         (item.enabled ? MF_ENABLED : MF_GRAYED);
            std::wstring text = menu_text(item.text);
            if (item.kind == Kind::Submenu) {
                HMENU child = CreatePopupMenu();
                if (!child) return last_error();
                if (auto filled = append_items(child, item.children); !filled) {
                    DestroyMenu(child);
                    return filled;
                }
                // With MF_POPUP the id argument carries the child's handle, so a submenu has no
                // command of its own. Once attached, the child belongs to `menu` and is destroyed
                // with it; until then it has to be destroyed here.
                ok = AppendMenuW(menu, flags | MF_POPUP, reinterpret_cast<UINT_PTR>(child),
                                 text.c_str());
                if (!ok) DestroyMenu(child);
            } else {
                ok = AppendMenuW(menu, flags, item.command_id, text.c_str());
            }
        }
        if (!ok) return last_error();
    }
    return {};
}

// Callers' threads change icons_ under mutex_ and talk to the shell directly. Tracking a menu and
// destroying the window must happen on the window's own thread, so they are posted to it as
// messages. Notifications and menu choices travel the other way, from procedure() through handle()
// to deliver(), so the handler runs on the tray thread.
class Win32Tray final : public platform::Tray {
  public:
    // Removes the icons while the window they are registered under still exists, then ends the
    // thread: kQuitMessage leads to DestroyWindow, WM_DESTROY to PostQuitMessage, and the loop in
    // run() stops. The lock is free again before join(), since the tray thread may need mutex_ to
    // finish its current message.
    ~Win32Tray() override {
        HWND window = nullptr;
        {
            std::lock_guard lock(mutex_);
            window = window_;
        }
        if (window) {
            for (const auto& [id, icon] : icons_) {
                NOTIFYICONDATAW data = base(window, id);
                Shell_NotifyIconW(NIM_DELETE, &data);
                DestroyIcon(icon.icon);
            }
            PostMessageW(window, kQuitMessage, 0, 0);
        }
        if (thread_.joinable()) thread_.join();
    }

    // The window comes first because the shell identifies an icon by it. make_icon() runs outside
    // the lock, and the error paths after it have to destroy the new HICON; on success icons_ owns
    // it.
    Status notify_icon_add(const platform::NotifyIconData& input) override {
        auto window = ensure_window();
        if (!window) return make_error(window.error());
        auto icon = make_icon(input.icon);
        if (!icon) return make_error(icon.error());
        std::lock_guard lock(mutex_);
        if (icons_.count(input.id) != 0) {
            DestroyIcon(*icon);
            return make_error("Shell_NotifyIcon: the icon already exists");
        }
        NOTIFYICONDATAW data = base(*window, input.id);
        // NIF_SHOWTIP keeps the standard tooltip, which version 4 otherwise suppresses.
        data.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE | NIF_SHOWTIP;
        data.uCallbackMessage = kCallbackMessage;
        data.hIcon = *icon;
        copy_tip(data, input.tip);
        if (auto added = add(data); !added) {
            DestroyIcon(*icon);
            return added;
        }
        icons_[input.id] = Icon{*icon, input.tip, nullptr};
        return {};
    }

    // Leaves the tip and the menu alone. The new HICON replaces the old one only after the shell
    // has accepted it; on failure the new one is destroyed and the old one stays in use.
    Status notify_icon_set_icon(std::uint32_t id, const platform::IconImage& image) override {
        auto icon = make_icon(image);
        if (!icon) return make_error(icon.error());
        std::lock_guard lock(mutex_);
        auto it = icons_.find(id);
        if (it == icons_.end()) {
            DestroyIcon(*icon);
            return no_icon(id);
        }
        NOTIFYICONDATAW data = base(window_, id);
        data.uFlags = NIF_ICON;
        data.hIcon = *icon;
        if (!Shell_NotifyIconW(NIM_MODIFY, &data)) {
            DestroyIcon(*icon);
            return make_error("Shell_NotifyIcon(NIM_MODIFY) failed");
        }
        DestroyIcon(it->second.icon);
        it->second.icon = *icon;
        return {};
    }

    Status notify_icon_set_tip(std::uint32_t id, std::string_view tip) override {
        std::lock_guard lock(mutex_);
        auto it = icons_.find(id);
        if (it == icons_.end()) return no_icon(id);
        NOTIFYICONDATAW data = base(window_, id);
        data.uFlags = NIF_TIP | NIF_SHOWTIP;
        copy_tip(data, tip);
        if (!Shell_NotifyIconW(NIM_MODIFY, &data)) {
            return make_error("Shell_NotifyIcon(NIM_MODIFY) failed");
        }
        it->second.tip = std::string(tip);
        return {};
    }

    // The record and its HICON go even when the shell refuses NIM_DELETE, so after that error the
    // id can be added again. The icon's menu is not destroyed.
    Status notify_icon_delete(std::uint32_t id) override {
        std::lock_guard lock(mutex_);
        auto it = icons_.find(id);
        if (it == icons_.end()) return no_icon(id);
        NOTIFYICONDATAW data = base(window_, id);
        BOOL deleted = Shell_NotifyIconW(NIM_DELETE, &data);
        DestroyIcon(it->second.icon);
        icons_.erase(it);
        if (!deleted) return make_error("Shell_NotifyIcon(NIM_DELETE) failed");
        return {};
    }

    // The returned handle is the HMENU as a number, which to_menu() turns back. The menu belongs
    // to the caller until destroy_menu() and needs set_notify_icon_menu() before an icon can show
    // it.
    Result<platform::MenuHandle> create_popup_menu(
        const std::vector<platform::PopupMenuItem>& items) override {
        HMENU menu = CreatePopupMenu();
        if (!menu) return last_error();
        if (auto filled = append_items(menu, items); !filled) {
            DestroyMenu(menu);
            return make_error(filled.error());
        }
        return static_cast<platform::MenuHandle>(reinterpret_cast<std::uintptr_t>(menu));
    }

    void destroy_menu(platform::MenuHandle menu) override {
        HMENU handle = to_menu(menu);
        {
            std::lock_guard lock(mutex_);
            // Several icons may share one menu, so the loop does not stop at the first match. The
            // references are cleared before DestroyMenu so that a later track() finds nullptr and
            // not a dead handle.
            for (auto& [id, icon] : icons_) {
                if (icon.menu == handle) icon.menu = nullptr;
            }
        }
        DestroyMenu(handle);
    }

    Status set_notify_icon_menu(std::uint32_t id, platform::MenuHandle menu) override {
        HMENU handle = to_menu(menu);
        // IsMenu refuses null and destroyed handles, so passing 0 does not detach a menu;
        // destroy_menu() does. A menu set earlier is replaced but not destroyed.
        if (!IsMenu(handle)) return make_error("invalid menu handle");
        std::lock_guard lock(mutex_);
        auto it = icons_.find(id);
        if (it == icons_.end()) return no_icon(id);
        it->second.menu = handle;
        return {};
    }

    // Returns at once: the menu opens later on the tray thread and a choice arrives as a
    // MenuCommand. An id without an icon or a menu is dropped there without an error.
    void track_popup_menu(std::uint32_t id) override {
        std::lock_guard lock(mutex_);
        if (window_) PostMessageW(window_, kTrackMessage, id, 0);
    }

    void set_tray_message_handler(
        std::function<void(const platform::TrayMessage&)> handler) override {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }

  private:
    struct Icon {
        // Owned by this record and kept so that the icon can be registered again after Explorer
        // restarts.
        HICON icon = nullptr;
        std::string tip;
        // Borrowed from the caller of create_popup_menu(); nullptr while the icon has no menu.
        HMENU menu = nullptr;
    };

    static HMENU to_menu(platform::MenuHandle menu) {
        return reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(menu));
    }

    static Error no_icon(std::uint32_t id) {
        return make_error("Shell_NotifyIcon: no icon " + std::to_string(id));
    }

    static NOTIFYICONDATAW base(HWND window, std::uint32_t id) {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = window;
        data.uID = id;
        return data;
    }

    // NIM_ADD then NIM_SETVERSION, so notifications arrive in the version 4
    // layout (event and icon id in lParam, the cursor in wParam).
    static Status add(NOTIFYICONDATAW data) {
        if (!Shell_NotifyIconW(NIM_ADD, &data))
            return make_error("Shell_NotifyIcon(NIM_ADD) failed");
        // The version belongs to one registration and is lost with it, so it has to follow each
        // NIM_ADD, including those after an Explorer restart.
        data.uVersion = NOTIFYICON_VERSION_4;
        Shell_NotifyIconW(NIM_SETVERSION, &data);
        return {};
    }

    // The window and its thread start with the first icon.
    Result<HWND> ensure_window() {
        std::unique_lock lock(mutex_);
        if (window_) return window_;
        // A failed start is not tried again: its thread has ended but stays joinable until the
        // destructor, and assigning over a joinable std::thread would terminate the program.
        if (thread_.joinable()) return make_error("the tray window could not be created");
        thread_ = std::thread([this] { run(); });
        // wait() releases mutex_ while it sleeps, which lets run() store its result. The predicate
        // covers success, failure and spurious wake-ups.
        started_.wait(lock, [this] { return window_ != nullptr || start_failed_; });
        if (!window_) return make_error("the tray window could not be created: " + start_error_);
        return window_;
    }

    void run() {
        HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = &Win32Tray::procedure;
        window_class.hInstance = instance;
        window_class.lpszClassName = kWindowClass;
        RegisterClassExW(&window_class);  // already registered by an earlier tray: fine
        // A top-level window that is never shown, rather than a message-only
        // one: only top-level windows hear "TaskbarCreated".
        HWND window = CreateWindowExW(0, kWindowClass, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                      nullptr, instance, this);
        {
            std::lock_guard lock(mutex_);
            if (window) {
                window_ = window;
            } else {
                start_failed_ = true;
                start_error_ = error_text(GetLastError());
            }
        }
        started_.notify_all();
        if (!window) return;
        MSG message;
        // GetMessageW gives 0 for WM_QUIT and -1 for an error; the comparison ends the loop on
        // both, where a plain truth test would go on after -1.
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }

    // WM_NCCREATE brings the `this` given to CreateWindowExW, which is stored in the window and
    // read back for later messages. A few messages, such as WM_GETMINMAXINFO, come before it;
    // `self` is still null then and DefWindowProcW answers.
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_NCCREATE) {
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
            SetWindowLongPtrW(window, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* self = reinterpret_cast<Win32Tray*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self) {
            if (auto handled = self->handle(window, message, wparam, lparam)) return *handled;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }

    std::optional<LRESULT> handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == kCallbackMessage) {
            // With lparam 0x00070201 the event is 0x0201, WM_LBUTTONDOWN, from icon 7.
            // GET_X_LPARAM keeps the sign, because a screen left of the primary one has negative
            // coordinates: 0xFFF6 reads as -10.
            notification(LOWORD(lparam), HIWORD(lparam), GET_X_LPARAM(wparam),
                         GET_Y_LPARAM(wparam));
            return 0;
        }
        if (message == kTrackMessage) {
            track(window, static_cast<std::uint32_t>(wparam));
            return 0;
        }
        if (message == kQuitMessage) {
            DestroyWindow(window);
            return 0;
        }
        if (message == WM_DESTROY) {
            PostQuitMessage(0);
            return 0;
        }
        // RegisterWindowMessageW gives 0 on failure, and 0 is also WM_NULL, which track() posts to
        // this window. Without the second test that message would add the icons again.
        if (message == taskbar_created_ && taskbar_created_ != 0) {
            // Explorer restarted and forgot every icon: add them again.
            std::lock_guard lock(mutex_);
            for (const auto& [id, icon] : icons_) {
                NOTIFYICONDATAW data = base(window, id);
                data.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE | NIF_SHOWTIP;
                data.uCallbackMessage = kCallbackMessage;
                data.hIcon = icon.icon;
                copy_tip(data, icon.tip);
                (void)add(data);
            }
            return 0;
        }
        return std::nullopt;
    }

    // Events without a Kind are dropped. Among them are WM_CONTEXTMENU and NIN_SELECT, which
    // version 4 sends in addition to the button messages, so one click is not reported twice.
    void notification(UINT event, UINT id, int x, int y) {
        using Kind = platform::TrayMessage::Kind;
        Kind kind;
        switch (event) {
            case WM_LBUTTONDOWN:
                kind = Kind::LeftButtonDown;
                break;
            case WM_LBUTTONUP:
                kind = Kind::LeftButtonUp;
                break;
            case WM_LBUTTONDBLCLK:
                kind = Kind::LeftButtonDoubleClick;
                break;
            case WM_RBUTTONDOWN:
                kind = Kind::RightButtonDown;
                break;
            case WM_RBUTTONUP:
                kind = Kind::RightButtonUp;
                break;
            case WM_MBUTTONDOWN:
                kind = Kind::MiddleButtonDown;
                break;
            case WM_MBUTTONUP:
                kind = Kind::MiddleButtonUp;
                break;
            case WM_MOUSEMOVE:
                kind = Kind::MouseMove;
                break;
            case NIN_POPUPOPEN:
                kind = Kind::MouseEnter;
                break;
            case NIN_POPUPCLOSE:
                kind = Kind::MouseLeave;
                break;
            default:
                return;
        }
        platform::TrayMessage out;
        out.kind = kind;
        out.icon_id = id;
        out.x = x;
        out.y = y;
        deliver(out);
    }

    // Does not return until the menu closes; TrackPopupMenu pumps messages meanwhile, so
    // procedure() goes on being called. The lock covers only the lookup: held while the menu is
    // open, it would block callers and the nested messages that need it.
    void track(HWND window, std::uint32_t id) {
        HMENU menu = nullptr;
        {
            std::lock_guard lock(mutex_);
            auto it = icons_.find(id);
            if (it != icons_.end()) menu = it->second.menu;
        }
        if (!menu) return;
        POINT cursor{};
        GetCursorPos(&cursor);
        // Without the foreground the menu would not close when the user
        // clicks elsewhere.
        SetForegroundWindow(window);
        // TPM_RETURNCMD makes the call return the chosen command id instead of a success flag, and
        // TPM_NONOTIFY keeps the choice from also arriving as a window message.
        UINT command =
            static_cast<UINT>(TrackPopupMenu(menu, TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY,
                                             cursor.x, cursor.y, 0, window, nullptr));
        // An empty message after the menu closes forces a task switch to this window; without it
        // the next menu may vanish as soon as it opens.
        PostMessageW(window, WM_NULL, 0, 0);
        // 0 means dismissed or failed, so an item whose command id is 0 cannot be told from a
        // cancelled menu.
        if (command == 0) return;
        platform::TrayMessage out;
        out.kind = platform::TrayMessage::Kind::MenuCommand;
        out.icon_id = id;
        out.command_id = command;
        out.x = cursor.x;
        out.y = cursor.y;
        deliver(out);
    }

    // Calls a copy of the handler with mutex_ free. The handler may call back into the tray, for
    // example track_popup_menu() on a right click, and mutex_ is not recursive, so holding it here
    // would deadlock. A slow handler holds up the tray's messages.
    void deliver(const platform::TrayMessage& message) {
        std::function<void(const platform::TrayMessage&)> handler;
        {
            std::lock_guard lock(mutex_);
            handler = handler_;
        }
        if (handler) handler(message);
    }

    std::mutex mutex_;
    std::condition_variable started_;
    std::thread thread_;
    HWND window_ = nullptr;
    bool start_failed_ = false;
    std::string start_error_;
    UINT taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
    std::map<std::uint32_t, Icon> icons_;
    std::function<void(const platform::TrayMessage&)> handler_;
};

}  // namespace

// Starts no window and no thread yet; both wait for the first notify_icon_add().
std::unique_ptr<platform::Tray> make_tray() {
    return std::make_unique<Win32Tray>();
}

}  // namespace mirevo::win32
