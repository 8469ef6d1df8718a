// The simulated desktop's named objects, which the single instance stands on:
// a lock file and a Unix socket on Linux, a model kept in the process on
// Windows. Desktops on one root share them; another root never meets them.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "app_fixture.h"

namespace mirevo::testing {
namespace {

using namespace std::chrono_literals;

// Members are built in the order written, and options() reads dir, so dir must stay above the
// three platforms. It is also destroyed after them.
struct Desktops {
    TempDir dir;
    sim::SimPlatform first{options("a")};
    sim::SimPlatform same_root{options("a")};
    sim::SimPlatform other_root{options("b")};

    sim::SimOptions options(const char* root) const {
        sim::SimOptions made;
        made.root = dir.path() / root;
        return made;
    }
};

TEST(SimNamedObjects, AMutexNameIsHeldUntilItsHolderLetsGo) {
    Desktops d;
    auto held = d.first.named_objects().create_named_mutex("instance");
    ASSERT_TRUE(held.ok()) << held.error();
    EXPECT_FALSE(held->already_exists);
    auto again = d.same_root.named_objects().create_named_mutex("instance");
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_TRUE(again->already_exists);
    // The latecomer gets no handle, so it cannot keep the name alive once the holder lets go.
    EXPECT_EQ(again->handle, nullptr);
    auto elsewhere = d.other_root.named_objects().create_named_mutex("instance");
    ASSERT_TRUE(elsewhere.ok()) << elsewhere.error();
    EXPECT_FALSE(elsewhere->already_exists);

    *held = platform::NamedMutex{};
    // The holder's mutex was just overwritten with an empty one, which gives the name up; the same
    // root can now create it anew.
    auto after = d.same_root.named_objects().create_named_mutex("instance");
    ASSERT_TRUE(after.ok()) << after.error();
    EXPECT_FALSE(after->already_exists);
}

TEST(SimNamedObjects, APipeIsAnsweredOnItsServersThreadUntilTheServerGoes) {
    Desktops d;
    // Written by the handler and read after the answer has come back, by which time the write is
    // done.
    std::thread::id served_on;
    auto server = d.first.named_objects().create_pipe_server("instance", [&](std::string request) {
        served_on = std::this_thread::get_id();
        return "got " + request;
    });
    ASSERT_TRUE(server.ok()) << server.error();
    auto answer = d.same_root.named_objects().call_named_pipe("instance", "hello", 2s);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(*answer, "got hello");
    EXPECT_NE(served_on, std::this_thread::get_id());
    EXPECT_FALSE(d.other_root.named_objects().call_named_pipe("instance", "hello", 100ms).ok());

    server->reset();
    EXPECT_FALSE(d.same_root.named_objects().call_named_pipe("instance", "anyone?", 100ms).ok());
}

TEST(SimNamedObjects, ACallerWaitsForAServerThatIsStillStarting) {
    Desktops d;
    // Lives outside the thread's function: a server local to it would be gone as soon as the
    // function returned.
    std::unique_ptr<platform::PipeServer> server;
    std::thread starter([&] {
        std::this_thread::sleep_for(300ms);
        auto made = d.first.named_objects().create_pipe_server(
            "instance", [](std::string) { return std::string("late"); });
        if (made) server = std::move(*made);
    });
    // The call starts well before the server does: about 300 ms of its 5 s are spent waiting.
    auto answer = d.same_root.named_objects().call_named_pipe("instance", "x", 5s);
    // Joined before the first ASSERT, which may leave the test: destroying a thread that is still
    // joinable ends the process.
    starter.join();
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(*answer, "late");
}

}  // namespace
}  // namespace mirevo::testing
