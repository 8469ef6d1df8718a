// The background loops: each ends when asked, wherever it waits, and the
// application waits for them before it goes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>

#include "app/wakeup.h"
#include "app_fixture.h"
#include "host/loops.h"
#include "platform/stop.h"
#include "running_app.h"
#include "waiting.h"

namespace mirevo::testing {
namespace {

using namespace std::chrono_literals;

struct LoopsFixture {
    LoopsFixture() {
        sim::SimOptions options;
        options.root = dir.path();
        sim = std::make_unique<sim::SimPlatform>(options);
        loops.emplace(sim->threads());
    }
    TempDir dir;
    std::unique_ptr<sim::SimPlatform> sim;
    std::optional<host::Loops> loops;
};

// A loop asleep on the clock for ten minutes and one parked on a wake-up
// nobody rings end as soon as they are asked; nothing starts afterwards.
TEST(Loops, AskedToEndALoopLeavesItsSleepOrItsParkedWaitAtOnce) {
    LoopsFixture f;
    std::atomic<int> passes{0};
    app::Wakeup never_rung;
    ASSERT_TRUE(f.loops->start({"asleep", 0}, [&](const platform::Stop& stop) {
        while (!f.sim->clock().wait_for_stop(10min, stop))
            ++passes;
    }));
    ASSERT_TRUE(f.loops->start({"parked", 0}, [&](const platform::Stop& stop) {
        if (never_rung.wait(stop, [] { return false; })) ++passes;
    }));
    ASSERT_TRUE(wait_until([&] { return never_rung.parked() == 1; }));

    EXPECT_TRUE(f.loops->stop(5s));
    EXPECT_EQ(passes, 0);
    auto late = f.loops->start({"late", 0}, [&](const platform::Stop&) { ++passes; });
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "the application is ending");
    EXPECT_EQ(passes, 0);
}

// The stop wakes each wait that sleeps when it is asked for, once; a wait
// that begins later is woken as it begins; one that has ended is not.
TEST(Loops, TheStopWakesTheWaitsAsleepAndThoseThatBeginLater) {
    platform::Stop stop;
    int asleep = 0;
    int ended = 0;
    int later = 0;
    std::optional<platform::Stop::Waker> sleeping;
    sleeping.emplace(stop, [&] { ++asleep; });
    {
        platform::Stop::Waker gone(stop, [&] { ++ended; });
    }
    EXPECT_FALSE(stop.requested());

    stop.request();
    stop.request();
    EXPECT_TRUE(stop.requested());
    EXPECT_EQ(asleep, 1);
    EXPECT_EQ(ended, 0);
    platform::Stop::Waker late(stop, [&] { ++later; });
    EXPECT_EQ(later, 1);
    sleeping.reset();
    EXPECT_EQ(asleep, 1);
}

// A pass under way is never cut short: the wait for it is bounded, and it
// ends once the pass is done.
TEST(Loops, APassUnderWayFinishesBeforeTheLoopEnds) {
    LoopsFixture f;
    std::promise<void> began;
    std::promise<void> may_finish;
    std::atomic<bool> finished{false};
    ASSERT_TRUE(f.loops->start({"busy", 0}, [&](const platform::Stop&) {
        began.set_value();
        may_finish.get_future().wait();
        finished = true;
    }));
    began.get_future().wait();
    EXPECT_FALSE(f.loops->stop(50ms));
    EXPECT_FALSE(finished);
    may_finish.set_value();
    EXPECT_TRUE(f.loops->stop(5s));
    EXPECT_TRUE(finished);
}

// Once Mirevo's run is over, its loops (the key threads, the pill's, the
// watchers) have ended and let go of the application, while the desktop is
// still there: none of them can take the application down later, on its
// own thread, with the desktop half gone.
TEST(Loops, WhenTheRunEndsNoLoopIsLeftHoldingTheApplication) {
    RunningApp run;
    ASSERT_TRUE(run.started());
    auto& keyboard = run.sim->sim_keyboard();
    ASSERT_TRUE(keyboard.wait_for_hooks(1, 5s)) << "the key threads did not start";
    auto weak = run.app->downgrade();

    run.app->exit(0);
    EXPECT_EQ(run.wait_exit(), 0);
    EXPECT_EQ(keyboard.hook_count(), 0u) << "the keyboard hook outlived the run";
    run.app.reset();
    EXPECT_FALSE(weak.lock()) << "a loop still holds the application";
}

}  // namespace
}  // namespace mirevo::testing
