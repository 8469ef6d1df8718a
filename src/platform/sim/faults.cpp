/*
 * Keeps the armed failures, by call name, and the list of recorded calls. Both are locked inside
 * each method, so threads can share them.
 */
#include "platform/sim/faults.h"

namespace mirevo::sim {

void Faults::fail(const std::string& call, std::string error, int times, int skip) {
    std::lock_guard lock(mutex_);
    armed_[call] = Armed{std::move(error), times, skip};
}

void Faults::clear(const std::string& call) {
    std::lock_guard lock(mutex_);
    armed_.erase(call);
}

void Faults::clear_all() {
    std::lock_guard lock(mutex_);
    armed_.clear();
}

std::optional<Error> Faults::check(const std::string& call) {
    std::lock_guard lock(mutex_);
    auto it = armed_.find(call);
    if (it == armed_.end()) return std::nullopt;
    // Calls let through use up skip and leave the failure count alone.
    if (it->second.skip > 0) {
        --it->second.skip;
        return std::nullopt;
    }
    // Copied before the erase below can destroy it. With times 2 the count runs 2, 1, 0 and the
    // second failure disarms the call; -1 is never counted down.
    Error error{it->second.error};
    if (it->second.remaining > 0 && --it->second.remaining == 0) armed_.erase(it);
    return error;
}

void Journal::record(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.add(Entry{std::move(entry)});
}

std::vector<std::string> Journal::entries() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    out.reserve(entries_.entries().size());
    for (const auto& entry : entries_.entries())
        out.push_back(entry.text);
    return out;
}

void Journal::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

}  // namespace mirevo::sim
