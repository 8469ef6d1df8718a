#include "platform/sim/sim_focused_app.h"

namespace mirevo::sim {

namespace vk = platform::vk;

void SimFocusedApp::receive(const ReceivedKey& key) {
    bool paste = false;
    {
        std::lock_guard lock(mutex_);
        if (key.vk > 255) return;
        // Ctrl+V alone pastes; with Shift, Alt or Win held it is another
        // shortcut (or a character) for this editor.
        paste = key.down && key.vk == vk::kV && down_[vk::kControl] && !down_[vk::kShift] &&
                !down_[vk::kAlt] && !down_[vk::kLeftWin] && !down_[vk::kRightWin];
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
