#include "app/synthetic_input.h"

#include <algorithm>
#include <string>

namespace mirevo::app {

Result<InputContext> InputContext::create(platform::Keyboard& keyboard) {
    if (auto desktop = keyboard.open_input_desktop(); !desktop) return Error{desktop.error()};
    return InputContext(keyboard);
}

InputContext::InputContext(InputContext&& other) noexcept
    : keyboard_(other.keyboard_), held_(std::move(other.held_)) {
    other.held_.clear();
}

Status InputContext::send(std::uint16_t vk, bool key_up) {
    platform::KeyboardInput input{vk, key_up};
    std::uint32_t sent = keyboard_->send_input(std::span<const platform::KeyboardInput>(&input, 1));
    if (sent != 1)
        return make_error("SendInput inserted 0 of 1 inputs (blocked by another thread)");
    return {};
}

Status InputContext::press(std::uint16_t vk) {
    if (auto sent = send(vk, false); !sent) return sent;
    held_.push_back(vk);
    return {};
}

Status InputContext::release(std::uint16_t vk) {
    if (auto sent = send(vk, true); !sent) return sent;
    held_.erase(std::remove(held_.begin(), held_.end(), vk), held_.end());
    return {};
}

Status InputContext::click(std::uint16_t vk) {
    if (auto down = press(vk); !down) return down;
    return release(vk);
}

void InputContext::close() {
    while (!held_.empty()) {
        std::uint16_t vk = held_.back();
        held_.pop_back();
        (void)send(vk, true);
    }
}

}  // namespace mirevo::app
