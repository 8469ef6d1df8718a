// An application with the global-shortcut plugin on a fresh simulated
// desktop, with helpers to type keys and read back the backend's log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/key_poller.h"
#include "app_fixture.h"
#include "host/plugins/plugins.h"

namespace mirevo::testing {

struct KeysFixture : AppFixture {
    KeysFixture();

    sim::SimKeyboard& keyboard() { return sim->sim_keyboard(); }
    host::GlobalShortcutPlugin& shortcuts();

    // The backend's log lines, without the time and the backend tag.
    std::vector<std::string> backend_lines() const;
    // The names of the events emitted so far, in order.
    std::vector<std::string> event_names() const;

    // Runs a script of space-separated steps: "+Ctrl" presses, "-Ctrl"
    // releases, "poll" runs one poll of the key poller. Key names are the
    // binding names plus "Esc", "RWin", "RCtrl", "RShift".
    void run(std::string_view script);
    bool poll();
    // The key start-up as setup runs it, over this fixture's cells.
    void start_hotkeys(std::string_view stored_hold);

    app::PollerState poller;
};

std::uint32_t key_code(std::string_view name);

}  // namespace mirevo::testing
