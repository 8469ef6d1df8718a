/*
 * Runs the whole start of the program through app::run_mirevo on a simulated desktop and checks
 * what it leaves behind: the exit code, the console text, the journal of platform calls, the
 * windows and the log. StartupRun owns one such run. Its on_built hook keeps the application and
 * posts an exit to the event loop, so a successful start ends by itself with code 0. A fatal start
 * returns 101, and where it fails before the application is built the hook is not called and the
 * kept application stays empty. Faults and files must be put in place before the run begins.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "app/startup.h"
#include "app_fixture.h"
#include "built_config.h"
#include "host/plugins/plugins.h"

namespace mirevo::testing {
namespace {

struct StartupRun {
    // Declared before sim, which works inside this directory, so that the directory is removed
    // after the platform is gone.
    TempDir dir;
    std::unique_ptr<sim::SimPlatform> sim;
    std::optional<host::App> app;
    // No run in these tests is expected to end with -1, so a run that was not made cannot pass for
    // a finished one.
    int code = -1;

    explicit StartupRun(std::vector<std::string> args = {"mirevo.exe"}) {
        sim::SimOptions options;
        options.root = dir.path();
        options.command_line = std::move(args);
        sim = std::make_unique<sim::SimPlatform>(options);
    }

    // Runs the program until the main window is created and setup has
    // finished, then quits it the way the tray's quit item does.
    void run_until_ready(app::StartupOptions options = {}) {
        // The options are a copy, and an on_built given by the caller is replaced here. A test
        // that needs its own hook calls run_mirevo itself.
        options.on_built = [&](host::App& a) {
            // Keeps the application usable after run_mirevo has returned. The tests of failed
            // starts read an empty value here as proof that the build was not reached.
            app = a;
            a.loop().post([a] { a.exit(0); });  // runs after setup and the ready event
        };
        code = app::run_mirevo(*sim, options);
    }
};

TEST(Startup, RunsItsStepsInOrder) {
    StartupRun run;
    run.run_until_ready();
    EXPECT_EQ(run.code, 0);
    auto journal = run.sim->journal().entries();
    // The two indexed reads below need these entries, so a shorter journal ends the test here.
    ASSERT_GE(journal.size(), 2u);
    // The taskbar identity is the configured application identifier.
    EXPECT_EQ(journal[0], "shell.set_app_user_model_id " + built_identifier());
    // 8388608 is 8 * 1024 * 1024, the 8MiB that the error text names when this thread cannot be
    // created.
    EXPECT_EQ(journal[1], "threads.create_thread generate-context stack=8388608");
    EXPECT_EQ(run.sim->explicit_app_user_model_id(), built_identifier());

    // The plugins are compared as a whole list, so a plugin added, dropped or moved fails the
    // test.
    std::vector<std::string> plugins;
    for (auto* plugin : run.app->plugins())
        plugins.push_back(plugin->name());
    EXPECT_EQ(plugins, (std::vector<std::string>{"single-instance", "deep-link", "global-shortcut",
                                                 "autostart", "updater", "process", "http"}));
    auto* autostart = run.app->plugin<host::AutostartPlugin>();
    ASSERT_NE(autostart, nullptr);
    // The same argument that keeps the main window hidden when it stands on the command line.
    EXPECT_EQ(autostart->launch_args(), std::vector<std::string>{"--autostart"});

    auto main = run.app->windows().state("main");
    ASSERT_TRUE(main);
    EXPECT_TRUE(main->visible);
    // Created as configured (hidden), then shown by setup.
    const auto& configured = built_main_window();
    EXPECT_EQ(main->config.width, configured.at("width"));
    EXPECT_EQ(main->config.height, configured.at("height"));
    EXPECT_EQ(main->config.center, configured.at("center"));
    // Showing the window changes its state but not the configuration it was created from, so the
    // two differ here.
    EXPECT_FALSE(main->config.visible);
}

// The program's main learns from the kept application whether the run ended
// because the main page asked for a restart or plainly, as the tray's quit
// item ends it.
TEST(Startup, TheKeptApplicationTellsARestartRequestFromAPlainExit) {
    for (bool restart : {false, true}) {
        StartupRun run;
        // Made before the run and read after it: this is how the outcome gets past the end of
        // run_mirevo.
        app::KeptApp kept;
        EXPECT_FALSE(kept.get());
        EXPECT_FALSE(kept.restart_requested());
        std::optional<host::Answer> answer;
        app::StartupOptions options;
        options.on_built = [&](host::App& a) {
            kept.keep(a);
            // The application is captured by value and the rest by reference. The locals outlive
            // the posted work because run_mirevo returns before they go out of scope.
            a.loop().post([&, a] {
                if (!restart) return a.exit(0);
                host::Invoke call;
                call.command = "plugin:process|restart";
                call.window_label = "main";
                // The restart command must still be answered, although it is the command that ends
                // the run.
                call.reply = host::Reply([&](host::Answer given) { answer = given; });
                a.invoke(std::move(call));
            });
        };
        run.code = app::run_mirevo(*run.sim, options);
        // Both ways of ending give 0, so the exit code cannot tell them apart; restart_requested()
        // does.
        EXPECT_EQ(run.code, 0) << restart;
        ASSERT_TRUE(kept.get());
        EXPECT_EQ(kept.restart_requested(), restart);
        if (restart) {
            ASSERT_TRUE(answer);
            EXPECT_TRUE(answer->ok);
        }
    }
}

TEST(Startup, AutostartKeepsTheMainWindowHidden) {
    StartupRun run({"mirevo.exe", "--autostart"});
    run.run_until_ready();
    EXPECT_FALSE(run.app->windows().state("main")->visible);
}

TEST(Startup, AnArgumentThatOnlyBeginsWithAutostartShowsTheWindow) {
    // The argument has to match as a whole: a value after an equals sign makes it a different
    // argument, and the window is shown as usual.
    StartupRun run({"mirevo.exe", "--autostart=1"});
    run.run_until_ready();
    EXPECT_TRUE(run.app->windows().state("main")->visible);
}

TEST(Startup, NoContextThreadIsFatal) {
    StartupRun run;
    // Creating the context thread is the second journaled step of a normal start, so this failure
    // comes before anything is built.
    run.sim->faults().fail("threads.create_thread", "out of memory");
    run.run_until_ready();
    EXPECT_EQ(run.code, 101);
    EXPECT_EQ(run.sim->stderr_text(), "unable to create thread with 8MiB stack\n");
    EXPECT_FALSE(run.app);
}

TEST(Startup, AContextFailureIsFatal) {
    StartupRun run;
    app::StartupOptions options;
    // The text of the returned error ends up behind the fixed beginning of the console message.
    options.build_context = [] { return Result<host::AppContext>(make_error("bad assets")); };
    run.run_until_ready(options);
    EXPECT_EQ(run.code, 101);
    EXPECT_EQ(run.sim->stderr_text(), "failed to generate the application context: bad assets\n");
    EXPECT_FALSE(run.app);
}

TEST(Startup, ABuildFailureIsFatal) {
    StartupRun run;
    app::StartupOptions options;
    // Here the context is delivered without an error but is empty, so the failure moves one step
    // on, from generating the context to building the application.
    options.build_context = [] { return Result<host::AppContext>(host::AppContext{}); };
    run.run_until_ready(options);
    EXPECT_EQ(run.code, 101);
    // rfind with position 0 matches at the very beginning or not at all. The cause that follows is
    // left open.
    EXPECT_EQ(run.sim->stderr_text().rfind("error while building Mirevo: ", 0), 0u);
    EXPECT_FALSE(run.app);
}

TEST(Startup, PagesThatCannotBeServedEndTheStartTellingTheUserWhatToDo) {
    // Another program listens on the page port.
    boost::asio::io_context io;
    // Port 0 lets the system choose a free port, so the test does not depend on a fixed one. The
    // acceptor listens from its construction and must stay alive through the loop, or the port
    // would be free again.
    boost::asio::ip::tcp::acceptor held(
        io, {boost::asio::ip::make_address_v4("127.0.0.1"), std::uint16_t{0}});
    auto port = std::to_string(held.local_endpoint().port());
    struct Case {
        std::vector<std::string> args;
        std::string detail;  // for the log and the console
        std::string told;    // in the message box
    };
    const Case cases[] = {
        {{"mirevo.exe", "--page-port", port},
         "the page port " + port +
             " on 127.0.0.1 is taken by another program: close it, or start Mirevo with "
             "--page-port N (or MIREVO_PAGE_PORT=N)",
         "Mirevo could not start because another program is using its connection. Close other "
         "copies of Mirevo or restart Windows, then try again."},
        // Only a developer gives a port: the setting is named.
        {{"mirevo.exe", "--page-port=7x"},
         "--page-port is not a port number: 7x",
         "Mirevo could not start: --page-port is not a port number: 7x. Start it without that "
         "setting, or with a port number from 1 to 65535."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.detail);
        StartupRun run(c.args);
        app::PageHost pages;
        app::StartupOptions options;
        options.start_pages = [&](host::App& app) {
            app::PageHostSetup setup;
            // Answers that no variable is set, so a page port in the environment of the machine
            // running the tests cannot change the result.
            setup.env = [](const char*) { return std::optional<std::string>(); };
            // The error returned from here is what ends the start: its text goes to the console
            // and the log, while the message box shows a wording made for the user.
            return pages.start(app, c.args, std::move(setup));
        };
        run.run_until_ready(options);
        pages.stop();
        EXPECT_EQ(run.code, 101);
        EXPECT_EQ(run.sim->stderr_text(), c.detail + "\n");
        auto journal = run.sim->journal().entries();
        std::vector<std::string> boxes;
        std::copy_if(journal.begin(), journal.end(), std::back_inserter(boxes),
                     [](const std::string& e) { return e.starts_with("process.message_box"); });
        // Comparing the whole list also proves that one box is shown, not several.
        EXPECT_EQ(boxes, std::vector<std::string>{"process.message_box Mirevo: " + c.told});
        auto log = read_app_data_file(*run.sim, "debug.log").value_or("");
        // The newline in the searched text pins the end of the log line, while the blank in front
        // leaves room for whatever precedes it.
        EXPECT_NE(log.find(" native: start failed: " + c.detail + "\n"), std::string::npos) << log;
    }
}

TEST(Startup, TheTaskbarIdentityFailingDoesNotStopTheStart) {
    StartupRun run;
    // Unlike the context thread, this step may fail: the exit code stays 0 and the window is still
    // shown.
    run.sim->faults().fail("shell.set_app_user_model_id", "E_FAIL");
    run.run_until_ready();
    EXPECT_EQ(run.code, 0);
    EXPECT_TRUE(run.app->windows().state("main")->visible);
}

TEST(Startup, SetupPlacesTheHiddenPillAndStartsItsThreeThreads) {
    StartupRun run;
    run.run_until_ready();
    EXPECT_EQ(run.code, 0);
    auto pill = run.app->windows().state("pill");
    ASSERT_TRUE(pill);
    EXPECT_FALSE(pill->visible);
    EXPECT_EQ(pill->x, 938);
    EXPECT_EQ(pill->y, 1004);
    std::vector<std::string> steps;
    // Keeps two kinds of entries in their order, so other platform calls may come between them
    // without breaking the test.
    for (auto& entry : run.sim->journal().entries()) {
        if (entry.rfind("desktop.create_window", 0) == 0 ||
            entry.rfind("threads.spawn_detached", 0) == 0) {
            steps.push_back(entry);
        }
    }
    // A thread started without a name leaves two blanks in its entry. The first three such entries
    // are the pill's threads and must follow the creation of both windows.
    EXPECT_EQ(steps,
              (std::vector<std::string>{
                  "desktop.create_window Mirevo", "desktop.create_window Mirevo listening",
                  "threads.spawn_detached  stack=default", "threads.spawn_detached  stack=default",
                  "threads.spawn_detached  stack=default",
                  // The clipboard panel and the history's watcher, the
                  // dictation-program watcher, then the dictation keys.
                  "desktop.create_window Mirevo clipboard",
                  "threads.spawn_detached clipboard-watch stack=default",
                  "threads.spawn_detached  stack=default",
                  "threads.spawn_detached key-hook stack=default",
                  "threads.spawn_detached key-poller stack=default"}));
}

TEST(Startup, SetupGivesBackTheDictationProgramsAnEarlierRunLeftClosed) {
    StartupRun run;
    const char* talon = "C:\\Apps\\Talon\\talon.exe";
    // The simulated disk must hold the program, so that there is something to start again.
    run.sim->sim_windows_files().add_file(talon);
    auto data = run.sim->roaming_app_data() / "ai.tarnvale.mirevo";
    std::filesystem::create_directories(data);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the run reads it. The doubled backslashes are JSON escapes and give the same path as talon.
    std::ofstream(data / "disabled-dictation-apps.json")
        << R"({"talon":"C:\\Apps\\Talon\\talon.exe"})";

    run.run_until_ready();
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.sim->sim_processes().running_images(), std::vector<std::string>{talon});
    // The record goes once the program is running again, so the next start does not launch it a
    // second time.
    EXPECT_FALSE(std::filesystem::exists(data / "disabled-dictation-apps.json"));
    auto journal = run.sim->journal().entries();
    // The position is kept because the next search begins there: an unnamed thread started before
    // the launch does not count.
    auto started =
        std::find(journal.begin(), journal.end(), std::string("processes.create_process ") + talon);
    ASSERT_NE(started, journal.end());
    // The watcher starts after the restore.
    EXPECT_NE(std::find(started, journal.end(), "threads.spawn_detached  stack=default"),
              journal.end());
}

TEST(Startup, APillThatCannotBePlacedOrAPillThreadThatCannotStartEndsTheStart) {
    // Either fault stops setup after the application was built, hence the shared message with the
    // fault's own text at its end.
    for (const char* call : {"desktop.set_window_pos", "threads.spawn_detached"}) {
        StartupRun run;
        run.sim->faults().fail(call, "refused");
        run.run_until_ready();
        EXPECT_EQ(run.code, 101) << call;
        EXPECT_EQ(run.sim->stderr_text(), "Failed to setup app: refused\n") << call;
    }
}

}  // namespace
}  // namespace mirevo::testing
