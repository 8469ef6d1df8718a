// A file of the platform's interface that reaches up into the host.
#include "platform/platform.h"
#include "host/app.h"
