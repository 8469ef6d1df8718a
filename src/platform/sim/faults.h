// Test controls of the simulated desktop: make a named platform call fail,
// and read back what the product asked the platform to do.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace mirevo::sim {

class Faults {
  public:
    // Makes the next `times` calls of `call` fail with `error` (-1: every call
    // until cleared), after letting the first `skip` calls through.
    void fail(const std::string& call, std::string error, int times = -1, int skip = 0);
    void clear(const std::string& call);
    void clear_all();
    // Used by the sim implementation: the error a call must give now, if any.
    std::optional<Error> check(const std::string& call);

  private:
    struct Armed {
        std::string error;
        int remaining;
        int skip = 0;
    };
    std::mutex mutex_;
    std::map<std::string, Armed> armed_;
};

// The newest entries of a record that a program keeps for as long as it
// runs: the oldest go once it holds `max_entries`, or more than `max_bytes`
// as each entry's `bytes()` counts them (the newest always stays). Not
// locked: its owner guards it.
template <class Entry>
class NewestEntries {
  public:
    NewestEntries(std::size_t max_entries, std::size_t max_bytes)
        : max_entries_(max_entries), max_bytes_(max_bytes) {}

    void add(Entry entry) {
        bytes_ += entry.bytes();
        entries_.push_back(std::move(entry));
        while (entries_.size() > max_entries_ || (bytes_ > max_bytes_ && entries_.size() > 1)) {
            bytes_ -= entries_.front().bytes();
            entries_.pop_front();
        }
    }
    void clear() {
        entries_.clear();
        bytes_ = 0;
    }
    const std::deque<Entry>& entries() const { return entries_; }

  private:
    std::size_t max_entries_;
    std::size_t max_bytes_;
    std::deque<Entry> entries_;
    std::size_t bytes_ = 0;
};

// What the product asked the platform to do: the newest `kMaxEntries`
// entries within `kMaxBytes` of text.
class Journal {
  public:
    static constexpr std::size_t kMaxEntries = 10000;
    static constexpr std::size_t kMaxBytes = 1024 * 1024;

    void record(std::string entry);
    std::vector<std::string> entries() const;
    void clear();

  private:
    struct Entry {
        std::string text;
        std::size_t bytes() const { return text.size(); }
    };
    mutable std::mutex mutex_;
    NewestEntries<Entry> entries_{kMaxEntries, kMaxBytes};
};

}  // namespace mirevo::sim
