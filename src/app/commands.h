// The commands the pages may call. Their table, the bodies' declarations and
// the reading of their arguments are generated from config/contract.json
// (app/contract_commands.h); the bodies are in commands.cpp.
#pragma once

#include <memory>

#include "app/cells.h"
#include "app/contract_commands.h"
#include "host/app.h"

namespace mirevo::app {

// The invoke handler the application is built with: every page call reaches
// the contract's table with the command scope over the product's cells.
bool handle_page_command(host::App& app, const std::shared_ptr<Cells>& cells, host::Invoke& call);

}  // namespace mirevo::app
