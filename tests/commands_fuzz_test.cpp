// Random argument objects sent to every command: nothing crashes (the test
// binary runs under the sanitizers) and a rejected call changes nothing.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "app/clipboard_history.h"
#include "app/commands.h"
#include "app_fixture.h"
#include "app_waits.h"

namespace mirevo::testing {
namespace {

using host::json;

constexpr int kRounds = 20;

class RandomJson {
  public:
    explicit RandomJson(std::uint32_t seed) : rng_(seed) {}

    json object(int depth = 0) {
        static const char* keys[] = {"url",        "spec",      "line",  "binding", "text",
                                     "json",       "on",        "state", "hidden",  "noDrag",
                                     "disabled",   "count",     "hold",  "toggle",  "open",
                                     "menuHeight", "menuWidth", "id",    "pinned",  "x"};
        json out = json::object();
        int n = pick(0, 5);
        for (int i = 0; i < n; ++i) {
            std::string key = pick(0, 9) == 0 ? text() : keys[pick(0, std::size(keys) - 1)];
            out[key] = value(depth + 1);
        }
        return out;
    }

    json value(int depth) {
        switch (pick(0, depth > 2 ? 6 : 8)) {
            case 0:
                return nullptr;
            case 1:
                return pick(0, 1) == 1;
            case 2:
                return integer();
            case 3:
                return std::uniform_real_distribution<double>(-1e12, 1e12)(rng_);
            case 4:
            case 5:
            case 6:
                return text();
            case 7: {
                json array = json::array();
                for (int i = pick(0, 3); i > 0; --i)
                    array.push_back(value(depth + 1));
                return array;
            }
            default:
                return object(depth + 1);
        }
    }

  private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    json integer() {
        static const json edges[] = {0,
                                     1,
                                     -1,
                                     2147483647,
                                     -2147483648LL,
                                     2147483648LL,
                                     4294967295LL,
                                     4294967296LL,
                                     9223372036854775807LL,
                                     json(18446744073709551615ULL),
                                     -9223372036854775807LL - 1};
        if (pick(0, 1)) return edges[pick(0, std::size(edges) - 1)];
        return std::uniform_int_distribution<std::int64_t>(-1000, 1000)(rng_);
    }

    std::string text() {
        static const char* pieces[] = {"Ctrl",
                                       "+",
                                       "Alt",
                                       "Win",
                                       "F13",
                                       " ",
                                       "\t",
                                       "ײ",
                                       "שלום",
                                       "\n",
                                       "\r\n",
                                       "{",
                                       "\"",
                                       "\\",
                                       "x",
                                       "\u3000",
                                       "mirevo://auth?code=1",
                                       "..",
                                       "/",
                                       "C:\\",
                                       "\0"};
        std::string out;
        for (int i = pick(0, 6); i > 0; --i)
            out += pieces[pick(0, std::size(pieces) - 1)];
        return out;
    }

    std::mt19937 rng_;
};

// A paste job leaves the user's clipboard to be restored after its grace
// window, when the next job comes or seconds later: that restore (and the
// report of a newer copy it may find) belongs to the call that queued it, not
// to whichever call it lands in. The worker is ended with its restore done and
// the next job starts a fresh one.
void settle_inject_worker(AppFixture& f) {
    auto& worker = f.cells->inject_worker;
    ASSERT_TRUE(end_inject_worker(worker));
    worker.sender.set(std::nullopt);
    worker.worker_state.store(0);
}

// MIREVO_FUZZ_SEED replays a run; without it every run takes a fresh seed.
// Either way the seed is named with every failure.
std::optional<std::uint32_t> fuzz_seed(std::string& why) {
    const char* text = std::getenv("MIREVO_FUZZ_SEED");
    if (!text) return std::random_device{}();
    std::uint32_t seed = 0;
    std::string_view view(text);
    auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), seed);
    if (view.empty() || error != std::errc() || end != view.data() + view.size()) {
        why = "MIREVO_FUZZ_SEED must be a whole number from 0 to 4294967295, not \"" +
              std::string(view) + "\"";
        return std::nullopt;
    }
    return seed;
}

TEST(CommandFuzz, RandomArgumentsNeverCrashAndRejectionsChangeNothing) {
    std::string why;
    auto seed = fuzz_seed(why);
    ASSERT_TRUE(seed) << why;
    SCOPED_TRACE("replay with MIREVO_FUZZ_SEED=" + std::to_string(*seed));
    RandomJson random(*seed);
    AppFixture f;
    auto names = app::command_names();
    // A fixed number of rounds, so that a seed replays the same calls.
    for (int round = 0; round < kRounds; ++round) {
        for (auto name : names) {
            json args = random.object();
            // The history file of an earlier call may still be on its way.
            app::clip_history_flush(f.cells->clip_history);
            auto files_before = f.data_files();
            auto events_before = f.recorder.events().size();
            auto journal_before = f.sim->journal().entries();
            auto answer = f.call(std::string(name), args);
            ASSERT_TRUE(answer) << name;
            settle_inject_worker(f);
            if (!answer->ok) {
                EXPECT_EQ(f.data_files(), files_before) << name << ' ' << args.dump();
                auto events = f.recorder.events();
                std::string emitted;
                for (auto i = events_before; i < events.size(); ++i)
                    emitted += ' ' + events[i].name + ' ' + events[i].payload.dump();
                EXPECT_EQ(events.size(), events_before) << name << " emitted" << emitted;
                EXPECT_EQ(f.sim->journal().entries(), journal_before) << name;
            }
        }
    }
}

}  // namespace
}  // namespace mirevo::testing
