/*
 * Runs the JSON parser with a callback that keeps a stack of the open objects, so the first
 * repeated name is recorded with its path.
 */
#include "host/json_repeats.h"

#include <set>
#include <utility>

namespace mirevo::host {

ParsedJson parse_json_noting_repeats(std::string_view text) {
    ParsedJson out;
    // One entry per open object: the names seen in it and the latest one.
    std::vector<std::pair<std::set<std::string>, std::string>> open;
    auto note = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
                open.emplace_back();
                break;
            case json::parse_event_t::object_end:
                if (!open.empty()) open.pop_back();
                break;
            case json::parse_event_t::key: {
                if (open.empty()) break;
                auto name = parsed.get<std::string>();
                // Set before the check below, so the path ends in the repeated name itself; arrays
                // add no entry: {"a":[{"b":1,"b":2}]} gives "a", "b".
                open.back().second = name;
                if (!open.back().first.insert(name).second && out.repeat.empty()) {
                    for (const auto& object : open)
                        out.repeat.push_back(object.second);
                }
                break;
            }
            default:
                break;
        }
        // Returning false would drop the value from the result.
        return true;
    };
    // Malformed text gives a discarded value instead of throwing; a repeat met before the error
    // stays in `repeat`.
    out.value = json::parse(text, note, /*allow_exceptions=*/false);
    return out;
}

}  // namespace mirevo::host
