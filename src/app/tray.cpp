/*
 * Builds the tray icon and its menu, keeps both in step with the application's state and acts on
 * the user's clicks. create_main_tray comes first and installs a short menu; setup_menu and
 * update_tray_for_state then look the tray up by its id and fail if it is not there. A menu
 * specification arrives as JSON, is decoded into a MenuSpec and becomes menu items whose ids carry
 * the chosen mode or model. Those ids come back in handle_tray_menu_event, which turns them into
 * events or direct actions, so the builder and the handler must agree on them.
 */
#include "app/tray.h"

#include "app/autostart.h"
#include "app/contract_events.h"
#include "app/debug_log.h"
#include "app/lifecycle.h"
#include "app/tray_images.h"
#include "host/image.h"
#include "host/plugins/plugins.h"

namespace mirevo::app {

using host::json;
using host::MenuItem;

namespace {

Error type_error(const json& value, std::string_view expected) {
    return make_error("invalid type: " + host::json_kind(value) + ", expected " +
                      std::string(expected));
}

Result<std::string> read_string(const json& value) {
    if (!value.is_string()) return type_error(value, "a string");
    return value.get<std::string>();
}

// A record given as an object of named fields or an array of them in order.
// Answers the fields in declaration order.
Result<std::vector<const json*>> record_fields(const json& value, std::string_view record,
                                               const std::vector<std::string_view>& names) {
    // These pointers refer to elements inside value, so they are valid only while value lives and
    // is not changed.
    std::vector<const json*> fields;
    if (value.is_array()) {
        // An array has no names to check, so its length must match exactly. One element for an
        // IdLabel gives "invalid length 1, expected struct IdLabel with 2 elements".
        if (value.size() < names.size()) {
            return make_error("invalid length " + std::to_string(value.size()) + ", expected " +
                              std::string(record) + " with " + std::to_string(names.size()) +
                              " elements");
        }
        if (value.size() > names.size()) {
            return make_error("invalid length " + std::to_string(value.size()) +
                              ", expected fewer elements in array");
        }
        for (const auto& element : value)
            fields.push_back(&element);
        return fields;
    }
    if (!value.is_object()) return type_error(value, record);
    // Fields are looked up in the order of names, so the first missing one is reported. Extra
    // fields in an object are ignored, unlike extra elements in an array.
    for (auto name : names) {
        auto it = value.find(std::string(name));
        if (it == value.end()) return make_error("missing field `" + std::string(name) + "`");
        fields.push_back(&*it);
    }
    return fields;
}

Result<IdLabel> decode_id_label(const json& value) {
    auto fields = record_fields(value, "struct IdLabel", {"id", "label"});
    if (!fields) return make_error(fields.error());
    // Indexing needs no check: a successful record_fields returns one pointer for each name, in
    // the order they were listed.
    auto id = read_string(*(*fields)[0]);
    if (!id) return make_error(id.error());
    auto label = read_string(*(*fields)[1]);
    if (!label) return make_error(label.error());
    return IdLabel{std::move(*id), std::move(*label)};
}

Result<std::vector<IdLabel>> decode_id_labels(const json& value) {
    if (!value.is_array()) return type_error(value, "a sequence");
    std::vector<IdLabel> out;
    for (const auto& element : value) {
        auto entry = decode_id_label(element);
        // One bad entry fails the whole list, so a menu is never built from part of it. An empty
        // array is valid and gives an empty list.
        if (!entry) return make_error(entry.error());
        out.push_back(std::move(*entry));
    }
    return out;
}

Result<host::Image> tray_image(TrayImage which) {
    auto image = host::decode_png(tray_image_png(which));
    // The decoder's own error is replaced by the image's name, which tells the caller which
    // picture failed.
    if (!image) return make_error(std::string(tray_image_name(which)));
    return image;
}

}  // namespace

// Fields are decoded in declaration order and the first error is returned unchanged. Whether
// currentMode and currentModel name an entry of their lists is not checked here.
Result<MenuSpec> decode_menu_spec(const json& value) {
    auto fields =
        record_fields(value, "struct MenuSpec", {"modes", "models", "currentMode", "currentModel"});
    if (!fields) return make_error(fields.error());
    MenuSpec spec;
    auto modes = decode_id_labels(*(*fields)[0]);
    if (!modes) return make_error(modes.error());
    auto models = decode_id_labels(*(*fields)[1]);
    if (!models) return make_error(models.error());
    auto current_mode = read_string(*(*fields)[2]);
    if (!current_mode) return make_error(current_mode.error());
    auto current_model = read_string(*(*fields)[3]);
    if (!current_model) return make_error(current_model.error());
    return MenuSpec{std::move(*modes), std::move(*models), std::move(*current_mode),
                    std::move(*current_model)};
}

// Uses the ids "show" and "quit" that the full menu has too, so both items work before any
// specification has arrived.
std::vector<MenuItem> first_tray_menu() {
    return {MenuItem::item("show", "Open Mirevo"), MenuItem::separator(),
            MenuItem::item("quit", "Quit Mirevo")};
}

// The check marks come from comparing ids, so a current id that matches no entry leaves its group
// without a mark. For a mode with the id "fast" the item id is "mode:fast".
std::vector<MenuItem> tray_menu_from_spec(const MenuSpec& spec, bool autostart_on) {
    std::vector<MenuItem> items;
    for (const auto& mode : spec.modes) {
        items.push_back(
            MenuItem::check("mode:" + mode.id, mode.label, mode.id == spec.currentMode));
    }
    // Without models, both the submenu and the separator before it are left out, so no empty
    // submenu appears.
    if (!spec.models.empty()) {
        std::vector<MenuItem> models;
        for (const auto& model : spec.models) {
            models.push_back(
                MenuItem::check("model:" + model.id, model.label, model.id == spec.currentModel));
        }
        items.push_back(MenuItem::separator());
        items.push_back(MenuItem::submenu("Yiddish model (dev)", std::move(models)));
    }
    items.push_back(MenuItem::separator());
    items.push_back(MenuItem::item("test-paste", "Test paste (stub text)"));
    items.push_back(MenuItem::item("show", "Open Mirevo"));
    items.push_back(MenuItem::check("autostart", "Start with Windows", autostart_on));
    items.push_back(MenuItem::separator());
    items.push_back(MenuItem::item("quit", "Quit Mirevo"));
    return items;
}

Status create_main_tray(host::App& app) {
    // Decoded before anything is created, so a bad image leaves no half-made tray behind.
    auto icon = tray_image(TrayImage::Idle);
    if (!icon) return make_error(icon.error());
    host::TrayIconConfig config;
    // The later lookups use this same id; a different one here would make every update report the
    // tray as missing.
    config.id = std::string(kMainTrayId);
    config.icon = std::move(*icon);
    config.tooltip = std::string(kTooltipIdle);
    config.menu = first_tray_menu();
    // The menu opens on a right click; a left click opens the main window.
    config.menu_on_left_click = false;
    config.on_icon_event = on_tray_icon_event;
    config.on_menu_event = on_tray_menu_event;
    return app.trays().create(app, std::move(config));
}

Status find_main_tray(host::TrayManager& trays) {
    if (!trays.exists(std::string(kMainTrayId))) return make_error(std::string(kTrayMissing));
    return {};
}

Status setup_menu(host::TrayManager& trays, host::AutostartPlugin* autostart,
                  const MenuSpec& spec) {
    // The menu is built before the tray is looked up, so a build error is the one reported when
    // both would fail. The present menu is replaced only in the last step and stays in place on
    // either error.
    auto menu = trays.build_menu(tray_menu_from_spec(spec, autostart_enabled(autostart)));
    if (!menu) return make_error(menu.error());
    if (auto found = find_main_tray(trays); !found) return found;
    return trays.set_menu(std::string(kMainTrayId), std::move(*menu));
}

Status update_tray_for_state(host::TrayManager& trays, std::string_view state) {
    if (auto found = find_main_tray(trays); !found) return found;
    // Every state other than "listening", unknown or empty ones included, shows the idle icon and
    // tooltip.
    bool listening = state == "listening";
    auto icon = tray_image(listening ? TrayImage::Listening : TrayImage::Idle);
    if (!icon) return make_error(icon.error());
    if (auto set = trays.set_icon(std::string(kMainTrayId), *icon); !set) return set;
    // The icon has already changed at this point, so a failure here leaves the new icon with the
    // old tooltip.
    if (auto set = trays.set_tooltip(std::string(kMainTrayId),
                                     listening ? kTooltipListening : kTooltipIdle);
        !set) {
        return set;
    }
    return {};
}

void handle_tray_menu_event(host::App& app, const std::string& item_id) {
    auto& events = app.events();
    // rfind with position 0 tests only the start of the id. A "model:" id cannot match here,
    // because its fifth character is "l" and not a colon. The 5 and 6 passed to substr are the
    // prefix lengths, so "mode:fast" is emitted as "fast"; an id that matches no branch is
    // ignored.
    if (item_id.rfind("mode:", 0) == 0) {
        emit(events, event::kMenuMode, item_id.substr(5));
    } else if (item_id.rfind("model:", 0) == 0) {
        emit(events, event::kMenuModel, item_id.substr(6));
    } else if (item_id == "show") {
        show_main_window(app);
    } else if (item_id == "quit") {
        app.exit(0);
    } else if (item_id == "autostart") {
        auto* autostart = app.plugin<host::AutostartPlugin>();
        // The new setting is the opposite of what is read now, not of the check mark in the menu,
        // which may be out of date.
        auto changed = autostart_enabled(autostart) ? set_login_entry(autostart, false)
                                                    : set_login_entry(autostart, true);
        if (changed) {
            log_backend(
                app_data(app.platform()),
                "autostart now " + std::string(autostart_enabled(autostart) ? "true" : "false"));
        } else {
            log_backend(app_data(app.platform()), "autostart toggle failed: " + changed.error());
        }
        // Sent after a failure as well, with the state read afresh, so listeners learn the setting
        // that really holds and not the one asked for.
        emit(events, event::kAutostartToggled, autostart_enabled(autostart));
    } else if (item_id == "test-paste") {
        emit(events, event::kTestPaste);
    }
}

void on_tray_menu_event(host::App& app, const std::string& item_id) {
    handle_tray_menu_event(app, item_id);
}

void on_tray_icon_event(host::App& app, const host::TrayIconEvent& event) {
    // Only the release of the left button counts. Acting on the press too would open the window
    // twice for one click.
    if (event.kind == host::TrayIconEvent::Kind::Click && event.button == host::MouseButton::Left &&
        event.button_state == host::MouseButtonState::Up) {
        show_main_window(app);
    }
}

}  // namespace mirevo::app
