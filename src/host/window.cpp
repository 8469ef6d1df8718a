#include "host/window.h"

#include <cmath>

namespace mirevo::host {

Status WindowManager::create(const WindowConfig& config) {
    WindowState state;
    state.config = config;
    state.width = static_cast<std::uint32_t>(std::lround(config.width * state.scale_factor));
    state.height = static_cast<std::uint32_t>(std::lround(config.height * state.scale_factor));
    state.x = config.x.value_or(0);
    state.y = config.y.value_or(0);
    state.visible = config.visible;
    std::vector<std::shared_ptr<WindowObserver>> observers;
    {
        std::lock_guard lock(mutex_);
        if (windows_.count(config.label)) {
            return make_error("a window with label `" + config.label + "` already exists");
        }
        windows_.emplace(config.label, state);
        observers = observers_;
    }
    for (auto& observer : observers)
        observer->window_created(state);
    return {};
}

bool WindowManager::exists(const std::string& label) const {
    std::lock_guard lock(mutex_);
    return windows_.count(label) != 0;
}

std::optional<WindowState> WindowManager::state(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> WindowManager::labels() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (auto& [label, state] : windows_)
        out.push_back(label);
    return out;
}

Status WindowManager::update(const std::string& label,
                             const std::function<void(WindowState&)>& change) {
    WindowState copy;
    std::vector<std::shared_ptr<WindowObserver>> observers;
    {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        if (it == windows_.end()) return make_error("window not found: " + label);
        change(it->second);
        copy = it->second;
        observers = observers_;
    }
    for (auto& observer : observers)
        observer->window_changed(copy);
    return {};
}

Status WindowManager::show(const std::string& label) {
    return update(label, [](WindowState& s) { s.visible = true; });
}

Status WindowManager::hide(const std::string& label) {
    return update(label, [](WindowState& s) {
        s.visible = false;
        s.focused = false;
    });
}

Status WindowManager::set_focus(const std::string& label) {
    return update(label, [](WindowState& s) {
        if (s.config.focusable && s.visible) s.focused = true;
    });
}

Status WindowManager::unminimize(const std::string& label) {
    return update(label, [](WindowState& s) { s.minimized = false; });
}

Status WindowManager::set_position(const std::string& label, std::int32_t x, std::int32_t y) {
    return update(label, [&](WindowState& s) {
        s.x = x;
        s.y = y;
    });
}

Status WindowManager::set_size(const std::string& label, std::uint32_t width,
                               std::uint32_t height) {
    return update(label, [&](WindowState& s) {
        s.width = width;
        s.height = height;
    });
}

void WindowManager::note_focus(const std::string& label, bool focused) {
    (void)update(label, [&](WindowState& s) { s.focused = focused; });
}

void WindowManager::add_observer(std::shared_ptr<WindowObserver> observer) {
    std::lock_guard lock(mutex_);
    observers_.push_back(std::move(observer));
}

}  // namespace mirevo::host
