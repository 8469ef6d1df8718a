/*
 * Hands each emitted event to its receivers on the emitting thread. Both `emit` and `emit_to` end
 * in `deliver`, which picks receivers under the mutex and calls them after releasing it, sinks
 * before listeners.
 */
#include "host/events.h"

namespace mirevo::host {

int Events::add_sink(Sink sink) {
    std::lock_guard lock(mutex_);
    // Sinks and listeners draw on one counter, so an id is never in both maps.
    int id = next_id_++;
    sinks_.emplace(id, std::move(sink));
    return id;
}

void Events::remove_sink(int id) {
    std::lock_guard lock(mutex_);
    sinks_.erase(id);
}

int Events::listen(std::string name, Listener listener) {
    std::lock_guard lock(mutex_);
    int id = next_id_++;
    listeners_.emplace(id, std::make_pair(std::move(name), std::move(listener)));
    return id;
}

void Events::unlisten(int id) {
    std::lock_guard lock(mutex_);
    listeners_.erase(id);
}

void Events::emit(const std::string& name, const json& payload) {
    deliver(EmittedEvent{std::nullopt, name, payload});
}

void Events::emit_to(const std::string& label, const std::string& name, const json& payload) {
    deliver(EmittedEvent{label, name, payload});
}

// Receivers may therefore add, remove or emit from inside their call. The price is that one
// removed during a delivery can still be called for that event.
void Events::deliver(const EmittedEvent& event) {
    // Copy the receivers out so that none runs under our lock.
    std::vector<Sink> sinks;
    std::vector<Listener> listeners;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, sink] : sinks_)
            sinks.push_back(sink);
        // Listeners hear only untargeted events; one sent to a window label reaches the sinks
        // alone.
        if (!event.target) {
            for (auto& [id, entry] : listeners_) {
                if (entry.first == event.name) listeners.push_back(entry.second);
            }
        }
    }
    for (auto& sink : sinks)
        sink(event);
    for (auto& listener : listeners)
        listener(event.payload);
}

}  // namespace mirevo::host
