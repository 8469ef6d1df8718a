// Flags about dictation that several modules share.
#pragma once

#include <atomic>

#include "host/app.h"

namespace mirevo::app {

struct ExclusiveDictationCell {
    std::atomic<bool> value{false};
};

// Set: the keyboard hook swallows Win+H, so Windows voice typing never opens
// beside our dictation. Written by set_exclusive_dictation and by switching
// "windows-voice-typing" off in the dictation-program list.
inline std::atomic<bool>& exclusive_dictation_flag(const host::App& app) {
    return app.state<ExclusiveDictationCell>().value;
}

}  // namespace mirevo::app
