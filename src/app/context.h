// The generated application context: configuration, grants and assets.
#pragma once

#include "host/context.h"
#include "platform/result.h"

namespace mirevo::app {

Result<host::AppContext> build_app_context();

}  // namespace mirevo::app
