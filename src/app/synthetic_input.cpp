/*
 * Turns key strokes into keyboard input, sends each batch in one call and remembers which keys
 * went down without coming up again. An InputContext is obtained through create, updates that list
 * in send and empties it in close, which its destructor also runs.
 */
#include "app/synthetic_input.h"

#include <algorithm>
#include <string>

namespace mirevo::app {

platform::KeyboardInput keyboard_input(platform::Keyboard& keyboard, KeyStroke stroke) {
    return {stroke.vk, stroke.key_up, keyboard.map_virtual_key_to_scan_code(stroke.vk),
            platform::is_extended_key(stroke.vk)};
}

std::uint32_t send_strokes(platform::Keyboard& keyboard, std::span<const KeyStroke> strokes) {
    std::vector<platform::KeyboardInput> inputs;
    inputs.reserve(strokes.size());
    for (KeyStroke stroke : strokes)
        inputs.push_back(keyboard_input(keyboard, stroke));
    return keyboard.send_input(inputs);
}

std::string partly_sent(std::uint32_t sent, std::size_t of) {
    return "SendInput inserted " + std::to_string(sent) + " of " + std::to_string(of) +
           " inputs (blocked by another thread)";
}

Result<InputContext> InputContext::create(platform::Keyboard& keyboard) {
    if (auto desktop = keyboard.open_input_desktop(); !desktop) return Error{desktop.error()};
    return InputContext(keyboard);
}

InputContext::InputContext(InputContext&& other) noexcept
    : keyboard_(other.keyboard_), held_(std::move(other.held_)) {
    // The old object's destructor still runs close, so its list must be empty or it would release
    // keys that now belong to the new object.
    other.held_.clear();
}

std::uint32_t InputContext::send(std::span<const KeyStroke> strokes) {
    std::uint32_t sent = send_strokes(*keyboard_, strokes);
    // Only strokes that went in count. For Ctrl down, V down, V up, Ctrl up with 2 sent, the list
    // becomes Ctrl, V, and close releases V before Ctrl.
    for (KeyStroke stroke : strokes.first(std::min<std::size_t>(sent, strokes.size()))) {
        // Removing the key first keeps it listed once when a held key is pressed again.
        held_.erase(std::remove(held_.begin(), held_.end(), stroke.vk), held_.end());
        if (!stroke.key_up) held_.push_back(stroke.vk);
    }
    return sent;
}

void InputContext::close() {
    std::vector<KeyStroke> releases;
    for (auto it = held_.rbegin(); it != held_.rend(); ++it)
        releases.push_back({*it, true});
    // Emptied whether or not the releases get through, so a second close sends nothing.
    held_.clear();
    if (!releases.empty()) (void)send_strokes(*keyboard_, releases);
}

}  // namespace mirevo::app
