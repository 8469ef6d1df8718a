/*
 * Builds the bundles of shared pointers that the hook, the poller and the injector receive, each
 * pointer keeping the whole `Cells` alive.
 */
#include "app/cells.h"

namespace mirevo::app {

HookCells hook_cells(const std::shared_ptr<Cells>& cells) {
    return {share(cells, &Cells::keys), share(cells, &Cells::physical_keys)};
}

PollerCells poller_cells(const std::shared_ptr<Cells>& cells) {
    // The typing flag goes out as const: through this pointer it can be read but not set.
    return {share(cells, &Cells::keys), share(cells, &Cells::physical_keys),
            std::shared_ptr<const std::atomic<bool>>(cells, &cells->inject_worker.typing)};
}

Injector injector(const std::shared_ptr<Cells>& cells) {
    return {share(cells, &Cells::inject_worker), share(cells, &Cells::keys),
            share(cells, &Cells::physical_keys)};
}

}  // namespace mirevo::app
