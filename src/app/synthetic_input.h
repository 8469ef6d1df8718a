// The synthetic-input library: a context through which the product presses
// and releases keys as if typed. Closing the context lets go of every key it
// still holds down, so a failed sequence never leaves Ctrl stuck.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/keyboard.h"
#include "platform/result.h"

namespace mirevo::app {

// One key going down or up.
struct KeyStroke {
    std::uint16_t vk = 0;
    bool key_up = false;
};

// The stroke as SendInput takes it: the key's scan code, and the extended
// flag of the right-hand Ctrl and Alt, the Windows keys and the other keys
// with the E0 prefix. Without the flag Windows takes the left key of a pair:
// a right Alt released without it stays down.
platform::KeyboardInput keyboard_input(platform::Keyboard& keyboard, KeyStroke stroke);

// Sends the strokes in one SendInput call; answers how many went.
std::uint32_t send_strokes(platform::Keyboard& keyboard, std::span<const KeyStroke> strokes);

// "SendInput inserted 2 of 4 inputs (blocked by another thread)".
std::string partly_sent(std::uint32_t sent, std::size_t of);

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

    // Sends the strokes in one SendInput call, so that no other input, the
    // user's own keys included, comes between them; answers how many went.
    // A release also works for a key the user holds: the system then sees
    // it go up.
    std::uint32_t send(std::span<const KeyStroke> strokes);
    // Releases what this context still holds down, newest first.
    void close();

  private:
    explicit InputContext(platform::Keyboard& keyboard) : keyboard_(&keyboard) {}

    platform::Keyboard* keyboard_;
    std::vector<std::uint16_t> held_;
};

}  // namespace mirevo::app
