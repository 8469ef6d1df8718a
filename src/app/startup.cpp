#include "app/startup.h"

#include <optional>

#include "app/app_files.h"
#include "app/clipboard_history.h"
#include "app/commands.h"
#include "app/context.h"
#include "app/debug_log.h"
#include "app/lifecycle.h"
#include "app/window_events.h"
#include "host/plugins/plugins.h"

namespace mirevo::app {

namespace {

constexpr int kFatalExitCode = 101;

int fail(platform::Platform& platform, const std::string& message) {
    platform.process().write_stderr(message + "\n");
    return kFatalExitCode;
}

}  // namespace

void KeptApp::keep(host::App& app) {
    app_.set(app);
}

std::optional<host::App> KeptApp::get() const {
    return app_.get();
}

bool KeptApp::restart_requested() const {
    auto app = get();
    if (!app) return false;
    auto* process = app->plugin<host::ProcessPlugin>();
    return process && process->restart_requested();
}

int run_mirevo(platform::Platform& platform, const StartupOptions& options) {
    // The taskbar groups our windows under this identity; nothing depends on
    // whether Windows accepts it.
    (void)platform.shell().set_current_process_explicit_app_user_model_id(kAppIdentifier);

    host::Builder builder;
    builder.plugin(std::make_unique<host::SingleInstancePlugin>(on_second_instance))
        .plugin(std::make_unique<host::DeepLinkPlugin>())
        .plugin(std::make_unique<host::GlobalShortcutPlugin>(
            [](host::App&, const std::string&, bool) {}))
        .plugin(std::make_unique<host::AutostartPlugin>(std::vector<std::string>{"--autostart"}))
        .plugin(std::make_unique<host::UpdaterPlugin>(options.updater))
        .plugin(std::make_unique<host::ProcessPlugin>())
        .plugin(std::make_unique<host::HttpPlugin>());
    // Made once, before the application, and handed to every edge that uses it.
    auto cells = options.cells ? options.cells : std::make_shared<Cells>();
    builder
        .invoke_handler([cells](host::App& app, host::Invoke& call) {
            return handle_page_command(app, cells, call);
        })
        .setup([cells](host::App& app) { return setup_app(app, cells); })
        .on_window_event(
            [cells](host::App& app, const std::string& label, const host::WindowEvent& event) {
                handle_window_event(app, *cells, label, event);
            });

    // The context is large; it is built on a thread of its own with a big stack.
    auto build_context = options.build_context ? options.build_context : build_app_context;
    std::optional<Result<host::AppContext>> context;
    auto thread = platform.threads().create_thread({"generate-context", kContextThreadStack},
                                                   [&] { context.emplace(build_context()); });
    if (!thread) return fail(platform, "unable to create thread with 8MiB stack");
    (*thread)->join();
    if (!context || !context->ok()) {
        return fail(platform, "failed to generate the application context: " +
                                  (context ? context->error() : std::string("no value")));
    }

    auto app = builder.build(platform, std::move(context->value()));
    if (!app) return fail(platform, "error while building Mirevo: " + app.error());
    if (auto code = app->ended_during_start()) return *code;
    if (options.start_pages) {
        if (auto failed = options.start_pages(*app)) {
            // Started from the Start menu or at login, the program has no
            // console: the whole reason goes to debug.log, and the user is
            // told what happened and what to do.
            log_backend(app_data(app->platform()), "start failed: " + failed->detail);
            platform.process().show_error_message(app->context().identity.product_name,
                                                  failed->for_user);
            return fail(platform, failed->detail);
        }
    }
    if (options.on_built) options.on_built(*app);
    int code = app->run(
        [cells](host::App& app, const host::RunEvent& event) { on_run_event(app, *cells, event); });
    // The loops have ended: a history save one of them asked for after the
    // exit's own flush is written before the application goes, since the
    // writer reports a failed write to the application's events.
    clip_history_flush(cells->clip_history);
    return code;
}

}  // namespace mirevo::app
