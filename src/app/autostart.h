// The login entry that starts Mirevo at sign-in with `--autostart`, kept by
// the autostart plugin, and the one-time migration of it at start.
#pragma once

#include "app/app_files.h"

namespace mirevo::host {
class AutostartPlugin;
}

namespace mirevo::app {

// Each takes the application's autostart plugin (`App::plugin`), none when
// it is not registered.

// Whether the login entry is on; false when that cannot be read.
bool autostart_enabled(host::AutostartPlugin* autostart);

// Turns the login entry on (written afresh, with `--autostart`) or off.
Status set_login_entry(host::AutostartPlugin* autostart, bool on);

// The command `set_autostart`: the entry, then the log line "autostart set …".
Status set_autostart(host::AutostartPlugin* autostart, const AppData& data, bool on);

// Runs once per installation, marked by `autostart-v2` in the data folder:
// a fresh install (no `autostart-initialized`) or an entry that is on now is
// written afresh with `--autostart`; an entry the user turned off stays off.
void migrate_login_entry(host::AutostartPlugin* autostart, const AppData& data);

}  // namespace mirevo::app
