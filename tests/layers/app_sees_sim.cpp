// A file of the product that reaches into the simulated desktop's internals.
#include "app/startup.h"
#include "platform/sim/sim_platform.h"
