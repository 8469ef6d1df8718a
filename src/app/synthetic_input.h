// The synthetic-input library: a context through which the product presses
// and releases keys as if typed. Closing the context lets go of every key it
// still holds down, so a failed sequence never leaves Ctrl stuck.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/keyboard.h"
#include "platform/result.h"

namespace mirevo::app {

class InputContext {
  public:
    // Fails when synthetic input cannot reach the user's desktop (the secure
    // desktop of a lock or an elevation prompt has the input).
    static Result<InputContext> create(platform::Keyboard& keyboard);

    InputContext(InputContext&& other) noexcept;
    InputContext& operator=(InputContext&&) = delete;
    InputContext(const InputContext&) = delete;
    InputContext& operator=(const InputContext&) = delete;
    ~InputContext() { close(); }

    Status press(std::uint16_t vk);
    // Also for a key the user holds: the system then sees it go up.
    Status release(std::uint16_t vk);
    Status click(std::uint16_t vk);
    // Releases what this context still holds down, newest first.
    void close();

  private:
    explicit InputContext(platform::Keyboard& keyboard) : keyboard_(&keyboard) {}
    Status send(std::uint16_t vk, bool key_up);

    platform::Keyboard* keyboard_;
    std::vector<std::uint16_t> held_;
};

}  // namespace mirevo::app
