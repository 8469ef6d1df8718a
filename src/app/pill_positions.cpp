/*
 * Finds monitors, fits windows into their work areas, and loads and saves the position maps of the
 * pill and the main window. The public loaders and savers pass their file name to one shared
 * loader and one shared saver. A single parser serves loading, the public parse and the saver's
 * check for a damaged file, so they agree on what is readable. A failed load gives an empty map,
 * while a save takes the complete map, so a caller changing one place starts from a loaded one.
 */
#include "app/pill_positions.h"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "app/app_files.h"
#include "app/debug_log.h"
#include "app/text_util.h"
#include "host/json_reader.h"
#include "platform/unicode.h"

namespace mirevo::app {

namespace fs = std::filesystem;

std::int32_t saturate_i32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::optional<MonitorArea> monitor_at_point(platform::Desktop& desktop, std::int32_t x,
                                            std::int32_t y) {
    auto monitor = desktop.monitor_from_point({x, y}, platform::MonitorDefault::Nearest);
    if (!monitor) return std::nullopt;
    platform::MonitorInfoEx info;
    // Windows tells from this size which structure it is given, so it must be set before the call.
    info.cb_size = platform::kMonitorInfoExSize;
    if (!desktop.get_monitor_info(monitor, info)) return std::nullopt;
    // A device field with no NUL in its 32 code units names nothing we can trust.
    auto end = std::find(info.device.begin(), info.device.end(), u'\0');
    MonitorArea area;
    // Without a NUL the name stays empty, but the work area is still answered.
    if (end != info.device.end()) {
        area.device_name = platform::utf16_to_utf8(std::u16string_view(
            info.device.data(), static_cast<std::size_t>(end - info.device.begin())));
    }
    area.work_area = info.work;
    return area;
}

std::string monitor_name(const std::optional<MonitorArea>& monitor) {
    return monitor ? monitor->device_name : std::string(kPrimaryMonitorName);
}

std::int32_t fit_into_work_area(std::int32_t v, std::int32_t size, std::int32_t lo,
                                std::int32_t hi) {
    constexpr std::int64_t kMargin = 6;
    std::int64_t low = std::int64_t(lo) + kMargin;
    // The strict test keeps high above low, as std::clamp needs. On an axis from 0 to 1920 a size
    // of 44 fits, and 1900 becomes 1920 - 44 - 6 = 1870; a size of 1908 does not fit and goes to
    // 6.
    if (std::int64_t(size) < std::int64_t(hi) - lo - 2 * kMargin) {
        std::int64_t high = std::int64_t(hi) - size - kMargin;
        return saturate_i32(std::clamp<std::int64_t>(v, low, high));
    }
    return saturate_i32(low);
}

platform::Point clamp_pill_to_monitor(platform::Desktop& desktop, std::int32_t x, std::int32_t y,
                                      std::int32_t width, std::int32_t height) {
    // The centre picks the monitor, so a window lying across two goes wholly onto one. The lookup
    // takes the nearest monitor, which brings a window outside every screen back into view.
    auto monitor = monitor_at_point(desktop, saturate_i32(std::int64_t(x) + width / 2),
                                    saturate_i32(std::int64_t(y) + height / 2));
    if (!monitor) return {x, y};
    const auto& work = monitor->work_area;
    return {fit_into_work_area(x, width, work.left, work.right),
            fit_into_work_area(y, height, work.top, work.bottom)};
}

namespace {

// A JSON integer within the signed 64-bit range, cut to its low 32 bits.
std::optional<std::int32_t> coordinate(const host::json& entry, const char* key) {
    auto it = entry.find(key);
    // A number written with a fraction, even 12.0, is not an integer here and is turned down.
    if (it == entry.end() || !it->is_number_integer()) return std::nullopt;
    std::int64_t value;
    // The JSON library keeps non-negative integers it parses as unsigned, so the range is checked
    // before the value is made signed; a larger one would turn negative.
    if (it->is_number_unsigned()) {
        auto u = it->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        value = static_cast<std::int64_t>(u);
    } else {
        value = it->get<std::int64_t>();
    }
    // The narrowing goes through unsigned types, where it is plain modulo arithmetic: 4294967396
    // becomes 100 and 4294967295 becomes -1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

// nullopt: the text is not a position file at all (not UTF-8, not JSON,
// trailing text, a root that is not an object).
std::optional<MonitorPositionMap> parse_position_file(std::string_view text) {
    if (!is_valid_utf8(text)) return std::nullopt;
    auto root = host::read_json(text);
    if (!root || !root->is_object()) return std::nullopt;
    MonitorPositionMap positions;
    for (auto& [name, entry] : root->items()) {
        // A bad entry costs only itself. An object with no usable entry still gives a map, an
        // empty one, and so does not count as damaged.
        if (!entry.is_object()) continue;
        auto x = coordinate(entry, "x");
        auto y = coordinate(entry, "y");
        if (!x || !y) continue;
        positions[name] = {*x, *y};
    }
    return positions;
}

MonitorPositionMap load_positions(const AppData& data, std::string_view file_name) {
    auto path = app_data_file(data, file_name);
    if (!path) return {};
    auto bytes = data.files.read_file(*path);
    // A failed read and a read with no content both give the empty map, without a log line.
    if (!bytes || !*bytes) return {};
    auto parsed = parse_position_file(**bytes);
    if (!parsed) {
        // Set aside by the first save; until then the window uses its default place.
        log_backend(data,
                    std::string(file_name) + " cannot be read; it is set aside at the next save");
        return {};
    }
    return std::move(*parsed);
}

void save_positions(const AppData& data, std::string_view file_name,
                    const MonitorPositionMap& positions) {
    auto path = app_data_file(data, file_name);
    if (!path) return;
    (void)data.files.create_directories(path->parent_path());
    // A damaged file is set aside under the save's own lock: two first saves
    // racing over it must not set the new file aside in its place.
    auto saved = replace_unless_unreadable(
        data, *path, format_monitor_positions(positions),
        [](std::string_view text) { return parse_position_file(text).has_value(); });
    if (!saved) log_backend(data, std::string(file_name) + " was not saved: " + saved.error());
}

}  // namespace

// A damaged text and an empty object look the same to the caller here; parse_position_file keeps
// them apart.
MonitorPositionMap parse_monitor_positions(std::string_view text) {
    return parse_position_file(text).value_or(MonitorPositionMap{});
}

std::string format_monitor_positions(const MonitorPositionMap& positions) {
    // nlohmann's default object sorts its keys by their bytes.
    nlohmann::json root = nlohmann::json::object();
    for (const auto& [name, place] : positions) {
        root[name] = {{"x", place.x}, {"y", place.y}};
    }
    try {
        // The strict handler throws on a monitor name that is not valid UTF-8, and the result is
        // then "{}" instead of an exception for the caller.
        return root.dump(2, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return "{}";
    }
}

Result<fs::path> pill_positions_path(const AppData& data) {
    return app_data_file(data, kPillPositionsFile);
}

Result<fs::path> main_positions_path(const AppData& data) {
    return app_data_file(data, kMainPositionsFile);
}

MonitorPositionMap load_pill_positions(const AppData& data) {
    return load_positions(data, kPillPositionsFile);
}

MonitorPositionMap load_main_positions(const AppData& data) {
    return load_positions(data, kMainPositionsFile);
}

// Places missing from the given map are missing from the new file too.
void save_pill_positions(const AppData& data, const MonitorPositionMap& positions) {
    save_positions(data, kPillPositionsFile, positions);
}

void save_main_positions(const AppData& data, const MonitorPositionMap& positions) {
    save_positions(data, kMainPositionsFile, positions);
}

}  // namespace mirevo::app
