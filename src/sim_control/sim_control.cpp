/*
 * Answers JSON commands that drive a simulated desktop from outside. A request enters through the
 * route at /sim; handle() checks the bearer token, finds the verb named by `cmd`, runs it and
 * wraps the outcome as {ok, value} or {ok, error}. add_desktop_verbs() fills the verb table with
 * lambdas that act on the host app, the page server and the simulated platform. Beside this,
 * EventLog collects emitted events through a sink, and the `events` verb reads them back.
 */
#include "sim_control/sim_control.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "host/json_reader.h"
#include "host/secure_random.h"

namespace mirevo::simctl {

namespace {

// Bytes that are not valid UTF-8, which read_file may find in a binary file, become U+FFFD; dump()
// would otherwise throw on them.
std::string answer(bool ok, json value_or_error) {
    json body{{"ok", ok}};
    body[ok ? "value" : "error"] = std::move(value_or_error);
    return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Accepts a name that stays inside the folder it is joined to. A separator could lead elsewhere, a
// colon could name a drive or an alternate stream, and a NUL could cut the name short. So
// notes.json passes, while ../x and C:x do not.
bool plain_file_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\:") == std::string::npos && name.find('\0') == std::string::npos;
}

Result<std::string> text_arg(const json& args, const char* key) {
    // operator[] on a const json must not be given a missing key, so contains() comes first. Once
    // this has succeeded, a verb may treat args as an object.
    if (!args.is_object() || !args.contains(key) || !args[key].is_string()) {
        return make_error(std::string("the argument `") + key + "` must be text");
    }
    return args[key].get<std::string>();
}

// A virtual-key code as Windows numbers them: 1 to 254.
Result<std::uint32_t> key_arg(const json& args) {
    // The range is tested on 64 bits: 4294967361 read straight as uint32 would become 65 and pass
    // for the A key.
    if (!args.is_object() || !args.contains("vk") || !args["vk"].is_number_integer() ||
        args["vk"].get<std::int64_t>() < 1 || args["vk"].get<std::int64_t>() > 254) {
        return make_error("the argument `vk` must be a virtual-key code from 1 to 254");
    }
    return args["vk"].get<std::uint32_t>();
}

json menu_json(const std::vector<platform::PopupMenuItem>& items) {
    json out = json::array();
    for (const auto& item : items) {
        using Kind = platform::PopupMenuItem::Kind;
        const char* kind = item.kind == Kind::Separator ? "separator"
                           : item.kind == Kind::Submenu ? "submenu"
                                                        : "item";
        json entry{{"kind", kind},
                   {"text", item.text},
                   {"checked", item.checked},
                   {"enabled", item.enabled}};
        if (item.kind == Kind::Submenu) entry["children"] = menu_json(item.children);
        out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace

SimControl::SimControl(std::string token) : token_(std::move(token)) {}

// A verb added under a name already in use replaces the earlier one.
void SimControl::add(std::string name, Verb verb) {
    std::lock_guard lock(mutex_);
    verbs_[std::move(name)] = std::move(verb);
}

// The status speaks of the request, not of the verb: 401 for a wrong token, 400 for a body that is
// not JSON or has no `cmd` text, and 200 otherwise, with ok false for an unknown or failed verb.
std::pair<int, std::string> SimControl::handle(std::string_view authorization,
                                               std::string_view body) {
    const std::string expected = "Bearer " + token_;
    // With an empty token the expected header would be just "Bearer ", so that case is refused
    // outright.
    if (token_.empty() || !host::secure_equal(authorization, expected)) {
        return {401, answer(false, "a control token is required")};
    }
    auto read = host::read_json(body);
    if (!read) return {400, answer(false, "the body is not JSON: " + read.error())};
    json request = std::move(*read);
    if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
        return {400, answer(false, "the body must be {cmd, args}")};
    }
    auto name = request["cmd"].get<std::string>();
    Verb verb;
    {
        // The verb is copied out and runs after the lock is released, so a slow one does not hold
        // up other requests and a verb may itself call add().
        std::lock_guard lock(mutex_);
        auto it = verbs_.find(name);
        if (it != verbs_.end()) verb = it->second;
    }
    if (!verb) return {200, answer(false, "no sim command " + name)};
    // Missing args become an empty object, but args that are present are passed on whatever their
    // type, so the verbs check for themselves.
    auto args = request.contains("args") ? request["args"] : json::object();
    auto result = verb(args);
    if (!result) return {200, answer(false, result.error())};
    return {200, answer(true, std::move(*result))};
}

// The handler holds `self`, so the control lives as long as the route does.
host::ControlRoute SimControl::route(const std::shared_ptr<SimControl>& self) const {
    return host::ControlRoute{"/sim",
                              [self](std::string_view authorization, std::string_view body) {
                                  return self->handle(authorization, body);
                              }};
}

void EventLog::attach(host::Events& events) {
    // The weak pointer lets the log go while its sink stays registered; the sink then does
    // nothing. A shared_ptr must already own the log when attach() is called, otherwise
    // weak_from_this() is empty and no event is recorded.
    events.add_sink([weak = weak_from_this()](const host::EmittedEvent& event) {
        if (auto log = weak.lock()) log->add(event);
    });
}

void EventLog::add(const host::EmittedEvent& event) {
    // The payload is turned into text before the lock is taken, which keeps the lock short;
    // entries() parses it again.
    Entry entry{event.name, event.target,
                event.payload.dump(-1, ' ', false, json::error_handler_t::replace)};
    std::lock_guard lock(mutex_);
    events_.add(std::move(entry));
}

json EventLog::entries(const std::optional<std::string>& name) const {
    std::lock_guard lock(mutex_);
    json out = json::array();
    for (const auto& event : events_.entries()) {
        if (name && event.name != *name) continue;
        auto payload = host::read_json(event.payload);
        // A target that is not set and a payload that cannot be parsed both come out as null, so
        // the keys are present either way.
        out.push_back(json{{"event", event.name},
                           {"target", event.target ? json(*event.target) : json(nullptr)},
                           {"payload", payload ? std::move(*payload) : json(nullptr)}});
    }
    return out;
}

// The verbs keep plain pointers to `sim` and `server`, so both must stay alive as long as
// `control` can run them. `app` is copied into the lambdas, and `events` is shared with the one
// that reads it.
void add_desktop_verbs(SimControl& control, host::App app, sim::SimPlatform& sim,
                       host::PageServer& server, std::shared_ptr<EventLog> events) {
    auto* server_ptr = &server;
    auto* sim_ptr = &sim;
    auto data_dir = [sim_ptr, app]() {
        return sim_ptr->roaming_app_data() / app.context().config.identifier;
    };

    control.add("page_url", [server_ptr](const json& args) -> Result<json> {
        auto label = text_arg(args, "label");
        if (!label) return Error{label.error()};
        auto url = server_ptr->page_url(*label);
        if (!url) return make_error("no window " + *label);
        return json(*url);
    });
    control.add("connected_labels", [server_ptr](const json&) -> Result<json> {
        return json(server_ptr->connected_labels());
    });
    control.add("windows", [app](const json&) -> Result<json> {
        json out = json::array();
        for (const auto& label : app.windows().labels()) {
            auto state = app.windows().state(label);
            // A window may close between labels() and state(); it is then left out.
            if (!state) continue;
            out.push_back(json{{"label", label},
                               {"page", state->config.url},
                               {"visible", state->visible},
                               {"focused", state->focused},
                               {"x", state->x},
                               {"y", state->y},
                               {"width", state->width},
                               {"height", state->height}});
        }
        return out;
    });
    control.add("data_files", [data_dir](const json&) -> Result<json> {
        json out = json::array();
        std::error_code ec;
        // With an error_code, a folder that does not exist yet throws nothing: ec is set, the loop
        // does not start and the list is empty.
        for (auto it = std::filesystem::directory_iterator(data_dir(), ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            if (it->is_regular_file()) out.push_back(it->path().filename().string());
        }
        return out;
    });
    control.add("read_file", [data_dir](const json& args) -> Result<json> {
        auto name = text_arg(args, "name");
        if (!name) return Error{name.error()};
        if (!plain_file_name(*name)) return make_error("only a file of the data folder, by name");
        std::ifstream in(data_dir() / *name, std::ios::binary);
        // null means the file could not be opened, which a caller can tell from the empty text of
        // an empty file.
        if (!in) return json(nullptr);
        return json(std::string(std::istreambuf_iterator<char>(in), {}));
    });
    control.add("events", [events](const json& args) -> Result<json> {
        std::optional<std::string> name;
        // A name that is missing or not text means no filter, not an error.
        if (args.is_object() && args.contains("name") && args["name"].is_string()) {
            name = args["name"].get<std::string>();
        }
        return events->entries(name);
    });
    control.add("journal", [sim_ptr](const json&) -> Result<json> {
        return json(sim_ptr->journal().entries());
    });
    control.add("fail", [sim_ptr](const json& args) -> Result<json> {
        auto call = text_arg(args, "call");
        if (!call) return Error{call.error()};
        auto error = args.value("error", std::string("failed by the test"));
        int times = args.value("times", -1);
        sim_ptr->faults().fail(*call, error, times);
        return json(nullptr);
    });
    control.add("clear_faults", [sim_ptr](const json&) -> Result<json> {
        sim_ptr->faults().clear_all();
        return json(nullptr);
    });
    // Another program on the desktop, for the clipboard panel's road: it
    // comes to the front, copies, and receives what is pasted into it.
    control.add("open_app", [sim_ptr](const json&) -> Result<json> {
        constexpr std::uint32_t kEditorProcessId = 5150;
        auto& desktop = sim_ptr->sim_desktop();
        auto window = desktop.add_window(kEditorProcessId, platform::Rect{100, 100, 900, 700});
        desktop.set_foreground(window);
        return json(window);
    });
    // The user drags one of our windows by its title bar.
    control.add("move_window", [sim_ptr, app](const json& args) -> Result<json> {
        auto label = text_arg(args, "label");
        if (!label) return Error{label.error()};
        auto native = app.windows().native_handle(*label);
        if (!native) return Error{native.error()};
        // Parsed numbers from zero up are stored unsigned, so that branch comes first:
        // 18446744073709551615 read as int64 would be -1 and pass. 3000000000 is refused as above
        // 2147483647, and -200 takes the second branch.
        auto coordinate = [&](const char* key) {
            if (!args.contains(key)) return false;
            const auto& value = args[key];
            if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= INT32_MAX;
            return value.is_number_integer() && value.get<std::int64_t>() >= INT32_MIN &&
                   value.get<std::int64_t>() <= INT32_MAX;
        };
        if (!coordinate("x") || !coordinate("y")) {
            return make_error("the arguments `x` and `y` must be whole numbers of 32 bits");
        }
        sim_ptr->sim_desktop().user_move(*native, args["x"].get<std::int32_t>(),
                                         args["y"].get<std::int32_t>());
        return json(nullptr);
    });
    // The user clicks one of our windows' close button.
    control.add("close_window", [app](const json& args) -> Result<json> {
        auto label = text_arg(args, "label");
        if (!label) return Error{label.error()};
        // An unknown label is refused here because the outcome of window_event() is not looked at.
        // The event is a request to close; this verb does not wait for the window to go.
        if (!app.windows().native_handle(*label)) return make_error("no window " + *label);
        app.window_event(*label, host::WindowEvent{host::WindowEvent::Kind::CloseRequested});
        return json(nullptr);
    });
    control.add("foreground_window", [sim_ptr](const json&) -> Result<json> {
        return json(sim_ptr->sim_desktop().get_foreground_window());
    });
    control.add("copy_text", [sim_ptr](const json& args) -> Result<json> {
        auto text = text_arg(args, "text");
        if (!text) return Error{text.error()};
        sim_ptr->sim_clipboard().copy_text_from_app(*text);
        return json(nullptr);
    });
    control.add("clipboard_text", [sim_ptr](const json&) -> Result<json> {
        auto text = sim_ptr->sim_clipboard().text();
        // null stands for a clipboard without text, as distinct from an empty text.
        return text ? json(*text) : json(nullptr);
    });
    control.add("focused_app", [sim_ptr](const json&) -> Result<json> {
        auto& editor = sim_ptr->focused_app();
        json pastes = json::array();
        for (const auto& paste : editor.pastes())
            pastes.push_back(paste.text);
        return json{{"document", editor.document()}, {"pastes", pastes}};
    });
    // The user presses and releases keys on the physical keyboard: the hook
    // chain, the key state and the focused program see them as typed.
    control.add("press_key", [sim_ptr](const json& args) -> Result<json> {
        auto vk = key_arg(args);
        if (!vk) return Error{vk.error()};
        // Pressing and releasing are separate verbs so that a chord can be held: press 17, press
        // 67, release 67, release 17 is Ctrl+C.
        sim_ptr->sim_keyboard().press(*vk);
        return json(nullptr);
    });
    control.add("release_key", [sim_ptr](const json& args) -> Result<json> {
        auto vk = key_arg(args);
        if (!vk) return Error{vk.error()};
        sim_ptr->sim_keyboard().release(*vk);
        return json(nullptr);
    });
    // Another program the user installed and started (a dictation program,
    // for instance); its file stays, so it can be started again by path.
    control.add("start_program", [sim_ptr](const json& args) -> Result<json> {
        auto path = text_arg(args, "path");
        if (!path) return Error{path.error()};
        if (path->empty()) return make_error("the argument `path` must name a file");
        // The file is put in place first, so the path exists by the time the program runs.
        sim_ptr->sim_windows_files().add_file(*path);
        return json(sim_ptr->sim_processes().start(*path));
    });
    control.add("running_programs", [sim_ptr](const json&) -> Result<json> {
        return json(sim_ptr->sim_processes().running_images());
    });
    // The notification area as the user sees it, and a choice from an icon's
    // menu, named by its texts (a submenu's, then the item's).
    control.add("tray", [sim_ptr](const json&) -> Result<json> {
        json icons = json::array();
        for (const auto& icon : sim_ptr->sim_tray().icons()) {
            icons.push_back(
                json{{"id", icon.id}, {"tip", icon.tip}, {"menu", menu_json(icon.menu)}});
        }
        return icons;
    });
    control.add("choose_tray_item", [sim_ptr](const json& args) -> Result<json> {
        if (!args.is_object() || !args.contains("path") || !args["path"].is_array()) {
            return make_error("the argument `path` must be a list of texts");
        }
        std::vector<std::string> path;
        for (const auto& text : args["path"]) {
            if (!text.is_string()) return make_error("the argument `path` must be a list of texts");
            path.push_back(text.get<std::string>());
        }
        auto icons = sim_ptr->sim_tray().icons();
        // front() below needs at least one element. The choice goes to the first icon in the list,
        // and an item in a submenu takes two texts, such as "Language" and then "English".
        if (icons.empty()) return make_error("there is no tray icon");
        return json(sim_ptr->sim_tray().choose(icons.front().id, path));
    });
    control.add("quit", [app](const json& args) -> Result<json> {
        // value() throws on json that is not an object, so other args, null included, end the app
        // with code 0.
        app.exit(args.is_object() ? args.value("code", 0) : 0);
        return json(nullptr);
    });
}

}  // namespace mirevo::simctl
