#include "host/core_commands.h"

#include <map>
#include <mutex>

namespace mirevo::host {

namespace {

// Sends a page the focus changes of its own window, whoever caused them.
class FocusForwarder : public WindowObserver {
  public:
    FocusForwarder(Events& events, std::string event) : events_(events), event_(std::move(event)) {}

    void window_created(const WindowState& state) override { note(state); }
    void window_changed(const WindowState& state) override { note(state); }

  private:
    void note(const WindowState& state) {
        bool changed;
        {
            std::lock_guard lock(mutex_);
            auto [it, inserted] = focused_.try_emplace(state.config.label, state.focused);
            changed = !inserted && it->second != state.focused;
            it->second = state.focused;
        }
        if (changed) events_.emit_to(state.config.label, event_, state.focused);
    }

    Events& events_;
    std::string event_;
    std::mutex mutex_;
    std::map<std::string, bool> focused_;
};

void answer(Invoke& call, const Status& status) {
    if (status) {
        call.reply.resolve(nullptr);
    } else {
        call.reply.reject(status.error());
    }
}

}  // namespace

std::string focus_changed_event(const HostIdentity& identity) {
    return identity.window_event_prefix + "focus-changed";
}

std::string close_requested_event(const HostIdentity& identity) {
    return identity.window_event_prefix + "close-requested";
}

void install_core_commands(App& app) {
    app.register_host_command("plugin:app|version", [](App& a, Invoke& call) {
        call.reply.resolve(a.context().config.version);
    });
    // Each acts on the window of the page that calls it; a page never names
    // another window.
    app.register_host_command("plugin:window|show", [](App& a, Invoke& call) {
        answer(call, a.windows().show(call.window_label));
    });
    app.register_host_command("plugin:window|hide", [](App& a, Invoke& call) {
        answer(call, a.windows().hide(call.window_label));
    });
    app.register_host_command("plugin:window|set_focus", [](App& a, Invoke& call) {
        answer(call, a.windows().set_focus(call.window_label));
    });
    app.register_host_command("plugin:window|is_focused", [](App& a, Invoke& call) {
        auto state = a.windows().state(call.window_label);
        if (!state) return call.reply.reject("window not found: " + call.window_label);
        call.reply.resolve(state->focused);
    });
    // The pill's drag is tracked by the backend itself (its drag thread
    // follows the cursor); a browser window cannot be moved by its page, so
    // the call only confirms that the window exists.
    app.register_host_command("plugin:window|start_dragging", [](App& a, Invoke& call) {
        if (!a.windows().exists(call.window_label)) {
            return call.reply.reject("window not found: " + call.window_label);
        }
        call.reply.resolve(nullptr);
    });
    app.windows().add_observer(std::make_shared<FocusForwarder>(
        app.events(), focus_changed_event(app.context().identity)));
}

}  // namespace mirevo::host
