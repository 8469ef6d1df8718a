/*
 * Turns menu descriptions into the platform's popup menus and keeps the tray icons by string id,
 * each paired with a platform number. Building a menu gives its clickable items numbers, and the
 * table from number to item id travels with the menu into the icon's record. Messages from the
 * desktop are posted to the event loop, where `handle_message` finds the icon and item by number
 * and calls the icon's handlers. `mutex_` guards the icons and counters and is let go before the
 * platform's tray or a handler is called.
 */
#include "host/tray.h"

#include "host/app.h"

namespace mirevo::host {

using platform::PopupMenuItem;
using platform::TrayMessage;

// The values after the text are the check mark, the enabled flag and the children; items start out
// enabled.
MenuItem MenuItem::item(std::string id, std::string text) {
    return MenuItem{Kind::Normal, std::move(id), std::move(text), false, true, {}};
}

MenuItem MenuItem::check(std::string id, std::string text, bool checked) {
    return MenuItem{Kind::Check, std::move(id), std::move(text), checked, true, {}};
}

// Separators and submenus carry no id, since they never raise a command.
MenuItem MenuItem::separator() {
    return MenuItem{Kind::Separator, {}, {}, false, true, {}};
}

MenuItem MenuItem::submenu(std::string text, std::vector<MenuItem> children) {
    return MenuItem{Kind::Submenu, {}, std::move(text), false, true, std::move(children)};
}

// Holds the platform's menu and destroys it when the last BuiltMenu sharing it is gone. The tray
// is held by reference and must outlive it.
struct BuiltMenu::Owned {
    Owned(platform::Tray& t, platform::MenuHandle h) : tray(t), handle(h) {}
    ~Owned() {
        if (!left_to_desktop) tray.destroy_menu(handle);
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    platform::Tray& tray;
    platform::MenuHandle handle;
    bool left_to_desktop = false;
};

// 0 stands for a menu that was never built or was moved from.
platform::MenuHandle BuiltMenu::handle() const {
    return owned_ ? owned_->handle : 0;
}

// Submenus write into the same `commands` table, so a click is found without knowing its depth.
// With the counter at 7, an item, a submenu of two items and a separator use 7, 8 and 9; the
// submenu entry and the separator take no number.
void TrayManager::append(std::vector<PopupMenuItem>& out, const std::vector<MenuItem>& items,
                         std::map<std::uint32_t, std::string>& commands) {
    for (const auto& item : items) {
        PopupMenuItem entry;
        entry.text = item.text;
        entry.enabled = item.enabled;
        switch (item.kind) {
            case MenuItem::Kind::Separator:
                entry.kind = PopupMenuItem::Kind::Separator;
                break;
            case MenuItem::Kind::Submenu:
                entry.kind = PopupMenuItem::Kind::Submenu;
                append(entry.children, item.children, commands);
                break;
            case MenuItem::Kind::Normal:
            case MenuItem::Kind::Check: {
                entry.kind = PopupMenuItem::Kind::String;
                entry.checked = item.kind == MenuItem::Kind::Check && item.checked;
                // Locked for one item at a time and not across the recursion above; the caller
                // must not hold `mutex_`.
                std::lock_guard lock(mutex_);
                entry.command_id = next_command_++;
                commands[entry.command_id] = item.id;
                break;
            }
        }
        out.push_back(std::move(entry));
    }
}

// The icons are destroyed after this body, and the flag keeps their menus from calling
// `destroy_menu` on the tray then. It sits in the shared part, so it holds for other copies of the
// same menu too. Icons are not taken off the desktop here; `remove_all` does that.
TrayManager::~TrayManager() {
    for (auto& [id, icon] : icons_) {
        if (icon.menu.owned_) icon.menu.owned_->left_to_desktop = true;
    }
}

Result<BuiltMenu> TrayManager::build_menu(const std::vector<MenuItem>& items) {
    BuiltMenu menu;
    std::vector<PopupMenuItem> entries;
    append(entries, items, menu.commands_);
    auto handle = tray_.create_popup_menu(entries);
    if (!handle) return make_error(handle.error());
    menu.owned_ = std::make_shared<BuiltMenu::Owned>(tray_, *handle);
    return menu;
}

Status TrayManager::create(const App& app, TrayIconConfig config) {
    // Before the lock below, because `append` takes `mutex_` itself.
    auto menu = build_menu(config.menu);
    if (!menu) return make_error(menu.error());
    std::uint32_t platform_id;
    bool install_handler;
    {
        std::lock_guard lock(mutex_);
        if (icons_.count(config.id) != 0) {
            return make_error("a tray icon with id `" + config.id + "` already exists");
        }
        platform_id = next_icon_++;
        // Read and set under one lock, so only one call installs the handler even when several
        // icons are created at once.
        install_handler = !handler_installed_;
        handler_installed_ = true;
    }
    if (install_handler) {
        // The desktop's messages are handled on the event loop, like every
        // other event; a message that arrives after the application is gone
        // is dropped.
        WeakApp weak = app.downgrade();
        // Installed before the first icon is added. A strong handle captured here would keep the
        // application alive as long as the tray holds the handler.
        tray_.set_tray_message_handler([weak](const TrayMessage& message) {
            auto strong = weak.lock();
            if (!strong) return;
            // The posted task owns this copy, so the application stays alive until the message is
            // handled.
            App handle = *strong;
            (void)handle.loop().post(
                [handle, message]() mutable { handle.trays().handle_message(handle, message); });
        });
    }
    // On failure `menu` still owns the platform's menu and destroys it on return.
    if (auto added = tray_.notify_icon_add({platform_id, config.icon, config.tooltip}); !added) {
        return added;
    }
    // An icon without its menu is taken down again, so a failed create leaves nothing on display.
    if (auto set = tray_.set_notify_icon_menu(platform_id, menu->handle()); !set) {
        (void)tray_.notify_icon_delete(platform_id);
        return set;
    }
    std::lock_guard lock(mutex_);
    // Stored last, once the platform has accepted both icon and menu. Until then `handle_message`
    // finds no match for the number and drops the message.
    icons_[config.id] = Icon{config.id,
                             platform_id,
                             config.menu_on_left_click,
                             std::move(config.on_icon_event),
                             std::move(config.on_menu_event),
                             std::move(*menu)};
    return {};
}

void TrayManager::remove_all() {
    std::map<std::string, Icon> icons;
    {
        std::lock_guard lock(mutex_);
        // The swap lets the platform be called without the lock. The menus die with the local map,
        // after their icons have been deleted.
        icons.swap(icons_);
    }
    for (auto& [id, icon] : icons)
        (void)tray_.notify_icon_delete(icon.platform_id);
}

bool TrayManager::exists(const std::string& id) const {
    std::lock_guard lock(mutex_);
    return icons_.count(id) != 0;
}

Result<std::uint32_t> TrayManager::platform_id(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto it = icons_.find(id);
    if (it == icons_.end()) return make_error("no tray icon with id `" + id + "`");
    return it->second.platform_id;
}

Status TrayManager::set_menu(const std::string& id, BuiltMenu menu) {
    auto pid = platform_id(id);
    if (!pid) return make_error(pid.error());
    // The new menu is attached before the old one is destroyed, so the icon never refers to a
    // destroyed menu.
    if (auto set = tray_.set_notify_icon_menu(*pid, menu.handle()); !set) return set;
    BuiltMenu previous;
    {
        std::lock_guard lock(mutex_);
        // Looked up again because the icon may have been removed while the lock was free.
        auto it = icons_.find(id);
        if (it == icons_.end()) return make_error("no tray icon with id `" + id + "`");
        previous = std::exchange(it->second.menu, std::move(menu));
    }
    return {};  // `previous` is destroyed here, outside the lock
}

Status TrayManager::set_icon(const std::string& id, const Image& icon) {
    auto pid = platform_id(id);
    if (!pid) return make_error(pid.error());
    return tray_.notify_icon_set_icon(*pid, icon);
}

Status TrayManager::set_tooltip(const std::string& id, std::string_view tooltip) {
    auto pid = platform_id(id);
    if (!pid) return make_error(pid.error());
    return tray_.notify_icon_set_tip(*pid, tooltip);
}

// Copies what it needs under the lock and calls the handlers after it. A handler may call back
// into this class, for example `set_menu`, which locks `mutex_` itself and may replace the very
// menu being read.
void TrayManager::handle_message(App& app, const TrayMessage& message) {
    std::string id;
    bool menu_on_left_click = false;
    TrayIconHandler on_icon_event;
    MenuEventHandler on_menu_event;
    std::string item_id;
    bool known_command = false;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [key, icon] : icons_) {
            if (icon.platform_id != message.icon_id) continue;
            id = key;
            menu_on_left_click = icon.menu_on_left_click;
            on_icon_event = icon.on_icon_event;
            on_menu_event = icon.on_menu_event;
            // Searched in the icon's present menu. A click on a menu replaced in the meantime
            // finds nothing, since each item built gets a fresh number.
            auto command = icon.menu.commands_.find(message.command_id);
            if (command != icon.menu.commands_.end()) {
                item_id = command->second;
                // A flag of its own, so that an item with an empty id still reaches the handler.
                known_command = true;
            }
        }
    }
    if (id.empty()) return;
    if (message.kind == TrayMessage::Kind::MenuCommand) {
        if (known_command && on_menu_event) on_menu_event(app, item_id);
        return;
    }
    TrayIconEvent event;
    event.id = id;
    event.x = message.x;
    event.y = message.y;
    auto click = [&](MouseButton button, MouseButtonState state) {
        event.kind = TrayIconEvent::Kind::Click;
        event.button = button;
        event.button_state = state;
    };
    switch (message.kind) {
        case TrayMessage::Kind::LeftButtonDown:
            click(MouseButton::Left, MouseButtonState::Down);
            break;
        case TrayMessage::Kind::LeftButtonUp:
            click(MouseButton::Left, MouseButtonState::Up);
            // Left release opens the menu only when the icon asks for it, right release always.
            // Either way the click is still reported to `on_icon_event` below.
            if (menu_on_left_click) tray_.track_popup_menu(message.icon_id);
            break;
        case TrayMessage::Kind::LeftButtonDoubleClick:
            event.kind = TrayIconEvent::Kind::DoubleClick;
            break;
        case TrayMessage::Kind::RightButtonDown:
            click(MouseButton::Right, MouseButtonState::Down);
            break;
        case TrayMessage::Kind::RightButtonUp:
            click(MouseButton::Right, MouseButtonState::Up);
            tray_.track_popup_menu(message.icon_id);
            break;
        case TrayMessage::Kind::MiddleButtonDown:
            click(MouseButton::Middle, MouseButtonState::Down);
            break;
        case TrayMessage::Kind::MiddleButtonUp:
            click(MouseButton::Middle, MouseButtonState::Up);
            break;
        case TrayMessage::Kind::MouseEnter:
            event.kind = TrayIconEvent::Kind::Enter;
            break;
        case TrayMessage::Kind::MouseMove:
            event.kind = TrayIconEvent::Kind::Move;
            break;
        case TrayMessage::Kind::MouseLeave:
            event.kind = TrayIconEvent::Kind::Leave;
            break;
        // Already answered before the switch.
        case TrayMessage::Kind::MenuCommand:
            return;
    }
    if (on_icon_event) on_icon_event(app, event);
}

}  // namespace mirevo::host
