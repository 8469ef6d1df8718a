// The configured main window as start-up builds it on the desktop.
#include <gtest/gtest.h>

#include "running_app.h"

namespace mirevo::testing {
namespace {

platform::Rect main_rect(RunningApp& run) {
    auto state = run.app->windows().state("main").value();
    return run.sim->sim_desktop().window(state.native).value().rect;
}

TEST(MainWindow, IsCentredInTheWorkAreaAndNeverSmallerThanItsLeastSize) {
    struct Case {
        double scale;
        platform::Rect created;  // 1160 x 780 logical pixels
        std::uint32_t least_width, least_height;
    };
    const Case cases[] = {
        {1.0, {380, 130, 1540, 910}, 330, 460},
        // Taller than the work area: its title bar stays on the screen.
        {1.5, {90, 0, 1830, 1170}, 495, 690},
    };
    for (const auto& c : cases) {
        RunningApp run({"mirevo.exe"}, [&](RunningApp& r) {
            r.sim->sim_desktop().set_monitors({sim::make_monitor(
                "\\\\.\\DISPLAY1", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, c.scale, true)});
        });
        ASSERT_TRUE(run.started());
        auto rect = main_rect(run);
        EXPECT_EQ(rect.left, c.created.left) << c.scale;
        EXPECT_EQ(rect.top, c.created.top) << c.scale;
        EXPECT_EQ(rect.right, c.created.right) << c.scale;
        EXPECT_EQ(rect.bottom, c.created.bottom) << c.scale;

        for (auto [w, h] : {std::pair<std::uint32_t, std::uint32_t>{10, 10}, {900, 20}}) {
            ASSERT_TRUE(run.app->windows().set_size("main", w, h));
            rect = main_rect(run);
            EXPECT_EQ(rect.right - rect.left, std::max<std::int32_t>(w, c.least_width)) << w;
            EXPECT_EQ(rect.bottom - rect.top, std::max<std::int32_t>(h, c.least_height)) << h;
            auto model = run.app->windows().state("main").value();
            EXPECT_EQ(model.width, std::max(w, c.least_width));
            EXPECT_EQ(model.height, std::max(h, c.least_height));
        }
        // The desktop holds the least size however the window is sized.
        auto native = run.app->windows().state("main")->native;
        ASSERT_TRUE(
            run.sim->sim_desktop().set_window_pos(native, 0, 0, 0, 1, 1, platform::kSwpNoMove));
        rect = main_rect(run);
        EXPECT_EQ(rect.right - rect.left, std::int32_t(c.least_width));
        EXPECT_EQ(rect.bottom - rect.top, std::int32_t(c.least_height));
    }
}

}  // namespace
}  // namespace mirevo::testing
