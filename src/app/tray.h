// The tray icon "main-tray": its first menu, the menu the main page builds
// from a MenuSpec, the icon for idle and listening, and what its clicks and
// menu choices do.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/app.h"

namespace mirevo::host {
class AutostartPlugin;
}

namespace mirevo::app {

inline constexpr std::string_view kMainTrayId = "main-tray";
inline constexpr std::string_view kTrayMissing = "tray missing";
inline constexpr std::string_view kTooltipIdle = "Mirevo: ready to dictate";
inline constexpr std::string_view kTooltipListening = "Mirevo: listening\u2026";

struct IdLabel {
    std::string id;
    std::string label;
};

// The tray menu the main page sends with `setup_menu`.
struct MenuSpec {
    std::vector<IdLabel> modes;
    std::vector<IdLabel> models;
    std::string currentMode;
    std::string currentModel;
};

// Reads a MenuSpec given as an object with its four fields or as an array of
// them in order; the error is the reader's message.
Result<MenuSpec> decode_menu_spec(const host::json& value);

// "Open Mirevo", a separator, "Quit Mirevo".
std::vector<host::MenuItem> first_tray_menu();
std::vector<host::MenuItem> tray_menu_from_spec(const MenuSpec& spec, bool autostart_on);

// Adds the tray icon with the idle image, the idle tooltip and the first menu.
Status create_main_tray(host::App& app);
// Success when the tray icon exists, else "tray missing".
Status find_main_tray(host::TrayManager& trays);

// The menu's autostart item is checked as the login entry is.
Status setup_menu(host::TrayManager& trays, host::AutostartPlugin* autostart, const MenuSpec& spec);
// The tray's part of `set_tray_state`: icon and tooltip for "listening"
// (exactly) or idle (anything else).
Status update_tray_for_state(host::TrayManager& trays, std::string_view state);

void handle_tray_menu_event(host::App& app, const std::string& item_id);
void on_tray_menu_event(host::App& app, const std::string& item_id);
void on_tray_icon_event(host::App& app, const host::TrayIconEvent& event);

}  // namespace mirevo::app
