/*
 * Keeps a notification area in memory: icons by id and popup menus by handle, both under one
 * mutex. A call that can be made to fail writes its journal line first, then asks faults_, and
 * only then locks and changes the maps, so a faulted call is recorded but changes nothing. A menu
 * is created first and then set on an icon, which copies its items; choosing an item searches that
 * copy and sends a message. Messages reach the handler with the mutex released, so it may call
 * back into the tray.
 */
#include "platform/sim/sim_tray.h"

namespace mirevo::sim {

namespace {

Error no_icon(std::uint32_t id) {
    return make_error("Shell_NotifyIcon: no icon " + std::to_string(id));
}

// Walks the menu depth first, with `at` as the index of the path text to match at this level. For
// {"Options", "Mute"}, level 0 must match a submenu "Options" and level 1 a String item "Mute"
// among its children. Texts must be equal, case included. The pointer returned points into
// `items`, so it lasts only as long as they do.
const platform::PopupMenuItem* find_path(const std::vector<platform::PopupMenuItem>& items,
                                         const std::vector<std::string>& path, std::size_t at) {
    // An empty path names no item.
    if (at >= path.size()) return nullptr;
    for (const auto& item : items) {
        if (item.kind == platform::PopupMenuItem::Kind::Separator || item.text != path[at]) {
            continue;
        }
        if (at + 1 == path.size()) {
            // The last text must name an item that can be chosen; a submenu there ends the search
            // with nothing.
            return item.kind == platform::PopupMenuItem::Kind::String ? &item : nullptr;
        }
        if (item.kind == platform::PopupMenuItem::Kind::Submenu) {
            // When the rest of the path is not in this submenu, the loop goes on, so a later
            // sibling with the same text still gets its turn.
            if (auto* found = find_path(item.children, path, at + 1)) return found;
        }
    }
    return nullptr;
}

}  // namespace

Status SimTray::notify_icon_add(const platform::NotifyIconData& data) {
    journal_.record("tray.notify_icon_add " + std::to_string(data.id) + " tip=" + data.tip);
    if (auto fault = faults_.check("tray.notify_icon_add")) return *fault;
    std::lock_guard lock(mutex_);
    // A second add under the same id leaves the first icon as it was.
    if (icons_.count(data.id) != 0) return make_error("Shell_NotifyIcon: the icon already exists");
    icons_[data.id] = SimTrayIcon{data.id, data.icon, data.tip, {}};
    return {};
}

Status SimTray::notify_icon_set_icon(std::uint32_t id, const platform::IconImage& icon) {
    journal_.record("tray.notify_icon_set_icon " + std::to_string(id));
    if (auto fault = faults_.check("tray.notify_icon_set_icon")) return *fault;
    std::lock_guard lock(mutex_);
    auto it = icons_.find(id);
    if (it == icons_.end()) return no_icon(id);
    it->second.icon = icon;
    return {};
}

Status SimTray::notify_icon_set_tip(std::uint32_t id, std::string_view tip) {
    journal_.record("tray.notify_icon_set_tip " + std::to_string(id) + " " + std::string(tip));
    if (auto fault = faults_.check("tray.notify_icon_set_tip")) return *fault;
    std::lock_guard lock(mutex_);
    auto it = icons_.find(id);
    if (it == icons_.end()) return no_icon(id);
    it->second.tip = std::string(tip);
    return {};
}

Status SimTray::notify_icon_delete(std::uint32_t id) {
    journal_.record("tray.notify_icon_delete " + std::to_string(id));
    std::lock_guard lock(mutex_);
    if (icons_.erase(id) == 0) return no_icon(id);
    return {};
}

Result<platform::MenuHandle> SimTray::create_popup_menu(
    const std::vector<platform::PopupMenuItem>& items) {
    journal_.record("tray.create_popup_menu " + std::to_string(items.size()));
    if (auto fault = faults_.check("tray.create_popup_menu")) return *fault;
    std::lock_guard lock(mutex_);
    // Handles count up from 1, and a destroyed one is not given out again.
    auto handle = next_menu_++;
    menus_[handle] = items;
    return handle;
}

void SimTray::destroy_menu(platform::MenuHandle menu) {
    std::lock_guard lock(mutex_);
    // Icons that had this menu set keep their own copy of its items. An unknown handle is ignored.
    menus_.erase(menu);
}

Status SimTray::set_notify_icon_menu(std::uint32_t id, platform::MenuHandle menu) {
    journal_.record("tray.set_notify_icon_menu " + std::to_string(id));
    if (auto fault = faults_.check("tray.set_notify_icon_menu")) return *fault;
    std::lock_guard lock(mutex_);
    auto icon = icons_.find(id);
    if (icon == icons_.end()) return no_icon(id);
    auto items = menus_.find(menu);
    if (items == menus_.end()) return make_error("invalid menu handle");
    // A copy, so the menu may be destroyed afterwards and the icon's items stay as they are.
    icon->second.menu = items->second;
    return {};
}

// Only recorded: no menu opens and the id is not looked up. A choice from the menu comes through
// choose().
void SimTray::track_popup_menu(std::uint32_t id) {
    journal_.record("tray.track_popup_menu " + std::to_string(id));
}

void SimTray::set_tray_message_handler(std::function<void(const platform::TrayMessage&)> handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

std::vector<SimTrayIcon> SimTray::icons() const {
    std::lock_guard lock(mutex_);
    std::vector<SimTrayIcon> out;
    // The map is ordered, so the icons come out by ascending id, not in the order they were added.
    for (const auto& [id, icon] : icons_)
        out.push_back(icon);
    return out;
}

std::optional<SimTrayIcon> SimTray::icon(std::uint32_t id) const {
    std::lock_guard lock(mutex_);
    auto it = icons_.find(id);
    if (it == icons_.end()) return std::nullopt;
    return it->second;
}

std::size_t SimTray::live_menus() const {
    std::lock_guard lock(mutex_);
    return menus_.size();
}

void SimTray::send(const platform::TrayMessage& message) {
    std::function<void(const platform::TrayMessage&)> handler;
    {
        std::lock_guard lock(mutex_);
        // The handler runs from a copy after the lock is gone; run under this non-recursive mutex,
        // a handler that called any locking method of the tray would deadlock.
        handler = handler_;
    }
    if (handler) handler(message);
}

bool SimTray::choose(std::uint32_t icon_id, const std::vector<std::string>& path) {
    std::uint32_t command = 0;
    {
        std::lock_guard lock(mutex_);
        auto it = icons_.find(icon_id);
        if (it == icons_.end()) return false;
        auto* item = find_path(it->second.menu, path, 0);
        if (!item) return false;
        // Only the id leaves the block: `item` points into the icon's menu, which may change once
        // the lock is released, and send() takes the same mutex itself.
        command = item->command_id;
    }
    platform::TrayMessage message;
    message.kind = platform::TrayMessage::Kind::MenuCommand;
    message.icon_id = icon_id;
    message.command_id = command;
    send(message);
    return true;
}

}  // namespace mirevo::sim
