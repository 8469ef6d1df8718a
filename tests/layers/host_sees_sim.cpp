// A file of the host that reaches into the simulated desktop's internals.
#include "platform/platform.h"
#include "platform/sim/sim_platform.h"
