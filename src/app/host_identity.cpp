/*
 * Fills in the identity the host uses for this product: the product name follows the
 * configuration, while the port, flag, variable names and prefixes are fixed constants.
 */
#include "app/host_identity.h"

namespace mirevo::app {

host::HostIdentity host_identity(const host::AppConfig& config) {
    host::HostIdentity identity;
    identity.product_name = config.product_name;
    identity.default_page_port = kDefaultPagePort;
    identity.page_port_flag = kPagePortFlag;
    identity.page_port_variable = kPagePortVariable;
    identity.browser_variable = kBrowserVariable;
    identity.pipe_prefix = "mirevo-browser-";
    // The pages listen for these names (docs/page-protocol.md).
    identity.window_event_prefix = "mirevo://";
    return identity;
}

}  // namespace mirevo::app
