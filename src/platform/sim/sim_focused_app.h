// The application that has the keyboard focus on the simulated desktop: a
// text editor that takes the key messages its window receives and, on
// Ctrl+V, appends what the clipboard holds as text to its document.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sim/sim_clipboard.h"
#include "platform/sim/sim_keyboard.h"

namespace mirevo::sim {

class SimFocusedApp {
  public:
    explicit SimFocusedApp(SimClipboard& clipboard) : clipboard_(clipboard) {}

    // Wired to the keyboard's focused window.
    void receive(const ReceivedKey& key);

    struct Paste {
        std::string text;  // what the clipboard held as text ("" when it held none)
        std::chrono::steady_clock::time_point at;
    };

    // --- test controls ---
    std::string document() const;
    std::vector<Paste> pastes() const;
    // Blocks until `count` pastes happened, at most `timeout`.
    bool wait_for_pastes(std::size_t count, std::chrono::milliseconds timeout) const;

  private:
    SimClipboard& clipboard_;
    mutable std::mutex mutex_;
    mutable std::condition_variable pasted_;
    bool down_[256] = {};
    std::string document_;
    std::vector<Paste> pastes_;
};

}  // namespace mirevo::sim
