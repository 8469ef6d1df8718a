#include "app/taskbar.h"

#include <cstdlib>
#include <string>

#include "app/debug_log.h"

namespace mirevo::app {

namespace {

std::uint32_t read_le32(icons::Bytes bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
           std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24;
}

constexpr std::size_t kIcoHeader = 6;
constexpr std::size_t kIcoEntry = 16;

}  // namespace

std::optional<icons::Bytes> pick_icon_image(icons::Bytes ico, int target) {
    if (ico.size() < kIcoHeader) return std::nullopt;
    std::size_t count = std::size_t{ico[4]} | std::size_t{ico[5]} << 8;
    std::optional<icons::Bytes> best;
    int best_width = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t entry = kIcoHeader + i * kIcoEntry;
        if (entry + kIcoEntry > ico.size()) break;  // the directory itself runs out
        int width = ico[entry] == 0 ? 256 : ico[entry];
        std::uint64_t size = read_le32(ico, entry + 8);
        std::uint64_t offset = read_le32(ico, entry + 12);
        if (offset + size > ico.size()) continue;
        int distance = std::abs(width - target);
        int best_distance = std::abs(best_width - target);
        if (!best || distance < best_distance ||
            (distance == best_distance && width > best_width)) {
            best = ico.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
            best_width = width;
        }
    }
    return best;
}

Status set_window_icons(platform::Taskbar& taskbar, platform::Hwnd window, icons::Bytes ico) {
    for (int target : {32, 16}) {
        auto image = pick_icon_image(ico, target);
        if (!image) return make_error("no usable image in icon.ico");
        auto icon = taskbar.create_icon_from_resource_ex(*image, target, target);
        if (icon == 0) {
            return make_error("Windows refused the " + std::to_string(target) + "px icon image");
        }
        // The window keeps using these icons for its whole life: they are never destroyed.
        auto sent = taskbar.send_set_icon(
            window, target == 32 ? platform::IconSlot::Big : platform::IconSlot::Small, icon);
        if (!sent) {
            taskbar.destroy_icon(icon);  // nobody took it
            return make_error("WM_SETICON: " + sent.error());
        }
    }
    return {};
}

Status set_taskbar_icons(const host::App& app, platform::Hwnd window) {
    return set_window_icons(app.platform().taskbar(), window, icons::icon_ico());
}

namespace {

// Everything after the taskbar list exists; the list is released by the caller.
Status show_badge(platform::Taskbar& taskbar, platform::TaskbarList& list, platform::Hwnd window,
                  std::uint32_t count) {
    if (auto init = list.hr_init(); !init) return make_error("HrInit: " + init.error());
    if (count == 0) {
        if (auto cleared = list.set_overlay_icon(window, 0, ""); !cleared) {
            return make_error("SetOverlayIcon(clear): " + cleared.error());
        }
        return {};
    }
    auto icon = taskbar.create_icon_from_resource_ex(icons::badge_png(count), 32, 32);
    if (icon == 0) return make_error("CreateIconFromResourceEx returned null");
    auto shown = list.set_overlay_icon(window, icon, kBadgeDescription);
    // The taskbar keeps its own copy of the image, so ours goes right away.
    taskbar.destroy_icon(icon);
    if (!shown) return make_error("SetOverlayIcon: " + shown.error());
    return {};
}

Status update_badge(const host::App& app, platform::Hwnd window, std::uint32_t count) {
    auto& taskbar = app.platform().taskbar();
    // COM may already be up on this thread, in this mode or another; either way
    // the taskbar list can be made, so the answer does not matter.
    (void)taskbar.co_initialize_apartment_threaded();
    auto list = taskbar.create_taskbar_list();
    if (!list) return make_error("CoCreateInstance(TaskbarList): " + list.error());
    return show_badge(taskbar, **list, window, count);
}

// With the cells' lock held.
void show_badge_on(const host::App& app, TaskbarCells& cells, platform::Hwnd window,
                   std::uint32_t count) {
    if (auto status = update_badge(app, window, count); !status) {
        return report_device_error(app_data(app.platform()), app.events(), "taskbar.badge",
                                   status.error());
    }
    cells.badge = count;
}

class MainWindowDresser final : public host::WindowObserver {
  public:
    MainWindowDresser(host::WeakApp app, std::shared_ptr<TaskbarCells> cells)
        : app_(std::move(app)), cells_(std::move(cells)) {}

    void window_created(const host::WindowState&) override {}
    void window_changed(const host::WindowState&) override {}

    void window_adopted(const host::WindowState& state) override {
        if (state.config.label != "main") return;
        auto app = app_.lock();
        if (!app) return;
        if (auto set = set_taskbar_icons(*app, state.native); !set) {
            report_device_error(app_data(app->platform()), app->events(), "winicon.set",
                                set.error());
        }
        std::lock_guard lock(cells_->mutex);
        // The new window has no badge yet: only a count to show needs showing.
        if (cells_->badge != 0) show_badge_on(*app, *cells_, state.native, cells_->badge);
    }

  private:
    host::WeakApp app_;  // the window table that calls this belongs to the application
    std::shared_ptr<TaskbarCells> cells_;
};

}  // namespace

void set_taskbar_badge(const host::App& app, TaskbarCells& cells, std::uint32_t count) {
    if (!app.windows().exists("main")) return;
    // Held across the lookup too: a window taken in meanwhile is given the
    // count this call settles, not the one before it.
    std::lock_guard lock(cells.mutex);
    auto window = app.windows().native_handle("main");
    if (!window)
        return report_device_error(app_data(app.platform()), app.events(), "taskbar.badge",
                                   "hwnd: " + window.error());
    show_badge_on(app, cells, *window, count);
}

std::shared_ptr<host::WindowObserver> main_window_dresser(host::WeakApp app,
                                                          std::shared_ptr<TaskbarCells> cells) {
    return std::make_shared<MainWindowDresser>(std::move(app), std::move(cells));
}

}  // namespace mirevo::app
