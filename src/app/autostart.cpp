/*
 * Reads and switches the login entry through the plugin, with a null plugin reading as off and
 * failing a switch, and builds the start-time migration from the same helpers plus marker files in
 * the data folder.
 */
#include "app/autostart.h"

#include "app/app_files.h"
#include "app/debug_log.h"
#include "host/plugins/plugins.h"

namespace mirevo::app {

bool autostart_enabled(host::AutostartPlugin* autostart) {
    if (!autostart) return false;
    return autostart->is_enabled().value_or(false);
}

Status set_login_entry(host::AutostartPlugin* autostart, bool on) {
    if (!autostart) return make_error("the autostart plugin is not registered");
    return on ? autostart->enable() : autostart->disable();
}

Status set_autostart(host::AutostartPlugin* autostart, const AppData& data, bool on) {
    // A failed switch returns here, so the log line below records only changes that the plugin
    // accepted.
    if (auto set = set_login_entry(autostart, on); !set) return set;
    log_backend(data, on ? "autostart set true" : "autostart set false");
    return {};
}

void migrate_login_entry(host::AutostartPlugin* autostart, const AppData& data) {
    auto dir = app_data_dir(data);
    if (!dir) return;
    auto& files = data.files;
    // Only the marker's existence counts; its content is not read.
    if (files.exists(*dir / "autostart-v2")) return;
    bool fresh_install = !files.exists(*dir / "autostart-initialized");
    // With `autostart-initialized` present, an entry that cannot be read counts as off and is left
    // alone, yet the marker is still written.
    if (fresh_install || autostart_enabled(autostart)) {
        // Written afresh so that an entry of an older version gains `--autostart`.
        (void)set_login_entry(autostart, false);
        if (auto enabled = set_login_entry(autostart, true); enabled) {
            log_backend(data, "autostart enabled (with --autostart)");
        } else {
            log_backend(data, "autostart enable failed: " + enabled.error());
        }
    }
    // Without the folder the marker cannot be written: the migration runs
    // again at the next start.
    if (!files.create_directories(*dir)) return;
    (void)files.write_file(*dir / "autostart-v2", "1");
}

}  // namespace mirevo::app
