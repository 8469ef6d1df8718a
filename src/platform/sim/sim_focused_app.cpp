#include "platform/sim/sim_focused_app.h"

namespace mirevo::sim {

namespace {
constexpr std::uint32_t kShift = 16;
constexpr std::uint32_t kControl = 17;
constexpr std::uint32_t kAlt = 18;
constexpr std::uint32_t kLeftWin = 91;
constexpr std::uint32_t kRightWin = 92;
constexpr std::uint32_t kV = 86;
}  // namespace

void SimFocusedApp::receive(const ReceivedKey& key) {
    bool paste = false;
    {
        std::lock_guard lock(mutex_);
        if (key.vk > 255) return;
        // Ctrl+V alone pastes; with Shift, Alt or Win held it is another
        // shortcut (or a character) for this editor.
        paste = key.down && key.vk == kV && down_[kControl] && !down_[kShift] && !down_[kAlt] &&
                !down_[kLeftWin] && !down_[kRightWin];
        down_[key.vk] = key.down;
    }
    if (!paste) return;
    // The editor reads the clipboard on the thread that delivered the key,
    // outside its own lock.
    std::string text = clipboard_.text_for_paste().value_or("");
    {
        std::lock_guard lock(mutex_);
        document_ += text;
        pastes_.push_back({std::move(text), std::chrono::steady_clock::now()});
    }
    pasted_.notify_all();
}

std::string SimFocusedApp::document() const {
    std::lock_guard lock(mutex_);
    return document_;
}

std::vector<SimFocusedApp::Paste> SimFocusedApp::pastes() const {
    std::lock_guard lock(mutex_);
    return pastes_;
}

bool SimFocusedApp::wait_for_pastes(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return pasted_.wait_for(lock, timeout, [&] { return pastes_.size() >= count; });
}

}  // namespace mirevo::sim
