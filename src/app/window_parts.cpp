/*
 * Bundles references into the running application; only the AppData is held by value.
 */
#include "app/window_parts.h"

namespace mirevo::app {

WindowParts window_parts(const host::App& app) {
    return {app.platform().desktop(), app.windows(), app.events(), app_data(app.platform())};
}

}  // namespace mirevo::app
