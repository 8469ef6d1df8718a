/*
 * Starts the program on a simulated desktop and checks its start, the handing over of a launch to
 * an instance already running, the opening of links and the closing of the main window.
 * Constructing a RunningApp performs the start, and started() tells whether it came up. Tests then
 * act through calls, events and window events, and read the outcome from the desktop's journal,
 * the recorded events and the log. Two instances meet only when the second is given the root of
 * the first. The last test starts real processes instead and can judge them only by exit code and
 * log file.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <thread>

#include "host/plugins/plugins.h"
#include "running_app.h"
#include "waiting.h"

// POSIX leaves it to the program to declare this. The last test copies it for the processes it
// starts.
extern char** environ;

namespace mirevo::testing {
namespace {

using host::json;

// How long a started program may take to log what the test waits for.
constexpr std::chrono::seconds kProgramLimit{10};

// Position of the first journal entry that starts with prefix, or -1 when there is none. Since -1
// is less than any position, a test of order has to make sure first that the earlier entry exists.
std::ptrdiff_t first_index(const std::vector<std::string>& journal, const std::string& prefix) {
    for (std::size_t i = 0; i < journal.size(); ++i) {
        if (journal[i].rfind(prefix, 0) == 0) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
}

// A TCP port on 127.0.0.1 that nothing listens on now; 0 when none was found.
std::uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    // The port in address is still 0 here, which asks the system to pick a free one, and
    // getsockname reads back which it was. If either call fails, port stays 0, and the caller
    // takes that as nothing found.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        // The socket is closed after this, so the program can listen on the port itself.
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

// Counts overlapping matches too, because each search starts one character after the last match:
// "aa" is found twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(Setup, RunsItsStepsInOrderAndRegistersTheScheme) {
    RunningApp run;
    ASSERT_TRUE(run.started());
    auto journal = run.sim->journal().entries();
    auto tray = first_index(journal, "tray.notify_icon_add");
    auto login = first_index(
        journal, "registry.set_value HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
    auto scheme = first_index(journal, "registry.set_value HKCU\\Software\\Classes\\mirevo");
    // With the tray entry known to exist, the two comparisons below also prove the others exist: a
    // missing one would be -1 and could not be greater.
    ASSERT_GE(tray, 0);
    EXPECT_LT(tray, login);
    EXPECT_LT(login, scheme);
    EXPECT_TRUE(run.main_visible());

    // Reads one text value under the current user's hive. A failed read, a missing value and a
    // value that is not text all come back as nothing, so they fail the comparisons below without
    // ending the test.
    auto value = [&](const std::string& key, const std::string& name) {
        auto v = run.sim->registry().reg_get_value(platform::RegistryHive::CurrentUser, key, name);
        return v.ok() && *v ? platform::registry_string(**v) : std::nullopt;
    };
    EXPECT_EQ(value("Software\\Classes\\mirevo", ""), "URL:mirevo protocol");
    EXPECT_EQ(value("Software\\Classes\\mirevo", "URL Protocol"), "");
    EXPECT_EQ(value("Software\\Classes\\mirevo\\DefaultIcon", ""),
              "C:\\Program Files\\Mirevo\\mirevo.exe,0");
    // Windows puts the clicked link in place of %1. The quotes keep the program's path, which has
    // a space in it, and the link as one argument each.
    EXPECT_EQ(value("Software\\Classes\\mirevo\\shell\\open\\command", ""),
              "\"C:\\Program Files\\Mirevo\\mirevo.exe\" \"%1\"");
}

TEST(Setup, ATrayThatCannotBeBuiltEndsTheStart) {
    for (std::string fault : {"tray.notify_icon_add", "tray.create_popup_menu"}) {
        // The fault is set in the callback, which has to run before the start for the start to
        // meet it. Both faults must end alike: exit code 101, one line on stderr and no window.
        RunningApp run({"mirevo.exe"},
                       [&](RunningApp& r) { r.sim->faults().fail(fault, "no tray here"); });
        EXPECT_FALSE(run.started()) << fault;
        EXPECT_EQ(run.wait_exit(), 101);
        EXPECT_EQ(run.sim->stderr_text(), "Failed to setup app: no tray here\n");
        // Nothing after the tray ran.
        EXPECT_EQ(first_index(run.sim->journal().entries(), "registry.set_value"), -1) << fault;
        EXPECT_FALSE(run.main_visible());
    }
}

// The fault hits both registry steps, the login entry and the scheme, and both are logged. Only
// the scheme's failure is also sent as a device-error event, which is why one report is expected
// and not two.
TEST(Setup, RegistryFailuresAreLoggedAndReportedAndTheStartGoesOn) {
    RunningApp run({"mirevo.exe"}, [](RunningApp& r) {
        r.sim->faults().fail("registry.set_value", "Access is denied. (os error 5)");
    });
    ASSERT_TRUE(run.started());
    EXPECT_TRUE(run.main_visible());
    auto log = run.log_text();
    EXPECT_NE(log.find("native: autostart enable failed: Access is denied. (os error 5)\n"),
              std::string::npos);
    EXPECT_NE(log.find("native: [deeplink.register] Access is denied. (os error 5)\n"),
              std::string::npos);
    auto reports = run.recorder.named("device-error");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].payload["source"], "desktop.deeplink.register");
}

struct LaunchCase {
    std::vector<std::string> args;
    json launch_url;
    bool visible;
};

TEST(Setup, TheLaunchUrlIsKeptOnlyForASignInUrlAloneOnTheCommandLine) {
    const std::vector<LaunchCase> cases = {
        {{"mirevo.exe", "mirevo://auth?code=1&state=2"}, "mirevo://auth?code=1&state=2", true},
        {{"mirevo.exe", "MIREVO://auth?code=1"}, "mirevo://auth?code=1", true},
        {{"mirevo.exe", "mirevo://auth?code=1", "--autostart"}, nullptr, false},
        {{"mirevo.exe", "mirevo://other?code=1"}, nullptr, true},
        {{"mirevo.exe", "https://auth.example"}, nullptr, true},
        {{"mirevo.exe"}, nullptr, true},
    };
    for (const auto& c : cases) {
        RunningApp run(c.args);
        ASSERT_TRUE(run.started());
        EXPECT_EQ(run.call("take_launch_url", json::object())->value, c.launch_url)
            << c.args.back();
        // Taking the URL empties it, so a second call gets null in every case.
        EXPECT_EQ(run.call("take_launch_url", json::object())->value, nullptr);
        EXPECT_EQ(run.main_visible(), c.visible) << c.args.back();
        // The launch URL is collected, never announced.
        EXPECT_TRUE(run.recorder.named("oauth-deep-link").empty());
    }
}

// Nothing may come of the first three events: one names another target, one has an entry that is
// not a URL, which drops the good entry beside it too, and one carries a bare string where an
// array is expected. In the last event the foreign entry is merely skipped and the other two are
// forwarded in order, the scheme in lower case.
TEST(DeepLinks, TheListenerForwardsSignInUrlsOnly) {
    RunningApp run({"mirevo.exe", "--autostart"});
    run.on_loop([&] {
        run.app->events().emit("deep-link://new-url", json::array({"mirevo://elsewhere"}));
        run.app->events().emit("deep-link://new-url",
                               json::array({"mirevo://auth?a", "not a url"}));
        run.app->events().emit("deep-link://new-url", "mirevo://auth?b");
    });
    EXPECT_TRUE(run.recorder.named("oauth-deep-link").empty());
    EXPECT_FALSE(run.main_visible());
    run.on_loop([&] {
        run.app->events().emit("deep-link://new-url", json::array({"MIREVO://auth?code=1",
                                                                   "mirevo://x", "mirevo://auth"}));
    });
    auto forwarded = run.recorder.named("oauth-deep-link");
    ASSERT_EQ(forwarded.size(), 2u);
    EXPECT_EQ(forwarded[0].payload, "mirevo://auth?code=1");
    EXPECT_EQ(forwarded[1].payload, "mirevo://auth");
    EXPECT_TRUE(run.main_visible());
}

TEST(SingleInstance, ASecondStartOnTheSameDesktopHandsOverAndEnds) {
    RunningApp first({"mirevo.exe", "--autostart"});
    ASSERT_TRUE(first.started());
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> emitted;
    };
    // What the running instance must emit for each command line. Unlike at a first start, the
    // scheme has to be in lower case already, and several URLs are all forwarded. The last row has
    // no program name, which shows that the first argument is looked at as well.
    const std::vector<Case> cases = {
        {{"mirevo.exe"}, {}},
        {{"mirevo.exe", "mirevo://auth?code=1&state=2"}, {"mirevo://auth?code=1&state=2"}},
        {{"mirevo.exe", "--autostart"}, {}},
        {{"mirevo.exe", "MIREVO://auth?code=1"}, {}},
        {{"mirevo://auth?x", "mirevo://auth?y"}, {"mirevo://auth?x", "mirevo://auth?y"}},
    };
    std::size_t launches = 0;
    for (const auto& c : cases) {
        // Hidden before each round, so that a visible window afterwards is the work of this launch
        // and not of the one before.
        first.on_loop([&] { (void)first.app->windows().hide("main"); });
        // The recorder keeps the events of earlier rounds, so only those from this position on
        // belong to this launch.
        auto before = first.recorder.named("oauth-deep-link").size();
        RunningApp second(c.args, {}, first.root);
        EXPECT_FALSE(second.started());
        EXPECT_EQ(second.wait_exit(), 0);
        // The second process registered nothing of its own.
        auto journal = second.sim->journal().entries();
        EXPECT_EQ(first_index(journal, "tray."), -1);
        EXPECT_EQ(first_index(journal, "registry."), -1);
        EXPECT_EQ(first_index(journal, "named.create_pipe_server"), -1);
        // It lets the running instance bring its window in front, before it
        // hands its launch over.
        auto allowed = first_index(journal, "desktop.allow_set_foreground_window any");
        // Needed because a missing entry is -1 and would pass the comparison below. Together the
        // two checks prove that both steps happened, in this order.
        EXPECT_GE(allowed, 0);
        EXPECT_LT(allowed, first_index(journal, "named.call_pipe"));

        ++launches;
        // The second start may be over before the first instance has acted on the launch. The log
        // line, which must appear once more in each round, shows that it has, and only then are
        // the window and the events looked at.
        ASSERT_TRUE(wait_until(
            [&] {
                return count_of(first.log_text(),
                                "native: second launch — showing the running instance\n") ==
                       launches;
            },
            kProgramLimit));
        first.drain();
        EXPECT_TRUE(first.main_visible());
        auto events = first.recorder.named("oauth-deep-link");
        std::vector<std::string> emitted;
        for (auto i = before; i < events.size(); ++i)
            emitted.push_back(events[i].payload.get<std::string>());
        EXPECT_EQ(emitted, c.emitted);
    }
}

TEST(SingleInstance, ALaunchThatMeetsAnEndingInstanceBecomesTheInstance) {
    auto first =
        std::make_unique<RunningApp>(std::vector<std::string>{"mirevo.exe", "--autostart"});
    ASSERT_TRUE(first->started());
    // The user quits; the loop is still busy with what came before.
    std::promise<void> release;
    // Shared, because a plain future cannot be copied and the posted task keeps its own copy.
    // Waiting on it holds the loop inside that task until the test lets go.
    auto held = release.get_future().share();
    (void)first->app->loop().post([held] { held.wait(); });
    // Asked for while the loop is held, so the instance is ending but cannot finish yet.
    first->app->exit(0);

    std::unique_ptr<RunningApp> second;
    // On a thread of its own, because the start may have to wait for the ending instance, and this
    // thread must stay free to release it.
    std::thread launch([&] {
        second = std::make_unique<RunningApp>(std::vector<std::string>{"mirevo.exe"},
                                              std::function<void(RunningApp&)>{}, first->root);
    });
    // The launch reaches the ending instance while its loop is busy; in
    // whichever order they meet, the launch must not be lost.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // Has to come before wait_exit: the first instance cannot end while its loop is held.
    release.set_value();
    EXPECT_EQ(first->wait_exit(), 0);
    // The other thread writes second, so it may be read only after the join.
    launch.join();
    // Not answered and dropped: the launch started the program.
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->started());
    EXPECT_TRUE(second->main_visible());
    // The first instance must not have taken the launch as its own.
    EXPECT_EQ(count_of(first->log_text(), "second launch"), 0u);
}

TEST(SingleInstance, DesktopsOnDifferentRootsDoNotMeet) {
    RunningApp one;
    RunningApp two;
    EXPECT_TRUE(one.started());
    EXPECT_TRUE(two.started());
}

// The requests cover broken JSON, an array in place of an object, an argument that is a number and
// an object without cwd. The pipe call itself succeeds for each of them: the refusal is the
// answer's text, and no launch is logged.
TEST(SingleInstance, ARequestThatIsNotALaunchIsRefused) {
    RunningApp run;
    auto name = host::SingleInstancePlugin::object_name(*run.app);
    for (std::string request : {"", "{", "[]", "{\"args\":[1],\"cwd\":\"x\"}", "{\"args\":[]}"}) {
        auto answer = run.sim->named_objects().call_named_pipe(name, request,
                                                               std::chrono::milliseconds(2000));
        ASSERT_TRUE(answer.ok()) << answer.error();
        EXPECT_EQ(*answer, "bad request") << request;
    }
    run.drain();
    EXPECT_EQ(count_of(run.log_text(), "second launch"), 0u);
}

TEST(OpenUrl, OnlyWebLinksReachTheShell) {
    RunningApp run;
    const std::vector<std::pair<std::string, std::string>> opened = {
        {"https://portal.example/plan", "https://portal.example/plan"},
        {"HTTP://portal.example/a b", "http://portal.example/a%20b"},
    };
    // The shell gets the parsed URL, not the text passed in: HTTP becomes http, and the space
    // becomes %20.
    for (const auto& [url, handed] : opened) {
        auto answer = run.call("open_url", {{"url", url}});
        ASSERT_TRUE(answer->ok) << url << ": " << answer->error;
        EXPECT_EQ(run.sim->shell_opened().back(), handed);
    }
    // Paths, other schemes, and web schemes with no host behind them. All are refused with the
    // same message, whatever is wrong with them.
    for (std::string url : {"C:\\Windows\\System32\\calc.exe", "file:///C:/Windows/win.ini", "calc",
                            "mirevo://auth?code=1", "javascript:alert(1)", "https:", "https://",
                            "ms-settings:privacy", "\\\\server\\share\\run.bat", ""}) {
        auto answer = run.call("open_url", {{"url", url}});
        EXPECT_FALSE(answer->ok) << url;
        EXPECT_EQ(answer->error, "only http and https links can be opened");
    }
    // Still only the two good links, so none of the refused ones got as far as the shell.
    EXPECT_EQ(run.sim->shell_opened().size(), opened.size());
    // Set last, so that the links above open normally. The shell's own message must reach the
    // caller unchanged.
    run.sim->faults().fail("shell.open", "No application is associated (os error 1155)");
    EXPECT_EQ(run.call("open_url", {{"url", "https://x.example"}})->error,
              "No application is associated (os error 1155)");
}

// The close is prevented in both cases, so that result alone does not show the guard. The
// difference is the window: with the guard on it stays visible, with it off it is hidden instead
// of closed.
TEST(CloseGuard, KeepsAWindowOpenOnlyWhileSet) {
    RunningApp run;
    auto close = [&] {
        host::WindowEvent event{host::WindowEvent::Kind::CloseRequested};
        run.app->window_event("main", event);
        run.drain();
        return *event.prevent_close;
    };
    ASSERT_TRUE(run.call("set_close_guard", {{"on", true}})->ok);
    EXPECT_TRUE(close());
    EXPECT_TRUE(run.main_visible());
    // The extra argument x must do no harm.
    ASSERT_TRUE(run.call("set_close_guard", {{"on", false}, {"x", 1}})->ok);
    EXPECT_TRUE(close());
    EXPECT_FALSE(run.main_visible());
}

// Two real processes of the program on one desktop.
TEST(SingleInstance, TheSecondProcessExitsWithZeroAndTheFirstTakesItsLaunch) {
    TempDir root;
    std::string env_root = "MIREVO_SIM_ROOT=" + root.path().string();
    std::vector<char*> env;
    // Leaves out a root inherited from the test's own environment, so the one added below is the
    // only one. The list holds pointers, not copies: env_root must stay unchanged while processes
    // are being started.
    for (char** e = environ; *e; ++e) {
        if (std::string_view(*e).rfind("MIREVO_SIM_ROOT=", 0) != 0) env.push_back(*e);
    }
    env.push_back(env_root.data());
    env.push_back(nullptr);
    // Takes args by value because posix_spawn wants writable strings. They need to live only until
    // it returns, as the new process has its own copy by then.
    auto spawn = [&](std::vector<std::string> args) {
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, MIREVO_EXE, nullptr, nullptr, argv.data(), env.data()), 0);
        return pid;
    };
    // Reads the whole file anew on each call. Before the first process has created it the result
    // is empty, so the waits below can begin right after the start.
    auto log = [&] {
        std::ifstream in(root.path() / "AppData" / "Roaming" / "ai.tarnvale.mirevo" / "debug.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    };

    // A page port of its own and no browser: the default port may be another
    // program's on a shared machine, and a first instance that cannot serve
    // its pages never starts.
    auto port = free_port();
    ASSERT_NE(port, 0);
    pid_t first =
        spawn({MIREVO_EXE, "--autostart", "--no-browser", "--page-port", std::to_string(port)});
    // Ended however the test ends.
    std::shared_ptr<void> end_first(nullptr, [first](void*) {
        // A shared_ptr runs its deleter even for a null pointer, so this happens on a failed
        // ASSERT too. Waiting after the signal reaps the process, and since end_first is destroyed
        // before root, the process is gone before its directory object is.
        kill(first, SIGTERM);
        int ended = 0;
        waitpid(first, &ended, 0);
    });
    ASSERT_TRUE(wait_until([&] { return log().find("staying in the tray") != std::string::npos; },
                           kProgramLimit))
        << log();
    // Taken once the first instance is at rest, as the mark that separates its own start from
    // whatever is logged later.
    auto before = log();
    ASSERT_EQ(count_of(before, "taskbar icon set\n"), 1u);

    pid_t second = spawn({MIREVO_EXE, "mirevo://auth?code=7&state=s"});
    int status = -1;
    ASSERT_EQ(waitpid(second, &status, 0), second);
    // Tells an ordinary exit from death by a signal. The exit code on the next line has a meaning
    // only for the former.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    ASSERT_TRUE(wait_until(
        [&] {
            return log().find("second launch — showing the running instance") != std::string::npos;
        },
        kProgramLimit));
    // The second process wrote nothing: a start of its own would have logged
    // its setup lines again.
    auto after = log();
    EXPECT_EQ(count_of(after, "second launch — showing the running instance\n"), 1u);
    EXPECT_EQ(count_of(after, "staying in the tray\n"), 1u);
    EXPECT_EQ(count_of(after, "taskbar icon set\n"), 1u);
    // Searches only what was added after the mark, so the line from the first start cannot match.
    EXPECT_EQ(after.find("staying in the tray", before.size()), std::string::npos);
}

}  // namespace
}  // namespace mirevo::testing
