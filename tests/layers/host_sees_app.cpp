// A file of the host that reaches up into the product.
#include "host/app.h"
#include "app/pill.h"
