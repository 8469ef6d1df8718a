// A file of the product that reaches into the Windows platform's internals.
#include "app/startup.h"
#include "platform/win32/win32_platform.h"
