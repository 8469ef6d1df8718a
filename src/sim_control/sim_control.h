// The sim control channel: how tests drive and read the simulated desktop of
// a running Mirevo (docs/sim-control.md). Built only into the Linux program
// and the tests, never into a Windows build. It rides on the page server's
// control route: POST /sim with a bearer token that the test hands over in
// MIREVO_SIM_CONTROL_TOKEN.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "host/app.h"
#include "host/page_server.h"
#include "platform/sim/faults.h"
#include "platform/sim/sim_platform.h"

namespace mirevo::simctl {

using json = nlohmann::ordered_json;
using Verb = std::function<Result<json>(const json& args)>;

class SimControl {
  public:
    explicit SimControl(std::string token);

    // Later verbs replace earlier ones of the same name.
    void add(std::string name, Verb verb);

    // One request: 401 without the right bearer (nothing runs), else 200 with
    // {ok, value} or {ok: false, error}; 400 for a body that is not {cmd, args}.
    std::pair<int, std::string> handle(std::string_view authorization, std::string_view body);

    // The page server route that leads here.
    host::ControlRoute route(const std::shared_ptr<SimControl>& self) const;

  private:
    std::string token_;
    std::mutex mutex_;  // guards verbs_
    std::map<std::string, Verb> verbs_;
};

// The events emitted since start, for the `events` verb: the newest only,
// at most `kMaxEvents` of them and `kMaxBytes` of their text (names, targets
// and payloads as JSON text), since the program runs for as long as the user
// keeps it and emits all the while. Made shared: the application may emit
// after the log is gone.
class EventLog : public std::enable_shared_from_this<EventLog> {
  public:
    static constexpr std::size_t kMaxEvents = 10000;
    static constexpr std::size_t kMaxBytes = 2 * 1024 * 1024;

    void attach(host::Events& events);
    void add(const host::EmittedEvent& event);
    json entries(const std::optional<std::string>& name) const;

  private:
    struct Entry {
        std::string name;
        std::optional<std::string> target;
        std::string payload;  // JSON text: a parsed value takes several times the room
        std::size_t bytes() const {
            return name.size() + (target ? target->size() : 0) + payload.size();
        }
    };
    mutable std::mutex mutex_;
    sim::NewestEntries<Entry> events_{kMaxEvents, kMaxBytes};
};

// The verbs of the simulated desktop and the page host: page_url,
// connected_labels, windows, data_files, read_file, events, journal, fail,
// clear_faults, open_app, move_window, close_window, foreground_window, copy_text, clipboard_text,
// focused_app, press_key, release_key, start_program, running_programs, tray,
// choose_tray_item, quit. `server` must outlive the channel.
void add_desktop_verbs(SimControl& control, host::App app, sim::SimPlatform& sim,
                       host::PageServer& server, std::shared_ptr<EventLog> events);

}  // namespace mirevo::simctl
