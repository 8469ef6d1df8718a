// What the key poller and the keyboard hook read of the keyboard: whether a
// virtual key is down. The system's asynchronous key state is one view;
// tests hand in their own.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/keyboard.h"

namespace mirevo::app {

class KeyView {
  public:
    virtual ~KeyView() = default;
    virtual bool down(std::uint32_t vk) const = 0;
};

// GetAsyncKeyState: down while the most significant bit is set.
class AsyncKeyView final : public KeyView {
  public:
    explicit AsyncKeyView(platform::Keyboard& keyboard) : keyboard_(keyboard) {}
    bool down(std::uint32_t vk) const override {
        return (keyboard_.get_async_key_state(static_cast<int>(vk)) & 0x8000) != 0;
    }

  private:
    platform::Keyboard& keyboard_;
};

// Any key from 8 to 223 down, except the modifiers, Caps Lock, Num Lock and
// Scroll Lock; Escape and Pause count. Stops at the first key found down.
bool other_key_down(const KeyView& keys);

// Any key from 8 to 223 down that is not one of `binding`'s keys (Win, Ctrl,
// Shift and Alt standing for either side, and a side for its generic code);
// the lock keys do not count. A chord grown beyond its binding shows this.
bool key_beyond_binding_down(const KeyView& keys, const std::vector<std::uint32_t>& binding);

}  // namespace mirevo::app
