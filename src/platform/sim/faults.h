// Test controls of the simulated desktop: make a named platform call fail,
// and read back what the product asked the platform to do.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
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

class Journal {
  public:
    void record(std::string entry);
    std::vector<std::string> entries() const;
    void clear();

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

}  // namespace mirevo::sim
