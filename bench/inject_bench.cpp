// What one injection costs the worker itself: from the `inject_text` call to
// the Ctrl+V that the focused editor receives, on the simulated desktop. The
// fixed waits (the key-up poll and the grace window) are left out: the grace
// window is stepped over, and the time the platform clock spent asleep is
// taken off each job.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "app/commands.h"
#include "app/context.h"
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
        std::vector<double> costs;
        for (int n = 0; n < jobs + 50; ++n) {
            auto asleep_before = sim.sim_clock().time_asleep();
            auto answered = app::OneShot<bool>::make();
            host::Invoke call;
            call.command = "inject_text";
            call.args = host::json{{"text", "a dictated sentence, number " + std::to_string(n)}};
            call.window_label = "main";
            call.reply = host::Reply(
                [sender = std::move(answered.sender)](host::Answer a) { sender.send(a.ok); });
            auto started = Clock::now();
            app::handle_page_command(app, cells, call);
            sim.focused_app().wait_for_pastes(std::size_t(n) + 1, std::chrono::seconds(10));
            auto pasted = sim.focused_app().pastes().back().at;
            auto asleep = sim.sim_clock().time_asleep() - asleep_before;
            if (!answered.receiver->receive().value_or(false)) {
                std::fprintf(stderr, "job %d failed\n", n);
                return 1;
            }
            // Wait for the restore, so the next job starts on an idle worker.
            while (sim.sim_clipboard().text() != "what the user had copied")
                std::this_thread::yield();
            if (n >= 50) costs.push_back(micros(pasted - started - asleep));
        }
        channel->close();
        worker.join();

        std::sort(costs.begin(), costs.end());
        double sum = 0;
        for (double c : costs)
            sum += c;
        std::printf("inject_text -> Ctrl+V on the sim, fixed waits excluded, %zu jobs:\n",
                    costs.size());
        std::printf("  median %.1f us   p90 %.1f us   p99 %.1f us   mean %.1f us\n",
                    costs[costs.size() / 2], costs[costs.size() * 9 / 10],
                    costs[costs.size() * 99 / 100], sum / double(costs.size()));
    }
    std::filesystem::remove_all(root);
    return 0;
}
