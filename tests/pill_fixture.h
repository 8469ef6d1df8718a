// An application on a simulated desktop with one or more monitors, for the
// tests of the pill window, its threads and the window events.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "app/pill.h"
#include "app/pill_positions.h"
#include "app_fixture.h"

// Comparison and printing for the desktop values the tests check.
namespace mirevo::platform {

inline bool operator==(const Point& a, const Point& b) {
    return a.x == b.x && a.y == b.y;
}
inline bool operator==(const Rect& a, const Rect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
inline std::ostream& operator<<(std::ostream& out, const Point& p) {
    return out << '(' << p.x << ", " << p.y << ')';
}
inline std::ostream& operator<<(std::ostream& out, const Rect& r) {
    return out << '(' << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ')';
}

}  // namespace mirevo::platform

namespace mirevo::testing {

inline const std::string kDisplay1 = "\\\\.\\DISPLAY1";
inline const std::string kDisplay2 = "\\\\.\\DISPLAY2";

struct PillFixture : AppFixture {
    sim::SimDesktop& desktop() { return sim->sim_desktop(); }
    // What the pill's functions are handed.
    app::WindowParts parts() { return {sim->desktop(), app->windows(), app->events(), data()}; }
    app::PillCells& pill_cells() { return cells->pill; }

    // A on the left (the primary one), B on its right; both 1920 x 1080 with
    // a 40 px taskbar.
    void two_monitors() {
        desktop().set_monitors({
            sim::make_monitor(kDisplay1, {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0, true),
            sim::make_monitor(kDisplay2, {1920, 0, 3840, 1080}, {1920, 0, 3840, 1040}),
        });
    }

    // Builds the hidden pill as start-up does, without its threads.
    void make_pill() { ASSERT_TRUE(app::create_pill_window(parts(), cells->pill)); }

    host::WindowState pill() { return app->windows().state("pill").value(); }
    platform::Rect pill_rect() { return desktop().window(pill().native).value().rect; }
    void put_pill(std::int32_t x, std::int32_t y, std::uint32_t w = 44, std::uint32_t h = 24) {
        ASSERT_TRUE(app->windows().set_position("pill", x, y));
        ASSERT_TRUE(app->windows().set_size("pill", w, h));
    }

    // The texts of the debug.log lines, without their time stamps.
    std::vector<std::string> log_lines() {
        std::vector<std::string> out;
        std::istringstream in(read_data_file("debug.log").value_or(""));
        for (std::string line; std::getline(in, line);) {
            out.push_back(line.substr(line.find(' ') + 1));
        }
        return out;
    }

    // The journal entries that begin with `prefix`.
    std::vector<std::string> journal(const std::string& prefix) {
        std::vector<std::string> out;
        for (auto& entry : sim->journal().entries()) {
            if (entry.rfind(prefix, 0) == 0) out.push_back(entry);
        }
        return out;
    }

    app::MonitorPositionMap saved_pill_positions() {
        return app::parse_monitor_positions(read_data_file("pill-pos.json").value_or(""));
    }
};

}  // namespace mirevo::testing
