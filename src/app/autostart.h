// The login entry that starts Mirevo at sign-in with `--autostart`, kept by
// the autostart plugin, and the one-time migration of it at start.
#pragma once

#include "host/app.h"

namespace mirevo::app {

// Whether the login entry is on; false when that cannot be read.
bool autostart_enabled(const host::App& app);

// Turns the login entry on (written afresh, with `--autostart`) or off.
Status set_login_entry(const host::App& app, bool on);

// The command `set_autostart`: the entry, then the log line "autostart set …".
Status set_autostart(const host::App& app, bool on);

// Runs once per installation, marked by `autostart-v2` in the data folder:
// a fresh install (no `autostart-initialized`) or an entry that is on now is
// written afresh with `--autostart`; an entry the user turned off stays off.
void migrate_login_entry(const host::App& app);

}  // namespace mirevo::app
