// Pasting a history entry from the clipboard panel into the window the user
// was working in.
#pragma once

#include <functional>
#include <string>

#include "app/inject_worker.h"
#include "host/app.h"
#include "platform/desktop.h"

namespace mirevo::app {

// Hides the panel, brings `target` (the window the user worked in when the
// panel opened; 0 for none) back, waits 60 ms and types the text through the
// injection worker. Answers true when typed, false when the text was only put
// on the clipboard (and why is reported), or the clipboard's own error text
// when even that failed.
void clipboard_paste(const host::App& app, platform::Hwnd target, const Injector& injector,
                     std::string text, std::function<void(Result<bool>)> done);

}  // namespace mirevo::app
