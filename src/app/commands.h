// The IPC command table: the 40 commands the pages may call.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "app/cells.h"
#include "host/app.h"

namespace mirevo::app {

// The invoke handler, over the product's cells. True when the name is one of
// the 40 (its answer is sent, or will be sent by its asynchronous task);
// false hands the call back to the host, which answers with its
// command-not-found error.
bool dispatch_command(host::App& app, const std::shared_ptr<Cells>& cells, host::Invoke& call);

// The 40 names, in table order.
std::vector<std::string_view> command_names();

}  // namespace mirevo::app
