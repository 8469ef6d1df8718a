/*
 * Turns short text scripts into key presses on the simulated keyboard and reads the backend's part
 * of debug.log back as plain lines. run() splits a script at white space and performs the steps in
 * order on the calling thread. Polls go through the fixture's one PollerState, so what a poll
 * remembers carries over to the next.
 */
#include "keys_fixture.h"

#include <sstream>

#include <gtest/gtest.h>

#include "app/debug_log.h"
#include "app/hotkeys.h"
#include "app/key_binding.h"

namespace mirevo::testing {

KeysFixture::KeysFixture()
    : AppFixture({"mirevo.exe"}, [](host::Builder& builder) {
          // The plugin's handler does nothing.
          builder.plugin(std::make_unique<host::GlobalShortcutPlugin>(
              [](host::App&, const std::string&, bool) {}));
      }) {}

host::GlobalShortcutPlugin& KeysFixture::shortcuts() {
    return *app->plugin<host::GlobalShortcutPlugin>();
}

std::vector<std::string> KeysFixture::backend_lines() const {
    std::vector<std::string> out;
    // A log that does not exist yet reads as no lines.
    std::istringstream in(read_data_file("debug.log").value_or(""));
    std::string prefix = std::string(app::kBackendTag) + ": ";
    for (std::string line; std::getline(in, line);) {
        // Drops everything up to the first space, which is the time. Lines with another tag are
        // then left out.
        auto text = line.substr(line.find(' ') + 1);
        if (text.rfind(prefix, 0) == 0) out.push_back(text.substr(prefix.size()));
    }
    return out;
}

std::vector<std::string> KeysFixture::event_names() const {
    std::vector<std::string> out;
    for (auto& event : recorder.events())
        out.push_back(event.name);
    return out;
}

std::uint32_t key_code(std::string_view name) {
    if (name == "Esc") return 27;
    if (name == "RWin") return 92;
    if (name == "RCtrl") return 163;
    if (name == "RShift") return 161;
    auto code = app::binding_token_to_vk(name);
    // An unknown name gives 0, not a failure.
    return code ? *code : 0;
}

bool KeysFixture::poll() {
    return app::poll_once(*app, app::poller_cells(cells), poller);
}

void KeysFixture::start_hotkeys(std::string_view stored_hold) {
    app::start_dictation_hotkeys(*app, cells->key_threads, app::hook_cells(cells),
                                 app::poller_cells(cells), stored_hold);
}

void KeysFixture::run(std::string_view script) {
    std::istringstream in{std::string(script)};
    for (std::string step; in >> step;) {
        if (step == "poll") {
            poll();
        } else if (step[0] == '+') {
            keyboard().press(key_code(step.substr(1)));
        } else if (step[0] == '-') {
            keyboard().release(key_code(step.substr(1)));
        } else {
            // Reports the bad step and goes on with the rest of the script.
            ADD_FAILURE() << "unknown step " << step;
        }
    }
}

}  // namespace mirevo::testing
