// Events: a kebab-case name and an optional JSON payload, emitted to every
// page or to the page of one window label. Backend code can listen too.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace mirevo::host {

using json = nlohmann::ordered_json;  // keeps the order in which fields were written

struct EmittedEvent {
    std::optional<std::string> target;  // nullopt: every window
    std::string name;
    json payload;
};

class Events {
  public:
    using Sink = std::function<void(const EmittedEvent&)>;
    using Listener = std::function<void(const json& payload)>;

    // A sink receives every emitted event (the page server is one).
    int add_sink(Sink sink);
    void remove_sink(int id);

    // A backend listener of one event name, as emitted to every window.
    int listen(std::string name, Listener listener);
    void unlisten(int id);

    void emit(const std::string& name, const json& payload = nullptr);
    void emit_to(const std::string& label, const std::string& name, const json& payload = nullptr);

  private:
    void deliver(const EmittedEvent& event);

    std::mutex mutex_;
    int next_id_ = 1;
    std::map<int, Sink> sinks_;
    std::map<int, std::pair<std::string, Listener>> listeners_;
};

}  // namespace mirevo::host
