/*
 * Runs a task and reports whatever it throws as one line on standard error, so no exception from
 * the task reaches the caller.
 */
#include "host/guarded.h"

#include <cstdio>
#include <exception>
#include <string>

namespace mirevo::host {

void run_guarded(std::string_view what, const std::function<void()>& task) {
    try {
        task();
    } catch (const std::exception& ex) {
        // A string_view need not end in a null byte, which `%s` requires, hence the copy.
        std::fprintf(stderr, "%s failed: %s\n", std::string(what).c_str(), ex.what());
    } catch (...) {
        std::fprintf(stderr, "%s failed\n", std::string(what).c_str());
    }
}

}  // namespace mirevo::host
