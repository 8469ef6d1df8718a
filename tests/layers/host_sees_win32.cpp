// A file of the host's Windows side: the platform's Windows helpers are
// public, the Windows platform's own headers are not.
#include "platform/win32_util.h"
#include "platform/win32/win32_areas.h"
