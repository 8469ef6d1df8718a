// What one injection costs the worker itself: from the `inject_text` call to
// the Ctrl+V that the focused editor receives, on the simulated desktop. The
// fixed waits (the key-up poll and the grace window) are left out: the grace
// window is stepped over, and the time the platform clock spent asleep is
// taken off each job.
// Then the same for a held dictation, with the keyboard hook and the key
// poller running and the dictation keys held: the whole time from the call
// to the paste, sleeps included, since the injector no longer waits for the
// user's keys.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "app/commands.h"
#include "app/context.h"
#include "app/hotkeys.h"
#include "app/inject_worker.h"
#include "host/app.h"
#include "platform/sim/sim_platform.h"

namespace {

using namespace mirevo;
using Clock = std::chrono::steady_clock;

// The grace window without its waits: the restore follows the paste at once.
class NoGraceWaits final : public app::GraceWaits {
  public:
    void sleep(const host::App&, std::chrono::milliseconds) override {}
    std::optional<app::InjectJob> next_job_within(app::InjectReceiver& receiver,
                                                  std::chrono::milliseconds) override {
        return receiver.receive_for(std::chrono::milliseconds(0));
    }
};

double micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    int jobs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    std::random_device rd;
    auto root = std::filesystem::temp_directory_path() / ("mirevo-bench-" + std::to_string(rd()));
    std::filesystem::create_directories(root);
    {
        sim::SimOptions options;
        options.root = root;
        sim::SimPlatform sim(options);
        auto cells = std::make_shared<app::Cells>();
        host::Builder builder;
        builder.invoke_handler([cells](host::App& a, host::Invoke& call) {
            return app::handle_page_command(a, cells, call);
        });
        auto app = builder.build(sim, app::build_app_context().value()).value();

        // The worker, started the way the first job starts it, but with the
        // grace window stepped over.
        auto channel = std::make_shared<app::InjectChannel>();
        NoGraceWaits waits;
        std::thread worker([&] { app::inject_worker_loop(app::InjectReceiver(channel), waits); });
        cells->inject_worker.sender.set(app::InjectSender(channel));
        cells->inject_worker.worker_state = 2;

        sim.sim_clipboard().copy_text_from_app("what the user had copied");
        // One run of `count` jobs; answers the costs in microseconds, or
        // nothing when a job failed.
        auto run = [&](int count, bool take_off_sleeps) -> std::optional<std::vector<double>> {
            std::vector<double> costs;
            std::size_t pasted_before = sim.focused_app().pastes().size();
            for (int n = 0; n < count + 50; ++n) {
                auto asleep_before = sim.sim_clock().time_asleep();
                auto answered = app::OneShot<bool>::make();
                host::Invoke call;
                call.command = "inject_text";
                call.args =
                    host::json{{"text", "a dictated sentence, number " + std::to_string(n)}};
                call.window_label = "main";
                call.reply = host::Reply(
                    [sender = std::move(answered.sender)](host::Answer a) { sender.send(a.ok); });
                auto started = Clock::now();
                app::handle_page_command(app, cells, call);
                sim.focused_app().wait_for_pastes(pasted_before + std::size_t(n) + 1,
                                                  std::chrono::seconds(10));
                auto pasted = sim.focused_app().pastes().back().at;
                auto asleep = sim.sim_clock().time_asleep() - asleep_before;
                if (!answered.receiver->receive().value_or(false)) {
                    std::fprintf(stderr, "job %d failed\n", n);
                    return std::nullopt;
                }
                // Wait for the restore, so the next job starts on an idle worker.
                while (sim.sim_clipboard().text() != "what the user had copied")
                    std::this_thread::yield();
                auto cost = pasted - started;
                if (take_off_sleeps) cost -= asleep;
                if (n >= 50) costs.push_back(micros(cost));
            }
            std::sort(costs.begin(), costs.end());
            return costs;
        };
        auto print = [](const char* what, const std::vector<double>& costs) {
            double sum = 0;
            for (double c : costs)
                sum += c;
            std::printf("%s, %zu jobs:\n", what, costs.size());
            std::printf("  median %.1f us   p90 %.1f us   p99 %.1f us   mean %.1f us\n",
                        costs[costs.size() / 2], costs[costs.size() * 9 / 10],
                        costs[costs.size() * 99 / 100], sum / double(costs.size()));
        };

        auto plain = run(jobs, true);
        if (!plain) return 1;
        print("inject_text -> Ctrl+V on the sim, fixed waits excluded", *plain);

        // A held dictation: the key threads run and the user holds Ctrl+Alt
        // (the right-hand Ctrl) through every piece.
        app::start_dictation_hotkeys(app, cells->key_threads, app::hook_cells(cells),
                                     app::poller_cells(cells), "Ctrl+Alt");
        if (!sim.sim_keyboard().wait_for_hooks(1, std::chrono::seconds(5))) {
            std::fprintf(stderr, "the keyboard hook did not start\n");
            return 1;
        }
        sim.sim_keyboard().press(0xA3);
        sim.sim_keyboard().press(0x12);
        auto held = run(std::max(1, jobs / 10), false);
        sim.sim_keyboard().release(0x12);
        sim.sim_keyboard().release(0xA3);
        if (!held) return 1;
        print("held dictation: inject_text -> Ctrl+V on the sim, everything included", *held);

        channel->close();
        worker.join();
    }
    std::filesystem::remove_all(root);
    return 0;
}
