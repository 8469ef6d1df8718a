// The simulated notification area: keeps every icon with its image, tip and
// menu so tests can read them, and lets tests click icons and choose menu
// items the way the user would.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/faults.h"
#include "platform/tray.h"

namespace mirevo::sim {

struct SimTrayIcon {
    std::uint32_t id = 0;
    platform::IconImage icon;
    std::string tip;
    std::vector<platform::PopupMenuItem> menu;  // the items of the menu set on it
};

class SimTray final : public platform::Tray {
  public:
    SimTray(Faults& faults, Journal& journal) : faults_(faults), journal_(journal) {}

    Status notify_icon_add(const platform::NotifyIconData& data) override;
    Status notify_icon_set_icon(std::uint32_t id, const platform::IconImage& icon) override;
    Status notify_icon_set_tip(std::uint32_t id, std::string_view tip) override;
    Status notify_icon_delete(std::uint32_t id) override;
    Result<platform::MenuHandle> create_popup_menu(
        const std::vector<platform::PopupMenuItem>& items) override;
    void destroy_menu(platform::MenuHandle menu) override;
    Status set_notify_icon_menu(std::uint32_t id, platform::MenuHandle menu) override;
    void track_popup_menu(std::uint32_t id) override;
    void set_tray_message_handler(
        std::function<void(const platform::TrayMessage&)> handler) override;

    // --- test controls ---
    std::vector<SimTrayIcon> icons() const;
    std::optional<SimTrayIcon> icon(std::uint32_t id) const;
    std::size_t live_menus() const;
    // Hands a message to the tray window's procedure, as Windows would.
    void send(const platform::TrayMessage& message);
    // Chooses the item whose text path (submenu texts, then the item's text)
    // matches in the icon's current menu; false when there is no such item.
    bool choose(std::uint32_t icon_id, const std::vector<std::string>& path);

  private:
    Faults& faults_;
    Journal& journal_;
    mutable std::mutex mutex_;
    std::map<std::uint32_t, SimTrayIcon> icons_;
    std::map<platform::MenuHandle, std::vector<platform::PopupMenuItem>> menus_;
    platform::MenuHandle next_menu_ = 1;
    std::function<void(const platform::TrayMessage&)> handler_;
};

}  // namespace mirevo::sim
