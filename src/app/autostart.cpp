#include "app/autostart.h"

#include "app/app_files.h"
#include "app/debug_log.h"
#include "host/plugins/plugins.h"

namespace mirevo::app {

namespace {

host::AutostartPlugin* plugin(const host::App& app) {
    return app.plugin<host::AutostartPlugin>();
}

}  // namespace

bool autostart_enabled(const host::App& app) {
    auto* autostart = plugin(app);
    if (!autostart) return false;
    return autostart->is_enabled().value_or(false);
}

Status set_login_entry(const host::App& app, bool on) {
    auto* autostart = plugin(app);
    if (!autostart) return make_error("the autostart plugin is not registered");
    return on ? autostart->enable() : autostart->disable();
}

Status set_autostart(const host::App& app, bool on) {
    if (auto set = set_login_entry(app, on); !set) return set;
    log_backend(app, on ? "autostart set true" : "autostart set false");
    return {};
}

void migrate_login_entry(const host::App& app) {
    auto dir = app_data_dir(app);
    if (!dir) return;
    auto& files = app.platform().files();
    if (files.exists(*dir / "autostart-v2")) return;
    bool fresh_install = !files.exists(*dir / "autostart-initialized");
    if (fresh_install || autostart_enabled(app)) {
        // Written afresh so that an entry of an older version gains `--autostart`.
        (void)set_login_entry(app, false);
        if (auto enabled = set_login_entry(app, true); enabled) {
            log_backend(app, "autostart enabled (with --autostart)");
        } else {
            log_backend(app, "autostart enable failed: " + enabled.error());
        }
    }
    // Without the folder the marker cannot be written: the migration runs
    // again at the next start.
    if (!files.create_directories(*dir)) return;
    (void)files.write_file(*dir / "autostart-v2", "1");
}

}  // namespace mirevo::app
