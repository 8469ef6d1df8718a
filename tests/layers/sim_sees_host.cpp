// A file of the simulated desktop that reaches up into the host.
#include "platform/sim/sim_platform.h"
#include "host/app.h"
