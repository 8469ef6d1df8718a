// A file of the product that includes only what the product may see: its own
// headers, the host's and the platform's interface. It must build, or the
// refusals beside it prove nothing.
#include "app/startup.h"
#include "host/app.h"
#include "platform/platform.h"
