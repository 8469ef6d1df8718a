// Monitors and the two position files. Windows are placed per monitor: a
// monitor is known by its device name, and `pill-pos.json` and
// `main-pos.json` remember one window position per monitor name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_files.h"
#include "platform/desktop.h"

namespace mirevo::app {

inline constexpr std::string_view kPrimaryMonitorName = "primary";
inline constexpr std::string_view kPillPositionsFile = "pill-pos.json";
inline constexpr std::string_view kMainPositionsFile = "main-pos.json";

struct MonitorArea {
    std::string device_name;
    platform::Rect work_area;  // physical pixels
};

// The monitor nearest to the point; none only when the system calls fail.
std::optional<MonitorArea> monitor_at_point(platform::Desktop& desktop, std::int32_t x,
                                            std::int32_t y);

// The monitor's device name, or "primary" when no monitor was found.
std::string monitor_name(const std::optional<MonitorArea>& monitor);

// On one axis: a window that fits with 6 px to spare on each side stays 6 px
// inside [lo, hi]; a larger one goes 6 px from lo.
std::int32_t fit_into_work_area(std::int32_t v, std::int32_t size, std::int32_t lo,
                                std::int32_t hi);

// Fits the rectangle into the work area of the monitor under its centre;
// unchanged when there is no monitor there.
platform::Point clamp_pill_to_monitor(platform::Desktop& desktop, std::int32_t x, std::int32_t y,
                                      std::int32_t width, std::int32_t height);

// Geometry sums that saturate at the signed 32-bit limits instead of wrapping.
std::int32_t saturate_i32(std::int64_t value);

// Monitor name -> outer top-left corner of the window, physical pixels.
using MonitorPositionMap = std::map<std::string, platform::Point>;

// Never fails: text that cannot be parsed gives the empty map, and entries
// without integer "x" and "y" are skipped.
MonitorPositionMap parse_monitor_positions(std::string_view text);
// Sorted keys, two-space indentation, no line break at the end; "{}" when empty.
std::string format_monitor_positions(const MonitorPositionMap& positions);

Result<std::filesystem::path> pill_positions_path(const AppData& data);
Result<std::filesystem::path> main_positions_path(const AppData& data);

// A missing, unreadable or damaged file is the empty map.
MonitorPositionMap load_pill_positions(const AppData& data);
MonitorPositionMap load_main_positions(const AppData& data);

// Writes the whole map; failures are not reported. A file that is there but
// cannot be parsed is set aside first, so the user's old data is not lost.
void save_pill_positions(const AppData& data, const MonitorPositionMap& positions);
void save_main_positions(const AppData& data, const MonitorPositionMap& positions);

}  // namespace mirevo::app
