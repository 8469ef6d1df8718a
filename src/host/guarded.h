// Work that enters from outside (a posted task, a pool task) runs guarded:
// what it throws is written to the standard error stream and the thread that
// ran it serves on. Whoever handed the work over answers its own callers.
#pragma once

#include <functional>
#include <string_view>

namespace mirevo::host {

void run_guarded(std::string_view what, const std::function<void()>& task);

}  // namespace mirevo::host
