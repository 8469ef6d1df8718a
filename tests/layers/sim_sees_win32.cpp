// A file of the simulated desktop that reaches into the real Windows code.
#include "platform/sim/sim_platform.h"
#include "platform/win32/win32_areas.h"
