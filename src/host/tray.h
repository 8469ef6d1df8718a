// Tray icons and their menus as a model: items, check items, separators and
// submenus with string ids; icon and tooltip. The desktop draws them; its
// clicks and menu choices come back as events on the event loop.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/image.h"
#include "platform/result.h"
#include "platform/tray.h"

namespace mirevo::host {

class App;

struct MenuItem {
    enum class Kind { Normal, Check, Separator, Submenu };
    Kind kind = Kind::Normal;
    std::string id;  // what a menu event carries; empty for separators and submenus
    std::string text;
    bool checked = false;
    bool enabled = true;
    std::vector<MenuItem> children;  // Submenu

    static MenuItem item(std::string id, std::string text);
    static MenuItem check(std::string id, std::string text, bool checked);
    static MenuItem separator();
    static MenuItem submenu(std::string text, std::vector<MenuItem> children);
};

enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Up, Down };

struct TrayIconEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    Kind kind = Kind::Move;
    std::string id;  // the tray icon's id
    MouseButton button = MouseButton::Left;
    MouseButtonState button_state = MouseButtonState::Up;
    std::int32_t x = 0;
    std::int32_t y = 0;
};

using TrayIconHandler = std::function<void(App& app, const TrayIconEvent& event)>;
using MenuEventHandler = std::function<void(App& app, const std::string& item_id)>;

struct TrayIconConfig {
    std::string id;
    Image icon;
    std::string tooltip;
    std::vector<MenuItem> menu;
    bool menu_on_left_click = true;  // otherwise only a right click opens the menu
    TrayIconHandler on_icon_event;
    MenuEventHandler on_menu_event;
};

// A menu made on the desktop and not yet given to an icon. Dropping it
// destroys it; an icon keeps the one it shows.
class BuiltMenu {
  public:
    platform::MenuHandle handle() const;

  private:
    friend class TrayManager;
    struct Owned;
    std::shared_ptr<Owned> owned_;
    std::map<std::uint32_t, std::string> commands_;  // command id -> item id
};

class TrayManager {
  public:
    explicit TrayManager(platform::Tray& tray) : tray_(tray) {}
    // The application may outlive the desktop (a worker thread can hold the
    // last handle); the menus shown then are left to the desktop.
    ~TrayManager();

    // Builds the icon's menu, adds the icon and keeps it under its id.
    Status create(const App& app, TrayIconConfig config);
    bool exists(const std::string& id) const;

    Result<BuiltMenu> build_menu(const std::vector<MenuItem>& items);
    // Replaces the icon's menu; the previous menu stays when this fails.
    Status set_menu(const std::string& id, BuiltMenu menu);
    Status set_icon(const std::string& id, const Image& icon);
    Status set_tooltip(const std::string& id, std::string_view tooltip);

    // Takes every icon out of the notification area. The shell keeps an icon
    // of a process that has ended until the pointer passes over it.
    void remove_all();

    // One message of the desktop's tray window; runs on the event loop.
    void handle_message(App& app, const platform::TrayMessage& message);

  private:
    struct Icon {
        std::string id;
        std::uint32_t platform_id = 0;
        bool menu_on_left_click = true;
        TrayIconHandler on_icon_event;
        MenuEventHandler on_menu_event;
        BuiltMenu menu;
    };
    Result<std::uint32_t> platform_id(const std::string& id) const;
    void append(std::vector<platform::PopupMenuItem>& out, const std::vector<MenuItem>& items,
                std::map<std::uint32_t, std::string>& commands);

    platform::Tray& tray_;
    mutable std::mutex mutex_;  // guards the fields below
    std::map<std::string, Icon> icons_;
    std::uint32_t next_icon_ = 1;
    std::uint32_t next_command_ = 1;
    bool handler_installed_ = false;
};

}  // namespace mirevo::host
