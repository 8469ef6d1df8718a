// The notification area, shaped like Shell_NotifyIcon and the popup menus a
// tray icon shows. Icons are plain 32-bit RGBA pixels (what CreateIconIndirect
// takes as a DIB); menus are handles made by create_popup_menu.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace mirevo::platform {

struct IconImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
    bool operator==(const IconImage&) const = default;
};

// One entry of a popup menu, as AppendMenuW takes it.
struct PopupMenuItem {
    enum class Kind { String, Separator, Submenu };
    Kind kind = Kind::String;
    std::uint32_t command_id = 0;  // WM_COMMAND id of a String item
    std::string text;
    bool checked = false;                 // MF_CHECKED
    bool enabled = true;                  // not MF_GRAYED
    std::vector<PopupMenuItem> children;  // Submenu: MF_POPUP
    bool operator==(const PopupMenuItem&) const = default;
};

using MenuHandle = std::uint64_t;  // HMENU

// NOTIFYICONDATAW with NIF_ICON | NIF_TIP | NIF_MESSAGE.
struct NotifyIconData {
    std::uint32_t id = 0;  // uID
    IconImage icon;
    std::string tip;
};

// What the tray window receives for an icon: the callback message's mouse
// notifications (NOTIFYICON_VERSION_4) and WM_COMMAND from its popup menu.
struct TrayMessage {
    enum class Kind {
        LeftButtonDown,
        LeftButtonUp,
        LeftButtonDoubleClick,
        RightButtonDown,
        RightButtonUp,
        MiddleButtonDown,
        MiddleButtonUp,
        MouseEnter,
        MouseMove,
        MouseLeave,
        MenuCommand,
    };
    Kind kind = Kind::MouseMove;
    std::uint32_t icon_id = 0;
    std::uint32_t command_id = 0;  // MenuCommand
    std::int32_t x = 0;            // cursor, physical pixels
    std::int32_t y = 0;
};

class Tray {
  public:
    virtual ~Tray() = default;
    // Shell_NotifyIcon(NIM_ADD).
    virtual Status notify_icon_add(const NotifyIconData& data) = 0;
    // Shell_NotifyIcon(NIM_MODIFY) with NIF_ICON.
    virtual Status notify_icon_set_icon(std::uint32_t id, const IconImage& icon) = 0;
    // Shell_NotifyIcon(NIM_MODIFY) with NIF_TIP.
    virtual Status notify_icon_set_tip(std::uint32_t id, std::string_view tip) = 0;
    // Shell_NotifyIcon(NIM_DELETE).
    virtual Status notify_icon_delete(std::uint32_t id) = 0;

    // CreatePopupMenu + AppendMenuW for every item (submenus included).
    virtual Result<MenuHandle> create_popup_menu(const std::vector<PopupMenuItem>& items) = 0;
    virtual void destroy_menu(MenuHandle menu) = 0;
    // The menu TrackPopupMenu shows for the icon; replaces the previous one.
    virtual Status set_notify_icon_menu(std::uint32_t id, MenuHandle menu) = 0;
    // TrackPopupMenu at the cursor for the icon's current menu.
    virtual void track_popup_menu(std::uint32_t id) = 0;

    // The tray window's procedure: receives every icon's messages on the
    // thread that pumps the tray window.
    virtual void set_tray_message_handler(std::function<void(const TrayMessage&)> handler) = 0;
};

}  // namespace mirevo::platform
