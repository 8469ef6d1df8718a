// The host: event loop, run events, routing and the fatal setup path.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "app/one_shot.h"
#include "app_fixture.h"
#include "app_waits.h"
#include "host/app.h"
#include "host/event_loop.h"
#include "host/runtime.h"

namespace mirevo::testing {
namespace {

// The test thread posts while a second thread runs the loop, so the order seen is that of the
// loop's queue. One blocking call at the end proves that the five tasks ran, in order and on the
// loop's own thread.
TEST(EventLoop, RunsPostedTasksInOrderOnTheLoopThread) {
    host::EventLoop loop;
    std::vector<int> order;
    std::thread::id loop_id;
    auto started = app::OneShot<bool>::make();
    // Posted before the loop's thread exists, so it must stay queued until run() starts. Its
    // arrival tells the test that the loop is serving tasks.
    loop.post([&] { started.sender.send(true); });
    std::thread runner([&] {
        loop_id = std::this_thread::get_id();
        loop.run();
    });
    ASSERT_TRUE(started.receiver->receive_for(std::chrono::seconds(10)));
    // i is captured by value because a task may run after the counter has moved on.
    for (int i = 0; i < 5; ++i)
        loop.post([&order, i] { order.push_back(i); });
    // run_sync waits behind the five posts and returns only when its body has run. It therefore
    // reads a size of 5, and the test thread can look at order afterwards without racing the
    // pushes.
    int seen = loop.run_sync([&] {
        EXPECT_EQ(std::this_thread::get_id(), loop_id);
        EXPECT_TRUE(loop.on_loop_thread());
        return static_cast<int>(order.size());
    });
    EXPECT_EQ(seen, 5);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    // run() has to be told to end before the join, which would otherwise wait forever.
    loop.quit();
    runner.join();
}

TEST(EventLoop, ACallFromTheLoopThreadRunsInlineInsteadOfDeadlocking) {
    host::EventLoop loop;
    auto result = app::OneShot<int>::make();
    // The inner call is made on the loop's own thread. If it queued its body and waited, the loop
    // could never reach that body, because its only thread would be the one waiting.
    loop.post([&] { result.sender.send(loop.run_sync([] { return 7; })); });
    std::thread runner([&] { loop.run(); });
    EXPECT_EQ(result.receiver->receive_for(std::chrono::seconds(10)), 7);
    loop.quit();
    runner.join();
    // Once the loop has ended a call still gets its answer.
    EXPECT_EQ(loop.run_sync([] { return 9; }), 9);
    // post reports false once the loop has ended, as no thread is left to run the task.
    EXPECT_FALSE(loop.post([] {}));
}

struct RunFixture {
    // Declared before sim so that the path exists when sim is built and outlives it, since members
    // are destroyed in reverse order.
    TempDir dir;
    std::unique_ptr<sim::SimPlatform> sim;
    RunFixture() {
        sim::SimOptions options;
        options.root = dir.path();
        sim = std::make_unique<sim::SimPlatform>(options);
    }
    // Returns a fresh value each time, so a test can change its grants without touching the
    // fixture.
    host::AppContext context() {
        host::AppContext c;
        c.config.identifier = "test.app";
        host::WindowConfig main;
        main.label = "main";
        main.visible = false;
        c.config.windows.push_back(main);
        return c;
    }
};

TEST(HostApp, ReadyComesAfterWindowsAndSetupAndExitComesLast) {
    RunFixture f;
    std::vector<std::string> seen;
    host::Builder builder;
    builder.setup([&](host::App& app) {
        // Records whether the window existed at that moment, so the text itself proves that
        // windows come before setup.
        seen.push_back(app.windows().exists("main") ? "setup with main" : "setup without main");
        return Status{};
    });
    auto app = builder.build(*f.sim, f.context()).value();
    int code = app.run([&](host::App& a, const host::RunEvent& event) {
        if (event.kind == host::RunEvent::Kind::Ready) {
            seen.push_back("ready");
            // The code 3 comes back twice: in the Exit event's exit_code and as the return value
            // of run().
            a.exit(3);
        } else if (event.kind == host::RunEvent::Kind::Exit) {
            seen.push_back("exit " + std::to_string(event.exit_code));
        }
    });
    EXPECT_EQ(code, 3);
    EXPECT_EQ(seen, (std::vector<std::string>{"setup with main", "ready", "exit 3"}));
    EXPECT_FALSE(app.windows().state("main")->visible);
}

TEST(HostApp, ASetupErrorIsFatal) {
    RunFixture f;
    host::Builder builder;
    builder.setup([](host::App&) { return Status(make_error("tray icon failed")); });
    // The build succeeds even with a failing setup callback; the error only shows once run() is
    // called, as code 101 and a line on stderr.
    auto app = builder.build(*f.sim, f.context()).value();
    bool ready = false;
    int code = app.run([&](host::App&, const host::RunEvent& event) {
        if (event.kind == host::RunEvent::Kind::Ready) ready = true;
    });
    EXPECT_EQ(code, 101);
    EXPECT_FALSE(ready);
    EXPECT_EQ(f.sim->stderr_text(), "Failed to setup app: tray icon failed\n");
}

TEST(HostApp, HostCommandsObeyTheGrantsOfTheCallingWindow) {
    RunFixture f;
    auto context = f.context();
    context.grants.allowed["main"] = {"plugin:window|hide"};
    host::Builder builder;
    // Returning false leaves the command unclaimed, so the answer comes from the host command
    // registered below.
    builder.invoke_handler([](host::App&, host::Invoke&) { return false; });
    auto app = builder.build(*f.sim, context).value();
    std::atomic<int> runs{0};
    app.register_host_command("plugin:window|hide", [&](host::App&, host::Invoke& call) {
        ++runs;
        call.reply.resolve(nullptr);
    });
    std::thread loop([&] { app.loop().run(); });
    // Makes a new reply for each call and blocks until it is answered. A reply that ends without
    // an answer becomes a failed one reading "no answer", so the checks need no separate empty
    // case.
    auto ask = [&](const std::string& label) {
        auto awaited = awaited_reply();
        host::Invoke call;
        call.command = "plugin:window|hide";
        call.window_label = label;
        call.reply = awaited.reply;
        app.invoke(std::move(call));
        return awaited.answer->receive().value_or(host::Answer{false, nullptr, "no answer"});
    };
    EXPECT_TRUE(ask("main").ok);
    auto refused = ask("pill");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "plugin:window|hide not allowed on window pill");
    // Two calls but one run: the refused call never reached the command's body.
    EXPECT_EQ(runs.load(), 1);
    app.loop().quit();
    loop.join();
}

TEST(HostApp, AThrowingCommandIsRefusedAndTheNextCallWorks) {
    RunFixture f;
    host::Builder builder;
    builder.invoke_handler([](host::App&, host::Invoke& call) {
        // Throws before any reply is sent, so the refusal the caller receives has to be made by
        // the host.
        if (call.command == "explode") throw std::runtime_error("the body broke");
        if (call.command != "echo") return false;
        call.reply.resolve(call.args);
        return true;
    });
    auto app = builder.build(*f.sim, f.context()).value();
    std::thread loop([&] { app.loop().run(); });
    auto ask = [&](const std::string& command) {
        auto awaited = awaited_reply();
        host::Invoke call;
        call.command = command;
        call.args = {{"n", 1}};
        call.window_label = "main";
        call.reply = awaited.reply;
        app.invoke(std::move(call));
        return awaited.answer->receive().value_or(host::Answer{false, nullptr, "no answer"});
    };
    auto refused = ask("explode");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "command explode failed: the body broke");
    EXPECT_NE(f.sim->stderr_text().find("command explode failed: the body broke"),
              std::string::npos);
    auto next = ask("echo");
    EXPECT_TRUE(next.ok);
    EXPECT_EQ(next.value, (host::json{{"n", 1}}));

    // A task that throws on the loop itself does not end the loop either.
    app.loop().post([] { throw std::logic_error("a stray task"); });
    // Sent after the stray task, so it is answered only if the loop outlived the exception.
    EXPECT_TRUE(ask("echo").ok);
    app.loop().quit();
    loop.join();
}

TEST(AsyncRuntime, ATaskThatThrowsLeavesItsWorkerServing) {
    host::AsyncRuntime runtime(1, 1, 1);
    runtime.spawn([] { throw std::runtime_error("lost"); });
    // An int is not a std::exception, so only a catch-all handler can stop it from ending the
    // thread.
    runtime.spawn_blocking([] { throw 7; });
    runtime.spawn_network([] { throw std::runtime_error("no answer"); });
    // Each pool has one thread: a task after the throwing one runs only if the thread lived on.
    auto async_done = app::OneShot<int>::make();
    auto blocking_done = app::OneShot<int>::make();
    auto network_done = app::OneShot<int>::make();
    runtime.spawn([&] { async_done.sender.send(1); });
    runtime.spawn_blocking([&] { blocking_done.sender.send(2); });
    runtime.spawn_network([&] { network_done.sender.send(3); });
    // The time limit turns a dead worker into a failed check instead of a hang.
    EXPECT_EQ(async_done.receiver->receive_for(std::chrono::seconds(10)), 1);
    EXPECT_EQ(blocking_done.receiver->receive_for(std::chrono::seconds(10)), 2);
    EXPECT_EQ(network_done.receiver->receive_for(std::chrono::seconds(10)), 3);
}

}  // namespace
}  // namespace mirevo::testing
