/*
 * Puts a text into the window the user came from and falls back to the clipboard when that does
 * not work. The calling thread posts the hiding of the panel and brings the target forward; a
 * blocking task then waits, checks the foreground and hands the text to the injection worker.
 * Without a target, `done` runs before the function returns; otherwise it runs later, from the
 * task or from the worker's reply.
 */
#include "app/clipboard_paste.h"

#include <memory>

#include "app/clipboard_access.h"
#include "app/clipboard_panel.h"
#include "app/debug_log.h"

namespace mirevo::app {

namespace {

constexpr std::chrono::milliseconds kForegroundSettle{60};

// The text could not be typed: leave it on the clipboard instead, and only
// then say so, so that "copied to clipboard instead" always holds.
Result<bool> copy_instead(const host::App& app, const std::string& text, std::string_view key,
                          const std::string& message) {
    if (auto copied = set_clipboard_text(app.platform().clipboard(), text); !copied) {
        return Error{copied.error()};
    }
    report_device_error(app_data(app.platform()), app.events(), key, message);
    return false;
}

}  // namespace

void clipboard_paste(const host::App& app, platform::Hwnd target, const Injector& injector,
                     std::string text, std::function<void(Result<bool>)> done) {
    if (app.windows().exists(kClipboardLabel)) {
        host::App handle = app;
        // Posted to the event loop with its own copy of `app`, because the lambda can run after
        // this call has returned.
        app.loop().post([handle] { (void)handle.windows().hide(kClipboardLabel); });
    }
    if (target == 0) {
        done(copy_instead(app, text, "clipboard.paste.noTarget",
                          "no target window remembered; copied to clipboard instead"));
        return;
    }
    force_foreground(app.platform().desktop(), target);
    host::App handle = app;
    // Shared because two later users need it: the injection and, if that fails, the copy in its
    // reply.
    auto shared_text = std::make_shared<std::string>(std::move(text));
    app.runtime().spawn_blocking([handle, target, injector, shared_text,
                                  done = std::move(done)]() mutable {
        handle.platform().clock().sleep_for(kForegroundSettle);
        // Another window may have come to the front during the 60 ms wait, and the typed text must
        // not land there.
        if (handle.platform().desktop().get_foreground_window() != target) {
            done(copy_instead(handle, *shared_text, "clipboard.paste.injectFailed",
                              "target did not regain foreground; copied to clipboard instead"));
            return;
        }
        inject_text_via_worker(
            handle, injector, *shared_text,
            [handle, shared_text, done = std::move(done)](InjectReply reply) {
                if (reply) {
                    done(true);
                    return;
                }
                done(copy_instead(handle, *shared_text, "clipboard.paste.injectFailed",
                                  "inject failed, copied to clipboard instead: " + reply.error()));
            });
    });
}

}  // namespace mirevo::app
